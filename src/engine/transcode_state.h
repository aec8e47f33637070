// The state of one task's transcode, shared by the stage files:
//   transcode_setup.cpp   Setup, SetupStream, SetupBsfs, OpenCodecs, WriteHeaders, CloseCodecs
//   transcode_loop.cpp    Loop, HandleEndOfInput, Finish, RemoveOutputFile, CutTime, OstTime;
//                         TCustomConvertTask::Transcode
//   transcode_decode.cpp  ProcessPacket, ReceiveFrames, FlushDecoders, EmulateRate, DispatchFrame, CopyPacket
//   transcode_video.cpp   VideoPicture, the deinterlacer, DeliverPicture, PreprocessVideo, BuildFilterGraph,
//                         PrepareVideo, DoVideoOut, EncodeVideo, FlushFilterGraphs, GraphPicture
//   transcode_audio.cpp   ApplyVolume, DoAudioOut, QueueSamples, EncodeAudioFrames
//   transcode_write.cpp   DrainEncoder, DoSubtitleOut, WritePacket, WriteToMuxer, FlushEncoders
//   transcode_report.cpp  Preview, Progress
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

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
#include "engine/media_common.h"
#include "engine/media_logger.h"
#include "engine/previewer.h"
#include "media/fastdib.h"
#include "media/frame_bitmap.h"
#include "media/library_lock.h"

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

// The picture as the 24-bit bitmap the hook and the preview hand over.
inline void ToBitmap(SwsContext *&sws, const AVFrame *f, TFastDIB &dib)
{
    if (!FrameToBitmap(sws, f, dib))
        throw ConvertException(QStringLiteral("Cannot initialize the toRGB conversion context"));
}

} // namespace transcode

using namespace transcode;

struct TIst {
    int File = 0;
    AVStream *St = nullptr;
    AVCodecContext *Dec = nullptr;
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
    // The deinterlacer of "deinterlace": buffer -> yadif -> sink, in
    // microseconds, rebuilt when the decoded picture changes size or format.
    AVFilterGraph *Deint = nullptr;
    AVFilterContext *DeintSrc = nullptr, *DeintSink = nullptr;
    int DeintWidth = 0, DeintHeight = 0, DeintFormat = -1;
    bool DeintFailed = false;
};

struct TOst {
    TOutputContainer *Out = nullptr;
    int OutIndex = 0;                // index of the container
    int Index = 0;                   // stream index in the container
    TOutputStreamSetup *Setup = nullptr;
    AVStream *St = nullptr;
    AVCodecContext *Enc = nullptr;
    std::vector<int> Source, Sync;   // input stream per group
    bool Opened = false;
    int64_t SyncOpts = 0;
    int FrameNumber = 0;
    double LastTime = 0;             // seconds written (stream copy)
    int64_t Bytes = 0;
    float Quality = -1;
    // Video
    bool Crop = false, Pad = false, Scale = false;
    int InWidth = 0, InHeight = 0, InFormat = -1;
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    SwsContext *Sws = nullptr;
    AVFrame *Picture = nullptr;      // the picture handed to the encoder
    AVFilterGraph *Graph = nullptr;
    AVFilterContext *Src = nullptr, *Sink = nullptr;
    AVFrame *LastGraphOut = nullptr;  // the graph's last picture, for the end
    int64_t Qphist[32] = {};
    double PsnrError[3] = {};
    int PsnrFrames = 0;
    // Audio
    SwrContext *Swr = nullptr;
    int SwrInRate = 0, SwrInFormat = -1;
    AVChannelLayout SwrInLayout{};
    bool Resample = false;
    AVAudioFifo *Fifo = nullptr;
    // Writing
    std::vector<AVBSFContext *> Bsfs;
    FILE *PassLog = nullptr;
};

struct TTranscodeState {
    explicit TTranscodeState(TCustomConvertTask &t) : T(t), O(t.opt_) {}
    ~TTranscodeState();

    TCustomConvertTask &T;
    TOptionState &O;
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
    int64_t VideoBytes = 0, AudioBytes = 0, HeaderBytes = 0;
    SwsContext *HookToRgb = nullptr, *HookFromRgb = nullptr, *PreviewToRgb = nullptr;
    TFastDIB HookBitmap, PreviewBitmap;
    AVFrame *Frame = nullptr;
    AVFrame *DeintFrame = nullptr;
    AVPacket *Pkt = nullptr;
    FILE *Vstats = nullptr;
    int64_t StartTime = 0, RecordingTime = INT64_MAX;

    void Setup();
    void Loop();
    void Finish();
    // Closes and deletes an output file that holds nothing.
    void RemoveOutputFile(TOutputContainer &out);

    int ChooseSource(int kind, int group, int ostGroupInput);
    void SetupStream(TOst &ost);
    void SetupBsfs(TOst &ost);
    void BuildFilterGraph(TOst &ost);
    void OpenCodecs();
    void WriteHeaders();

    double OstTime(const TOst &ost) const;
    bool HandleEndOfInput(int file);
    bool ProcessPacket(TIst &ist, int istIndex, AVPacket *pkt);
    void ReceiveFrames(TIst &ist, int istIndex, bool &failed);
    // A decoded picture: deinterlaced when asked, then delivered.
    void VideoPicture(TIst &ist, int istIndex, AVFrame *frame);
    bool OpenDeinterlacer(TIst &ist, const AVFrame *frame);
    // Delivers what the deinterlacer holds; with `eof` it gives out its last
    // picture and is freed.
    void DrainDeinterlacer(TIst &ist, int istIndex, bool eof);
    // Pre-processing, rate emulation and the outputs of one picture of the
    // given time (microseconds).
    void DeliverPicture(TIst &ist, int istIndex, AVFrame *picture, int64_t pts);
    void PreprocessVideo(TIst &ist, AVFrame *frame, int64_t pts);
    void EmulateRate(const TIst &ist, int64_t pts) const;
    void ApplyVolume(AVFrame *frame) const;
    void DispatchFrame(int istIndex, AVFrame *frame, int64_t pts);
    void CopyPacket(TIst &ist, int istIndex, const AVPacket *pkt);
    void DoVideoOut(TOst &ost, AVFrame *frame, int64_t pts);
    AVFrame *PrepareVideo(TOst &ost, AVFrame *frame);
    void EncodeVideo(TOst &ost, AVFrame *frame);
    void DoAudioOut(TOst &ost, TIst &ist, AVFrame *frame);
    void EncodeAudioFrames(TOst &ost, bool flush);
    // Appends samples in the encoder's format to the FIFO, leaving out the
    // first `skip`; false when the FIFO cannot grow.
    bool QueueSamples(TOst &ost, uint8_t *const *data, int count, int skip);
    void DoSubtitleOut(TOst &ost, TIst &ist, AVSubtitle &sub);
    void DrainEncoder(TOst &ost, const AVFrame *sent);
    void WritePacket(TOst &ost, AVPacket *pkt);
    void WriteToMuxer(TOst &ost, AVPacket *pkt);
    void Preview(const TOst &o, const AVFrame *picture);
    void Progress(int fileIndex, bool last);
    void FlushDecoders(int file);
    void FlushEncoders();
    // Ends the stream of every "vfilters" graph and writes what it still holds.
    void FlushFilterGraphs();
    // Writes one picture that came out of a "vfilters" graph and keeps it.
    void GraphPicture(TOst &ost, AVFrame *out, int64_t pts);
    void CloseCodecs();
    bool InGroup(const TOst &ost, int istIndex) const { return ost.Source[size_t(Group)] == istIndex; }
    // Where the output begins in the time of an input stream: the output
    // start, or 0 when the input was opened at a later position (the seek
    // lands before the cut).  INT64_MIN: everything goes out.
    int64_t CutTime(const TIst &ist) const;
};

} // namespace ffw
