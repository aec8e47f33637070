// The player engine: plays one media file at a time in a host's drawing
// surface (TPlayerScreen), with sound through SDL, and reports its position
// and state as events.
//
// Threads: the caller's (main) thread runs every operation; a play thread
// handles the playback's events (refresh, resize, expose, quit); a reading
// thread fills the packet queues; a video thread decodes into a queue of two
// pictures; a refresh thread paces the play thread; the sound device's
// callback decodes and plays audio; an event thread delivers OnPosition and
// OnState, in the main thread when TriggerEventInMainThread is set.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/media_component.h"
#include "base/fastdib.h"

struct SwsContext;

namespace ffw {

class TPlayerScreen;
class TScreenLink;
struct TPlayback;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };

// Seek flag: Position is a byte offset in the file.
constexpr uint8_t SeekByBytes = 2;

using TFileOpenEvent = std::function<void(void *sender, int64_t duration, int frameWidth, int frameHeight,
                                          int &screenWidth, int &screenHeight)>;
using TPositionEvent = std::function<void(void *sender, int64_t pts)>;
using TPlayStateEvent = std::function<void(void *sender, TPlayState state)>;
// Runs in the video thread with the picture as a 24-bit bitmap; what the
// handler draws into it is shown.
using THookEvent = std::function<void(void *sender, TFastDIB &bitmap, int64_t pts)>;
// Called in the play thread at every position report with the reported
// position and the audio clock at that moment (both microseconds from the
// file start; the audio clock is NoMediaTime without sound).  For measuring
// the synchronisation.
using TClockReportEvent = std::function<void(int64_t position, int64_t audioClock)>;

class TCustomPlayer : public TLibraryUser {
public:
    TCustomPlayer();
    ~TCustomPlayer() override;
    TCustomPlayer(const TCustomPlayer &) = delete;
    TCustomPlayer &operator=(const TCustomPlayer &) = delete;

    // Opens `fileName` and starts playing it in `screen` (which may be null:
    // then nothing is drawn).  With `paused` the first pictures are shown
    // and playback waits for Resume.
    bool Open(const QString &fileName, TPlayerScreen *screen, bool paused);
    void Stop(bool waitForEnd);
    void Pause();
    void Resume();
    void Seek(uint8_t seekFlags, int64_t position);
    bool Paused() const;
    // The picture on screen as a 24-bit bitmap owned by the player, valid
    // until the next call; 0 x 0 without an open file or without video.
    const TFastDIB &CurrentFrame();
    // Time of the picture CurrentFrame returned, from the file start.
    int64_t CurrentFramePTS() const { return currentFramePTS_; }
    int VideoStreamIndex() const;
    int AudioStreamIndex() const;

    QString FileName() const { return fileName_; }
    TPlayerScreen *ScreenHandle() const { return screen_; }
    int64_t CurrentPosition() const { return currentPosition_.load(); }
    TPlayState LastState() const { return lastState_.load(); }
    // The audio clock in microseconds from the file start, NoMediaTime
    // without a playing sound stream.
    int64_t AudioClockPosition() const;

    float AspectRatio() const { return aspectRatio_.load(); }
    virtual void SetAspectRatio(float value) { aspectRatio_ = value; }
    int AudioVolume() const { return audioVolume_.load(); }
    void SetAudioVolume(int value) { audioVolume_ = value < 0 ? 0 : value > 128 ? 128 : value; }
    bool Mute() const { return mute_.load(); }
    void SetMute(bool value) { mute_ = value; }

    // Kept for the host's settings.  They change nothing here: SDL chooses
    // the sound driver (SDL_AUDIODRIVER), and the window draws the pictures.
    TAudioDriver AudioDriver = adDefault;
    TVideoDriver VideoDriver = vdDefault;
    bool DisableAudio = false;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    // The audio stream the next Open plays (a stream index of the file); -1,
    // or an index that is not a sound stream, plays the best one.
    int AudioStreamChoice = -1;
    // The size of the picture of the file opened last (-1 without video).
    int FrameWidth = 0;
    int FrameHeight = 0;
    // The drawing area inside the screen; 0 takes the screen's client size.
    std::atomic<int> ScreenWidth{0};
    std::atomic<int> ScreenHeight{0};
    std::atomic<bool> Hook{false};
    bool TriggerEventInMainThread = true;
    QString About;
    static QString Version() { return QStringLiteral("2.2"); }

    TFileOpenEvent OnFileOpen;
    TPositionEvent OnPosition;
    TPlayStateEvent OnState;
    THookEvent OnHook;
    TClockReportEvent OnClockReport;

protected:
    void PostAspectChanged();

private:
    friend struct TPlayback;
    friend struct TPlayerThreads;

    // --- play thread and its events ---
    enum class PlayEvent { Quit, Resize, Expose, Refresh, Aspect };
    void PostPlayEvent(PlayEvent e);
    void PlayThread(TPlayback *pb);
    void ClosePlayback();
    void Refresh(TPlayback *pb, bool redisplay);
    void Display(TPlayback *pb, bool fromSurface);
    void DrawWaveform(TPlayback *pb);
    void ReportPosition(TPlayback *pb);
    void DisplayArea(int &width, int &height) const;

    // --- event thread ---
    struct EventMessage {
        int Kind;   // 1 Position, 2 State, 3 End
        int64_t Value;
    };
    struct EventChannel;
    void PostEvent(int kind, int64_t value);
    void ReportState(TPlayState state);
    void StartEventThread();
    void FinishEventThread();
    void WaitForEvents();

    void Fail(const QString &text);
    void WaitProcessing(const std::function<bool()> &done, int timeoutMs);
    bool WaitSet(std::atomic<bool> &event, int timeoutMs);

    std::atomic<float> aspectRatio_{0};
    std::atomic<int> audioVolume_{128};
    std::atomic<bool> mute_{false};

    QString fileName_;
    TPlayerScreen *screen_ = nullptr;
    std::shared_ptr<TScreenLink> link_;
    std::atomic<int64_t> currentPosition_{-1};
    int64_t lastReportedPosition_ = 0;
    bool hasReportedPosition_ = false;
    int64_t positionFloor_ = INT64_MIN;
    std::mutex positionLock_;
    std::atomic<TPlayState> lastState_{psStop};

    // PlayerLock: the play thread holds it while it handles one event;
    // Stop's forced close and the main thread's operations take it too.
    mutable std::mutex playerLock_;
    TPlayback *playback_ = nullptr;   // guarded by playerLock_
    std::thread playThread_;
    std::atomic<bool> playThreadEnded_{true};

    // Manual-reset events of the component.
    std::atomic<bool> seekDone_{true};
    std::atomic<bool> pictureEvent_{true};

    std::mutex playQueueLock_;
    std::condition_variable playQueueCond_;
    std::deque<std::pair<PlayEvent, int>> playQueue_;
    std::atomic<bool> refreshPending_{false};

    std::shared_ptr<EventChannel> events_;
    std::thread eventThread_;

    TFastDIB frame_;
    SwsContext *frameSws_ = nullptr;
    int64_t currentFramePTS_ = 0;
};

class TMediaPlayer : public TCustomPlayer {
public:
    // A new aspect while playing re-creates the picture on screen.
    void SetAspectRatio(float value) override;
};

} // namespace ffw
