// The state of one task's transcode, shared by the stage files:
//   transcode_setup.cpp   Setup (TakeInputStreams, TakeOutputStreams, ChooseSources, CopyMetadata,
//                         LogStreamMapping), SetupStream (SetupCopy, SetupVideoPath, SetupAudioPath,
//                         SetupPassLog), SetupBsfs, OpenCodecs, WriteHeaders, CloseCodecs
//   transcode_loop.cpp    Loop (ChooseInput, FileSizeLimitReached, OffsetAndScale, RepairTimes,
//                         PastRecordingTime), HandleEndOfInput, Finish, RemoveOutputFile, CutTime,
//                         OstTime; TCustomConvertTask::Transcode
//   transcode_decode.cpp  ProcessPacket, ReceiveFrames, FlushDecoders, EmulateRate, DispatchFrame, CopyPacket
//   transcode_video.cpp   VideoPicture, the deinterlacer, DeliverPicture, PreprocessVideo, KeepHookBitmap,
//                         WriteBackHookRows, BuildFilterGraph,
//                         PrepareVideo, DoVideoOut, EncodeVideo, FlushFilterGraphs, GraphPicture
//   transcode_audio.cpp   ApplyVolume, DoAudioOut (UpdateResampler, SoundSync, QueueSilence,
//                         ConvertAndQueue), QueueSamples, EncodeAudioFrames
//   transcode_write.cpp   DrainEncoder, DoSubtitleOut, WritePacket, WriteToMuxer, FlushEncoders
//   transcode_report.cpp  Preview, Progress
//   transcode_pipe.cpp    the stream workers: StartPipes, PushFrame, ServicePipes, DrainPipes, StopPipes,
//                         RunPipe, Counters
#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include "base/frame_turn.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "engine/convert_task.h"
#include "base/media_common.h"
#include "base/media_logger.h"
#include "engine/previewer.h"
#include "engine/subtitle_burn.h"
#include "engine/loudness_analysis.h"
#include "base/fastdib.h"
#include "base/frame_bitmap.h"
#include "base/library_lock.h"

namespace ffw {

void RunFrameHooks(const std::vector<std::pair<TFrameHookModule *, void *>> &hooks, AVFrame *frame, int64_t pts);

namespace transcode {

constexpr int QualityScale = FF_QP2LAMBDA; // 118
constexpr int BitmapScalerFlags = SWS_BICUBIC; // 4

inline int64_t NowUs() { return av_gettime_relative(); }

inline const char *KindName(int kind)
{
    const char *n = av_get_media_type_string(AVMediaType(kind));
    return n ? n : "unknown";
}

// A stream as the messages name it: "#file.stream (kind)".
inline QString StreamRef(int file, int stream, int kind)
{
    return QString::asprintf("#%d.%d (%s)", file, stream, KindName(kind));
}

// Set in a stream worker: the lines it logs wait there until the task's own
// thread passes them on, so log events keep coming from that thread.
inline thread_local std::vector<std::pair<int, QString>> *DeferredLog = nullptr;

// Set in a stream worker while it works on an item: the step of the task's
// thread that handed the item over (0 elsewhere).  The packets it writes
// carry it, so the muxers take them in the task's own order.
inline thread_local uint64_t WorkerStep = 0;

} // namespace transcode

using namespace transcode;

// Owners of the libraries' objects: each frees what it holds.
struct TFrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct TPacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct TSwsFree {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};
struct TSwrFree {
    void operator()(SwrContext *s) const { swr_free(&s); }
};
struct TFifoFree {
    void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};
struct TGraphFree {
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};
struct TBsfFree {
    void operator()(AVBSFContext *b) const { av_bsf_free(&b); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
using TSwsPtr = std::unique_ptr<SwsContext, TSwsFree>;
using TSwrPtr = std::unique_ptr<SwrContext, TSwrFree>;
using TFifoPtr = std::unique_ptr<AVAudioFifo, TFifoFree>;
using TBsfPtr = std::unique_ptr<AVBSFContext, TBsfFree>;
struct TInOutFree {
    void operator()(AVFilterInOut *io) const { avfilter_inout_free(&io); }
};
using TInOutPtr = std::unique_ptr<AVFilterInOut, TInOutFree>;

// A decoded subtitle: its rectangles and texts are freed whichever way the
// cue leaves (written, left out, or an encoder's failure).
struct TDecodedSubtitle {
    AVSubtitle Value{};
    TDecodedSubtitle() = default;
    TDecodedSubtitle(const TDecodedSubtitle &) = delete;
    TDecodedSubtitle &operator=(const TDecodedSubtitle &) = delete;
    ~TDecodedSubtitle() { avsubtitle_free(&Value); }
};

// Samples in a given format, one allocation for all planes.
class TSampleBuffer {
public:
    TSampleBuffer() = default;
    TSampleBuffer(const TSampleBuffer &) = delete;
    TSampleBuffer &operator=(const TSampleBuffer &) = delete;
    ~TSampleBuffer()
    {
        if (data_)
            av_freep(&data_[0]);
        av_freep(&data_);
    }
    // False when the buffer cannot be had.
    bool Allocate(int channels, int samples, AVSampleFormat format)
    {
        return av_samples_alloc_array_and_samples(&data_, nullptr, channels, samples, format, 0) >= 0;
    }
    uint8_t **Data() const { return data_; }
private:
    uint8_t **data_ = nullptr;
};

// The picture as the 24-bit bitmap the hook and the preview hand over; the
// scaler is kept for the next picture.
inline void ToBitmap(TSwsPtr &sws, const AVFrame *f, TFastDIB &dib)
{
    SwsContext *s = sws.release();
    const bool ok = FrameToBitmap(s, f, dib);
    sws.reset(s);
    if (!ok)
        throw ConvertException(QStringLiteral("Cannot initialize the toRGB conversion context"));
}

// A channel layout that frees its custom map.
struct TChannelLayout {
    AVChannelLayout Value{};
    TChannelLayout() = default;
    TChannelLayout(const TChannelLayout &) = delete;
    TChannelLayout &operator=(const TChannelLayout &) = delete;
    TChannelLayout(TChannelLayout &&o) noexcept : Value(o.Value) { o.Value = AVChannelLayout{}; }
    ~TChannelLayout() { av_channel_layout_uninit(&Value); }
    void CopyFrom(const AVChannelLayout &l)
    {
        av_channel_layout_uninit(&Value);
        av_channel_layout_copy(&Value, &l);
    }
};

// A filter graph from a buffer source to a buffer sink.
struct TFilterGraph {
    std::unique_ptr<AVFilterGraph, TGraphFree> Graph;
    AVFilterContext *Src = nullptr, *Sink = nullptr;
    explicit operator bool() const { return bool(Graph); }
    void Reset()
    {
        Graph.reset();
        Src = Sink = nullptr;
    }
};

// A log file written line by line ("vstats", the pass-1 log).
class TLogFile {
public:
    bool Open(const QString &name, const char *mode);
    explicit operator bool() const { return bool(file_); }
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Write(const char *text);
    // The whole content of a file (the pass-2 log); false when it cannot be read.
    static bool ReadAll(const QString &name, QByteArray &content);
private:
    struct TClose {
        void operator()(FILE *f) const { fclose(f); }
    };
    std::unique_ptr<FILE, TClose> file_;
};

// What every decoded picture goes through before the outputs see it:
// buffer -> yadif ("deinterlace") -> the turn upright of a picture recorded
// turned -> sink, timed in microseconds.  yadif holds one picture back until
// it sees the next; End lets the last one out.
class TDeinterlacer {
public:
    bool Active() const { return bool(graph_); }
    // Whether a picture has the size and format the deinterlacer was built for.
    bool Fits(const AVFrame *f) const
    {
        return f->width == width_ && f->height == height_ && f->format == format_;
    }
    // Builds it for pictures like `f`, deinterlacing and turning clockwise by
    // `rotation` degrees as asked; false (and nothing built) on failure.
    bool Open(const AVFrame *f, bool deinterlace, int rotation);
    // Hands over a picture of the given time; the caller keeps its reference.
    bool Push(AVFrame *f, int64_t pts);
    // No more pictures: what it holds comes out.
    bool End();
    // The next picture out and its time (AV_NOPTS_VALUE when it has none).
    bool Pull(AVFrame *out, int64_t &pts);
    void Close() { graph_.Reset(); }
    // Building failed once: the stream goes on as decoded.
    bool Failed = false;
private:
    TFilterGraph graph_;
    int width_ = 0, height_ = 0, format_ = -1;
};

// One input stream.
struct TIst {
    int File = 0;
    AVStream *St = nullptr;
    TCodecContextPtr Dec;            // taken from the task's input stream; the decoder's own
    bool Decoding = false;
    bool Opened = false;
    bool Taken = false;
    int64_t Pts = 0, NextPts = 0;   // microseconds
    bool Started = false;
    bool PastRecording = false;
    bool Flushed = false;
    int64_t WallStart = 0;
    // Sound is timed by counting samples from an anchor (the decoder's time
    // of the first sample, or of a jump): adding each frame's length in
    // whole microseconds would lose up to a microsecond per frame.
    bool AudioAnchored = false;
    int64_t AudioAnchor = 0;        // microseconds
    int64_t AudioSamples = 0;       // samples since the anchor
    int AudioRate = 0;
    // A jump of the decoder's time waiting for the next frame to confirm it
    // (a lone damaged time is no cut): the time the jump suggests for the
    // next frame; NoMediaTime when none waits.
    int64_t AudioJumpNext = NoMediaTime;
    int Rotation = 0;               // the clockwise turn that makes the pictures upright
    TDeinterlacer Deint;
};

// The video path of an output stream.
struct TVideoOut {
    bool Crop = false, Pad = false, Scale = false;
    int InWidth = 0, InHeight = 0, InFormat = -1;
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    TYuvColor PadColor;              // in the encoder's range
    TSwsPtr Sws;
    TFramePtr Picture;               // the picture handed to the encoder
    TFilterGraph Graph;              // "vfilters"
    TFramePtr LastGraphOut;          // the graph's last picture, for the end
    // Quality statistics of the encoder's packets.
    int64_t Qphist[32] = {};
    double PsnrError[3] = {};
    int PsnrFrames = 0;
};

// The audio path of an output stream.
struct TAudioOut {
    TLoudnessPlan Loudness;          // the gain to the loudness target
    std::unique_ptr<TAudioChain> Gain; // the chain that applies it
    TSwrPtr Swr;                     // also converts formats and layouts
    int SwrInRate = 0, SwrInFormat = -1;
    TChannelLayout SwrInLayout;
    TFifoPtr Fifo;                   // samples in the encoder's format
};

// What an output stream's packets pass on their way to the muxer.
struct TPacketChain {
    std::vector<TBsfPtr> Bsfs;
    TLogFile PassLog;                // pass 1
    QByteArray PassLogLast;          // the statistics written last
};

// One output stream.
struct TOst {
    TOutputContainer *Out = nullptr;
    int OutIndex = 0;                // index of the container
    int Index = 0;                   // stream index in the container
    TOutputStreamSetup *Setup = nullptr;
    AVStream *St = nullptr;
    TCodecContextPtr Enc;            // taken from the stream's setup; the encoder's own
    std::vector<int> Source, Sync;   // input stream per group
    bool Opened = false;
    int64_t SyncOpts = 0;
    int FrameNumber = 0;
    double LastTime = 0;             // seconds written (stream copy)
    int64_t Bytes = 0;
    float Quality = -1;
    TVideoOut Video;
    TAudioOut Audio;
    TPacketChain Chain;
    // The last time (stream time base) handed to the muxer, to keep the
    // times going forward; written in the muxers' order.
    int64_t LastMuxDts = AV_NOPTS_VALUE;
    // The stream's worker while it runs (see TStreamPipe); null otherwise.
    std::unique_ptr<class TStreamPipe> Pipe;
};

// What the task's thread reads of an output stream while a worker may be
// writing it.
struct TOstCounters {
    int FrameNumber = 0;
    int64_t SyncOpts = 0;
    float Quality = -1;
    int64_t Qphist[32] = {};
    double PsnrError[3] = {};
    int PsnrFrames = 0;
};

// The worker of one encoded video or sound output: the task's thread decodes,
// runs the hook and hands each frame over through a short queue; the worker
// does crop/scale/pad or the "vfilters" graph, the video sync (or the
// resampler and the sound sync), encoding and writing.  Everything below is
// guarded by Lock; the stream's own fields belong to the worker from
// StartPipes until StopPipes joins it, and the task's thread reads them
// directly only while DrainPipes holds the worker idle.
class TStreamPipe {
public:
    // A few pictures (or a little sound): enough to keep both threads busy,
    // few enough that a pause or a stop holds the worker within a frame or two.
    static constexpr size_t PictureCapacity = 4, SoundCapacity = 16;
    explicit TStreamPipe(size_t capacity) : Capacity(capacity) {}
    const size_t Capacity;
    struct TItem {
        TFramePtr Frame;
        int64_t Pts = 0;
        int Ist = 0;                  // the input stream it comes from
        uint64_t Step = 0;            // the task's step that handed it over
    };
    std::mutex Lock;
    std::condition_variable Changed;  // an item in, an item done, closing
    std::deque<TItem> Queue;
    bool Busy = false;                // the worker holds an item
    bool Closing = false;             // no more items: the worker ends once the queue is empty
    bool Failed = false;              // the worker drops what comes after a failure
    std::exception_ptr Error;         // the failure, until the task's thread takes it
    std::vector<std::pair<int, QString>> Logs;
    std::vector<TFramePtr> Previews;  // pictures offered for the preview, oldest first
    TOstCounters Published;
    int64_t LastOffer = INT64_MIN;    // worker only
    std::thread Thread;
    // The step of the oldest item queued or in hand; UINT64_MAX when there
    // is none.  Written under Lock, read by whoever writes to the muxers.
    std::atomic<uint64_t> Oldest{UINT64_MAX};
    uint64_t InHand = 0;              // the step of the item in hand
    // Sets Oldest from the item in hand and the queue (under Lock).
    void NoteOldest() { Oldest = Busy ? InHand : Queue.empty() ? UINT64_MAX : Queue.front().Step; }
};

// What the transcode works on: the task's opened files, its options and its
// frame-hook modules.  The task keeps them unchanged while it runs.
struct TTranscodeWork {
    std::vector<std::unique_ptr<TInputFile>> &Inputs;
    const std::vector<TOutputFile> &Outputs;
    bool Joining;
    TOptionState &Options;
    const TGenericOptions &Generic;
    const std::vector<std::pair<TFrameHookModule *, void *>> &FrameHooks;
};

// How the task's run is controlled from other threads: the stop request and
// the pause.
class TRunControl {
public:
    TRunControl(const std::atomic<bool> &stopRequested, std::function<void()> waitWhilePaused, bool ownThread = false)
        : stop_(stopRequested), wait_(std::move(waitWhilePaused)), ownThread_(ownThread)
    {
    }
    // Whether the task runs in a thread of its own (background mode): only
    // then may the video run in workers, since the calling thread must stay
    // free to serve their calls to the main thread.
    bool OwnThread() const { return ownThread_; }
    bool StopRequested() const { return stop_; }
    // Returns when the task is not paused (or a stop is requested).
    void WaitWhilePaused() const { wait_(); }
private:
    const std::atomic<bool> &stop_;
    std::function<void()> wait_;
    bool ownThread_;
};

// Where the transcode reports: the frame hook, the preview, the progress
// report, the log and the counters the task shows.  The main thread may
// change the hook and the preview flags meanwhile; each is read under its
// lock at the moment of use.
class TTranscodeReports {
public:
    using THook = TCustomConvertTask::THookCallback;
    struct TCounters {
        std::atomic<int> &FrameNumber, &Dropped, &Duplicated, &StreamWorkers;
    };
    TTranscodeReports(TCustomConvertTask &task, std::mutex &hookLock, const THook &hook, std::mutex &previewerLock,
                      std::shared_ptr<TPreviewer> &previewer, TCounters counters)
        : task_(task), hookLock_(hookLock), hook_(hook), previewerLock_(previewerLock), previewer_(previewer),
          counters_(counters)
    {
    }
    void Log(int level, const QString &msg) const
    {
        if (DeferredLog) {
            DeferredLog->emplace_back(level, msg);
            return;
        }
        TheLogger().Log(&task_, TLogLevel(level), msg);
    }

    bool HookBound() const { return task_.HookBound(); }
    // A copy of the hook as bound now.
    THook Hook() const
    {
        std::lock_guard g(hookLock_);
        return hook_;
    }
    void CallHook(const THook &hook, TFastDIB &bitmap, int number, int64_t pts, bool &changed, bool &stop) const
    {
        hook(task_, bitmap, number, pts, changed, stop);
    }
    // No more pictures for the hook.
    void DropHook() const { task_.SetHookCallback(nullptr); }

    int PreviewFlags() const { return task_.PreviewFlags(); }
    void ClearPreviewFlags(int bits) const { task_.ChangePreviewFlags(0, bits); }
    bool HasPreviewEvent() const { return bool(task_.PreviewCallback); }
    void PreviewEvent(TFastDIB &bitmap, int64_t pts) const
    {
        task_.PreviewCallback(task_, bitmap, counters_.FrameNumber, pts);
    }
    // The engine's own preview window, made on first use.
    std::shared_ptr<TPreviewer> Previewer() const
    {
        std::lock_guard g(previewerLock_);
        if (!previewer_)
            previewer_ = std::make_shared<TPreviewer>();
        return previewer_;
    }
    int64_t PreviewInterval() const { return task_.PreviewInterval; }

    bool HasProgressEvent() const { return bool(task_.ProgressCallback); }
    void ProgressEvent(const TProgressInfo &info) const { task_.ProgressCallback(task_, info); }
    int64_t ProgressInterval() const { return task_.ProgressInterval; }
    int64_t TotalDuration() const { return task_.TotalDuration; }

    int NextFrameNumber() const { return ++counters_.FrameNumber; }
    void CountDropped() const { ++counters_.Dropped; }
    void CountDuplicated(int n) const { counters_.Duplicated += n; }
    void CountStreamWorker() const { ++counters_.StreamWorkers; }
    int Dropped() const { return counters_.Dropped; }
    int Duplicated() const { return counters_.Duplicated; }

private:
    TCustomConvertTask &task_;
    std::mutex &hookLock_;
    const THook &hook_;
    std::mutex &previewerLock_;
    std::shared_ptr<TPreviewer> &previewer_;
    TCounters counters_;
};

struct TTranscodeState {
    TTranscodeState(const TTranscodeWork &work, TRunControl control, TTranscodeReports reports)
        : Work(work), Control(std::move(control)), Reports(std::move(reports)), O(work.Options)
    {
    }
    ~TTranscodeState();

    const TTranscodeWork Work;
    const TRunControl Control;
    const TTranscodeReports Reports;
    TOptionState &O;                 // Work.Options
    std::vector<TIst> Ists;
    std::vector<int> FileFirstIst;
    std::vector<TOst> Osts;
    std::vector<TOutputContainer *> Outs;
    std::vector<bool> HeaderWritten;
    std::vector<int64_t> PacketsWritten; // per container
    std::vector<bool> FileEof, NoPacket;
    int Groups = 1;
    int Group = 0;
    int64_t StartWall = 0;
    int64_t LastProgress = 0;
    int64_t LastPreview = INT64_MIN;
    int LastDup = 0, LastDrop = 0;
    std::atomic<int64_t> VideoBytes{0};  // added to by the picture workers
    std::atomic<int64_t> AudioBytes{0}; // added to by the sound workers
    int64_t HeaderBytes = 0;
    // One per container: packets from the task's thread and the video
    // workers reach the muxer one at a time.
    std::deque<std::mutex> MuxLocks;
    TSwsPtr HookToRgb, HookFromRgb, PreviewToRgb;
    TFastDIB HookBitmap, PreviewBitmap;
    std::vector<uint8_t> HookBefore; // the hook's bitmap as handed over, top row first
    TFramePtr Frame;
    TFramePtr DeintFrame;
    TPacketPtr Pkt;
    TLogFile Vstats;
    int64_t StartTime = 0, RecordingTime = INT64_MAX;
    // The subtitle drawn into the pictures of input stream BurnIst (subtitle_burn.cpp).
    std::unique_ptr<TSubtitleBurner> Burner;
    int BurnIst = -1;
    void SetupBurn();

    // The muxers take the packets in one order whatever the workers' timing:
    // each packet is keyed by the step of the task's thread it comes from
    // (the frame handed over, or the thread's own step), then the output
    // stream, then the order it was made in; a packet goes to its muxer once
    // no smaller key can come any more.  So every run of the same input gives
    // the same bytes, with or without the workers.
    struct TMuxKey {
        uint64_t Step = 0;
        int Ost = 0;
        uint64_t Serial = 0;
        auto operator<=>(const TMuxKey &) const = default;
    };
    std::mutex MuxOrderLock;                 // guards the fields below and the writing
    uint64_t Step = 1;                       // the task's thread's step
    uint64_t MuxSerial = 0;
    std::map<TMuxKey, TPacketPtr> MuxWaiting;
    std::vector<int64_t> MuxedEnd;           // per container: how far its packets reach (microseconds)
    // The task's thread moves on to its next step (a read packet, a frame
    // handed over); what may be written now is written.
    void AdvanceStep();
    // Writes the waiting packets that no smaller key can come before; `all`:
    // every waiting packet (no worker is left to make more).  Called with
    // MuxOrderLock held.
    void FlushMuxQueueLocked(bool all);
    void FlushMuxQueue(bool all);
    // Hands one packet to its muxer, its times kept going forward.
    void MuxPacketLocked(TOst &ost, AVPacket *pkt);

    void Setup();
    // The main loop: chooses the input, reads a packet, repairs its times
    // and hands it to its input stream, until every input ends or a limit
    // or a stop ends the run.
    void Loop();
    // The file to read next (-1: none now); `limitReached`: a frame limit
    // ended the run.
    int ChooseInput(bool &limitReached) const;
    bool FrameLimitReached(const TOst &ost) const;
    bool FileSizeLimitReached();
    // A read packet's times: the input's offset and scale, then a
    // discontinuity followed or a damaged time dropped.
    void OffsetAndScale(const TInputFile &in, const TIst &ist, AVPacket *pkt) const;
    void RepairTimes(TInputFile &in, int file, const TIst &ist, AVPacket *pkt) const;
    void FollowDiscontinuity(TInputFile &in, const TIst &ist, AVPacket *pkt) const;
    void DropDamagedTime(int file, const TIst &ist, AVPacket *pkt) const;
    // Whether the packet lies past the recording time (the stream is then done).
    bool PastRecordingTime(TIst &ist, const AVPacket *pkt);
    void Finish();
    // Closes and deletes an output file that holds nothing.
    void RemoveOutputFile(TOutputContainer &out);

    // The set-up's steps: the run takes the input and output streams (and
    // their codec contexts) from the task's files, chooses each output's
    // source per joined group, copies metadata and chapters, and logs the
    // mapping.
    void TakeInputStreams();
    void TakeOutputStreams();
    void ChooseSources();
    void MappedSource(const TOst &ost, const TStreamMap &map, int &src, int &sync) const;
    void CopyMetadata();
    void LogStreamMapping() const;
    // The stream of `kind` with the most frames, among those of input
    // `groupInput` when joining (-1: any input).
    int ChooseSource(int kind, int groupInput);
    // The input stream of a chosen track for the given group; -1 when there is none.
    int ChosenSource(const TOutputStreamSetup &setup, int group) const;
    // An output stream's set-up: a copied stream's parameters, or the
    // encoded stream's video or audio path and its two-pass log.
    void SetupStream(TOst &ost);
    void SetupCopy(TOst &ost);
    void SetupVideoPath(TOst &ost);
    void SetupAudioPath(TOst &ost);
    void SetupPassLog(TOst &ost);
    void SetupBsfs(TOst &ost);
    void BuildFilterGraph(TOst &ost);
    void OpenCodecs();
    // The input's chapters into an output that has none of its own.
    void CopyChapters(const TInputFile &in, TOutputContainer &out);
    void WriteHeaders();

    double OstTime(const TOst &ost) const;
    // Whether the output stream's time decides which input is read next.
    bool PacedBy(const TOst &ost) const;
    bool HandleEndOfInput(int file);
    bool ProcessPacket(TIst &ist, int istIndex, AVPacket *pkt);
    void ReceiveFrames(TIst &ist, int istIndex, bool &failed);
    // A decoded picture: deinterlaced when asked and turned upright, then delivered.
    void VideoPicture(TIst &ist, int istIndex, AVFrame *frame);
    // Delivers what the deinterlacer holds; with `eof` it gives out its last
    // picture and is freed.
    void DrainDeinterlacer(TIst &ist, int istIndex, bool eof);
    // What the log says when the pictures' own filters fail.
    QString PictureFilterFailure() const;
    // Pre-processing, rate emulation and the outputs of one picture of the
    // given time (microseconds).
    void DeliverPicture(TIst &ist, int istIndex, AVFrame *picture, int64_t pts);
    void PreprocessVideo(AVFrame *frame, int64_t pts);
    // Keeps the hook's bitmap as handed over, to find what the hook changed.
    void KeepHookBitmap();
    // Converts the rows the hook changed back into the picture; false when
    // the conversion cannot be set up.
    bool WriteBackHookRows(AVFrame *frame);
    void EmulateRate(const TIst &ist, int64_t pts) const;
    void ApplyVolume(AVFrame *frame) const;
    void DispatchFrame(int istIndex, AVFrame *frame, int64_t pts);
    void CopyPacket(TIst &ist, int istIndex, const AVPacket *pkt);
    // A copied subtitle packet (output times, time base `tb`) cut to the
    // output's part; false when nothing of it is inside.
    bool CutCue(AVPacket *pkt, AVRational tb) const;
    // One picture into a video output: the "vfilters" graph or straight
    // to the sync; `tb` is the source stream's time base.
    void VideoOut(TOst &ost, AVFrame *frame, int64_t pts, AVRational tb);
    void DoVideoOut(TOst &ost, AVFrame *frame, int64_t pts);
    AVFrame *PrepareVideo(TOst &ost, AVFrame *frame);
    void FollowPictureChange(TOst &ost, const AVFrame *frame);
    void PaintBars(const TOst &ost, AVFrame *pic, const AVPixFmtDescriptor *odesc) const;
    void EncodeVideo(TOst &ost, AVFrame *frame);
    // One sound frame of the given time (microseconds) into an output:
    // through the loudness gain when there is one, then AudioOut.
    void DoAudioOut(TOst &ost, const TIst &ist, AVFrame *frame, int64_t pts);
    void AudioOut(TOst &ost, const TIst &ist, AVFrame *frame, int64_t pts);
    // Loudness normalization (transcode_loudness.cpp): each converted sound
    // track measured before anything is written; false when a stop ended
    // the measuring.  The gain's chain, and what it holds at the end.
    bool AnalyseLoudness();
    void LoudnessOut(TOst &ost, const TIst &ist, AVFrame *frame, int64_t pts);
    void DrainLoudness(TOst &ost, const TIst &ist, bool end);
    void FlushLoudness(TOst &ost);
    QStringList LoudnessNotes;       // what the analysis found and decided
    bool StoppedBeforeWriting = false;
    void EncodeAudioFrames(TOst &ost, bool flush);
    // DoAudioOut's steps: a resampler when the frame's rate, format or
    // layout differ from the encoder's (made again when they change); the
    // sound sync (samples to drop, silence to insert, drift compensation);
    // the samples in the encoder's format into the queue.
    void UpdateResampler(TOst &ost, const AVFrame *frame);
    void SoundSync(TOst &ost, const TIst &ist, int64_t pts, int &dropSamples, int &silence);
    void QueueSilence(TOst &ost, int samples);
    void ConvertAndQueue(TOst &ost, const AVFrame *frame, int dropSamples);
    // Appends samples in the encoder's format to the FIFO, leaving out the
    // first `skip`; false when the FIFO cannot grow.
    bool QueueSamples(TOst &ost, uint8_t *const *data, int count, int skip);
    void DoSubtitleOut(TOst &ost, AVSubtitle &sub);
    void DrainEncoder(TOst &ost);
    void WritePacket(TOst &ost, AVPacket *pkt);
    void WriteToMuxer(TOst &ost, AVPacket *pkt);
    // `due`: the interval was already checked (a worker's offer).
    void Preview(const TOst &o, const AVFrame *picture, bool due = false);
    void Progress(int fileIndex, bool last);
    void FlushDecoders(int file);
    void FlushEncoders();
    // Ends the stream of every "vfilters" graph and writes what it still holds.
    void FlushFilterGraphs();
    // Writes one picture that came out of a "vfilters" graph and keeps it.
    void GraphPicture(TOst &ost, AVFrame *out, int64_t pts);
    void CloseCodecs();

    // The stream workers.  StartPipes starts one per encoded video or sound
    // output when the run allows it; PushFrame hands a frame over (waiting
    // for room);
    // ServicePipes passes on the workers' log lines and preview pictures and
    // raises a worker's failure; DrainPipes waits until every worker is idle
    // with nothing queued; StopPipes ends and joins them (`raise`: a failure
    // not raised yet is raised).
    bool PipelineAllowed() const;
    void StartPipes();
    void PushFrame(TOst &ost, AVFrame *frame, int64_t pts, int istIndex);
    void ServicePipes();
    void DrainPipes();
    void StopPipes(bool raise);
    void RunPipe(TOst &ost);
    void PublishCounters(TOst &ost);
    // The stream's counters, from its worker while one runs.
    TOstCounters Counters(const TOst &ost) const;
    // Offers a picture sent to the encoder for the preview (in a worker).
    void OfferPreview(TOst &ost, const AVFrame *picture);
    std::unique_lock<std::mutex> LockMuxer(int outIndex);
    bool Pipelined = false;
    static QString StreamRef(const TIst &ist)
    {
        return transcode::StreamRef(ist.File, ist.St->index, ist.St->codecpar->codec_type);
    }
    static QString StreamRef(const TOst &ost) { return transcode::StreamRef(ost.OutIndex, ost.Index, ost.Setup->Kind); }
    // A failure the run can go on after: with "xerror" it ends the run,
    // otherwise it is logged at `level`.
    void Recoverable(const QString &text, int level = llError);
    bool InGroup(const TOst &ost, int istIndex) const { return ost.Source[size_t(Group)] == istIndex; }
    // Where the output begins in the time of an input stream: the output
    // start, or 0 when the input was opened at a later position (the seek
    // lands before the cut).  INT64_MIN: everything goes out.
    int64_t CutTime(const TIst &ist) const;
};

} // namespace ffw
