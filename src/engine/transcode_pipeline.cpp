// The transcode of one task: set-up (sources, codecs, headers), the main
// loop (input choice, reading, timestamps, decoding), the video, audio and
// subtitle output paths, writing, preview, progress and the end.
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

// Runs one conversion task from set-up to end on top of libavformat, libavcodec, libavfilter,
// libswscale and libswresample. Setup gives each output stream an input stream per group, opens
// the codecs and writes the headers. Loop picks an input, reads a packet, corrects its timestamps,
// then either copies it or decodes it. Decoded pictures may be deinterlaced, hooked, cropped,
// scaled and padded or filtered on their way to the video encoder, while samples are resampled,
// synced and queued for the audio encoder. Encoded packets pass through bitstream filters to the
// muxer, and Finish flushes everything, writes trailers, reports and removes outputs that got no
// packet.
void RunFrameHooks(const std::vector<std::pair<TFrameHookModule *, void *>> &hooks, AVFrame *frame, int64_t pts);

namespace {

// Divisor that turns the encoder's quality value from packet side data into the quantiser shown in
// progress lines, vstats and the histogram.
constexpr int QualityScale = FF_QP2LAMBDA; // 118
// Scaler flags only for turning the hook's bitmap back into the picture's own format; the size
// stays the same there.
constexpr int BitmapScalerFlags = SWS_BICUBIC; // 4

// Relative clock in microseconds, used for rate emulation, the progress and preview intervals and
// the elapsed time behind fps.
int64_t NowUs() { return av_gettime_relative(); }

const char *KindName(int kind)
{
    // libavutil gives no name for an unknown media type, so messages fall back to "unknown".
    const char *n = av_get_media_type_string(AVMediaType(kind));
    return n ? n : "unknown";
}

// The picture as the 24-bit bitmap the hook and the preview hand over.
void ToBitmap(SwsContext *&sws, const AVFrame *f, TFastDIB &dib)
{
    // A failed conversion becomes an exception; both callers catch it and switch off the hook or
    // the preview instead of ending the run.
    if (!FrameToBitmap(sws, f, dib))
        throw ConvertException(QStringLiteral("Cannot initialize the toRGB conversion context"));
}

} // namespace

// State of one input stream, one per stream of every input file in file order, so
// FileFirstIst[file] plus a stream index finds it. Its times are in microseconds.
struct TIst {
    int File = 0;
    AVStream *St = nullptr;
    // Borrowed from the input's set-up; CloseCodecs frees it there and clears this copy.
    AVCodecContext *Dec = nullptr;
    // Set by SetupStream when an encoded output reads this stream; only such streams get their
    // decoder opened and their packets decoded.
    bool Decoding = false;
    bool Opened = false;
    // Marks a stream already given to an output while one group's sources are chosen, so the
    // automatic choice spreads outputs over different streams.
    bool Taken = false;
    // Pts is the time of the packet or frame in hand, NextPts the expected time of the next;
    // input_sync compares Pts, the discontinuity check compares NextPts.
    int64_t Pts = 0, NextPts = 0;   // microseconds
    // Set at the first packet or flush; at that point NextPts is taken from the first packet's
    // dts.
    bool Started = false;
    // Set once a packet reaches the start plus the recording time; the loop no longer reads for
    // this stream.
    bool PastRecording = false;
    // Keeps FlushDecoders from ending a decoder twice: once when its input ends during joining,
    // again in Finish.
    bool Flushed = false;
    // Clock reading at set-up; rate emulation waits until the time since then reaches the stream
    // time.
    int64_t WallStart = 0;
    // Sound is timed by counting samples from an anchor (the decoder's time
    // of the first sample, or of a jump): adding each frame's length in
    // whole microseconds would lose up to a microsecond per frame.
    bool AudioAnchored = false;
    int64_t AudioAnchor = 0;        // microseconds
    int64_t AudioSamples = 0;       // samples since the anchor
    // Rate the anchor counts in; a frame of another rate re-anchors, since the same sample count
    // would mean another time.
    int AudioRate = 0;
    // The deinterlacer of "deinterlace": buffer -> yadif -> sink, in
    // microseconds, rebuilt when the decoded picture changes size or format.
    AVFilterGraph *Deint = nullptr;
    AVFilterContext *DeintSrc = nullptr, *DeintSink = nullptr;
    // Size and format the deinterlacer was built for; a picture that differs drains the old graph
    // and builds a new one.
    int DeintWidth = 0, DeintHeight = 0, DeintFormat = -1;
    // Once set, this stream's pictures go out as decoded for the rest of the run.
    bool DeintFailed = false;
};

// State of one output stream: one per stream of each distinct container, with the input stream
// that feeds it in each group.
struct TOst {
    TOutputContainer *Out = nullptr;
    int OutIndex = 0;                // index of the container
    int Index = 0;                   // stream index in the container
    // Owned by the container; when the encoder is freed its EncoderCtx there is cleared.
    TOutputStreamSetup *Setup = nullptr;
    AVStream *St = nullptr;
    // Null for stream copy: packets then go out without decoding.
    AVCodecContext *Enc = nullptr;
    // Source[g] feeds this output while group g is read; Sync[g] is only shown in the stream
    // mapping. There is one group per input when joining, otherwise one.
    std::vector<int> Source, Sync;   // input stream per group
    bool Opened = false;
    // The next output timestamp: in encoder ticks for video, counted in samples for audio; OstTime
    // turns it into seconds with the encoder's time base.
    int64_t SyncOpts = 0;
    // Pictures sent, audio frames encoded, video packets copied or subtitles written; the loop
    // compares it with the per-kind frame limit.
    int FrameNumber = 0;
    double LastTime = 0;             // seconds written (stream copy)
    // Encoded bytes of this stream, for the size and average bitrate of the vstats line.
    int64_t Bytes = 0;
    // Last quantiser the encoder reported in side data; -1 until one arrives.
    float Quality = -1;
    // Video
    bool Crop = false, Pad = false, Scale = false;
    // Input size and format that Scale and the crop margins were worked out for; a decoded picture
    // that differs makes PrepareVideo work them out again.
    int InWidth = 0, InHeight = 0, InFormat = -1;
    // Crop margins in pixels of the current input size, rescaled from the set-up's values when the
    // size changes.
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    SwsContext *Sws = nullptr;
    AVFrame *Picture = nullptr;      // the picture handed to the encoder
    AVFilterGraph *Graph = nullptr;
    AVFilterContext *Src = nullptr, *Sink = nullptr;
    AVFrame *LastGraphOut = nullptr;  // the graph's last picture, for the end
    // Number of pictures per rounded quantiser 0 to 31, printed as one hex digit each with the qp
    // histogram option.
    int64_t Qphist[32] = {};
    // Summed squared errors of the Y, U and V planes over PsnrFrames pictures, for the PSNR in
    // progress lines.
    double PsnrError[3] = {};
    int PsnrFrames = 0;
    // Audio
    SwrContext *Swr = nullptr;
    // The input rate, format and layout the resampler was built for; any change builds it again.
    int SwrInRate = 0, SwrInFormat = -1;
    AVChannelLayout SwrInLayout{};
    bool Resample = false;
    // Samples already in the encoder's format, waiting until they make a frame of the encoder's
    // size.
    AVAudioFifo *Fifo = nullptr;
    // Writing
    std::vector<AVBSFContext *> Bsfs;
    // Pass-1 log that receives the encoder's stats_out text after each packet.
    FILE *PassLog = nullptr;
};

// All state of one run. It holds the task and its options by reference, so the task must outlive
// it; the destructor frees every codec, graph, scaler and buffer it made.
struct TTranscodeState {
    explicit TTranscodeState(TCustomConvertTask &t) : T(t), O(t.opt_) {}
    ~TTranscodeState();

    TCustomConvertTask &T;
    TOptionState &O;
    std::vector<TIst> Ists;
    // Index in Ists of each input file's first stream.
    std::vector<int> FileFirstIst;
    std::vector<TOst> Osts;
    std::vector<TOutputContainer *> Outs;
    // Per container; Finish writes a trailer only where this is set and clears it first, so a
    // second Finish after an error writes none twice.
    std::vector<bool> HeaderWritten;
    std::vector<int64_t> PacketsWritten; // per container
    // FileEof: the input has ended. NoPacket: the last read returned EAGAIN; it is cleared after
    // any packet or after a 10 ms wait.
    std::vector<bool> FileEof, NoPacket;
    // When joining, group g is input file g and Group is the input being read; otherwise there is
    // one group, 0.
    int Groups = 1;
    int Group = 0;
    int64_t StartWall = 0;
    int64_t LastProgress = 0;
    // INT64_MIN means no preview yet, so the first picture is always previewed.
    int64_t LastPreview = INT64_MIN;
    // Counts from the last report; with a progress callback the text line is logged only when one
    // of them changed.
    int LastDup = 0, LastDrop = 0;
    int64_t VideoBytes = 0, AudioBytes = 0, HeaderBytes = 0;
    // Conversion contexts kept from picture to picture and freed with the state.
    SwsContext *HookToRgb = nullptr, *HookFromRgb = nullptr, *PreviewToRgb = nullptr;
    TFastDIB HookBitmap, PreviewBitmap;
    // Frame receives each decoded frame and DeintFrame each deinterlaced one; both are
    // unreferenced after use and reused. Pkt holds each packet read.
    AVFrame *Frame = nullptr;
    AVFrame *DeintFrame = nullptr;
    AVPacket *Pkt = nullptr;
    FILE *Vstats = nullptr;
    // StartTime comes from the options; RecordingTime from the first output, with INT64_MAX
    // meaning no limit.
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
    // True when the loop must end.
    bool HandleEndOfInput(int file);
    // A null packet flushes the decoder; false when decoding failed.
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
    // Only the stream that feeds an output in the current group reaches it, so the streams of
    // other joined inputs are ignored.
    bool InGroup(const TOst &ost, int istIndex) const { return ost.Source[size_t(Group)] == istIndex; }
    // Where the output begins in the time of an input stream: the output
    // start, or 0 when the input was opened at a later position (the seek
    // lands before the cut).  INT64_MIN: everything goes out.
    int64_t CutTime(const TIst &ist) const;
};

// CloseCodecs runs first, under the library lock; the per-stream contexts, graphs, FIFOs, filters
// and logs follow. Null members are passed over, so a set-up that stopped partway is released too.
TTranscodeState::~TTranscodeState()
{
    CloseCodecs();
    for (TOst &o : Osts) {
        sws_freeContext(o.Sws);
        av_frame_free(&o.Picture);
        avfilter_graph_free(&o.Graph);
        av_frame_free(&o.LastGraphOut);
        swr_free(&o.Swr);
        av_channel_layout_uninit(&o.SwrInLayout);
        if (o.Fifo)
            av_audio_fifo_free(o.Fifo);
        for (AVBSFContext *b : o.Bsfs)
            av_bsf_free(&b);
        if (o.PassLog)
            fclose(o.PassLog);
    }
    for (TIst &i : Ists)
        avfilter_graph_free(&i.Deint);
    sws_freeContext(HookToRgb);
    sws_freeContext(HookFromRgb);
    sws_freeContext(PreviewToRgb);
    av_frame_free(&Frame);
    av_frame_free(&DeintFrame);
    av_packet_free(&Pkt);
    if (Vstats)
        fclose(Vstats);
}

// Runs under the same library lock as opening. It frees encoders and the decoders owned by the
// inputs' set-ups and clears every reference to them in the set-ups and in Ists. stats_in is
// released here since SetupStream allocated it.
void TTranscodeState::CloseCodecs()
{
    std::lock_guard lock(MediaLibraryLock());
    for (TOst &o : Osts)
        if (o.Enc) {
            av_freep(&o.Enc->stats_in);
            avcodec_free_context(&o.Enc);
            o.Setup->EncoderCtx = nullptr;
        }
    for (size_t f = 0; f < T.inputs_.size(); ++f)
        for (TInputStreamSetup &s : T.inputs_[f]->Streams)
            avcodec_free_context(&s.DecoderCtx);
    for (TIst &i : Ists)
        i.Dec = nullptr;
}

// ---------------------------------------------------------------- set-up

int TTranscodeState::ChooseSource(int kind, int group, int groupInput)
{
    // Among streams of the wanted kind that are not discarded or taken, and in the group's own
    // file when joining, picks the one whose header counts most frames; ties keep the first. A
    // count of 0 still beats the starting -1.
    int best = -1;
    int64_t bestFrames = -1;
    for (size_t i = 0; i < Ists.size(); ++i) {
        TIst &ist = Ists[i];
        if (ist.St->codecpar->codec_type != kind || ist.St->discard == AVDISCARD_ALL || ist.Taken)
            continue;
        if (groupInput >= 0 && ist.File != groupInput)
            continue;
        const int64_t frames = ist.St->nb_frames;
        if (frames > bestFrames) {
            bestFrames = frames;
            best = int(i);
        }
    }
    // With no free stream, not joining and no program chosen, the last stream of the kind is used
    // even if taken. Example: two audio outputs and one audio input: the first takes it, the
    // second falls back to the same one.
    if (best < 0 && groupInput < 0 && O.ProgramId == 0)
        for (size_t i = 0; i < Ists.size(); ++i)
            if (Ists[i].St->codecpar->codec_type == kind && Ists[i].St->discard != AVDISCARD_ALL)
                best = int(i);
    (void)group;
    return best;
}

void TTranscodeState::Setup()
{
    // The order below matters: sources must exist before SetupStream reads Source[0], SetupStream
    // sets Decoding before OpenCodecs, and the encoders must be open before the headers take their
    // parameters.
    Frame = av_frame_alloc();
    DeintFrame = av_frame_alloc();
    Pkt = av_packet_alloc();
    if (!Frame || !DeintFrame || !Pkt)
        throw ConvertException(QStringLiteral("Could not allocate frame"));
    StartTime = O.StartTime;
    // The first output's recording time applies to the whole run.
    RecordingTime = T.outputs_.empty() ? INT64_MAX : T.outputs_.front().Container->RecordingTime;

    // 1. Input streams.
    for (size_t f = 0; f < T.inputs_.size(); ++f) {
        // Remembers where this file's streams begin in Ists, so a file and stream index map to one
        // entry.
        FileFirstIst.push_back(int(Ists.size()));
        for (TInputStreamSetup &s : T.inputs_[f]->Streams) {
            TIst ist;
            ist.File = int(f);
            ist.St = s.Stream;
            ist.Dec = s.DecoderCtx;
            // Each stream's rate-emulation clock starts at set-up.
            if (O.RateEmulation)
                ist.WallStart = NowUs();
            Ists.push_back(ist);
        }
    }
    FileEof.assign(T.inputs_.size(), false);
    NoPacket.assign(T.inputs_.size(), false);

    // 2. Output streams, one per stream of each distinct container.
    Groups = T.joining_ ? int(T.inputs_.size()) : 1;
    // Groups is one per input when joining (each input continues the same outputs), otherwise 1.
    for (const TOutputFile &of : T.outputs_) {
        TOutputContainer *c = of.Container.get();
        // A container named by several output entries gets its streams only once.
        if (std::find(Outs.begin(), Outs.end(), c) != Outs.end())
            continue;
        if (c->Streams.empty())
            throw ConvertException(QString::asprintf("Output file #%d does not contain any stream", int(Outs.size())));
        Outs.push_back(c);
        for (size_t k = 0; k < c->Streams.size(); ++k) {
            TOst o;
            o.Out = c;
            o.OutIndex = int(Outs.size()) - 1;
            o.Index = int(k);
            o.Setup = &c->Streams[k];
            o.St = o.Setup->Stream;
            o.Enc = o.Setup->Copy ? nullptr : o.Setup->EncoderCtx;
            Osts.push_back(o);
        }
    }
    HeaderWritten.assign(Outs.size(), false);
    PacketsWritten.assign(Outs.size(), 0);
    // Explicit maps give one mapping per output stream in order, so the counts must agree.
    if (!O.StreamMaps.empty() && O.StreamMaps.size() != Osts.size())
        throw ConvertException(QStringLiteral("Number of stream maps must match number of output streams"));

    // 3. Sources.
    for (int g = 0; g < Groups; ++g) {
        // Each group chooses afresh, so a stream taken in one group may be taken again in the
        // next.
        for (TIst &i : Ists)
            i.Taken = false;
        for (size_t k = 0; k < Osts.size(); ++k) {
            TOst &o = Osts[k];
            int src = -1, sync = -1;
            if (!O.StreamMaps.empty()) {
                const TStreamMap &m = O.StreamMaps[k];
                // Turns a file and stream number into an Ists index; -1 when either is out of
                // range.
                auto find = [&](int file, int stream) {
                    if (file < 0 || file >= int(T.inputs_.size()) || stream < 0 ||
                        stream >= int(T.inputs_[size_t(file)]->Streams.size()))
                        return -1;
                    return FileFirstIst[size_t(file)] + stream;
                };
                src = find(m.FileIndex, m.StreamIndex);
                if (src < 0)
                    throw ConvertException(QString::asprintf("Could not find input stream #%d.%d", m.FileIndex, m.StreamIndex));
                sync = find(m.SyncFileIndex, m.SyncStreamIndex);
                if (sync < 0)
                    throw ConvertException(QString::asprintf("Could not find sync stream #%d.%d", m.SyncFileIndex, m.SyncStreamIndex));
                const int kind = Ists[size_t(src)].St->codecpar->codec_type;
                if (kind != o.Setup->Kind)
                    throw ConvertException(QString::asprintf("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                                             m.FileIndex, m.StreamIndex, KindName(kind), o.OutIndex,
                                                             o.Index, KindName(o.Setup->Kind)));
            } else {
                // When joining, group g only looks in input g; otherwise any input.
                src = ChooseSource(o.Setup->Kind, g, T.joining_ ? g : -1);
                if (src < 0)
                    throw ConvertException(QString::asprintf("Could not find input stream matching output stream #%d.%d (%s)",
                                                             o.OutIndex, o.Index, KindName(o.Setup->Kind)));
                // An automatically chosen stream syncs to itself.
                sync = src;
            }
            Ists[size_t(src)].Taken = true;
            o.Source.push_back(src);
            o.Sync.push_back(sync);
        }
    }

    // 4. Codec parameters.
    for (TOst &o : Osts)
        SetupStream(o);

    // 5. Codecs.
    OpenCodecs();

    // 6. Input stream positions.
    for (TIst &i : Ists) {
        // Positions start over, so the first packet read sets each stream's clock.
        i.Pts = 0;
        i.NextPts = 0;
        i.Started = false;
    }

    // 7. Metadata.
    if (!O.MetaDataMaps.empty()) {
        // Each map copies one input's metadata to one output without replacing keys that are
        // already set; without maps the first input's metadata goes to every output.
        for (const TMetaDataMap &m : O.MetaDataMaps) {
            if (m.OutFile < 0 || m.OutFile >= int(Outs.size()))
                throw ConvertException(QString::asprintf("Invalid output file index %d map_meta_data(%d,%d)", m.OutFile,
                                                         m.OutFile, m.InFile));
            if (m.InFile < 0 || m.InFile >= int(T.inputs_.size()))
                throw ConvertException(QString::asprintf("Invalid input file index %d map_meta_data(%d,%d)", m.InFile,
                                                         m.OutFile, m.InFile));
            av_dict_copy(&Outs[size_t(m.OutFile)]->Ctx->metadata, T.inputs_[size_t(m.InFile)]->Ctx->metadata,
                         AV_DICT_DONT_OVERWRITE);
        }
    } else if (!T.inputs_.empty()) {
        for (TOutputContainer *c : Outs)
            av_dict_copy(&c->Ctx->metadata, T.inputs_[0]->Ctx->metadata, AV_DICT_DONT_OVERWRITE);
    }

    // 8. Headers.
    WriteHeaders();

    // 9. Stream mapping.
    if (O.Verbosity >= 0) {
        // Only group 0's mapping is shown; joined groups repeat the same outputs.
        T.Log(llInfo, QStringLiteral("Stream mapping:"));
        for (const TOst &o : Osts) {
            const TIst &src = Ists[size_t(o.Source[0])];
            const TIst &sync = Ists[size_t(o.Sync[0])];
            QString line = QString::asprintf("  Stream #%d.%d -> #%d.%d (%s)", src.File, src.St->index, o.OutIndex,
                                             o.Index, o.Enc ? o.Enc->codec->name : "copy");
            if (o.Sync[0] != o.Source[0])
                line += QString::asprintf(" [sync #%d.%d (%s)]", sync.File, sync.St->index, KindName(sync.St->codecpar->codec_type));
            T.Log(llInfo, line);
        }
    }
    // The vstats file is opened once and written by DrainEncoder for each video packet.
    if (!O.VstatsFileName.isEmpty() && !Vstats) {
        Vstats = fopen(O.VstatsFileName.toUtf8().constData(), "w");
        if (!Vstats)
            throw ConvertException(QStringLiteral("fopen fail:") + O.VstatsFileName);
    }
    // 10.
    StartWall = NowUs();
    // Taken after the headers, so elapsed time and fps count only the conversion.
    LastProgress = StartWall;
}

void TTranscodeState::SetupStream(TOst &o)
{
    const TIst &ist = Ists[size_t(o.Source[0])];
    AVCodecParameters *par = o.St->codecpar;
    const AVCodecParameters *ipar = ist.St->codecpar;
    // Stream copy: options that need decoded frames are refused, the input's parameters are copied
    // and the bitstream filters set up; nothing is opened.
    if (o.Setup->Copy) {
        if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO) {
            if (T.HookBound())
                throw ConvertException(QStringLiteral("-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
            if (!T.frameHooks_.empty())
                throw ConvertException(QStringLiteral("-vcodec copy and -vhook are incompatible (frames are not decoded)"));
            if (T.PreviewFlags() != 0)
                throw ConvertException(QStringLiteral("-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
        }
        // 256 is the unchanged volume, as ApplyVolume multiplies by vol/256.
        if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO && O.AudioVolume != 256)
            throw ConvertException(QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
        // A sample aspect ratio already set on the output survives the copy of the input's
        // parameters.
        const AVRational sar = par->sample_aspect_ratio;
        avcodec_parameters_copy(par, ipar);
        if (sar.num)
            par->sample_aspect_ratio = sar;
        // When the container has a tag table and it gives this codec another tag or none, the
        // input's tag is cleared; a tag set in the output's set-up still wins after that.
        unsigned tag = 0;
        if (o.Out->Ctx->oformat->codec_tag &&
            !(av_codec_get_tag2(o.Out->Ctx->oformat->codec_tag, ipar->codec_id, &tag) && tag == ipar->codec_tag))
            par->codec_tag = 0;
        if (o.Setup->Tag)
            par->codec_tag = o.Setup->Tag;
        // Copied timestamps stay in the input's time base until the muxer's header sets its own.
        o.St->time_base = ist.St->time_base;
        if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO && par->block_align == 1 &&
            (par->codec_id == AV_CODEC_ID_MP3 || par->codec_id == AV_CODEC_ID_AC3))
            par->block_align = 0;
        SetupBsfs(o);
        return;
    }
    if (!o.Enc)
        throw ConvertException(QString::asprintf("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                                 int(par->codec_id), o.OutIndex, o.Index, KindName(o.Setup->Kind)));
    // Every group's source is decoded, so each joined input feeds the same encoder.
    Ists[size_t(o.Source[0])].Decoding = true;
    for (int s : o.Source)
        Ists[size_t(s)].Decoding = true;
    AVCodecContext *enc = o.Enc;
    if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO) {
        if (enc->pix_fmt == AV_PIX_FMT_NONE)
            throw ConvertException(QStringLiteral("Video pixel format is unknown, stream cannot be encoded"));
        const TOutputStreamSetup &s = *o.Setup;
        o.CropTop = s.CropTop;
        o.CropBottom = s.CropBottom;
        o.CropLeft = s.CropLeft;
        o.CropRight = s.CropRight;
        o.Crop = s.CropTop || s.CropBottom || s.CropLeft || s.CropRight;
        o.Pad = s.PadTop || s.PadBottom || s.PadLeft || s.PadRight;
        // The decoder's values are taken when there is one, the stream's parameters otherwise.
        o.InWidth = ist.Dec ? ist.Dec->width : ipar->width;
        o.InHeight = ist.Dec ? ist.Dec->height : ipar->height;
        o.InFormat = ist.Dec ? ist.Dec->pix_fmt : ipar->format;
        // Scaling is needed when cropping and padding do not land on the encoder's size or the
        // format differs. Example: 720x576 input, 8 px cropped left and right, encoder 704x576 in
        // the same format: 720-16=704, no scaling.
        o.Scale = (o.InWidth - s.CropLeft - s.CropRight + s.PadLeft + s.PadRight) != enc->width ||
                  (o.InHeight - s.CropTop - s.CropBottom + s.PadTop + s.PadBottom) != enc->height ||
                  o.InFormat != enc->pix_fmt;
        o.Picture = av_frame_alloc();
        if (!o.Picture)
            throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
        o.Picture->format = enc->pix_fmt;
        o.Picture->width = enc->width;
        o.Picture->height = enc->height;
        if (av_frame_get_buffer(o.Picture, 0) < 0)
            throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
        if (!s.VideoFilters.isEmpty())
            BuildFilterGraph(o);
    } else if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO) {
        // Starts with room for 1024 samples; av_audio_fifo_write grows it as needed.
        o.Fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024);
        if (!o.Fifo)
            throw ConvertException(QStringLiteral("av_fifo_alloc fail"));
        // The encoder takes the decoder's layout when the counts agree.
        if (ist.Dec && ist.Dec->ch_layout.nb_channels == enc->ch_layout.nb_channels &&
            ist.Dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            av_channel_layout_copy(&enc->ch_layout, &ist.Dec->ch_layout);
    } else if (o.Setup->Kind == AVMEDIA_TYPE_SUBTITLE) {
        // The header is copied with one zeroed byte past its end, so it stays zero-terminated.
        if (ist.Dec && ist.Dec->subtitle_header && !enc->subtitle_header) {
            enc->subtitle_header = static_cast<uint8_t *>(av_mallocz(size_t(ist.Dec->subtitle_header_size) + 1));
            if (enc->subtitle_header) {
                memcpy(enc->subtitle_header, ist.Dec->subtitle_header, size_t(ist.Dec->subtitle_header_size));
                enc->subtitle_header_size = ist.Dec->subtitle_header_size;
            }
        }
    }
    // Two-pass log files.
    if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
        // Name is the prefix, a dash, the output's position in Osts and ".log", e.g.
        // "ffmpeg2pass-0.log"; pass 1 writes it, pass 2 reads it back.
        QString name = (O.PassLogFile.isEmpty() ? QStringLiteral("ffmpeg2pass") : O.PassLogFile) +
                       QStringLiteral("-%1.log").arg(int(&o - Osts.data()));
        // Kept within 1023 characters.
        name.truncate(1023);
        const QByteArray fn = name.toUtf8();
        if (enc->flags & AV_CODEC_FLAG_PASS1) {
            o.PassLog = fopen(fn.constData(), "wb");
            if (!o.PassLog)
                throw ConvertException(QStringLiteral("Cannot write log file %1 for pass-1 encoding").arg(name));
        } else {
            QFile f(name);
            if (!f.open(QIODevice::ReadOnly))
                throw ConvertException(QStringLiteral("Cannot read log file %1 for pass-2 encoding").arg(name));
            const QByteArray text = f.readAll();
            // The whole log goes into stats_in, ending in a zero byte.
            enc->stats_in = static_cast<char *>(av_malloc(size_t(text.size()) + 1));
            if (!enc->stats_in)
                throw ConvertException(QStringLiteral("Could not allocate log buffer"));
            memcpy(enc->stats_in, text.constData(), size_t(text.size()));
            enc->stats_in[text.size()] = 0;
        }
    }
}

void TTranscodeState::BuildFilterGraph(TOst &o)
{
    const TOutputStreamSetup &s = *o.Setup;
    const TIst &ist = Ists[size_t(o.Source[0])];
    AVCodecContext *enc = o.Enc;
    auto fail = [](int err) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, buf, sizeof buf);
        throw ConvertException(QStringLiteral("Error opening filters: ") + QString::fromUtf8(buf));
    };
    // Graph of a buffer source (input size, format, stream time base and aspect), the user's
    // filters between a crop and a scale, and a sink that only takes the encoder's pixel format.
    o.Graph = avfilter_graph_alloc();
    if (!o.Graph)
        throw ConvertException(QStringLiteral("Error opening filters!"));
    const AVRational tb = ist.St->time_base;
    // An unknown aspect ratio goes in as 0/1.
    const AVRational sar = ist.Dec && ist.Dec->sample_aspect_ratio.num ? ist.Dec->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray srcArgs = QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                                                 o.InWidth, o.InHeight, o.InFormat, tb.num, tb.den, sar.num,
                                                 sar.den ? sar.den : 1).toLatin1();
    int err = avfilter_graph_create_filter(&o.Src, avfilter_get_by_name("buffer"), "src", srcArgs.constData(), nullptr,
                                           o.Graph);
    if (err < 0)
        fail(err);
    err = avfilter_graph_create_filter(&o.Sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, o.Graph);
    if (err < 0)
        fail(err);
    // Limiting the sink to the encoder's format makes the graph do the format conversion too.
    const enum AVPixelFormat fmts[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
    av_opt_set_int_list(o.Sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    // Example: a 1920x1080 input, nothing cropped, filters "hqdn3d", encoder 1280x720 with 40 px
    // padding at top and bottom gives "crop=1920:1080:0:0,hqdn3d,scale=1280:640:...".
    const int w = o.InWidth - s.CropLeft - s.CropRight, h = o.InHeight - s.CropTop - s.CropBottom;
    const QByteArray desc = QString::asprintf("crop=%d:%d:%d:%d,%s,scale=%d:%d:sws_flags=%d", w, h, s.CropLeft,
                                              s.CropTop, qUtf8Printable(s.VideoFilters),
                                              enc->width - s.PadLeft - s.PadRight, enc->height - s.PadTop - s.PadBottom,
                                              T.generic_.ScalerFlags()).toUtf8();
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    // The description's unlabelled first input and last output bind to these pads named in and
    // out.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = o.Src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = o.Sink;
    err = avfilter_graph_parse_ptr(o.Graph, desc.constData(), &inputs, &outputs, nullptr);
    // Both lists are freed whatever the result, as parsing hands back what it did not link.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err < 0)
        fail(err);
    err = avfilter_graph_config(o.Graph, nullptr);
    if (err < 0)
        fail(err);
    // The graph crops and scales; padding is still ours.
    o.Crop = false;
    o.Scale = false;
}

void TTranscodeState::SetupBsfs(TOst &o)
{
    // Builds the chain in order: the first filter takes the stream's parameters, each later one
    // the previous filter's output; the last output becomes the stream's parameters. For copy it
    // runs at set-up, for encoding after the encoder opens.
    for (const TBitstreamFilterEntry &bsf : o.Setup->Bsfs) {
        const AVBitStreamFilter *f = av_bsf_get_by_name(bsf.Name.toUtf8().constData());
        AVBSFContext *b = nullptr;
        if (!f || av_bsf_alloc(f, &b) < 0)
            throw ConvertException(QStringLiteral("Unknown bitstream filter %1").arg(bsf.Name));
        o.Bsfs.push_back(b);
        avcodec_parameters_copy(b->par_in, o.Bsfs.size() == 1 ? o.St->codecpar : o.Bsfs[o.Bsfs.size() - 2]->par_out);
        b->time_base_in = o.St->time_base;
        // Options are given as key=value pairs joined by colons.
        if (!bsf.Args.isEmpty() && b->priv_data)
            av_set_options_string(b->priv_data, bsf.Args.toUtf8().constData(), "=", ":");
        const int err = av_bsf_init(b);
        if (err < 0)
            throw ConvertException(OpenErrorText(QString::asprintf("%s failed for stream %d, codec %s",
                                                                   qUtf8Printable(bsf.Name), o.St->index,
                                                                   o.Enc ? o.Enc->codec->name : "copy"), err));
    }
    if (!o.Bsfs.empty())
        avcodec_parameters_copy(o.St->codecpar, o.Bsfs.back()->par_out);
}

void TTranscodeState::OpenCodecs()
{
    // Under the library lock. Encoders open first and give the output stream its parameters, tag
    // and time base; then each input stream marked Decoding must have a decoder that opens.
    std::lock_guard lock(MediaLibraryLock());
    for (TOst &o : Osts) {
        if (!o.Enc)
            continue;
        if (avcodec_open2(o.Enc, o.Enc->codec, nullptr) < 0)
            throw ConvertException(QString::asprintf(
                "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such as "
                "bit_rate, rate, width or height", o.OutIndex, o.Index, KindName(o.Setup->Kind)));
        o.Opened = true;
        // The muxer's stream takes the opened encoder's parameters, extradata included.
        avcodec_parameters_from_context(o.St->codecpar, o.Enc);
        if (o.Setup->Tag)
            o.St->codecpar->codec_tag = o.Setup->Tag;
        o.St->time_base = o.Enc->time_base;
        // Extradata counts as global headers in the final size summary.
        HeaderBytes += o.Enc->extradata_size;
        SetupBsfs(o);
    }
    for (size_t i = 0; i < Ists.size(); ++i) {
        TIst &ist = Ists[i];
        if (!ist.Decoding)
            continue;
        if (!ist.Dec)
            throw ConvertException(QString::asprintf("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                                     int(ist.St->codecpar->codec_id), ist.File, ist.St->index,
                                                     KindName(ist.St->codecpar->codec_type)));
        if (avcodec_open2(ist.Dec, ist.Dec->codec, nullptr) < 0)
            throw ConvertException(QString::asprintf("Error while opening decoder for input stream #%d.%d (%s)",
                                                     ist.File, ist.St->index, KindName(ist.St->codecpar->codec_type)));
        ist.Opened = true;
    }
}

void TTranscodeState::WriteHeaders()
{
    // A copied stream the container cannot hold would only fail as
    // "incorrect codec parameters"; say which one before the header.
    for (const TOst &o : Osts) {
        if (o.Enc || !o.St)
            continue;
        const AVOutputFormat *format = o.Out->Ctx->oformat;
        // Only a definite no from avformat_query_codec stops here; an unknown answer is left to
        // avformat_write_header.
        if (avformat_query_codec(format, o.St->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            throw ConvertException(QString::asprintf(
                "The %s container cannot hold the source's %s stream without converting it (output file #%d)",
                format->name, avcodec_get_name(o.St->codecpar->codec_id), o.OutIndex));
    }
    for (size_t k = 0; k < Outs.size(); ++k) {
        if (avformat_write_header(Outs[k]->Ctx, nullptr) < 0)
            throw ConvertException(QString::asprintf(
                "Could not write header for output file #%d (incorrect codec parameters ?)", int(k)));
        HeaderWritten[k] = true;
        // For RTP the session description is logged so that a receiver can be set up.
        if (!strcmp(Outs[k]->Ctx->oformat->name, "rtp")) {
            char sdp[16384] = {};
            AVFormatContext *ctx = Outs[k]->Ctx;
            av_sdp_create(&ctx, 1, sdp, sizeof sdp);
            T.Log(llInfo, QStringLiteral("SDP:\r\n") + QString::fromUtf8(sdp));
        }
    }
}

// ---------------------------------------------------------------- the loop

int64_t TTranscodeState::CutTime(const TIst &ist) const
{
    // Example: no start time, input opened at 30 s, timestamps not copied: 0, so frames from time
    // 0 on go out. Start time 5 s: 5 s.
    if (StartTime != 0)
        return StartTime;
    if (!O.CopyTimestamps && T.inputs_[size_t(ist.File)]->Seeked)
        return 0;
    return INT64_MIN;
}

double TTranscodeState::OstTime(const TOst &o) const
{
    // Encoded outputs count SyncOpts in encoder ticks, e.g. 250 at 1/25 is 10 s; copied and
    // subtitle outputs keep seconds in LastTime.
    if (o.Enc)
        return double(o.SyncOpts) * av_q2d(o.Enc->time_base);
    return o.LastTime;
}

void TTranscodeState::Loop()
{
    // A stop is checked before each packet; a pause holds the loop before reading.
    while (!T.stopRequested_) {
        T.WaitWhilePaused();
        if (T.stopRequested_)
            break;
        // 1. The input to read.
        int file = -1;
        bool limitReached = false;
        // Joining reads only the current group's file until all its sources are past the recording
        // time.
        if (T.joining_) {
            if (!FileEof[size_t(Group)])
                file = Group;
            for (const TOst &o : Osts) {
                // Any output reaching its kind's frame limit ends the run.
                const int maxFrames = o.Setup->Kind == AVMEDIA_TYPE_VIDEO   ? O.MaxFramesVideo
                                      : o.Setup->Kind == AVMEDIA_TYPE_AUDIO ? O.MaxFramesAudio
                                                                            : O.MaxFramesData;
                if (o.FrameNumber >= maxFrames)
                    limitReached = true;
            }
            bool anyLeft = false;
            for (const TOst &o : Osts)
                anyLeft |= !Ists[size_t(o.Source[size_t(Group)])].PastRecording;
            if (!anyLeft)
                file = -1;
        } else {
            // Otherwise the file to read feeds the output furthest behind: by output time, or by
            // the input stream's Pts when input_sync is set.
            double minTime = 1e10;
            int64_t minPts = INT64_MAX;
            int byTime = -1, byPts = -1;
            for (const TOst &o : Osts) {
                const TIst &ist = Ists[size_t(o.Source[0])];
                const int maxFrames = o.Setup->Kind == AVMEDIA_TYPE_VIDEO   ? O.MaxFramesVideo
                                      : o.Setup->Kind == AVMEDIA_TYPE_AUDIO ? O.MaxFramesAudio
                                                                            : O.MaxFramesData;
                if (o.FrameNumber >= maxFrames)
                    limitReached = true;
                // Finished streams and files that had nothing to read take no part in the choice.
                if (ist.PastRecording || NoPacket[size_t(ist.File)] || FileEof[size_t(ist.File)])
                    continue;
                const double t = OstTime(o);
                if (t < minTime) {
                    minTime = t;
                    byTime = ist.File;
                }
                if (ist.Pts < minPts) {
                    minPts = ist.Pts;
                    byPts = ist.File;
                }
            }
            file = O.InputSync ? byPts : byTime;
        }
        if (limitReached)
            file = -1;
        // 2. Nothing to read.
        if (file < 0) {
            // When files only waited on EAGAIN, the flags are cleared and the loop retries after
            // 10 ms; joining and limits end the loop.
            const bool waiting = std::find(NoPacket.begin(), NoPacket.end(), true) != NoPacket.end();
            if (waiting && !T.joining_ && !limitReached) {
                std::fill(NoPacket.begin(), NoPacket.end(), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break;
        }
        // 3. File size limit.
        AVFormatContext *firstOut = Outs.front()->Ctx;
        // The size limit is checked on the first output only.
        if (O.LimitFileSize && firstOut->pb && avio_tell(firstOut->pb) >= O.LimitFileSize)
            break;
        // 4. Read.
        TInputFile &in = *T.inputs_[size_t(file)];
        const int ret = av_read_frame(in.Ctx, Pkt);
        // EAGAIN: this file is skipped until a packet arrives elsewhere or the wait passes.
        if (ret == AVERROR(EAGAIN)) {
            NoPacket[size_t(file)] = true;
            continue;
        }
        // Any other read error counts as the end of that input.
        if (ret < 0) {
            if (HandleEndOfInput(file))
                break;
            continue;
        }
        // A packet arrived, so the files that waited may be tried again.
        std::fill(NoPacket.begin(), NoPacket.end(), false);
        if (O.DoPktDump)
            av_pkt_dump_log2(nullptr, AV_LOG_INFO, Pkt, O.DoHexDump, in.Ctx->streams[Pkt->stream_index]);
        // 5. Streams we do not know or do not read.
        if (Pkt->stream_index >= int(in.Streams.size())) {
            av_packet_unref(Pkt);
            continue;
        }
        const int istIndex = FileFirstIst[size_t(file)] + Pkt->stream_index;
        TIst &ist = Ists[size_t(istIndex)];
        if (ist.St->discard == AVDISCARD_ALL) {
            av_packet_unref(Pkt);
            continue;
        }
        // 6. Offset and scale.
        const AVRational tb = ist.St->time_base;
        // TsOffset is in microseconds; it is moved by joining and by discontinuities, and added
        // here in the stream's time base.
        const int64_t offset = av_rescale_q(in.TsOffset, AV_TIME_BASE_Q, tb);
        if (Pkt->dts != AV_NOPTS_VALUE)
            Pkt->dts += offset;
        if (Pkt->pts != AV_NOPTS_VALUE)
            Pkt->pts += offset;
        // A positive scale per stream, up to MaxStreams, multiplies both timestamps after the
        // offset.
        if (Pkt->stream_index < MaxStreams) {
            const double scale = in.TsScale[size_t(Pkt->stream_index)];
            if (scale > 0) {
                if (Pkt->dts != AV_NOPTS_VALUE)
                    Pkt->dts = int64_t(double(Pkt->dts) * scale);
                if (Pkt->pts != AV_NOPTS_VALUE)
                    Pkt->pts = int64_t(double(Pkt->pts) * scale);
            }
        }
        // 7. Timestamp discontinuities.
        if (Pkt->dts != AV_NOPTS_VALUE && ist.Started && (in.Ctx->iformat->flags & AVFMT_TS_DISCONT) &&
            !O.CopyTimestamps) {
            // In formats that allow discontinuities, a jump beyond the threshold, or back before
            // the last time, is taken into the offset. Example: NextPts 10 s, dts 100 s, threshold
            // 10 s: delta 90 s, the offset drops by 90 s and the packet lands at 10 s.
            const int64_t dtsUs = av_rescale_q(Pkt->dts, tb, AV_TIME_BASE_Q);
            const int64_t delta = dtsUs - ist.NextPts;
            if (std::llabs(delta) > int64_t(O.DtsDeltaThreshold * AV_TIME_BASE) || dtsUs + 1 < ist.Pts) {
                in.TsOffset -= delta;
                const int64_t d = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
                Pkt->dts -= d;
                if (Pkt->pts != AV_NOPTS_VALUE)
                    Pkt->pts -= d;
                if (O.Verbosity >= 3)
                    T.Log(llVerbose, QString::asprintf("timestamp discontinuity %lld, new offset= %lld",
                                                       (long long)delta, (long long)in.TsOffset));
            }
        }
        // 8. Recording time.
        if (RecordingTime != INT64_MAX) {
            // A packet at or past start plus recording time finishes its stream without being
            // processed.
            const int64_t t = Pkt->pts != AV_NOPTS_VALUE ? Pkt->pts : Pkt->dts;
            if (t != AV_NOPTS_VALUE && av_compare_ts(t, tb, StartTime + RecordingTime, AV_TIME_BASE_Q) >= 0) {
                ist.PastRecording = true;
                av_packet_unref(Pkt);
                continue;
            }
        }
        // 9. Process.
        if (!ProcessPacket(ist, istIndex, Pkt)) {
            // A decode error ends the run only with exit-on-error; otherwise it is logged and
            // reading goes on.
            const QString text = QString::asprintf("Error while decoding stream #%d.%d (%s)", ist.File, ist.St->index,
                                                   KindName(ist.St->codecpar->codec_type));
            if (O.ExitOnError) {
                av_packet_unref(Pkt);
                throw ConvertException(text);
            }
            if (O.Verbosity >= 0)
                T.Log(llVerbose, text);
        }
        av_packet_unref(Pkt);
        // 10. Progress.
        const int64_t now = NowUs();
        // Progress is reported at most once per ProgressInterval.
        if (now - LastProgress >= T.ProgressInterval) {
            Progress(file, false);
            LastProgress = now;
        }
    }
}

bool TTranscodeState::HandleEndOfInput(int file)
{
    // Without joining the file is just marked ended; the run stops there only with "shortest".
    if (!T.joining_) {
        FileEof[size_t(file)] = true;
        return O.Shortest;
    }
    // Joining: the decoders of this input give out what they hold; the
    // encoders stay open, so the next input continues the same streams.
    FlushDecoders(file);
    FileEof[size_t(file)] = true;
    // The last input ends the run.
    if (file + 1 >= int(T.inputs_.size()))
        return true;
    // The next input starts where the outputs ended: the latest output time, or the latest video
    // time when audio passes it by less than the drift threshold.
    double end = 0, videoEnd = -1;
    for (const TOst &o : Osts) {
        end = std::max(end, OstTime(o));
        if (o.Enc && o.Setup->Kind == AVMEDIA_TYPE_VIDEO)
            videoEnd = std::max(videoEnd, OstTime(o));
    }
    // Pictures can only start on the encoder's clock.  Sound that runs past
    // the last picture by a little (the padding of the input's last audio
    // frame) is overlapped by the next input, which then starts right after
    // the last picture: both its pictures and its sound keep their times.
    if (videoEnd >= 0 && end - videoEnd < O.AudioDriftThreshold)
        end = videoEnd;
    Group = file + 1;
    // Example: video ended at 10.00 s and audio at 10.02 s with a 0.1 s threshold: end is 10.00 s,
    // so the next input's timestamps are shifted by 10 s.
    T.inputs_[size_t(Group)]->TsOffset += int64_t(std::llround(end * AV_TIME_BASE));
    return false;
}

void TTranscodeState::FlushDecoders(int file)
{
    for (size_t i = 0; i < Ists.size(); ++i) {
        TIst &ist = Ists[i];
        // A file of -1 flushes every input; only opened decoders not yet flushed are ended.
        if ((file >= 0 && ist.File != file) || !ist.Decoding || !ist.Opened || ist.Flushed)
            continue;
        ist.Flushed = true;
        ProcessPacket(ist, int(i), nullptr);
    }
}

bool TTranscodeState::ProcessPacket(TIst &ist, int istIndex, AVPacket *pkt)
{
    const AVRational tb = ist.St->time_base;
    // 1. Position.
    if (!ist.Started) {
        // The first dts starts the stream's clock, so NextPts measures from the stream's own first
        // packet.
        if (pkt && pkt->dts != AV_NOPTS_VALUE)
            ist.NextPts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
        ist.Started = true;
    }
    ist.Pts = ist.NextPts;

    // Stream copy: the packet goes out from the cut on, and the clock moves by its duration or,
    // for video without one, by one frame at the average rate (40000 µs at 25 fps).
    if (!ist.Decoding) {
        if (!pkt)
            return true;
        // Stream copy.
        if (ist.Pts >= CutTime(ist))
            CopyPacket(ist, istIndex, pkt);
        if (pkt->duration > 0)
            ist.NextPts += av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        else if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ist.St->avg_frame_rate.num)
            ist.NextPts += av_rescale_q(1, av_inv_q(ist.St->avg_frame_rate), AV_TIME_BASE_Q);
        return true;
    }
    if (!ist.Opened)
        return true;

    // Subtitles are decoded one packet at a time and have nothing to flush.
    if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (!pkt)
            return true;
        AVSubtitle sub{};
        int got = 0;
        if (avcodec_decode_subtitle2(ist.Dec, &sub, &got, pkt) < 0)
            return false;
        if (got) {
            // Without a time from the decoder the packet's pts is used.
            if (sub.pts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE)
                sub.pts = av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
            if (ist.Pts >= CutTime(ist))
                for (TOst &o : Osts)
                    if (InGroup(o, istIndex) && o.Enc)
                        DoSubtitleOut(o, ist, sub);
            avsubtitle_free(&sub);
        }
        if (pkt->duration > 0)
            ist.NextPts += av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        return true;
    }

    // 2. Decode.
    int err = avcodec_send_packet(ist.Dec, pkt);
    // EAGAIN and EOF are not errors; frames are drained either way, and a null packet sends the
    // end of stream.
    bool failed = err < 0 && err != AVERROR_EOF && err != AVERROR(EAGAIN);
    ReceiveFrames(ist, istIndex, failed);
    // The deinterlacer holds one picture back until it sees the next.
    if (!pkt && ist.Deint)
        DrainDeinterlacer(ist, istIndex, true);
    return !failed;
}

void TTranscodeState::ReceiveFrames(TIst &ist, int istIndex, bool &failed)
{
    const AVRational tb = ist.St->time_base;
    int frames = 0;
    for (;;) {
        const int err = avcodec_receive_frame(ist.Dec, Frame);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            break;
        if (err < 0) {
            failed = true;
            break;
        }
        ++frames;
        // Video: the frame's best-effort time becomes Pts, and NextPts adds one frame's length.
        if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            const int64_t ts = Frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE)
                ist.Pts = av_rescale_q(ts, tb, AV_TIME_BASE_Q);
            else
                ist.Pts = ist.NextPts;
            AVRational rate = ist.Dec->framerate.num ? ist.Dec->framerate : ist.St->r_frame_rate;
            // Length from the frame rate, counting repeated fields: at 25 fps 40000 µs, with
            // repeat_pict 1 80000 µs; the packet's own duration wins when present.
            int64_t duration = rate.num ? av_rescale_q(1 + Frame->repeat_pict, av_inv_q(rate), AV_TIME_BASE_Q) : 0;
            if (Frame->pkt_duration > 0)
                duration = av_rescale_q(Frame->pkt_duration, tb, AV_TIME_BASE_Q);
            ist.NextPts = ist.Pts + duration;
            VideoPicture(ist, istIndex, Frame);
        } else {
            // A frame without samples or a sample rate cannot be timed and stops the run.
            if (Frame->nb_samples <= 0 || Frame->sample_rate <= 0)
                throw ConvertException(QStringLiteral("frame_bytes invalid."));
            const int64_t decoderTime = Frame->best_effort_timestamp != AV_NOPTS_VALUE
                                            ? av_rescale_q(Frame->best_effort_timestamp, tb, AV_TIME_BASE_Q)
                                            : AV_NOPTS_VALUE;
            if (!ist.AudioAnchored || Frame->sample_rate != ist.AudioRate) {
                // The first sample the decoder gives (for AAC, after the
                // priming it drops), not the first packet's time.
                ist.AudioAnchor = decoderTime != AV_NOPTS_VALUE ? decoderTime : ist.Pts;
                ist.AudioSamples = 0;
                ist.AudioRate = Frame->sample_rate;
                ist.AudioAnchored = true;
            } else if (frames == 1 && decoderTime != AV_NOPTS_VALUE) {
                // Follow the decoder's time when it jumps (a cut or a gap).
                // With "async" it is followed always: drift only shows as the
                // difference between the samples and their times.
                const int64_t expected = ist.AudioAnchor + av_rescale(ist.AudioSamples, AV_TIME_BASE, ist.AudioRate);
                // Only the first frame of a packet is compared; a gap over 100000 µs (100 ms)
                // re-anchors.
                if (O.AudioSync || std::llabs(decoderTime - expected) > 100000) {
                    ist.AudioAnchor = decoderTime;
                    ist.AudioSamples = 0;
                }
            }
            // Example: anchor 1 s, 44100 Hz, 44100 samples counted: Pts 2 s; a frame of 1024
            // samples gives NextPts 2.023220 s, rounded once from the anchor.
            ist.Pts = ist.AudioAnchor + av_rescale(ist.AudioSamples, AV_TIME_BASE, ist.AudioRate);
            ist.AudioSamples += Frame->nb_samples;
            ist.NextPts = ist.AudioAnchor + av_rescale(ist.AudioSamples, AV_TIME_BASE, ist.AudioRate);
            if (O.AudioVolume != 256)
                ApplyVolume(Frame);
            // 5. Rate emulation.
            EmulateRate(ist, ist.Pts);
            // 6. To the outputs: a frame that reaches past the cut goes out;
            // its samples before the cut are left out on the way.
            if (ist.NextPts > CutTime(ist))
                DispatchFrame(istIndex, Frame, ist.Pts);
            ist.Pts = ist.NextPts;
        }
        // Frame is reused for the next receive, so its buffers go back now.
        av_frame_unref(Frame);
        // A stop request ends the drain between frames.
        if (T.stopRequested_)
            break;
    }
}

void TTranscodeState::VideoPicture(TIst &ist, int istIndex, AVFrame *frame)
{
    if (!O.Deinterlace || ist.DeintFailed) {
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    // A new size or format drains and frees the old graph, and a new one is built for this
    // picture.
    if (ist.Deint && (frame->width != ist.DeintWidth || frame->height != ist.DeintHeight || frame->format != ist.DeintFormat))
        DrainDeinterlacer(ist, istIndex, true);
    if (!ist.Deint && !OpenDeinterlacer(ist, frame)) {
        // The stream goes on as decoded rather than failing picture by picture.
        T.Log(llError, QStringLiteral("Deinterlacing failed."));
        ist.DeintFailed = true;
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    // The deinterlacer's source counts in microseconds, so the stream time goes in as is.
    frame->pts = ist.Pts;
    // The graph keeps its own reference, so Frame can still be unreferenced by ReceiveFrames.
    if (av_buffersrc_add_frame_flags(ist.DeintSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        T.Log(llError, QStringLiteral("Deinterlacing failed."));
        // Only this picture goes out undeinterlaced; the next ones try the graph again.
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    DrainDeinterlacer(ist, istIndex, false);
}

bool TTranscodeState::OpenDeinterlacer(TIst &ist, const AVFrame *f)
{
    // Any older graph is freed first, and on failure nothing half-built is left.
    avfilter_graph_free(&ist.Deint);
    ist.Deint = avfilter_graph_alloc();
    if (!ist.Deint)
        return false;
    // An unknown aspect ratio goes in as 0/1.
    const AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray srcArgs = QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", f->width,
                                                 f->height, f->format, AV_TIME_BASE, sar.num, sar.den)
                                   .toLatin1();
    AVFilterContext *yadif = nullptr;
    bool ok = avfilter_graph_create_filter(&ist.DeintSrc, avfilter_get_by_name("buffer"), "in", srcArgs.constData(),
                                           nullptr, ist.Deint) >= 0 &&
              avfilter_graph_create_filter(&ist.DeintSink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           ist.Deint) >= 0;
    // One picture out per picture in; every picture, whatever its flags say,
    // because the option states that the source is interlaced.
    const AVFilter *deinterlacer = avfilter_get_by_name("yadif");
    ok = ok && deinterlacer &&
         avfilter_graph_create_filter(&yadif, deinterlacer, "deinterlace", "mode=send_frame:parity=auto:deint=all",
                                      nullptr, ist.Deint) >= 0;
    if (ok) {
        // The picture leaves in the format it came in; the outputs scale it.
        const enum AVPixelFormat fmts[] = {AVPixelFormat(f->format), AV_PIX_FMT_NONE};
        ok = av_opt_set_int_list(ist.DeintSink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) >= 0 &&
             avfilter_link(ist.DeintSrc, 0, yadif, 0) >= 0 && avfilter_link(yadif, 0, ist.DeintSink, 0) >= 0 &&
             avfilter_graph_config(ist.Deint, nullptr) >= 0;
    }
    if (!ok) {
        avfilter_graph_free(&ist.Deint);
        ist.DeintSrc = ist.DeintSink = nullptr;
        return false;
    }
    ist.DeintWidth = f->width;
    ist.DeintHeight = f->height;
    ist.DeintFormat = f->format;
    return true;
}

void TTranscodeState::DrainDeinterlacer(TIst &ist, int istIndex, bool eof)
{
    if (!ist.Deint)
        return;
    // With eof the source is closed first, so the last picture held back comes out in the loop
    // below.
    if (eof && av_buffersrc_add_frame(ist.DeintSrc, nullptr) < 0)
        T.Log(llError, QStringLiteral("Deinterlacing failed."));
    while (av_buffersink_get_frame(ist.DeintSink, DeintFrame) >= 0) {
        // The deinterlacer counts in a clock of its own (half our tick).
        const int64_t pts = DeintFrame->pts != AV_NOPTS_VALUE
                                ? av_rescale_q(DeintFrame->pts, av_buffersink_get_time_base(ist.DeintSink), AV_TIME_BASE_Q)
                                : ist.Pts;
        // Each picture that comes out goes the same way as an undeinterlaced one.
        DeliverPicture(ist, istIndex, DeintFrame, pts);
        av_frame_unref(DeintFrame);
    }
    if (eof) {
        avfilter_graph_free(&ist.Deint);
        ist.DeintSrc = ist.DeintSink = nullptr;
    }
}

void TTranscodeState::DeliverPicture(TIst &ist, int istIndex, AVFrame *picture, int64_t pts)
{
    // Hooks see every decoded picture, those before the cut included; only the dispatch is held
    // back by the cut.
    PreprocessVideo(ist, picture, pts);
    EmulateRate(ist, pts);
    if (pts >= CutTime(ist))
        DispatchFrame(istIndex, picture, pts);
}

void TTranscodeState::EmulateRate(const TIst &ist, int64_t pts) const
{
    if (!O.RateEmulation)
        return;
    // Short steps, so that a stop request is not held up by a long wait.
    for (;;) {
        // Waits until the time since WallStart reaches the stream time, within 1 ms, in steps of
        // at most 20 ms. Example: pts 2.0 s with 1.5 s passed sleeps 20 ms steps for half a
        // second.
        const int64_t ahead = pts - (NowUs() - ist.WallStart);
        if (ahead <= 1000 || T.stopRequested_)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(ahead, 20000)));
    }
}

void TTranscodeState::PreprocessVideo(TIst &ist, AVFrame *frame, int64_t pts)
{
    // The task's picture counter goes up for every decoded picture and is handed to the hook.
    const int number = ++T.frameNumber_;
    (void)ist;
    // A bound hook gets the picture as a 24-bit bitmap; if it reports a change and keeps size and
    // depth, the bitmap is converted back into the picture. Frame hooks run only without a bound
    // hook.
    if (T.HookBound()) {
        bool changed = true, stop = false;
        try {
            ToBitmap(HookToRgb, frame, HookBitmap);
        } catch (const ConvertException &e) {
            T.Log(llError, e.Message());
            T.SetHookCallback(nullptr);
            return;
        }
        TCustomConvertTask::THookCallback hook;
        {
            // The callback is copied under its lock and called outside it, so it can be replaced
            // meanwhile without holding up the call.
            std::lock_guard g(T.hookLock_);
            hook = T.hook_;
        }
        if (hook) {
            try {
                hook(T, HookBitmap, number, pts, changed, stop);
            } catch (const ConvertException &e) {
                T.Log(llError, QStringLiteral("Error occurs OnCustomHook: ") + e.Message());
                changed = false;
            } catch (const std::exception &e) {
                T.Log(llError, QStringLiteral("Error occurs OnCustomHook: ") + QString::fromUtf8(e.what()));
                changed = false;
            } catch (...) {
                T.Log(llError, QStringLiteral("Error occurs OnCustomHook: unknown exception"));
                changed = false;
            }
        }
        // Changes to the size or depth of the bitmap are not written back.
        if (changed && HookBitmap.Width() == frame->width && HookBitmap.Height() == frame->height &&
            HookBitmap.Bpp() == 24) {
            HookFromRgb = sws_getCachedContext(HookFromRgb, frame->width, frame->height, AV_PIX_FMT_BGR24,
                                               frame->width, frame->height, AVPixelFormat(frame->format),
                                               BitmapScalerFlags, nullptr, nullptr, nullptr);
            // The decoder's buffer may be shared, so the picture is made writable before it is
            // overwritten.
            if (!HookFromRgb || av_frame_make_writable(frame) < 0) {
                T.Log(llError, QStringLiteral("Cannot initialize the fromRGB conversion context"));
                stop = true;
            } else {
                const uint8_t *src[4] = {HookBitmap.Line(0), nullptr, nullptr, nullptr};
                // Rows are read from Line(0) with the negated stride, so each next picture row
                // lies one stride lower in memory.
                const int srcStride[4] = {int(-HookBitmap.Stride()), 0, 0, 0};
                sws_scale(HookFromRgb, src, srcStride, 0, frame->height, frame->data, frame->linesize);
            }
        }
        // A failed conversion or a stop from the hook unbinds it for the rest of the run.
        if (stop)
            T.SetHookCallback(nullptr);
        return;
    }
    if (!T.frameHooks_.empty()) {
        if (av_frame_make_writable(frame) < 0) {
            T.Log(llError, QStringLiteral("hook buf malloc error."));
            return;
        }
        RunFrameHooks(T.frameHooks_, frame, pts);
    }
}

void TTranscodeState::ApplyVolume(AVFrame *f) const
{
    // The gain is vol/256; an unwritable frame is left as it is.
    if (av_frame_make_writable(f) < 0)
        return;
    const int vol = O.AudioVolume;
    const AVSampleFormat fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    // Planar formats have one plane per channel with nb_samples each; packed ones one plane of
    // samples times channels.
    const int planes = planar ? f->ch_layout.nb_channels : 1;
    const int count = f->nb_samples * (planar ? 1 : f->ch_layout.nb_channels);
    for (int p = 0; p < planes; ++p) {
        uint8_t *d = f->extended_data[p];
        switch (av_get_packed_sample_fmt(fmt)) {
        // Example: vol 512 doubles, so 1000 becomes (1000*512+128)>>8 = 2000; results are clamped
        // to the type's range.
        case AV_SAMPLE_FMT_S16: {
            auto *s = reinterpret_cast<int16_t *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = int16_t(std::clamp((int(s[i]) * vol + 128) >> 8, -32768, 32767));
            break;
        }
        case AV_SAMPLE_FMT_S32: {
            auto *s = reinterpret_cast<int32_t *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = int32_t(std::clamp<int64_t>((int64_t(s[i]) * vol + 128) >> 8, INT32_MIN, INT32_MAX));
            break;
        }
        // Unsigned 8-bit samples are centred on 128 before scaling; floats are clamped to -1..1
        // and other formats pass unchanged.
        case AV_SAMPLE_FMT_U8:
            for (int i = 0; i < count; ++i)
                d[i] = uint8_t(std::clamp(((int(d[i]) - 128) * vol + 128) / 256 + 128, 0, 255));
            break;
        case AV_SAMPLE_FMT_FLT: {
            auto *s = reinterpret_cast<float *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = std::clamp(s[i] * float(vol) / 256.0f, -1.0f, 1.0f);
            break;
        }
        case AV_SAMPLE_FMT_DBL: {
            auto *s = reinterpret_cast<double *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = std::clamp(s[i] * vol / 256.0, -1.0, 1.0);
            break;
        }
        default: break;
        }
    }
}

void TTranscodeState::DispatchFrame(int istIndex, AVFrame *frame, int64_t pts)
{
    TIst &ist = Ists[size_t(istIndex)];
    for (TOst &o : Osts) {
        // Only encoded outputs fed by this stream in the current group get the frame.
        if (!InGroup(o, istIndex) || !o.Enc)
            continue;
        if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO)
            DoAudioOut(o, ist, frame);
        else if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO) {
            if (!o.Graph) {
                DoVideoOut(o, frame, pts);
                continue;
            }
            // The graph takes over the frame's reference, so a clone goes in; the decoder's frame
            // stays for the other outputs.
            AVFrame *in = av_frame_clone(frame);
            if (!in)
                continue;
            // The graph's source counts in the stream's time base.
            in->pts = av_rescale_q(pts, AV_TIME_BASE_Q, ist.St->time_base);
            if (av_buffersrc_add_frame(o.Src, in) < 0) {
                av_frame_free(&in);
                continue;
            }
            av_frame_free(&in);
            AVFrame *out = av_frame_alloc();
            // Every picture the graph has ready is written and kept as the last one.
            while (out && av_buffersink_get_frame(o.Sink, out) >= 0)
                GraphPicture(o, out, pts);
            av_frame_free(&out);
        }
    }
}

void TTranscodeState::CopyPacket(TIst &ist, int istIndex, const AVPacket *pkt)
{
    for (TOst &o : Osts) {
        // Only copying outputs fed by this stream in the current group get the packet.
        if (!InGroup(o, istIndex) || o.Enc)
            continue;
        AVPacket *op = av_packet_clone(pkt);
        if (!op)
            continue;
        // The start time is subtracted so the output starts at 0; a missing dts is made from the
        // stream's Pts.
        const int64_t start = av_rescale_q(StartTime, AV_TIME_BASE_Q, ist.St->time_base);
        if (op->pts != AV_NOPTS_VALUE)
            op->pts -= start;
        if (op->dts != AV_NOPTS_VALUE)
            op->dts -= start;
        else
            op->dts = av_rescale_q(ist.Pts - StartTime, AV_TIME_BASE_Q, ist.St->time_base);
        op->stream_index = o.St->index;
        av_packet_rescale_ts(op, ist.St->time_base, o.St->time_base);
        // LastTime is what OstTime reports for copied streams.
        o.LastTime = double(op->dts) * av_q2d(o.St->time_base);
        // Only video packets count toward the frame limit.
        if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO)
            ++o.FrameNumber;
        WritePacket(o, op);
        av_packet_free(&op);
    }
}

// ---------------------------------------------------------------- video

AVFrame *TTranscodeState::PrepareVideo(TOst &o, AVFrame *frame)
{
    // Returns the decoded picture when nothing needs doing, the encoder's own picture after crop,
    // scale and pad, or null when crop or pad leave nothing.
    const TOutputStreamSetup &s = *o.Setup;
    // 5. A changed input picture.
    if (!o.Graph && (frame->width != o.InWidth || frame->height != o.InHeight || frame->format != o.InFormat)) {
        // Without a graph a new input size rescales the crop margins and rounds them down to even,
        // e.g. 16 px at width 1920 becomes 10 at 1280; the scaler is rebuilt.
        const AVCodecContext *enc = o.Enc;
        const TIst &src = Ists[size_t(o.Source[size_t(Group)])];
        T.Log(llQuiet, QString::asprintf("Input Stream #%d.%d frame size changed to %dx%d, %s", src.File, src.St->index,
                                         frame->width, frame->height,
                                         av_get_pix_fmt_name(AVPixelFormat(frame->format))));
        auto rescale = [](int v, int from, int to) { return from > 0 ? (int(int64_t(v) * to / from) & ~1) : 0; };
        o.CropTop = rescale(s.CropTop, o.InHeight, frame->height);
        o.CropBottom = rescale(s.CropBottom, o.InHeight, frame->height);
        o.CropLeft = rescale(s.CropLeft, o.InWidth, frame->width);
        o.CropRight = rescale(s.CropRight, o.InWidth, frame->width);
        o.InWidth = frame->width;
        o.InHeight = frame->height;
        o.InFormat = frame->format;
        o.Scale = (o.InWidth - o.CropLeft - o.CropRight + s.PadLeft + s.PadRight) != enc->width ||
                  (o.InHeight - o.CropTop - o.CropBottom + s.PadTop + s.PadBottom) != enc->height ||
                  o.InFormat != enc->pix_fmt;
        sws_freeContext(o.Sws);
        o.Sws = nullptr;
    }
    // All three off: the decoded picture goes to the encoder as is.
    if (!o.Crop && !o.Scale && !o.Pad)
        return frame;

    // 4. Crop: the picture's planes start further in.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Cropping moves each plane's start; e.g. yuv420p cropped 16 left and 8 top moves luma by 8
    // rows and 16 bytes, chroma by 4 rows and 8 bytes.
    const uint8_t *src[4] = {};
    int srcStride[4] = {};
    for (int p = 0; p < 4; ++p) {
        src[p] = frame->data[p];
        srcStride[p] = frame->linesize[p];
    }
    // Hardware pictures have no planes to move into.
    if (o.Crop && desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
        int maxStep[4] = {};
        av_image_fill_max_pixsteps(maxStep, nullptr, desc);
        for (int p = 0; p < 4 && src[p]; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int x = chroma ? (o.CropLeft >> desc->log2_chroma_w) : o.CropLeft;
            const int y = chroma ? (o.CropTop >> desc->log2_chroma_h) : o.CropTop;
            src[p] += ptrdiff_t(y) * srcStride[p] + ptrdiff_t(x) * maxStep[p];
        }
    }
    const int srcW = o.InWidth - o.CropLeft - o.CropRight, srcH = o.InHeight - o.CropTop - o.CropBottom;
    if (srcW <= 0 || srcH <= 0) {
        if (O.ExitOnError)
            throw ConvertException(QStringLiteral("error cropping picture"));
        T.Log(llError, QStringLiteral("error cropping picture"));
        return nullptr;
    }
    // The encoder may still hold the last picture, so a writable one is taken before it is
    // overwritten.
    if (av_frame_make_writable(o.Picture) < 0)
        throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    AVFrame *pic = o.Picture;
    const AVPixFmtDescriptor *odesc = av_pix_fmt_desc_get(AVPixelFormat(pic->format));
    const int dstW = pic->width - s.PadLeft - s.PadRight, dstH = pic->height - s.PadTop - s.PadBottom;
    if (dstW <= 0 || dstH <= 0) {
        if (O.ExitOnError)
            throw ConvertException(QStringLiteral("error padding picture"));
        T.Log(llError, QStringLiteral("error padding picture"));
        return nullptr;
    }
    // 7. Pad colour first, then the picture into the inner rectangle.
    uint8_t *dst[4] = {};
    int dstStride[4] = {};
    int maxStep[4] = {};
    av_image_fill_max_pixsteps(maxStep, nullptr, odesc);
    for (int p = 0; p < 4; ++p) {
        dst[p] = pic->data[p];
        dstStride[p] = pic->linesize[p];
    }
    // Padding fills the whole picture, then the destination moves to the inner rectangle the
    // scaler writes into.
    if (o.Pad) {
        const bool planarYuv = odesc && !(odesc->flags & AV_PIX_FMT_FLAG_RGB) && (odesc->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                               odesc->comp[0].depth == 8;
        // 8-bit planar YUV gets the set-up's pad colour; other formats get black.
        if (planarYuv) {
            const uint8_t colour[3] = {uint8_t(s.PadColor.Y), uint8_t(s.PadColor.U), uint8_t(s.PadColor.V)};
            for (int p = 0; p < 3 && pic->data[p]; ++p) {
                const int h = p ? AV_CEIL_RSHIFT(pic->height, odesc->log2_chroma_h) : pic->height;
                for (int y = 0; y < h; ++y)
                    memset(pic->data[p] + ptrdiff_t(y) * pic->linesize[p], colour[p], size_t(abs(pic->linesize[p])));
            }
        } else {
            ptrdiff_t ls[4];
            for (int p = 0; p < 4; ++p)
                ls[p] = pic->linesize[p];
            av_image_fill_black(pic->data, ls, AVPixelFormat(pic->format), AVCOL_RANGE_MPEG, pic->width, pic->height);
        }
        for (int p = 0; p < 4 && dst[p]; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int x = chroma ? (s.PadLeft >> odesc->log2_chroma_w) : s.PadLeft;
            const int y = chroma ? (s.PadTop >> odesc->log2_chroma_h) : s.PadTop;
            dst[p] += ptrdiff_t(y) * dstStride[p] + ptrdiff_t(x) * maxStep[p];
        }
    }
    // 6. Scale (or copy) into the encoder's picture.
    o.Sws = sws_getCachedContext(o.Sws, srcW, srcH, AVPixelFormat(o.InFormat), dstW, dstH, AVPixelFormat(pic->format),
                                 T.generic_.ScalerFlags(), nullptr, nullptr, nullptr);
    if (!o.Sws)
        throw ConvertException(QStringLiteral("Cannot get resampling context"));
    // The scaler also does a plain copy or format change when sizes agree.
    sws_scale(o.Sws, src, srcStride, 0, srcH, dst, dstStride);
    // Timing and other properties go with the picture, though DoVideoOut sets its pts again.
    av_frame_copy_props(pic, frame);
    return pic;
}

void TTranscodeState::DoVideoOut(TOst &o, AVFrame *frame, int64_t pts)
{
    AVCodecContext *enc = o.Enc;
    // 1. Sync position in encoder time-base units.
    if (o.Graph && frame->pts != AV_NOPTS_VALUE)
        pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(o.Sink), AV_TIME_BASE_Q);
    // Time from the start in encoder ticks, e.g. 2 s at 1/25 is 50.
    const double sync = double(pts - StartTime) / AV_TIME_BASE / av_q2d(enc->time_base);
    // 2. How many times the picture goes out.
    int n = 1;
    // A picture more than 1.1 ticks late is dropped. Variable-rate sync also drops at 0.6 late and
    // jumps SyncOpts forward when 0.6 ahead; constant rate repeats it round(d) times when over 1.1
    // ahead, e.g. SyncOpts 48 and sync 50.2 sends it at 48 and 49.
    if (O.VideoSync != 0) {
        const double d = sync - double(o.SyncOpts);
        if (d < -1.1)
            n = 0;
        else if (O.VideoSync == 2 || (O.VideoSync == -1 && (o.Out->Ctx->oformat->flags & AVFMT_VARIABLE_FPS))) {
            if (d <= -0.6)
                n = 0;
            else if (d > 0.6)
                o.SyncOpts = std::llround(sync);
        } else if (d > 1.1) {
            n = int(std::llround(d));
        }
        if (n == 0) {
            ++T.dropFrames_;
            if (O.Verbosity > 2)
                T.Log(llVerbose, QStringLiteral("*** drop!"));
        } else if (n > 1) {
            T.dupFrames_ += n - 1;
            if (O.Verbosity > 2)
                T.Log(llVerbose, QString::asprintf("*** %d dup!", n - 1));
        }
    } else {
        // Without sync each picture is stamped at its own rounded tick.
        o.SyncOpts = std::llround(sync);
    }
    // 3. The frame limit.
    n = int(std::min<int64_t>(n, int64_t(O.MaxFramesVideo) - o.FrameNumber));
    // Never more copies than the frame limit leaves.
    if (n <= 0)
        return;
    // 4-7. Crop, scale, pad.
    AVFrame *pic = PrepareVideo(o, frame);
    // An uncroppable or unpaddable picture is skipped after logging, unless exit-on-error threw.
    if (!pic)
        return;
    // 8. Emit n times.
    for (int i = 0; i < n; ++i) {
        // A stop request cuts the repeats short but never the first copy.
        if (T.stopRequested_ && i > 0)
            break;
        AVFrame *send = pic;
        AVFrame *ref = nullptr;
        // The decoder's picture is also used by other outputs, so the encoder gets its own
        // reference with its own pts.
        if (pic == frame) {
            // The decoder's picture is shared; the encoder gets its own reference.
            ref = av_frame_clone(frame);
            if (!ref)
                throw ConvertException(QStringLiteral("Video encoding failed"));
            send = ref;
        }
        send->pts = o.SyncOpts;
        // The picture type is left for the encoder to choose.
        send->pict_type = AV_PICTURE_TYPE_NONE;
        if (O.TopFieldFirst >= 0) {
            send->interlaced_frame = 1;
            send->top_field_first = O.TopFieldFirst;
        }
        // Encoders with a fixed quantiser take it from each picture.
        if (O.SameQuality) {
            // Same quality keeps the decoder's quality where it has one; a fixed quantiser gives
            // every picture the global quality.
            if (send->quality <= 0)
                send->quality = enc->global_quality;
        } else if (enc->flags & AV_CODEC_FLAG_QSCALE) {
            send->quality = enc->global_quality;
        }
        EncodeVideo(o, send);
        Preview(o, send);
        av_frame_free(&ref);
        ++o.SyncOpts;
        ++o.FrameNumber;
    }
}

void TTranscodeState::EncodeVideo(TOst &o, AVFrame *frame)
{
    // A refused picture ends the run; every packet ready is written at once.
    if (avcodec_send_frame(o.Enc, frame) < 0)
        throw ConvertException(QStringLiteral("Video encoding failed"));
    DrainEncoder(o, frame);
}

void TTranscodeState::DrainEncoder(TOst &o, const AVFrame *)
{
    // Takes every packet the encoder has ready, records stats, rescales it to the stream's time
    // base and writes it.
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        throw ConvertException(QStringLiteral("Could not allocate packet"));
    const bool video = o.Setup->Kind == AVMEDIA_TYPE_VIDEO;
    for (;;) {
        const int err = avcodec_receive_packet(o.Enc, pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            break;
        if (err < 0) {
            av_packet_free(&pkt);
            throw ConvertException(video ? QStringLiteral("Video encoding failed") : QStringLiteral("Audio encoding failed"));
        }
        o.Bytes += pkt->size;
        if (video) {
            VideoBytes += pkt->size;
            size_t sdSize = 0;
            const uint8_t *sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sdSize);
            int pictType = 0;
            double frameError = -1; // this picture's squared error of the first plane
            // Side data: quality as 32-bit little-endian, then the picture type byte, the error
            // count byte, and from byte 8 one 64-bit error per plane.
            if (sd && sdSize >= 6) {
                const int quality = int(AV_RL32(sd));
                o.Quality = float(quality) / QualityScale;
                pictType = sd[4];
                const int q = std::clamp(int(std::lrint(o.Quality)), 0, 31);
                ++o.Qphist[q];
                const int errors = sd[5];
                // All three plane errors must be there for PSNR to count this picture.
                if (errors >= 3 && sdSize >= 8 + size_t(errors) * 8) {
                    for (int p = 0; p < 3; ++p)
                        o.PsnrError[p] += double(AV_RL64(sd + 8 + p * 8));
                    frameError = double(AV_RL64(sd + 8));
                    ++o.PsnrFrames;
                }
            }
            if (Vstats) {
                // Time of this packet in seconds; at least 0.01 s is used to divide by for the
                // average bitrate.
                const double t = double(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : o.SyncOpts) * av_q2d(o.Enc->time_base);
                const double ti = std::max(t, 0.01);
                fprintf(Vstats, "frame= %5d q= %2.1f ", o.FrameNumber + 1, double(o.Quality));
                // The line is about this picture: its own error, not the average.
                if (O.DoPsnr && frameError >= 0) {
                    // Example: a squared error of 1 per pixel gives -10*log10(1/65025) = 48.13 dB;
                    // no error prints 99.99.
                    const double e = frameError / (double(o.Enc->width) * o.Enc->height * 255.0 * 255.0);
                    fprintf(Vstats, "PSNR= %6.2f ", e > 0 ? -10.0 * log10(e) : 99.99);
                }
                fprintf(Vstats, "f_size= %6d ", pkt->size);
                fprintf(Vstats, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                        double(o.Bytes) / 1024, t, pkt->size * 8 / av_q2d(o.Enc->time_base) / 1000.0,
                        double(o.Bytes) * 8 / ti / 1000.0);
                fprintf(Vstats, "type= %c\n", av_get_picture_type_char(AVPictureType(pictType)));
            }
        } else {
            AudioBytes += pkt->size;
        }
        // In pass 1 the encoder's stats text for this packet goes to the log.
        if (o.PassLog && o.Enc->stats_out)
            fputs(o.Enc->stats_out, o.PassLog);
        // Each picture lasts one tick of the encoder's clock; without it the
        // muxer cannot give the last picture a length.
        if (video && pkt->duration <= 0)
            pkt->duration = 1;
        // From encoder ticks to the muxer's time base, duration included.
        av_packet_rescale_ts(pkt, o.Enc->time_base, o.St->time_base);
        pkt->stream_index = o.St->index;
        WritePacket(o, pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

// ---------------------------------------------------------------- audio

void TTranscodeState::DoAudioOut(TOst &o, TIst &ist, AVFrame *frame)
{
    // The frame is converted if needed, synced against the output clock, queued in the FIFO and
    // encoded in encoder-sized frames.
    AVCodecContext *enc = o.Enc;
    const int outRate = enc->sample_rate;
    // 1, 2. A resampler (which also converts formats) when anything differs.
    const bool changed = !o.Swr ? true
                                : (frame->sample_rate != o.SwrInRate || frame->format != o.SwrInFormat ||
                                   av_channel_layout_compare(&frame->ch_layout, &o.SwrInLayout) != 0);
    // A resampler is needed when rate, format or layout differ, or when sync above 1 wants drift
    // compensation; changed means the current one was built for other input.
    const bool needed = frame->sample_rate != outRate || frame->format != enc->sample_fmt ||
                        av_channel_layout_compare(&frame->ch_layout, &enc->ch_layout) != 0 || O.AudioSync > 1;
    if (needed && changed) {
        swr_free(&o.Swr);
        AVChannelLayout inLayout{};
        // An unspecified layout is taken as the default one for its channel count.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&inLayout, &frame->ch_layout);
        if (frame->format != AV_SAMPLE_FMT_S16 && frame->sample_rate != outRate && O.Verbosity > 0)
            T.Log(llVerbose, QStringLiteral("Warning, using s16 intermediate sample format for resampling"));
        int err = swr_alloc_set_opts2(&o.Swr, &enc->ch_layout, enc->sample_fmt, outRate, &inLayout,
                                      AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (err >= 0) {
            // Fixed quality settings for the resampler.
            av_opt_set_int(o.Swr, "filter_size", 16, 0);
            av_opt_set_int(o.Swr, "phase_shift", 10, 0);
            av_opt_set_int(o.Swr, "linear_interp", 0, 0);
            av_opt_set_double(o.Swr, "cutoff", 0.8, 0);
            err = swr_init(o.Swr);
        }
        if (err < 0)
            throw ConvertException(QString::asprintf("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                                     frame->ch_layout.nb_channels, frame->sample_rate,
                                                     enc->ch_layout.nb_channels, outRate));
        o.SwrInRate = frame->sample_rate;
        o.SwrInFormat = frame->format;
        av_channel_layout_uninit(&o.SwrInLayout);
        av_channel_layout_copy(&o.SwrInLayout, &frame->ch_layout);
    } else if (!needed && o.Swr) {
        swr_free(&o.Swr);
    }

    // 3, 4. Sync.
    const double syncSec = double(ist.Pts - StartTime) / AV_TIME_BASE;
    // SyncOpts counts samples sent to the encoder, the FIFO those still waiting.
    const int fifoSamples = av_audio_fifo_size(o.Fifo);
    int dropSamples = 0, silence = 0;
    if (O.AudioSync) {
        // Difference in samples between where this frame should start and where the queue ends.
        // Example: 48 kHz, frame at 1.0 s, 47000 sent, 500 queued: 48000-47500 = 500.
        const double delta = syncSec * outRate - double(o.SyncOpts) - fifoSamples;
        if (std::fabs(delta) > 50) {
            const bool pastFirst = o.Bytes > 0 || fifoSamples > 0 || o.FrameNumber > 0;
            // After the first frame, drift within the threshold is spread by the resampler,
            // limited to the sync value in samples per second.
            if (pastFirst && std::fabs(delta) <= outRate * O.AudioDriftThreshold) {
                if (O.AudioSync >= 2 && o.Swr) {
                    const int comp = int(std::clamp(delta, -double(O.AudioSync), double(O.AudioSync)));
                    swr_set_compensation(o.Swr, comp, outRate);
                    if (O.Verbosity > 2)
                        T.Log(llVerbose, QString::asprintf("compensating audio timestamp drift:%f compensation:%d in:%d",
                                                           delta, comp, outRate));
                }
            } else {
                // The first frame, or a jump beyond the drift threshold (a gap
                // or a cut): silence fills the hole, or the overlap is dropped.
                if (delta < 0) {
                    // A hole is filled with silence and an overlap is dropped from this frame's
                    // start.
                    dropSamples = int(-delta);
                    if (O.Verbosity > 2)
                        T.Log(llVerbose, QString::asprintf("discarding %d audio samples", dropSamples));
                } else {
                    silence = int(delta);
                    if (O.Verbosity > 2)
                        T.Log(llVerbose, QString::asprintf("adding %d audio samples of silence", silence));
                }
            }
        }
    } else {
        // The next sample to encode: this frame's first, less what still
        // waits in the resampler and in the queue ahead of it.
        const int64_t pending = o.Swr ? swr_get_delay(o.Swr, outRate) : 0;
        // Example: 48 kHz, cut at 0, first frame at -0.01 s: next is -480, so 480 samples are
        // dropped and the output starts at 0.
        int64_t next = av_rescale_rnd(ist.Pts - StartTime, outRate, AV_TIME_BASE, AV_ROUND_NEAR_INF) - pending -
                       fifoSamples;
        const bool started = o.FrameNumber > 0 || fifoSamples > 0;
        if (!started && next < 0 && CutTime(ist) != INT64_MIN) {
            // The frame starts before the cut: its samples before it stay out.
            dropSamples = int(std::min<int64_t>(-next, INT_MAX));
            next = 0;
        } else if (started && next < o.SyncOpts) {
            // Time went back (the next joined input overlaps the last one's
            // sound): what was queued and sent stays, and this frame's
            // samples over it are left out, so the rest keeps its time.  A
            // sample or two is the resampler's rounding, not an overlap.
            if (o.SyncOpts - next > 2)
                dropSamples = int(std::min<int64_t>(o.SyncOpts - next, INT_MAX));
            next = o.SyncOpts;
        }
        o.SyncOpts = next;
    }
    // Silence goes into the queue before this frame's samples.
    if (silence > 0) {
        uint8_t **buf = nullptr;
        if (av_samples_alloc_array_and_samples(&buf, nullptr, enc->ch_layout.nb_channels, silence, enc->sample_fmt, 0) >= 0) {
            av_samples_set_silence(buf, 0, silence, enc->ch_layout.nb_channels, enc->sample_fmt);
            if (av_audio_fifo_write(o.Fifo, reinterpret_cast<void **>(buf), silence) < silence) {
                av_freep(&buf[0]);
                av_freep(&buf);
                throw ConvertException(QStringLiteral("av_fifo_realloc2() failed"));
            }
            av_freep(&buf[0]);
            av_freep(&buf);
        }
    }
    // 5, 6. Convert and queue.
    if (o.Swr) {
        // Room for what the resampler may give for this frame, with 32 samples to spare.
        const int outCount = swr_get_out_samples(o.Swr, frame->nb_samples) + 32;
        uint8_t **buf = nullptr;
        if (av_samples_alloc_array_and_samples(&buf, nullptr, enc->ch_layout.nb_channels, outCount, enc->sample_fmt, 0) < 0)
            throw ConvertException(QStringLiteral("av_audio_convert() failed"));
        const int got = swr_convert(o.Swr, buf, outCount, const_cast<const uint8_t **>(frame->extended_data),
                                    frame->nb_samples);
        if (got < 0) {
            av_freep(&buf[0]);
            av_freep(&buf);
            throw ConvertException(QStringLiteral("av_audio_convert() failed"));
        }
        // Samples to drop are left out of what the resampler gave, not of its input.
        const bool ok = QueueSamples(o, buf, got, dropSamples);
        av_freep(&buf[0]);
        av_freep(&buf);
        if (!ok)
            throw ConvertException(QStringLiteral("av_fifo_realloc2() failed"));
    } else if (!QueueSamples(o, frame->extended_data, frame->nb_samples, dropSamples)) {
        throw ConvertException(QStringLiteral("av_fifo_realloc2() failed"));
    }
    // 7, 8. Encode.
    EncodeAudioFrames(o, false);
}

bool TTranscodeState::QueueSamples(TOst &o, uint8_t *const *data, int count, int skip)
{
    const AVCodecContext *enc = o.Enc;
    // Skipping more than there is drops the whole frame.
    skip = std::min(skip, count);
    count -= skip;
    if (count <= 0)
        return true;
    uint8_t *planes[AV_NUM_DATA_POINTERS] = {};
    const bool planar = av_sample_fmt_is_planar(enc->sample_fmt);
    const int bps = av_get_bytes_per_sample(enc->sample_fmt);
    const int channels = enc->ch_layout.nb_channels;
    // Example: packed s16 stereo with 10 samples skipped starts 10*2*2 = 40 bytes in; planar moves
    // each plane by 10*2.
    for (int p = 0; p < (planar ? channels : 1) && p < AV_NUM_DATA_POINTERS; ++p)
        planes[p] = data[p] + ptrdiff_t(skip) * bps * (planar ? 1 : channels);
    return av_audio_fifo_write(o.Fifo, reinterpret_cast<void **>(planes), count) >= count;
}

void TTranscodeState::EncodeAudioFrames(TOst &o, bool flush)
{
    AVCodecContext *enc = o.Enc;
    // With a fixed frame size, frames wait until full, except at flush; a short last frame is
    // padded with silence unless the codec takes small last frames.
    const bool fixed = enc->frame_size > 0 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    for (;;) {
        const int available = av_audio_fifo_size(o.Fifo);
        if (available <= 0)
            return;
        int take = available;
        int size = available;
        if (fixed) {
            if (available < enc->frame_size && !flush)
                return;
            take = std::min(available, enc->frame_size);
            // Example: frame size 1024 and 2500 queued: two frames go now, 452 wait; at flush they
            // go padded to 1024, but SyncOpts moves by 452 only.
            size = (take < enc->frame_size && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
                       ? enc->frame_size
                       : take;
        }
        AVFrame *f = av_frame_alloc();
        if (!f)
            throw ConvertException(QStringLiteral("Audio encoding failed"));
        f->nb_samples = size;
        f->format = enc->sample_fmt;
        f->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) {
            av_frame_free(&f);
            throw ConvertException(QStringLiteral("Internal error, buffer size too small"));
        }
        if (size > take)
            av_samples_set_silence(f->extended_data, take, size - take, enc->ch_layout.nb_channels, enc->sample_fmt);
        av_audio_fifo_read(o.Fifo, reinterpret_cast<void **>(f->extended_data), take);
        // Each frame is stamped with the samples sent before it.
        f->pts = o.SyncOpts;
        const int err = avcodec_send_frame(enc, f);
        av_frame_free(&f);
        if (err < 0)
            throw ConvertException(QStringLiteral("Audio encoding failed"));
        o.SyncOpts += take;
        ++o.FrameNumber;
        DrainEncoder(o, nullptr);
    }
}

// ---------------------------------------------------------------- subtitles

void TTranscodeState::DoSubtitleOut(TOst &o, TIst &, AVSubtitle &sub)
{
    if (sub.pts == AV_NOPTS_VALUE)
        throw ConvertException(QStringLiteral("Subtitle packets must have a pts"));
    // The encoder writes into a 1 MiB buffer and returns the size used.
    std::vector<uint8_t> buf(1024 * 1024);
    const int size = avcodec_encode_subtitle(o.Enc, buf.data(), int(buf.size()), &sub);
    if (size < 0)
        throw ConvertException(QStringLiteral("Subtitle encoding failed"));
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return;
    if (av_new_packet(pkt, size) == 0) {
        memcpy(pkt->data, buf.data(), size_t(size));
        // Display times are in milliseconds, e.g. pts 10 s with start 500 ms goes out at 10.5 s.
        const int64_t start = sub.pts - StartTime + int64_t(sub.start_display_time) * 1000;
        pkt->pts = pkt->dts = av_rescale_q(start, AV_TIME_BASE_Q, o.St->time_base);
        pkt->duration = av_rescale_q(int64_t(sub.end_display_time - sub.start_display_time) * 1000, AV_TIME_BASE_Q,
                                     o.St->time_base);
        pkt->stream_index = o.St->index;
        o.LastTime = double(start) / AV_TIME_BASE;
        ++o.FrameNumber;
        WritePacket(o, pkt);
    }
    av_packet_free(&pkt);
}

// ---------------------------------------------------------------- writing

void TTranscodeState::WritePacket(TOst &o, AVPacket *pkt)
{
    if (o.Bsfs.empty()) {
        WriteToMuxer(o, pkt);
        return;
    }
    // Through the chain, filter by filter.
    std::vector<AVPacket *> current{av_packet_clone(pkt)};
    // Each filter may give none, one or several packets per packet; all of them go to the next
    // filter, and the last filter's output goes to the muxer.
    for (size_t k = 0; k < o.Bsfs.size(); ++k) {
        AVBSFContext *b = o.Bsfs[k];
        std::vector<AVPacket *> next;
        for (AVPacket *p : current) {
            // A failed clone counts as out of memory.
            int err = p ? av_bsf_send_packet(b, p) : AVERROR(ENOMEM);
            // Sending takes the packet's data, so only the empty shell is freed here.
            av_packet_free(&p);
            while (err >= 0) {
                AVPacket *out = av_packet_alloc();
                err = av_bsf_receive_packet(b, out);
                if (err < 0) {
                    av_packet_free(&out);
                    break;
                }
                next.push_back(out);
            }
            // Without exit-on-error the packet is lost with a log line and the stream goes on.
            if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
                const QString text = OpenErrorText(QString::asprintf("%s failed for stream %d, codec %s", b->filter->name,
                                                                     o.St->index, o.Enc ? o.Enc->codec->name : "copy"),
                                                   err);
                if (O.ExitOnError) {
                    for (AVPacket *q : next)
                        av_packet_free(&q);
                    throw ConvertException(text);
                }
                T.Log(llError, text);
            }
        }
        current = std::move(next);
    }
    for (AVPacket *p : current) {
        WriteToMuxer(o, p);
        av_packet_free(&p);
    }
}

void TTranscodeState::WriteToMuxer(TOst &o, AVPacket *pkt)
{
    // The muxer takes over the packet's data.
    pkt->stream_index = o.St->index;
    const int err = av_interleaved_write_frame(o.Out->Ctx, pkt);
    if (err < 0)
        throw ConvertException(OpenErrorText(QStringLiteral("av_interleaved_write_frame()"), err));
    // Containers with no packet at the end are removed by Finish.
    ++PacketsWritten[size_t(o.OutIndex)];
}

// ---------------------------------------------------------------- preview and progress

void TTranscodeState::Preview(const TOst &o, const AVFrame *picture)
{
    const int flags = T.PreviewFlags();
    if (!flags)
        return;
    const int64_t now = NowUs();
    // At most one preview per PreviewInterval.
    if (LastPreview != INT64_MIN && now - LastPreview < T.PreviewInterval)
        return;
    LastPreview = now;
    // Bit 2 with a callback sends the picture as an event; otherwise bit 1 gives it to a previewer
    // made on first use.
    const bool event = (flags & 2) && T.PreviewCallback;
    try {
        ToBitmap(PreviewToRgb, picture, PreviewBitmap);
    } catch (const ConvertException &e) {
        T.Log(llError, e.Message());
        // A failed conversion clears the preview flag in use.
        T.ChangePreviewFlags(0, event ? 2 : 1);
        return;
    }
    // The picture's pts is in encoder ticks, as DoVideoOut set it.
    const int64_t timeUs = picture->pts != AV_NOPTS_VALUE ? av_rescale_q(picture->pts, o.Enc->time_base, AV_TIME_BASE_Q)
                                                          : NoMediaTime;
    if (event) {
        T.PreviewCallback(T, PreviewBitmap, T.frameNumber_, timeUs);
    } else if (flags & 1) {
        std::shared_ptr<TPreviewer> previewer;
        {
            std::lock_guard g(T.previewerLock_);
            if (!T.previewer_)
                T.previewer_ = std::make_shared<TPreviewer>();
            previewer = T.previewer_;
        }
        // When the previewer does not take the picture, previewing stops.
        if (!previewer->Take(PreviewBitmap, timeUs))
            T.ChangePreviewFlags(0, 1);
    }
}

void TTranscodeState::Progress(int fileIndex, bool last)
{
    AVFormatContext *oc = Outs.front()->Ctx;
    int64_t size = 0;
    // File size from the output, or the write position when the size is not known.
    if (oc->pb) {
        size = avio_size(oc->pb);
        if (size <= 0)
            size = avio_tell(oc->pb);
    }
    TProgressInfo info;
    info.FileIndex = last ? -1 : fileIndex;
    info.CurrentSize = size;
    info.TotalDuration = T.TotalDuration;
    QString text;
    double minTime = 1e10;
    bool videoSeen = false;
    const double elapsed = double(NowUs() - StartWall) / AV_TIME_BASE;
    for (const TOst &o : Osts) {
        // Only the first output counts, unless joining.
        if (o.Out != Outs.front() && !T.joining_)
            continue;
        const double t = OstTime(o);
        // Time is the least output time above zero, so streams that have not started do not hold
        // it at 0.
        if (t > 0 && t < minTime)
            minTime = t;
        if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO && !videoSeen) {
            videoSeen = true;
            // Until the first video picture is written no report is made at all, the final one
            // included.
            if (o.FrameNumber == 0)
                return;
            info.FrameNumber = o.FrameNumber;
            info.FPS = elapsed > 1 ? int(std::lround(o.FrameNumber / elapsed)) : 0;
            info.Quality = o.Enc ? o.Quality : -1;
            text += QString::asprintf("frame=%5d fps=%3d q=%3.1f ", info.FrameNumber, info.FPS, double(info.Quality));
            if (last)
                text += QLatin1Char('L');
            if (O.QpHistogram) {
                // One hex digit per quantiser: log2 of its count plus one, rounded, e.g. 15
                // pictures give 4.
                for (int q = 0; q < 32; ++q)
                    text += QString::asprintf("%X", int(std::lrint(std::log2(double(o.Qphist[q]) + 1))));
            }
            if (O.DoPsnr && o.Enc && o.PsnrFrames) {
                const double scale = double(o.Enc->width) * o.Enc->height * 255.0 * 255.0 * o.PsnrFrames;
                const char names[3] = {'Y', 'U', 'V'};
                double all = 0;
                text += QStringLiteral("PSNR=");
                for (int p = 0; p < 3; ++p) {
                    // Chroma planes count a quarter of the luma pixels, and the total one and a
                    // half times.
                    const double e = o.PsnrError[p] / (p ? scale / 4 : scale);
                    all += o.PsnrError[p];
                    text += QString::asprintf("%c:%2.2f ", names[p], e > 0 ? -10.0 * log10(e) : 99.99);
                }
                const double e = all / (scale * 1.5);
                text += QString::asprintf("*:%2.2f ", e > 0 ? -10.0 * log10(e) : 99.99);
            }
        }
    }
    const double t = std::max(minTime >= 1e10 ? 0.0 : minTime, 0.01);
    info.CurrentDuration = int64_t(t * 1000000);
    // Example: 1,000,000 bytes after 8 s: 1,000,000*8/8/1000 = 1000 kbit/s.
    info.BitRate = float(double(size) * 8 / t / 1000);
    text += QString::asprintf("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(size) / 1024, t, double(info.BitRate));
    const int dup = T.dupFrames_, drop = T.dropFrames_;
    if (dup || drop)
        text += QString::asprintf(" dup=%d drop=%d", dup, drop);
    if (T.ProgressCallback) {
        T.ProgressCallback(T, info);
        // With a callback the text line is logged only when dup or drop changed.
        if ((dup != LastDup || drop != LastDrop) && O.Verbosity >= 0)
            T.Log(llVerbose, text);
    } else if (O.Verbosity >= 0) {
        T.Log(llVerbose, text);
    }
    LastDup = dup;
    LastDrop = drop;
    if (last && O.Verbosity >= 0) {
        // Overhead is the file size beyond the encoded streams and headers, as a share of them.
        const double sum = double(VideoBytes + AudioBytes + HeaderBytes);
        T.Log(llVerbose, QString::asprintf("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                                           VideoBytes / 1024.0, AudioBytes / 1024.0, HeaderBytes / 1024.0,
                                           sum > 0 ? (double(size) - sum) * 100.0 / sum : 0.0));
    }
}

// ---------------------------------------------------------------- the end

void TTranscodeState::FlushFilterGraphs()
{
    // Ends each graph at the end of its input's last picture so rate filters fill that length,
    // writes what comes out, and at a fixed rate sends the last picture again up to the end slot.
    for (TOst &o : Osts) {
        if (!o.Graph || !o.Enc || !o.Opened)
            continue;
        // The end of the last picture, so that rate filters fill its length.
        const TIst &ist = Ists[size_t(o.Source[size_t(Group)])];
        const int64_t end = av_rescale_q(ist.NextPts, AV_TIME_BASE_Q, ist.St->time_base);
        if (av_buffersrc_close(o.Src, end, AV_BUFFERSRC_FLAG_PUSH) < 0)
            continue;
        AVFrame *out = av_frame_alloc();
        while (out && av_buffersink_get_frame(o.Sink, out) >= 0)
            GraphPicture(o, out, ist.Pts);
        av_frame_free(&out);
        // At a fixed output rate each picture goes out for the slots up to
        // its own time; the last one also fills its own length, to the end
        // of the input's last picture.
        const bool fixedRate = O.VideoSync == 1 ||
                               (O.VideoSync == -1 && !(o.Out->Ctx->oformat->flags & AVFMT_VARIABLE_FPS));
        const int64_t endSlot = std::llround(double(ist.NextPts - StartTime) / AV_TIME_BASE / av_q2d(o.Enc->time_base));
        // Example: 25 fps with the input ending at 10.04 s: end slot 251; with SyncOpts at 250 the
        // last picture goes out once more at 250.
        if (fixedRate && o.LastGraphOut && endSlot > o.SyncOpts) {
            o.LastGraphOut->pts = av_rescale_q(ist.NextPts, AV_TIME_BASE_Q, av_buffersink_get_time_base(o.Sink));
            DoVideoOut(o, o.LastGraphOut, ist.NextPts);
        }
    }
}

void TTranscodeState::GraphPicture(TOst &o, AVFrame *out, int64_t pts)
{
    DoVideoOut(o, out, pts);
    // A reference to the latest picture is kept for FlushFilterGraphs; when none can be made the
    // picture is just released.
    if (!o.LastGraphOut)
        o.LastGraphOut = av_frame_alloc();
    if (o.LastGraphOut) {
        av_frame_unref(o.LastGraphOut);
        av_frame_move_ref(o.LastGraphOut, out);
    } else {
        av_frame_unref(out);
    }
}

void TTranscodeState::FlushEncoders()
{
    for (TOst &o : Osts) {
        if (!o.Enc || !o.Opened || o.Setup->Kind == AVMEDIA_TYPE_SUBTITLE)
            continue;
        // What the audio FIFO still holds goes out first, padded as needed; subtitles have nothing
        // to flush.
        if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO)
            EncodeAudioFrames(o, true);
        // A null frame ends the stream; the encoder's delayed packets follow.
        if (avcodec_send_frame(o.Enc, nullptr) < 0)
            continue;
        DrainEncoder(o, nullptr);
    }
}

void TTranscodeState::Finish()
{
    // A paused task stays paused through its last steps too.
    if (!T.stopRequested_)
        T.WaitWhilePaused();
    // 1. Delayed frames of the decoders, then of the encoders.
    FlushDecoders(-1);
    FlushFilterGraphs();
    FlushEncoders();
    // 2. Trailers, once per container.
    for (size_t k = 0; k < Outs.size(); ++k)
        if (HeaderWritten[k]) {
            // Cleared before writing, so a Finish after an error does not write a trailer twice.
            HeaderWritten[k] = false;
            const int err = av_write_trailer(Outs[k]->Ctx);
            if (Outs[k]->Ctx->pb)
                avio_flush(Outs[k]->Ctx->pb);
            if (err < 0)
                throw ConvertException(OpenErrorText(QStringLiteral("av_write_trailer()"), err));
        }
    // 3. The final report.
    Progress(-1, true);
    // 4. An output with no packet in any stream is no result: no reader opens
    // it.  It is removed, and a finished run says so.
    int empty = -1;
    // Each container with no packet is removed; the first one's number goes into the error.
    for (size_t k = 0; k < Outs.size(); ++k)
        if (PacketsWritten[k] == 0) {
            RemoveOutputFile(*Outs[k]);
            if (empty < 0)
                empty = int(k);
        }
    // A stopped run keeps the removal but raises no error.
    if (empty >= 0 && !T.stopRequested_)
        throw ConvertException(QString::asprintf(
            "Output file #%d is empty: nothing of the input could be converted (the file was removed)", empty));
}

void TTranscodeState::RemoveOutputFile(TOutputContainer &out)
{
    // Formats without a file, and names that are not files, are left alone.
    if (out.Ctx->oformat->flags & AVFMT_NOFILE)
        return;
    const QFileInfo info(out.FileName);
    if (!info.isFile())
        return;
    // The file is closed before it is removed.
    if (out.Ctx->pb)
        avio_closep(&out.Ctx->pb);
    QFile::remove(out.FileName);
}

// ---------------------------------------------------------------- the task

void TCustomConvertTask::Transcode()
{
    // Set-up errors leave Transcode before Loop; an error in Loop still runs Finish so outputs are
    // closed, and then passes on the first error.
    ts_.reset(new TTranscodeState(*this));
    TTranscodeState &ts = *ts_;
    // The recording time becomes the total duration reported in progress.
    if (RecordingTimeSet())
        TotalDuration = outputs_.front().Container->RecordingTime;
    frameNumber_ = 0;
    dropFrames_ = 0;
    dupFrames_ = 0;
    ts.Setup();
    try {
        ts.Loop();
    } catch (...) {
        // The output is still closed properly before the error is reported.
        try {
            ts.Finish();
        } catch (...) {
        }
        throw;
    }
    ts.Finish();
    // The task counts as finished only when it was not stopped.
    finished_ = !stopRequested_;
}

bool TCustomConvertTask::RecordingTimeSet() const
{
    return !outputs_.empty() && outputs_.front().Container->RecordingTime != INT64_MAX;
}

// Defined where the state's type is complete, so the task's holder can delete it.
void TTranscodeStateDeleter::operator()(TTranscodeState *ts) const { delete ts; }

} // namespace ffw
