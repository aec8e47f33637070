// The stream workers: while the task's thread reads, decodes and runs the
// hook, each encoded video or sound output converts, encodes and writes in a
// thread of its own, fed through a short queue.  A fast encoder (FLV,
// MPEG-4, MP3) then no longer waits for the decoders and the hook, nor they
// for the scaler and the encoders.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "engine/transcode_state.h"

namespace ffw {

bool TTranscodeState::PipelineAllowed() const
{
    // The calling-thread mode has no thread of its own to spare: it is the
    // main thread, which the workers' calls to the main thread need.
    if (!Control.OwnThread())
        return false;
    // FFW_ENGINE_PIPELINE=0 keeps every stage in the task's thread (the
    // tests compare both ways).
    if (const char *env = getenv("FFW_ENGINE_PIPELINE"); env && !strcmp(env, "0"))
        return false;
    // Where the reading depends on how far the video has been written, a
    // worker running behind would change what is read: a picture limit (the
    // sound stops with it), a file-size limit, and several inputs read by
    // their outputs' times with "shortest".  "vstats" is one file for all
    // video outputs.
    if (O.MaxFramesVideo != INT_MAX || O.MaxFramesAudio != INT_MAX || O.LimitFileSize || Vstats)
        return false;
    if (O.Shortest && !Work.Joining && Work.Inputs.size() > 1)
        return false;
    // A job with one encoded sound and no picture: a worker would only hand
    // each frame across (two wake-ups a frame) with nothing to overlap but
    // the sound's own cheap decoding; converting in the task's thread costs
    // less.
    int pictures = 0, sounds = 0;
    for (const TOst &o : Osts)
        if (o.Enc && o.Opened) {
            pictures += o.Setup->Kind == AVMEDIA_TYPE_VIDEO;
            sounds += o.Setup->Kind == AVMEDIA_TYPE_AUDIO;
        }
    return pictures > 0 || sounds > 1;
}

void TTranscodeState::StartPipes()
{
    while (MuxLocks.size() < Outs.size())
        MuxLocks.emplace_back();
    if (!PipelineAllowed())
        return;
    for (TOst &o : Osts) {
        const bool video = o.Setup->Kind == AVMEDIA_TYPE_VIDEO;
        if ((!video && o.Setup->Kind != AVMEDIA_TYPE_AUDIO) || !o.Enc || !o.Opened)
            continue;
        o.Pipe = std::make_unique<TStreamPipe>(video ? TStreamPipe::PictureCapacity : TStreamPipe::SoundCapacity);
        PublishCounters(o);
        try {
            o.Pipe->Thread = std::thread([this, &o] { RunPipe(o); });
        } catch (const std::system_error &) {
            // No thread to be had: this stream stays in the task's thread.
            o.Pipe.reset();
            continue;
        }
        Pipelined = true;
        Reports.CountStreamWorker();
    }
}

std::unique_lock<std::mutex> TTranscodeState::LockMuxer(int outIndex)
{
    if (outIndex < 0 || size_t(outIndex) >= MuxLocks.size())
        return {};
    return std::unique_lock(MuxLocks[size_t(outIndex)]);
}

namespace {

TOstCounters Snapshot(const TOst &o)
{
    TOstCounters c;
    c.FrameNumber = o.FrameNumber;
    c.SyncOpts = o.SyncOpts;
    c.Quality = o.Quality;
    std::copy(std::begin(o.Video.Qphist), std::end(o.Video.Qphist), c.Qphist);
    std::copy(std::begin(o.Video.PsnrError), std::end(o.Video.PsnrError), c.PsnrError);
    c.PsnrFrames = o.Video.PsnrFrames;
    return c;
}

} // namespace

void TTranscodeState::PublishCounters(TOst &o) { o.Pipe->Published = Snapshot(o); }

TOstCounters TTranscodeState::Counters(const TOst &o) const
{
    if (o.Pipe) {
        std::lock_guard g(o.Pipe->Lock);
        return o.Pipe->Published;
    }
    return Snapshot(o);
}

void TTranscodeState::RunPipe(TOst &o)
{
    TStreamPipe &p = *o.Pipe;
    std::vector<std::pair<int, QString>> logs;
    DeferredLog = &logs;
    bool failed = false;
    for (;;) {
        TStreamPipe::TItem item;
        {
            std::unique_lock g(p.Lock);
            p.Changed.wait(g, [&] { return !p.Queue.empty() || p.Closing; });
            if (p.Queue.empty())
                break;
            item = std::move(p.Queue.front());
            p.Queue.pop_front();
            p.Busy = true;
            p.InHand = item.Step;
            p.NoteOldest();
        }
        p.Changed.notify_all();
        std::exception_ptr error;
        // After a failure or a stop request the pictures are dropped: the
        // task's thread then never waits for room.
        if (!failed && !Control.StopRequested()) {
            try {
                const TIst &ist = Ists[size_t(item.Ist)];
                WorkerStep = item.Step;
                if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO)
                    DoAudioOut(o, ist, item.Frame.get(), item.Pts);
                else
                    VideoOut(o, item.Frame.get(), item.Pts, ist.St->time_base);
                WorkerStep = 0;
            } catch (...) {
                WorkerStep = 0;
                error = std::current_exception();
                failed = true;
            }
        }
        item.Frame.reset();
        {
            std::lock_guard g(p.Lock);
            p.Busy = false;
            p.NoteOldest();
        }
        // This item's packets may be what the others' wait for.
        if (!error) {
            try {
                FlushMuxQueue(false);
            } catch (...) {
                error = std::current_exception();
                failed = true;
            }
        }
        {
            std::lock_guard g(p.Lock);
            if (error) {
                p.Failed = true;
                p.Error = error;
            }
            PublishCounters(o);
            for (auto &line : logs)
                p.Logs.push_back(std::move(line));
            logs.clear();
        }
        p.Changed.notify_all();
    }
    DeferredLog = nullptr;
}

void TTranscodeState::OfferPreview(TOst &o, const AVFrame *picture)
{
    if (!Reports.PreviewFlags())
        return;
    TStreamPipe &p = *o.Pipe;
    const int64_t now = NowUs();
    if (p.LastOffer != INT64_MIN && now - p.LastOffer < Reports.PreviewInterval())
        return;
    p.LastOffer = now;
    TFramePtr ref(av_frame_clone(picture));
    if (!ref)
        return;
    std::lock_guard g(p.Lock);
    p.Previews.push_back(std::move(ref));
}

void TTranscodeState::PushFrame(TOst &o, AVFrame *frame, int64_t pts, int istIndex)
{
    TStreamPipe &p = *o.Pipe;
    TFramePtr ref(av_frame_clone(frame));
    if (!ref)
        throw ConvertException(o.Setup->Kind == AVMEDIA_TYPE_AUDIO ? QStringLiteral("Audio encoding failed")
                                                                   : QStringLiteral("Video encoding failed"));
    {
        std::unique_lock g(p.Lock);
        p.Changed.wait(g, [&] { return p.Queue.size() < p.Capacity || p.Failed; });
        if (!p.Failed) {
            p.Queue.push_back({std::move(ref), pts, istIndex, Step});
            p.NoteOldest();
        }
    }
    p.Changed.notify_all();
    ServicePipes();
}

void TTranscodeState::ServicePipes()
{
    for (TOst &o : Osts) {
        if (!o.Pipe)
            continue;
        TStreamPipe &p = *o.Pipe;
        std::vector<std::pair<int, QString>> logs;
        std::vector<TFramePtr> previews;
        std::exception_ptr error;
        {
            std::lock_guard g(p.Lock);
            logs.swap(p.Logs);
            previews.swap(p.Previews);
            error = p.Error;
            p.Error = nullptr;
        }
        for (const auto &[level, text] : logs)
            Reports.Log(level, text);
        for (const TFramePtr &picture : previews)
            Preview(o, picture.get(), true);
        if (error)
            std::rethrow_exception(error);
    }
}

void TTranscodeState::DrainPipes()
{
    for (TOst &o : Osts) {
        if (!o.Pipe)
            continue;
        TStreamPipe &p = *o.Pipe;
        std::unique_lock g(p.Lock);
        p.Changed.wait(g, [&] { return p.Queue.empty() && !p.Busy; });
    }
    ServicePipes();
}

void TTranscodeState::StopPipes(bool raise)
{
    if (!Pipelined)
        return;
    Pipelined = false;
    for (TOst &o : Osts) {
        if (!o.Pipe)
            continue;
        {
            std::lock_guard g(o.Pipe->Lock);
            o.Pipe->Closing = true;
        }
        o.Pipe->Changed.notify_all();
        if (o.Pipe->Thread.joinable())
            o.Pipe->Thread.join();
    }
    // The workers are gone: their last lines and failure still come out here.
    std::exception_ptr error;
    for (TOst &o : Osts) {
        if (!o.Pipe)
            continue;
        std::unique_ptr<TStreamPipe> p = std::move(o.Pipe);
        for (const auto &[level, text] : p->Logs)
            Reports.Log(level, text);
        for (const TFramePtr &picture : p->Previews)
            Preview(o, picture.get(), true);
        if (p->Error && !error)
            error = p->Error;
    }
    if (raise && error)
        std::rethrow_exception(error);
}

} // namespace ffw
