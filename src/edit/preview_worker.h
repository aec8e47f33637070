// The picture work of the crop and effects dialogs, on a thread of its own:
// reading the task's video (playing, seeking, looking for black bars) and
// running the effects on the current picture.  The window asks and shows; it
// never waits.  Effects requests coalesce: while one picture is being
// rendered, further slider moves only replace the settings of the next one,
// so the preview follows the slider without a queue of stale pictures.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "edit/frame_reader.h"
#include "tasks/task_record.h"

namespace ffw {

using TPicture = std::shared_ptr<const TFastDIB>;

// The effects of `task` on a copy of `frame`, exactly as the conversion's
// frame hook applies them to a frame of the file.
TFastDIB RenderEffects(const TFastDIB &frame, const TTree &task);

class TPreviewWorker : public QObject {
    Q_OBJECT
public:
    // Takes an open reader; `effects` says whether pictures are rendered
    // with the effects settings (the effects dialog) or only shown (crop).
    TPreviewWorker(std::unique_ptr<TFrameReader> reader, TPicture first, bool effects);
    ~TPreviewWorker() override;

    // Runs the worker on its own thread until Stop.
    void Start();
    // Ends the thread after the request at hand; safe to call twice.
    void Stop();

    // Requests, from the window's thread.  Advance is dropped while an
    // earlier one has not been served, so a slow file never piles them up.
    void RequestAdvance();
    void RequestSeek(int64_t time);
    void RequestRender(const TTree &settings);
    void RequestResetOldLines(int value, int width);
    void RequestDetectBars(QSize pictureSize);

    int64_t Duration() const { return duration_; }
    // Every request of the window has been served.
    bool Idle() const { return pending_.load() == 0; }

signals:
    // A new source picture (played, or chosen on the timeline) and its time.
    void frameReady(ffw::TPicture source, qint64 time);
    // The effects over the current source picture, for the settings of
    // request `serial` (RequestRender's count).
    void rendered(ffw::TPicture result, quint64 serial);
    void barsDetected(bool found, int left, int top, int right, int bottom);
    // The file stopped yielding pictures.
    void readFailed(const QString &error);

private:
    void Post(std::function<void()> job);
    void NewSource(TFastDIB &&picture);
    void RenderNow();

    QThread thread_;
    QObject *context_ = nullptr; // lives in thread_; jobs run through it
    std::unique_ptr<TFrameReader> reader_;
    const bool effects_;
    const int64_t duration_;
    TPicture source_;
    std::atomic<int> pending_{0};
    std::atomic<bool> advancePending_{false};
    std::mutex settingsLock_;
    std::optional<TTree> settings_;     // the settings of the next render
    TTree lastSettings_;
    bool haveSettings_ = false;
    quint64 requested_ = 0, renderedSerial_ = 0;
    bool renderQueued_ = false;
};

} // namespace ffw

Q_DECLARE_METATYPE(ffw::TPicture)
