/*
 * Runs the reading and effects jobs of a preview on a QThread by queuing lambdas to a context
 * object that lives in that thread. Post counts each queued job in pending_, so Idle tells when
 * all have run. Each new source picture goes out with frameReady and, in effects mode once
 * settings exist, is rendered again at once. Render requests store their settings under
 * settingsLock_ and queue at most one RenderNow at a time, and that job takes whatever settings
 * are newest when it runs.
 */
#include "edit/preview_worker.h"

#include "tools/apply_effects.h"
#include "tools/old_film.h"

namespace ffw {

TFastDIB RenderEffects(const TFastDIB &frame, const TTree &task)
{
    // ApplyEffects works on these copies, so the caller's frame and task stay as they were.
    TFastDIB copy = frame;
    TTree t = task;
    ApplyEffects(copy, t);
    return copy;
}

TPreviewWorker::TPreviewWorker(std::unique_ptr<TFrameReader> reader, TPicture first, bool effects)
    : reader_(std::move(reader)), effects_(effects), duration_(reader_ ? reader_->Duration() : 0),
      source_(std::move(first))
{
    qRegisterMetaType<TPicture>();
    thread_.setObjectName(QStringLiteral("ffw-preview"));
    // The context has no parent so it can be moved to thread_; jobs queued to it run there once
    // Start has started the thread.
    context_ = new QObject;
    context_->moveToThread(&thread_);
}

TPreviewWorker::~TPreviewWorker()
{
    Stop();
    delete context_;
}

void TPreviewWorker::Start() { thread_.start(); }

void TPreviewWorker::Stop()
{
    if (!thread_.isRunning())
        return;
    thread_.quit();
    thread_.wait();
}

void TPreviewWorker::Post(std::function<void()> job)
{
    // Without a reader no job is queued and pending_ is not raised.
    if (!reader_)
        return;
    ++pending_;
    QMetaObject::invokeMethod(
        context_,
        [this, job = std::move(job)] {
            job();
            --pending_;
        },
        Qt::QueuedConnection);
}

void TPreviewWorker::RequestAdvance()
{
    // exchange returns the old flag: if an advance is already queued this one is dropped. The job
    // clears the flag after reading, before emitting.
    if (advancePending_.exchange(true))
        return;
    Post([this] {
        TFastDIB p;
        const bool ok = reader_->Advance(p);
        advancePending_ = false;
        if (ok)
            NewSource(std::move(p));
        else
            emit readFailed(reader_->Error());
    });
}

void TPreviewWorker::RequestSeek(int64_t time)
{
    Post([this, time] {
        TFastDIB p;
        if (reader_->SeekTo(time, p))
            NewSource(std::move(p));
        else
            emit readFailed(reader_->Error());
    });
}

void TPreviewWorker::RequestRender(const TTree &settings)
{
    std::lock_guard<std::mutex> lock(settingsLock_);
    settings_ = settings;
    // requested_ counts every request, so the serial a render reports is that of the newest
    // settings it used.
    ++requested_;
    // A render already queued will pick up these settings, so no second job is posted.
    if (renderQueued_)
        return;
    renderQueued_ = true;
    Post([this] { RenderNow(); });
}

void TPreviewWorker::RequestResetOldLines(int value, int width)
{
    Post([value, width] { ResetOldLines(value, width); });
}

void TPreviewWorker::RequestDetectBars(QSize pictureSize)
{
    Post([this, pictureSize] {
        TEdges e;
        const bool found = DetectBlackBars(*reader_, pictureSize, e);
        emit barsDetected(found, e.Left, e.Top, e.Right, e.Bottom);
    });
}

void TPreviewWorker::RenderNow()
{
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        renderQueued_ = false;
        if (!settings_)
            return;
        lastSettings_ = *settings_;
        settings_.reset();
        renderedSerial_ = requested_;
    }
    // Set even without a source, so the next NewSource renders with these settings.
    haveSettings_ = true;
    if (!source_)
        return;
    emit rendered(std::make_shared<const TFastDIB>(RenderEffects(*source_, lastSettings_)), renderedSerial_);
}

void TPreviewWorker::NewSource(TFastDIB &&picture)
{
    source_ = std::make_shared<const TFastDIB>(std::move(picture));
    emit frameReady(source_, reader_->Position());
    if (effects_ && haveSettings_)
        emit rendered(std::make_shared<const TFastDIB>(RenderEffects(*source_, lastSettings_)), renderedSerial_);
}

} // namespace ffw
