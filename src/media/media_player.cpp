/*
 * Implements the player: the caller's operations, a play thread that handles queued play events,
 * an event thread that delivers position and state reports, and the scaling of pictures into the
 * screen. Open starts the event thread and the reading thread, waits until the file is open,
 * starts the refresh thread, publishes the playback in playback_ under playerLock_ and only then
 * starts the play thread. The play thread handles each event while holding playerLock_, and the
 * caller's operations take the same lock through LockFromHost, which keeps window messages
 * running. Stop posts Quit and, if the play thread does not end, closes the playback itself under
 * that lock. Position and state reports go through a ring of ten messages that the event thread
 * delivers, in the main thread when asked.
 */
#include "media/media_player.h"

#include <QCoreApplication>
#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/media_common.h"
#include "base/media_logger.h"
#include "base/frame_bitmap.h"
#include "media/player_playback.h"

namespace ffw {

namespace {

// SDL's audio part is shared by every player of the process; starting and
// stopping it is counted by SDL and serialised here.
std::mutex &SdlLock()
{
    // A function-local static, so one lock serves the whole process and is built on first use.
    static std::mutex m;
    return m;
}

// Returns false when the sound part cannot start; the caller then plays without sound and does not
// owe a StopSdlAudio for this player, which keeps starts and stops balanced.
bool StartSdlAudio(TCustomPlayer *player)
{
    std::lock_guard<std::mutex> g(SdlLock());
    // SDL's sound brings up its event part, which by default takes over
    // SIGINT and SIGTERM to post a quit event nobody reads here: the program
    // would no longer end when the session or the user asks it to.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        TheLogger().Log(player, llWarning,
                        QStringLiteral("no sound device, playing without sound: ") + QString::fromUtf8(SDL_GetError()));
        return false;
    }
    // The driver name is formatted only when debug logging is on.
    if (TheLogger().LogLevel() >= llDebug)
        TheLogger().Log(player, llDebug,
                        QString::asprintf("using audio driver: %s\n", SDL_GetCurrentAudioDriver()));
    return true;
}

// Must pair with a StartSdlAudio that returned true.
void StopSdlAudio()
{
    std::lock_guard<std::mutex> g(SdlLock());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Ends the playback's threads and frees it.  In the main thread the work is
// done on a helper thread while window messages and calls handed to the main
// thread keep running, so a worker that waits for the main thread (a log
// line, a hook) can still finish.
void DestroyPlayback(TPlayback *pb)
{
    // Abort and the queue aborts come first, so threads blocked on a packet queue or waiting for a
    // free picture slot wake up and can be joined.
    auto destroy = [pb] {
        pb->Abort = true;
        pb->AudioQueue.Abort();
        pb->VideoQueue.Abort();
        {
            // Notifying under PictureLock means a waiter that has checked its condition but not
            // yet gone to sleep cannot miss the wakeup.
            std::lock_guard<std::mutex> g(pb->PictureLock);
            pb->PictureCond.notify_all();
        }
        if (pb->ReadThread.joinable())
            pb->ReadThread.join();
        // The device is closed before pb is deleted, because closing it stops the callback that
        // uses the playback.
        if (pb->AudioDevice)
            SDL_CloseAudioDevice(pb->AudioDevice);
        if (pb->VideoThread.joinable())
            pb->VideoThread.join();
        if (pb->RefreshThread.joinable())
            pb->RefreshThread.join();
        // Read before the delete, since pb is gone afterwards.
        const bool sdl = pb->SdlAudio;
        delete pb;
        if (sdl)
            StopSdlAudio();
    };
    if (!IsMainThread()) {
        destroy();
        return;
    }
    // done and closer live on this stack; closer is joined before returning, so the references the
    // thread holds stay valid.
    std::atomic<bool> done{false};
    std::thread closer([&] {
        destroy();
        done = true;
    });
    while (!done) {
        ProcessWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    closer.join();
}

} // namespace

// ---------------------------------------------------------------- events

struct TCustomPlayer::EventChannel {
    std::mutex Lock;
    std::condition_variable Cond;
    // A circular queue: slot Head holds the oldest message and Count messages follow it; e.g. Head
    // 8 and Count 3 use slots 8, 9 and 0.
    EventMessage Ring[10];
    int Head = 0, Count = 0;
    bool Quit = false;
    // True while a message already taken off the ring is delivered, so a waiter does not take
    // Count 0 to mean all handlers are done.
    bool Busy = false;
    TCustomPlayer *Owner = nullptr;
    // True while a handler runs; a Stop or Open from inside a handler must
    // not wait for the delivery it is part of.
    std::atomic<bool> InHandler{false};
    // Set by the thread as it leaves its loop; FinishEventThread waits for it.
    std::atomic<bool> Finished{false};
};

// Does nothing if the thread already runs. The thread holds its own shared_ptr to the channel, so
// the channel outlives the player when the thread is detached.
void TCustomPlayer::StartEventThread()
{
    if (events_)
        return;
    events_ = std::make_shared<EventChannel>();
    events_->Owner = this;
    eventThread_ = std::thread([ch = events_] {
        for (;;) {
            std::unique_lock<std::mutex> l(ch->Lock);
            // The loop ends only when Quit is set and no message is queued; FinishEventThread
            // empties the ring together with Quit.
            ch->Cond.wait(l, [&] { return ch->Count > 0 || ch->Quit; });
            if (ch->Count == 0)
                break;
            const EventMessage msg = ch->Ring[ch->Head];
            ch->Head = (ch->Head + 1) % 10;
            --ch->Count;
            ch->Busy = true;
            // Read under the lock because FinishEventThread may clear Owner at any time.
            const bool inMain = ch->Owner && ch->Owner->TriggerEventInMainThread;
            l.unlock();
            // Owner is read again under the lock at delivery time, because it may have been
            // cleared while the lock was released.
            auto deliver = [&] {
                TCustomPlayer *owner;
                {
                    std::lock_guard<std::mutex> g(ch->Lock);
                    owner = ch->Owner;
                }
                if (!owner)
                    return;
                ch->InHandler = true;
                if (msg.Kind == 1 && owner->OnPosition) {
                    // The handler is copied before the call, so the member can be replaced or
                    // cleared, as the destructor does, while the copy runs.
                    const TPositionEvent fn = owner->OnPosition;
                    fn(owner, msg.Value);
                } else if (msg.Kind == 2 && owner->OnState) {
                    const TPlayStateEvent fn = owner->OnState;
                    fn(owner, TPlayState(msg.Value));
                }
                ch->InHandler = false;
            };
            if (inMain)
                CallInMainThread(deliver);
            else
                deliver();
            // Busy is cleared under the lock, so WaitForEvents sees Count and Busy change
            // together.
            l.lock();
            ch->Busy = false;
            ch->Cond.notify_all();
        }
        ch->Finished = true;
    });
}

// Clears Owner, sets Quit and drops queued messages, so nothing more is delivered to this player.
void TCustomPlayer::FinishEventThread()
{
    if (!events_)
        return;
    {
        std::lock_guard<std::mutex> g(events_->Lock);
        events_->Owner = nullptr;
        events_->Quit = true;
        events_->Count = 0;
        events_->Cond.notify_all();
    }
    if (events_->InHandler) {
        // Destroyed from inside its own handler: the thread ends by itself
        // once the handler returns, and no longer sees this player.
        eventThread_.detach();
    } else {
        // A limit of -1 means no time limit; on the main thread messages keep being processed, so
        // a delivery routed through CallInMainThread can finish.
        WaitProcessing([this] { return events_->Finished.load(); }, -1);
        eventThread_.join();
    }
    events_.reset();
}

// A message of the same kind as the newest queued one replaces its value: positions 1000 and 2000
// posted back to back become one message with 2000. When all ten slots are full, the oldest
// message is dropped.
void TCustomPlayer::PostEvent(int kind, int64_t value)
{
    if (!events_)
        return;
    EventChannel &ch = *events_;
    std::lock_guard<std::mutex> g(ch.Lock);
    // Index of the newest message; e.g. Head 7 and Count 4 give slot (7+4-1)%10 = 0.
    if (ch.Count > 0 && ch.Ring[(ch.Head + ch.Count - 1) % 10].Kind == kind) {
        ch.Ring[(ch.Head + ch.Count - 1) % 10].Value = value;
    } else {
        if (ch.Count == 10) {
            ch.Head = (ch.Head + 1) % 10;
            --ch.Count;
        }
        ch.Ring[(ch.Head + ch.Count) % 10] = {kind, value};
        ++ch.Count;
    }
    ch.Cond.notify_all();
}

// lastState_ is always recorded; an event is posted only when there is an OnState handler.
void TCustomPlayer::ReportState(TPlayState state)
{
    lastState_ = state;
    if (OnState)
        PostEvent(2, state);
}

// Waits until every posted event has been handled, unless the caller is
// itself inside a handler.
void TCustomPlayer::WaitForEvents()
{
    // Inside a handler the delivery in progress cannot end until the handler returns, so waiting
    // here would never succeed.
    if (!events_ || events_->InHandler)
        return;
    std::shared_ptr<EventChannel> ch = events_;
    WaitProcessing(
        [ch] {
            std::lock_guard<std::mutex> g(ch->Lock);
            return ch->Count == 0 && !ch->Busy;
        },
        2000);
}

// ---------------------------------------------------------------- component

TCustomPlayer::TCustomPlayer() : TLibraryUser(PlayerLibrarySet) {}

// The handlers are cleared first, so the stop below reports nothing to the host. The play thread
// is ended before the event thread, because it still posts events.
TCustomPlayer::~TCustomPlayer()
{
    OnPosition = nullptr;
    OnState = nullptr;
    OnHook = nullptr;
    Stop(true);
    FinishEventThread();
    sws_freeContext(frameSws_);
}

void TCustomPlayer::Fail(const QString &text)
{
    LastErrMsg = text;
    TheLogger().Log(this, llError, text);
}

// A negative timeoutMs waits with no limit; e.g. 250 stops at WallClock()+0.25. The main thread
// processes messages every 2 ms, other threads poll every 5 ms. Nothing tells the caller whether
// the wait timed out.
void TCustomPlayer::WaitProcessing(const std::function<bool()> &done, int timeoutMs)
{
    const double until = WallClock() + timeoutMs / 1000.0;
    const bool main = IsMainThread();
    while (!done()) {
        if (timeoutMs >= 0 && WallClock() >= until)
            return;
        if (main)
            ProcessWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(main ? 2 : 5));
    }
}

// Returns the flag as it is after the wait, so false means the limit passed first.
bool TCustomPlayer::WaitSet(std::atomic<bool> &event, int timeoutMs)
{
    WaitProcessing([&] { return event.load(); }, timeoutMs);
    return event.load();
}

namespace {
// Takes `m` within `ms` milliseconds.  Polled rather than a timed mutex:
// the sanitizers do not see the timed lock calls of the C++ library.
bool TryLockFor(std::unique_lock<std::mutex> &l, int ms)
{
    const double until = WallClock() + ms / 1000.0;
    while (!l.try_lock()) {
        if (WallClock() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The player's lock, taken by the host's thread: window messages and calls
// for the main thread keep running while the play thread holds it.
std::unique_lock<std::mutex> LockFromHost(std::mutex &m)
{
    std::unique_lock<std::mutex> l(m, std::defer_lock);
    const bool main = IsMainThread();
    // The lock is tried for 5 ms at a time, with waiting messages processed in between on the main
    // thread, so a play thread that waits for the main thread can still release the lock.
    while (!TryLockFor(l, 5))
        if (main)
            ProcessWaitingMessages();
    return l;
}
} // namespace

bool TCustomPlayer::Open(const QString &fileName, TPlayerScreen *screen, bool paused)
{
    if (!LibrariesLoaded()) {
        Fail(QStringLiteral("libav or libsdl not loaded."));
        return false;
    }
    // Any earlier playback ends before the shared state below is reset.
    Stop(true);
    StartEventThread();
    {
        // Drops leftover play events, e.g. the Quit posted by that Stop, so the new play thread
        // does not close the new playback at once.
        std::lock_guard<std::mutex> g(playQueueLock_);
        playQueue_.clear();
    }
    refreshPending_ = false;
    seekDone_ = true;
    pictureEvent_ = true;

    TPlayback *pb = new TPlayback;
    pb->Player = this;
    pb->FileName = fileName;
    // This changes the setting itself, so it also applies to later opens.
    if (DisableDisplay)
        DisableVideo = true;
    pb->DisplayOn = !DisableDisplay;
    pb->DisableVideo = DisableVideo;
    pb->DisableAudio = DisableAudio;
    pb->AudioChoice = AudioStreamChoice;
    if (paused) {
        pb->Paused = true;
        pb->OpenPausedCount = 1;
    }
    pb->FrameTimer = WallClock();
    // StartSdlAudio is not called when sound is disabled; SdlAudio records whether DestroyPlayback
    // must stop SDL's sound.
    pb->SdlAudio = !pb->DisableAudio && StartSdlAudio(this);
    pb->ReadThread = std::thread(&TPlayerThreads::Read, pb);
    // Waits with no limit until the reading thread sets ReadResult: a negative value for failure,
    // a positive one for success.
    WaitProcessing([pb] { return pb->ReadResult.load() != 0; }, -1);
    if (pb->ReadResult < 0) {
        // Copied because DestroyPlayback frees pb.
        const QString error = pb->OpenError;
        DestroyPlayback(pb);
        Fail(error);
        return false;
    }
    // Without a video stream but with display on, the waveform is drawn instead.
    if (pb->VideoStream < 0 && pb->DisplayOn)
        pb->AudioDisplay = true;
    pb->RefreshThread = std::thread(&TPlayerThreads::Refresh, pb);

    fileName_ = fileName;
    screen_ = screen;
    link_ = screen ? screen->Link() : nullptr;
    currentPosition_ = -1;
    {
        std::lock_guard<std::mutex> g(positionLock_);
        hasReportedPosition_ = false;
        lastReportedPosition_ = 0;
        positionFloor_ = INT64_MIN;
    }
    FrameWidth = pb->VideoStream >= 0 ? pb->VideoWidth : -1;
    FrameHeight = pb->VideoStream >= 0 ? pb->VideoHeight : -1;
    int screenWidth = ScreenWidth, screenHeight = ScreenHeight;
    if (OnFileOpen) {
        // Reported as 0 for a live capture or an unknown (negative) duration.
        const int64_t duration = pb->LiveCapture || pb->Duration < 0 ? 0 : pb->Duration;
        const int fw = FrameWidth, fh = FrameHeight;
        // The handler may change screenWidth and screenHeight through the references.
        auto report = [&] { OnFileOpen(this, duration, fw, fh, screenWidth, screenHeight); };
        if (TriggerEventInMainThread)
            CallInMainThread(report);
        else
            report();
    }
    // A size of 0, from the handler or the settings, takes the screen's client size.
    if (link_ && (screenWidth == 0 || screenHeight == 0))
        link_->ClientSize(screenWidth, screenHeight);
    ScreenWidth = screenWidth;
    ScreenHeight = screenHeight;
    if (link_)
        link_->SetListener(this, [this](TScreenNotice n) {
            PostPlayEvent(n == TScreenNotice::Resize ? PlayEvent::Resize : PlayEvent::Expose);
        });
    {
        // Published only once it is fully set up, so the operations see either no playback or a
        // complete one.
        std::lock_guard<std::mutex> g(playerLock_);
        playback_ = pb;
    }
    // Cleared before the thread starts, so a Stop made right away waits for it.
    playThreadEnded_ = false;
    playThread_ = std::thread(&TCustomPlayer::PlayThread, this, pb);
    return true;
}

void TCustomPlayer::Stop(bool waitForEnd)
{
    // Without a play thread there is nothing to stop. With waitForEnd false only Quit is posted,
    // and the thread stays joinable until a later Stop(true).
    if (!playThread_.joinable())
        return;
    if (Paused())
        Resume();
    PostPlayEvent(PlayEvent::Quit);
    if (!waitForEnd)
        return;
    int attempts = 0;
    // Each round waits 100 ms. The first 10 attempts post Quit again, attempts up to 20 do so only
    // while the reading thread is not inside a read, and later attempts close the playback from
    // here while holding playerLock_, as ClosePlayback needs.
    while (!WaitSet(playThreadEnded_, 100)) {
        std::unique_lock<std::mutex> l(playerLock_, std::defer_lock);
        if (!TryLockFor(l, 100))
            continue;
        if (!playback_)
            continue;   // closing already; the play thread ends next
        ++attempts;
        if (attempts <= 10 || (attempts <= 20 && !playback_->InsideRead))
            PostPlayEvent(PlayEvent::Quit);
        else
            ClosePlayback();
    }
    // After the join, psStop is already queued, so WaitForEvents lets it be delivered before Stop
    // returns.
    playThread_.join();
    WaitForEvents();
}

void TCustomPlayer::Pause()
{
    {
        auto l = LockFromHost(playerLock_);
        if (!playback_ || playback_->Paused)
            return;
    }
    // Waits up to 250 ms for a pending seek. On timeout the flag is forced set, so later waits do
    // not wait again.
    if (!WaitSet(seekDone_, 250))
        seekDone_ = true;
    bool hasVideo;
    {
        // The lock was released during the waits, so the playback may have closed in the meantime;
        // it is checked again.
        auto l = LockFromHost(playerLock_);
        if (!playback_)
            return;
        hasVideo = playback_->VideoStream >= 0;
    }
    if (hasVideo && !WaitSet(pictureEvent_, 250))
        pictureEvent_ = true;
    auto l = LockFromHost(playerLock_);
    TPlayback *pb = playback_;
    // Checked again after relocking: another call may have paused or closed it during the waits.
    if (!pb || pb->Paused)
        return;
    {
        // A seek whose first picture has not been decoded yet (a busy
        // machine outlasts the waits above) still shows that picture, as a
        // seek made while paused does; otherwise the old picture and its
        // position would stay on screen, e.g. the last one after the end.
        std::lock_guard<std::mutex> g(pb->SeekLock);
        if (pb->SeekPending || pb->DiscardOld)
            pb->ShowAfterSeek = true;
    }
    pb->Paused = true;
    ReportState(psPause);
}

void TCustomPlayer::Resume()
{
    {
        auto l = LockFromHost(playerLock_);
        if (!playback_ || !playback_->Paused)
            return;
    }
    if (!WaitSet(seekDone_, 250))
        seekDone_ = true;
    auto l = LockFromHost(playerLock_);
    TPlayback *pb = playback_;
    if (!pb || !pb->Paused)
        return;
    {
        std::lock_guard<std::mutex> g(pb->ClockLock);
        const double now = WallClock();
        if (pb->HasScreenPicture) {
            // The schedule moves on by the time the picture stood still, and
            // the clock continues from the picture on screen.
            pb->FrameTimer += now + pb->ScreenDrift - pb->ScreenPTS;
            pb->ScreenDrift = pb->ScreenPTS - now;
        } else {
            // No picture was shown yet, so the schedule simply starts now.
            pb->FrameTimer = now;
        }
    }
    pb->OpenPausedCount = 0;
    pb->Paused = false;
    ReportState(psResume);
}

void TCustomPlayer::Seek(uint8_t seekFlags, int64_t position)
{
    auto l = LockFromHost(playerLock_);
    TPlayback *pb = playback_;
    if (!pb)
        return;
    int64_t target = position;
    // Except for byte seeks, the target is clamped to Duration and shifted by StartTime; e.g. 75
    // 000 000 with Duration 60 000 000 becomes 60 000 000 + StartTime.
    if (!(seekFlags & SeekByBytes)) {
        if (pb->Duration > 0 && target > pb->Duration)
            target = pb->Duration;
        target += pb->StartTime;
    }
    std::lock_guard<std::mutex> g(pb->SeekLock);
    // A new seek is dropped while another is still pending.
    if (pb->SeekPending)
        return;
    pb->SeekTarget = target;
    // Only the low four bits are passed on.
    pb->SeekFlags = seekFlags & 0x0F;
    pb->SeekRelative = position <= 0 ? 1 : 0;
    // A seek made while paused asks for its first picture to be shown anyway.
    pb->ShowAfterSeek = pb->Paused.load();
    // seekDone_ is cleared before SeekPending is set, under SeekLock, so Pause and Resume wait for
    // this seek.
    seekDone_ = false;
    pb->SeekPending = true;
}

bool TCustomPlayer::Paused() const
{
    auto g = LockFromHost(playerLock_);
    // Having no playback counts as paused.
    return !playback_ || playback_->Paused;
}

int TCustomPlayer::VideoStreamIndex() const
{
    auto g = LockFromHost(playerLock_);
    return playback_ ? playback_->VideoStream : -1;
}

int TCustomPlayer::AudioStreamIndex() const
{
    auto g = LockFromHost(playerLock_);
    return playback_ ? playback_->AudioStream : -1;
}

int64_t TCustomPlayer::AudioClockPosition() const
{
    auto g = LockFromHost(playerLock_);
    if (!playback_ || playback_->AudioStream < 0)
        return NoMediaTime;
    // Seconds to microseconds from the file start; e.g. a clock of 12.5 s with StartTime 1 000 000
    // gives 11 500 000.
    return int64_t(std::llround(playback_->AudioClockNow() * 1000000.0)) - playback_->StartTime;
}

const TFastDIB &TCustomPlayer::CurrentFrame()
{
    auto l = LockFromHost(playerLock_);
    TPlayback *pb = playback_;
    if (!pb || pb->VideoStream < 0) {
        frame_.Clear();
        return frame_;
    }
    const AVFrame *picture = nullptr;
    double pts = 0;
    // Prefers the picture on screen and falls back to the oldest queued one.
    if (pb->OnScreen && pb->OnScreen->data[0]) {
        picture = pb->OnScreen;
        pts = pb->OnScreenPTS;
    } else {
        std::lock_guard<std::mutex> g(pb->PictureLock);
        if (pb->PictureCount > 0) {
            picture = pb->Pictures[pb->ReadIndex].Frame;
            pts = pb->Pictures[pb->ReadIndex].PTS;
        }
    }
    if (!picture) {
        // Without a picture the size is the video's, rounded down to even numbers, e.g. 641 x 361
        // becomes 640 x 360.
        frame_.SetSize(pb->VideoWidth & ~1, pb->VideoHeight & ~1, 24);
        return frame_;
    }
    frame_.SetSize(picture->width, picture->height, 24);
    if (!FrameToBitmap(frameSws_, picture, frame_))
        frame_.Clear();
    // Updated only when a picture was converted.
    currentFramePTS_ = int64_t(std::llround(pts * 1000000.0)) - pb->StartTime;
    return frame_;
}

void TMediaPlayer::SetAspectRatio(float value)
{
    TCustomPlayer::SetAspectRatio(value);
    PostAspectChanged();
}

void TCustomPlayer::PostAspectChanged()
{
    // Posted only while a play thread runs to handle it.
    if (!playThreadEnded_)
        PostPlayEvent(PlayEvent::Aspect);
}

// ---------------------------------------------------------------- play thread

void TCustomPlayer::PostPlayEvent(PlayEvent e)
{
    std::lock_guard<std::mutex> g(playQueueLock_);
    playQueue_.emplace_back(e, 0);
    // notify_one is enough: the play thread is the only waiter.
    playQueueCond_.notify_one();
}

void TCustomPlayer::PlayThread(TPlayback *pb)
{
    ReportState(psPlay);
    for (;;) {
        PlayEvent e;
        {
            std::unique_lock<std::mutex> q(playQueueLock_);
            // The 100 ms limit lets the thread notice a playback closed by another thread, which
            // is when it ends on an empty queue.
            playQueueCond_.wait_for(q, std::chrono::milliseconds(100), [this] { return !playQueue_.empty(); });
            if (playQueue_.empty()) {
                std::lock_guard<std::mutex> g(playerLock_);
                if (!playback_)
                    break;
                continue;
            }
            e = playQueue_.front().first;
            playQueue_.pop_front();
        }
        std::lock_guard<std::mutex> g(playerLock_);
        // A different playback (null after a forced close) ends the thread without handling the
        // event.
        if (playback_ != pb)
            break;
        try {
            switch (e) {
            case PlayEvent::Quit:
                ClosePlayback();
                break;
            case PlayEvent::Resize:
                if (link_) {
                    int w, h;
                    link_->ClientSize(w, h);
                    ScreenWidth = w;
                    ScreenHeight = h;
                }
                Display(pb, true);
                break;
            case PlayEvent::Expose:
            case PlayEvent::Aspect:
                Display(pb, true);
                break;
            case PlayEvent::Refresh:
                Refresh(pb, false);
                refreshPending_ = false;
                break;
            }
        } catch (const std::exception &ex) {
            // Any exception closes the playback, which ends the loop below.
            TheLogger().Log(this, llFatal, QStringLiteral("PlayThread Exception: ") + QString::fromUtf8(ex.what()));
            ClosePlayback();
        }
        if (!playback_)
            break;
    }
    ReportState(psStop);
    // Set only after psStop is posted, so a Stop that sees it set can wait for that event.
    playThreadEnded_ = true;
}

// Called with playerLock_ held.
void TCustomPlayer::ClosePlayback()
{
    TPlayback *pb = playback_;
    if (!pb)
        return;
    // Cleared before the destruction, so the play thread and the operations see no playback from
    // now on.
    playback_ = nullptr;
    // No more resize or expose events are posted for this playback.
    if (link_)
        link_->ClearListener(this);
    // Runs with playerLock_ held; on the main thread messages keep being processed meanwhile.
    DestroyPlayback(pb);
    currentPosition_ = -1;
    // The next playback's first position is then always posted.
    std::lock_guard<std::mutex> g(positionLock_);
    hasReportedPosition_ = false;
    lastReportedPosition_ = 0;
}

void TCustomPlayer::DisplayArea(int &width, int &height) const
{
    width = ScreenWidth;
    height = ScreenHeight;
    // A non-positive setting falls back to the screen's client size.
    if ((width <= 0 || height <= 0) && link_)
        link_->ClientSize(width, height);
}

// Walks the picture queue. A picture not yet due returns without a position report; a late one is
// dropped when another is queued, when it is over 0.5 s late, or when DiscardOld is set. Each late
// picture raises SkipRatio by 5%.
void TCustomPlayer::Refresh(TPlayback *pb, bool redisplay)
{
    if (redisplay) {
        Display(pb, true);
        return;
    }
    bool dropped = false;
    if (pb->VideoStream >= 0) {
        for (;;) {
            std::unique_lock<std::mutex> l(pb->PictureLock);
            if (pb->PictureCount == 0) {
                // When pictures were dropped and none is left, no position is reported this time.
                if (dropped)
                    return;
                break;
            }
            TPictureSlot &slot = pb->Pictures[pb->ReadIndex];
            const double now = WallClock();
            if (now < slot.DueTime)
                return;
            double nextDue;
            {
                std::lock_guard<std::mutex> g(pb->ClockLock);
                // The clock takes the head picture's time even if it is dropped below.
                pb->ScreenPTS = slot.PTS;
                pb->ScreenDrift = slot.PTS - now;
                pb->HasScreenPicture = true;
                pb->PictureShown = true;
                // With one picture, the next due time is estimated from the video clock; e.g. due
                // 10.00, PTS 5.00 and VideoClock 5.04 give 10.04.
                nextDue = pb->PictureCount > 1 ? pb->Pictures[(pb->ReadIndex + 1) % PictureQueueSize].DueTime
                                               : slot.DueTime + (pb->VideoClock - slot.PTS);
            }
            const bool discard = pb->DiscardOld;
            if ((now > nextDue && !pb->LiveCapture) || discard) {
                pb->SkipRatio *= 1.05;
                if (pb->PictureCount > 1 || now > nextDue + 0.5 || discard) {
                    pb->ReadIndex = (pb->ReadIndex + 1) % PictureQueueSize;
                    --pb->PictureCount;
                    pb->PictureCond.notify_all();
                    dropped = true;
                    continue;
                }
            }
            // The first picture after a flush lets the reported position go back.
            if (slot.FirstAfterFlush)
                pb->ResetPositionFloor = true;
            av_frame_unref(pb->OnScreen);
            // OnScreen takes its own reference, so the slot can be reused once the index moves on.
            av_frame_ref(pb->OnScreen, slot.Frame);
            pb->OnScreenPTS = slot.PTS;
            // The lock is released while drawing, so the video thread can keep filling the queue.
            l.unlock();
            Display(pb, false);
            l.lock();
            pb->ReadIndex = (pb->ReadIndex + 1) % PictureQueueSize;
            --pb->PictureCount;
            pb->PictureCond.notify_all();
            break;
        }
    } else if (pb->AudioDisplay && pb->AudioStream >= 0) {
        DrawWaveform(pb);
    }
    ReportPosition(pb);
}

namespace {
// Reuses a pooled picture held by nobody else (use count 1 means only the pool), reallocating only
// on a size change; e.g. 640 x 360 gives stride 2560 and 921 600 bytes plus slack. When all are in
// use, a new picture is returned that is not added to the pool.
std::shared_ptr<TScreenPicture> SparePicture(TPlayback *pb, int width, int height)
{
    for (auto &p : pb->Spare) {
        if (!p || p.use_count() == 1) {
            if (!p)
                p = std::make_shared<TScreenPicture>();
            if (p->Width != width || p->Height != height) {
                p->Width = width;
                p->Height = height;
                p->Stride = width * 4;
                p->Pixels.assign(size_t(p->Stride) * size_t(height) + kScalerSlack, 0);
            }
            return p;
        }
    }
    auto p = std::make_shared<TScreenPicture>();
    p->Width = width;
    p->Height = height;
    // The scaler may write past the last line (see kScalerSlack).
    p->Stride = width * 4;
    p->Pixels.assign(size_t(p->Stride) * size_t(height) + kScalerSlack, 0);
    return p;
}
} // namespace

// Draws the picture on screen into the display area: centred, with the
// aspect rules, the rest of the area black (the screen paints it).
void TCustomPlayer::Display(TPlayback *pb, bool /*fromSurface*/)
{
    if (!link_ || !pb->DisplayOn)
        return;
    if (pb->VideoStream < 0) {
        if (pb->AudioDisplay)
            DrawWaveform(pb);
        return;
    }
    const AVFrame *f = pb->OnScreen;
    if (!f || !f->data[0])
        return;
    int areaW, areaH;
    DisplayArea(areaW, areaH);
    if (areaW <= 0 || areaH <= 0)
        return;
    double aspect = AspectRatio();
    // A negative ratio fills the area. Zero takes the frame's own shape with its sample aspect
    // ratio, e.g. 720 x 576 with 16/15 gives 1.333.
    if (aspect < 0) {
        aspect = double(areaW) / areaH;
    } else if (aspect == 0) {
        const AVRational sar = f->sample_aspect_ratio;
        aspect = double(f->width) * (sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0) / f->height;
    }
    // Fits the height first, then the width if too wide; e.g. area 800 x 600 at 16/9: w = 1066 >
    // 800, so w = 800 and h = 450, placed at (0, 75).
    int h = areaH;
    int w = int(std::lround(h * aspect)) & ~1;
    if (w > areaW) {
        w = areaW;
        h = int(std::lround(w / aspect)) & ~1;
    }
    if (w <= 0 || h <= 0)
        return;
    // The cached context is reused while sizes and formats stay the same.
    pb->DisplaySws = sws_getCachedContext(pb->DisplaySws, f->width, f->height, AVPixelFormat(f->format), w, h,
                                          AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!pb->DisplaySws)
        return;
    std::shared_ptr<TScreenPicture> pic = SparePicture(pb, w, h);
    uint8_t *dst[4] = {pic->Pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {pic->Stride, 0, 0, 0};
    sws_scale(pb->DisplaySws, f->data, f->linesize, 0, f->height, dst, dstStride);
    link_->Present(pic, (areaW - w) / 2, (areaH - h) / 2);
}

// The display of a file without pictures: the latest samples as a wave
// across the display area.
void TCustomPlayer::DrawWaveform(TPlayback *pb)
{
    if (!link_)
        return;
    int w, h;
    DisplayArea(w, h);
    if (w <= 0 || h <= 0)
        return;
    std::vector<int16_t> wave;
    int channels;
    {
        std::lock_guard<std::mutex> g(pb->AudioLock);
        // Copied so the lock is held only for the copy, not for the drawing.
        wave = pb->Wave;
        channels = pb->OutChannels;
    }
    std::shared_ptr<TScreenPicture> pic = SparePicture(pb, w, h);
    std::fill(pic->Pixels.begin(), pic->Pixels.end(), 0);
    // Samples per channel; a channel count below 1 is taken as 1 here.
    const int frames = int(wave.size()) / std::max(channels, 1);
    if (frames > 0) {
        int prevY = h / 2;
        for (int x = 0; x < w; ++x) {
            // Column x takes the first channel's sample at frame x*frames/w; e.g. w 400 and 1024
            // frames give frame 512 for x 200.
            const int s = wave[size_t(x * frames / w) * size_t(channels)];
            // 32767 maps near the top, 0 to the middle and -32768 to the bottom, clamped to the
            // picture.
            const int y = std::clamp(h / 2 - s * (h / 2) / 32768, 0, h - 1);
            // Fills from the previous column's row, so the samples form a connected line.
            for (int yy = std::min(y, prevY); yy <= std::max(y, prevY); ++yy) {
                uint8_t *p = pic->Pixels.data() + size_t(yy) * size_t(pic->Stride) + size_t(x) * 4;
                // Written in the B, G, R byte order that Display also produces.
                p[0] = 64;
                p[1] = 224;
                p[2] = 64;
            }
            prevY = y;
        }
    }
    link_->Present(pic, 0, 0);
}

void TCustomPlayer::ReportPosition(TPlayback *pb)
{
    // A still image reports no position.
    if (pb->StillImage)
        return;
    std::lock_guard<std::mutex> g(positionLock_);
    int64_t position;
    int64_t audio = NoMediaTime;
    if (pb->AudioStream >= 0)
        audio = int64_t(std::llround(pb->AudioClockNow() * 1000000.0)) - pb->StartTime;
    // The pictures' clock leads once a picture was shown.  A video track
    // that gives no picture (damaged, or in a form its decoder refuses)
    // never moves it: the sound's clock leads then, and without sound the
    // reading of the file does, so the end still comes.
    const bool pictureClock = pb->VideoStream >= 0 && pb->HasPictureClock();
    const bool noPictures = pb->VideoStream >= 0 && !pictureClock;
    if (pictureClock) {
        position = int64_t(std::llround(pb->VideoClockNow() * 1000000.0)) - pb->StartTime;
    } else if (pb->AudioStream >= 0) {
        position = audio;
        // Sound that ends before the file does jumps to the end; e.g. AudioDuration 58 s, Duration
        // 60 s and a clock of 58.2 s give 60 s.
        if (pb->AudioDuration > 0 && position >= pb->AudioDuration && position < pb->Duration)
            position = pb->Duration;
    } else if (noPictures) {
        position = 0;
    } else {
        return;
    }
    bool noPicturesEnd = false;
    if (noPictures) {
        std::lock_guard<std::mutex> p(pb->PictureLock);
        // A video track without pictures ends once its queue is empty, its decoder emptied and the
        // reading drained, unless it is a live capture.
        noPicturesEnd = pb->PictureCount == 0 && pb->VideoDecoderEmptied && pb->Drained && !pb->LiveCapture;
    }
    if (noPicturesEnd && pb->Duration > 0)
        position = std::max(position, pb->Duration);
    // The clock of the picture on screen steps back a little when a picture
    // comes up late; the position reported never does, except after a seek.
    if (pb->ResetPositionFloor.exchange(false))
        positionFloor_ = INT64_MIN;
    // E.g. after reporting 5.00 s, a clock reading of 4.98 s still reports 5.00 s.
    position = std::max(position, positionFloor_);
    positionFloor_ = position;
    currentPosition_ = position;
    if (pb->Duration > 0 && position >= pb->Duration) {
        position = pb->Duration;
        // Forces the final Duration to be posted: with 59.995 s last posted and 60 s now, the 5 ms
        // difference would be below the threshold.
        if (lastReportedPosition_ != pb->Duration)
            lastReportedPosition_ = 0;
    }
    // Posted on the first report or on a change of more than 10 000 µs.
    if (!hasReportedPosition_ || std::llabs(position - lastReportedPosition_) > 10000) {
        lastReportedPosition_ = position;
        hasReportedPosition_ = true;
        if (OnPosition)
            PostEvent(1, position);
    }
    if (OnClockReport)
        OnClockReport(position, audio);
    // With pictures, the end is the moment the last one has been shown and
    // the clock has reached the duration, so the end position comes first.
    bool pending = false;
    if (pictureClock) {
        std::lock_guard<std::mutex> p(pb->PictureLock);
        // The end waits while pictures are queued or the position is still short of the duration.
        pending = pb->PictureCount > 0 || (pb->Duration > 0 && currentPosition_ < pb->Duration);
    } else if (noPictures) {
        pending = !noPicturesEnd;
    }
    if (!pb->LiveCapture && !pb->EndReported && pb->Drained && !pending) {
        ReportState(psEnd);
        if (pb->VideoStream >= 0)
            pb->EndReported = true;
    }
}

} // namespace ffw
