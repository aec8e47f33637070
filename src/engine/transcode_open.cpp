// Opening the input and output files of a task with the pending option
// state, and creating the output streams with their encoders chosen and
// configured.  Nothing is decoded or encoded here; the transcode loop opens
// the codecs and writes the headers.
#include "engine/convert_task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "base/media_logger.h"
#include "base/frame_turn.h"
#include "base/library_lock.h"
#include "platform/native_names.h"

namespace ffw {

namespace {

QByteArray Utf8(const QString &s) { return s.toUtf8(); }

// Runs at the end of a scope, also when an exception leaves it.
template <class F> struct TScopeExit {
    F Fn;
    ~TScopeExit() { Fn(); }
};
template <class F> TScopeExit(F) -> TScopeExit<F>;

// "start,end,q" triples separated by "/"; q > 0 is a quantiser, q <= 0 a
// quality factor of -q / 100.
void SetRcOverride(AVCodecContext *ctx, const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    std::vector<RcOverride> list;
    for (const QString &part : parts) {
        const QByteArray b = part.toUtf8();
        int start = 0, end = 0, q = 0;
        if (std::sscanf(b.constData(), "%d,%d,%d", &start, &end, &q) != 3)
            throw ConvertException(QStringLiteral("error parsing rc_override"));
        RcOverride r{};
        r.start_frame = start;
        r.end_frame = end;
        if (q > 0) {
            r.qscale = q;
            r.quality_factor = 1.0f;
        } else {
            r.qscale = 0;
            r.quality_factor = float(-double(q) / 100.0);
        }
        list.push_back(r);
    }
    ctx->rc_override = static_cast<RcOverride *>(av_malloc_array(list.size(), sizeof(RcOverride)));
    if (!ctx->rc_override)
        throw ConvertException(QStringLiteral("error parsing rc_override"));
    std::copy(list.begin(), list.end(), ctx->rc_override);
    ctx->rc_override_count = int(list.size());
}

// Values from option text reach int fields of the libraries; out-of-range
// values are held at the ends of the range instead of wrapping.
int ClampToInt(double v)
{
    if (!(v > double(INT_MIN)))
        return v != v ? 0 : INT_MIN;
    if (v > double(INT_MAX))
        return INT_MAX;
    return int(v);
}

uint16_t *CopyMatrix(const std::vector<uint16_t> &m)
{
    auto *p = static_cast<uint16_t *>(av_malloc(64 * sizeof(uint16_t)));
    if (p)
        std::copy(m.begin(), m.end(), p);
    return p;
}

// Encoders that run on every core as the ffmpeg command runs them. FFV1,
// ProRes and DNxHR cut each picture into the same slices however many
// threads there are, so their packets stay the same; VP8/VP9 split the
// picture into tiles and rows of their own (the same packets on every run
// of a machine). The others stay on one thread: their slice threads would
// change the stream.
bool ThreadsWithoutCost(const AVCodec *encoder)
{
    static const char *const names[] = {"ffv1", "prores_ks", "dnxhd", "libvpx-vp9", "libvpx"};
    for (const char *name : names)
        if (std::strcmp(encoder->name, name) == 0)
            return true;
    return false;
}

} // namespace

// The forced container of the next input, taken from the pending options;
// null when the demuxer is found by probing.
const AVInputFormat *TCustomConvertTask::TakeForcedInputFormat()
{
    if (opt_.FormatName.isEmpty())
        return nullptr;
    const QString name = opt_.FormatName;
    opt_.FormatName.clear();
    opt_.PgmYuv = false;
    const AVInputFormat *forced = av_find_input_format(Utf8(name).constData());
    if (!forced)
        throw ConvertException(QStringLiteral("Unknown input format: \"%1\"").arg(name));
    return forced;
}

// The demuxer's options: the generic ones and the hints raw inputs need.
AVDictionary *TCustomConvertTask::InputFormatOptions() const
{
    AVDictionary *opts = generic_.InputFormatOptions();
    if (opt_.AudioSampleRate > 0)
        av_dict_set_int(&opts, "sample_rate", opt_.AudioSampleRate, 0);
    if (opt_.AudioChannels > 0)
        av_dict_set_int(&opts, "channels", opt_.AudioChannels, 0);
    if (opt_.FrameRate.num > 0 && opt_.FrameRate.den > 0)
        av_dict_set(&opts, "framerate", QString::asprintf("%d/%d", opt_.FrameRate.num, opt_.FrameRate.den).toLatin1(), 0);
    if (opt_.FrameWidth > 0 && opt_.FrameHeight > 0)
        av_dict_set(&opts, "video_size", QString::asprintf("%dx%d", opt_.FrameWidth, opt_.FrameHeight).toLatin1(), 0);
    if (opt_.PixelFormat >= 0)
        av_dict_set(&opts, "pixel_format", av_get_pix_fmt_name(AVPixelFormat(opt_.PixelFormat)), 0);
    if (opt_.VideoChannel)
        av_dict_set_int(&opts, "channel", opt_.VideoChannel, 0);
    if (!opt_.TvStandard.isEmpty())
        av_dict_set(&opts, "standard", Utf8(opt_.TvStandard).constData(), 0);
    // Looping belongs to the demuxers that can loop (picture sequences).
    if (opt_.LoopInput)
        av_dict_set(&opts, "loop", "1", 0);
    return opts;
}

// An input that cannot be opened: the reason, and the forced decoders are
// not carried over to the next input.
bool TCustomConvertTask::RefuseInput(const QString &reason)
{
    ErrorText = reason;
    opt_.VideoCodecName.clear();
    opt_.AudioCodecName.clear();
    opt_.SubtitleCodecName.clear();
    return false;
}

// Keeps only the streams of the program the options name; false when the
// input has no such program.
bool TCustomConvertTask::SelectProgram(AVFormatContext *ic)
{
    const int id = opt_.ProgramId;
    opt_.ProgramId = 0;
    bool found = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = AVDISCARD_ALL;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
        const AVProgram *prog = ic->programs[p];
        if (prog->id != id)
            continue;
        found = true;
        for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
            if (prog->stream_index[k] < ic->nb_streams)
                ic->streams[prog->stream_index[k]]->discard = AVDISCARD_DEFAULT;
    }
    if (!found)
        ErrorText = QStringLiteral("Specified program id not found");
    return found;
}

// Positions the input at the pending start time and consumes it.
void TCustomConvertTask::SeekToStart(TInputFile &in, const QString &fileName)
{
    AVFormatContext *ic = in.Ctx;
    int64_t timestamp = opt_.StartTime;
    if (ic->start_time != AV_NOPTS_VALUE)
        timestamp += ic->start_time;
    if (opt_.StartTime != 0) {
        in.Seeked = true;
        if (av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0 && opt_.Verbosity > 0)
            Log(llVerbose, QString::asprintf("%s: could not seek to position %0.3f", qUtf8Printable(fileName),
                                             double(timestamp) / AV_TIME_BASE));
    }
    opt_.StartTime = 0;
    in.StartTimestamp = timestamp;
}

// The decoder of a stream: the forced one when it decodes this kind, else
// the default one; its context with the stream's parameters and the
// decoding options (not opened).
void TCustomConvertTask::MakeDecoder(TInputStreamSetup &s, const QString &forcedName) const
{
    const AVCodecParameters *par = s.Stream->codecpar;
    s.Decoder = nullptr;
    if (!forcedName.isEmpty())
        if (const AVCodec *c = avcodec_find_decoder_by_name(Utf8(forcedName).constData()))
            if (c->type == par->codec_type)
                s.Decoder = c;
    if (!s.Decoder)
        s.Decoder = avcodec_find_decoder(par->codec_id);
    if (!s.Decoder)
        return;
    s.DecoderCtx.reset(avcodec_alloc_context3(s.Decoder));
    if (!s.DecoderCtx)
        return;
    avcodec_parameters_to_context(s.DecoderCtx.get(), par);
    // The libraries' own thread count, frame and slice threads: the
    // pictures are those of one thread, and an HD source no longer
    // holds the conversion to one core.
    s.DecoderCtx->thread_count = 0;
    s.DecoderCtx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    s.DecoderCtx->pkt_timebase = s.Stream->time_base;
    generic_.ApplyToCodec(s.DecoderCtx.get(), false);
}

// A video stream's values become the pending ones (size, shape, format,
// rate), as the upright picture the outputs receive.
void TCustomConvertTask::TakeVideoStream(TInputStreamSetup &s, int index)
{
    AVStream *st = s.Stream;
    const AVCodecParameters *par = st->codecpar;
    MakeDecoder(s, opt_.VideoCodecName);
    int w = par->width, h = par->height;
    if (s.DecoderCtx && s.DecoderCtx->lowres > 0) {
        w >>= s.DecoderCtx->lowres;
        h >>= s.DecoderCtx->lowres;
    }
    // Crops, sizes and the aspect ratio that follow are those of the
    // upright picture the outputs receive.
    s.Rotation = opt_.AutoRotate ? DisplayRotation(st) : 0;
    AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    if (TurnsSideways(s.Rotation)) {
        std::swap(w, h);
        sar = AVRational{sar.den, sar.num};
    }
    opt_.FrameWidth = w;
    opt_.FrameHeight = h;
    if (sar.num && sar.den && h > 0)
        opt_.FrameAspectRatio = av_q2d(sar) * w / h;
    else
        // Unknown pixel shape: square pixels, so the picture keeps
        // its own proportions; 4:3 only when even the size is unknown.
        opt_.FrameAspectRatio = (w > 0 && h > 0) ? double(w) / h : 4.0 / 3.0;
    opt_.PixelFormat = par->format >= 0 ? par->format : 0;
    opt_.FrameRate = st->r_frame_rate;
    const AVRational codecRate = st->avg_frame_rate;
    if (opt_.Verbosity >= 0 && codecRate.num && codecRate.den && st->r_frame_rate.num &&
        st->r_frame_rate.den && av_cmp_q(codecRate, st->r_frame_rate) != 0)
        Log(llInfo, QString::asprintf("Seems stream %d codec frame rate differs from container frame rate: "
                                      "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                                      index, av_q2d(codecRate), codecRate.num, codecRate.den,
                                      av_q2d(st->r_frame_rate), st->r_frame_rate.num, st->r_frame_rate.den));
    if (opt_.VideoDisable)
        st->discard = AVDISCARD_ALL;
    else if (opt_.VideoDiscard)
        st->discard = AVDiscard(opt_.VideoDiscard);
}

// One stream of the input: its decoder, and the pending values it sets.
TInputStreamSetup TCustomConvertTask::TakeInputStream(AVStream *st)
{
    const AVCodecParameters *par = st->codecpar;
    TInputStreamSetup s;
    s.Stream = st;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        TakeVideoStream(s, st->index);
        break;
    case AVMEDIA_TYPE_AUDIO:
        MakeDecoder(s, opt_.AudioCodecName);
        opt_.AudioChannels = par->ch_layout.nb_channels;
        opt_.AudioSampleRate = par->sample_rate;
        opt_.SampleFormat = par->format;
        opt_.AudioChannelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
        opt_.AudioSampleRateGiven = opt_.AudioChannelsGiven = false;
        if (opt_.AudioDisable)
            st->discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        MakeDecoder(s, opt_.SubtitleCodecName);
        if (opt_.SubtitleDisable)
            st->discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN:
        // Data, fonts and the like are carried by many files; they are
        // simply not converted.
        break;
    default:
        throw ConvertException(QStringLiteral("invalid codec_type"));
    }
    return s;
}

bool TCustomConvertTask::OpenInput(const QString &fileName)
{
    if (InputCount() >= capacity_)
        throw ConvertException(QString::asprintf("max input files %d reached", capacity_));
    const QByteArray fn = MediaFileName(fileName);
    const AVInputFormat *forced = TakeForcedInputFormat();
    // A device read through its own demuxer (capture) is no file.
    if (!forced || !(forced->flags & AVFMT_NOFILE)) {
        const QString problem = MediaInputProblem(fileName);
        if (!problem.isEmpty())
            return RefuseInput(problem);
    }

    AVFormatContext *ic = avformat_alloc_context();
    if (!ic)
        throw ConvertException(QStringLiteral("avformat_alloc_context failed"));
    AVDictionary *opts = InputFormatOptions();
    const int err = avformat_open_input(&ic, fn.constData(), forced, &opts);
    av_dict_free(&opts);
    if (err < 0)
        return RefuseInput(OpenErrorText(fileName, err));
    auto in = std::make_unique<TInputFile>();
    in->Ctx = ic;

    int ret;
    {
        std::lock_guard lock(MediaLibraryLock());
        ret = avformat_find_stream_info(ic, nullptr);
    }
    if (ret < 0 && opt_.Verbosity >= 0) {
        ErrorText = QStringLiteral("%1: could not find codec parameters").arg(fileName);
        Log(llVerbose, ErrorText);
        return false;
    }
    if (opt_.ProgramId && !SelectProgram(ic))
        return false;
    SeekToStart(*in, fileName);
    // The pending values take over each stream's parameters.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        in->Streams.push_back(TakeInputStream(ic->streams[i]));

    // Progress total and timestamp offset.
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > TotalDuration)
        TotalDuration = ic->duration;
    in->TsOffset = opt_.CopyTimestamps ? opt_.InputTsOffset : opt_.InputTsOffset - in->StartTimestamp;
    in->TsScale = opt_.InputTsScale[size_t(InputCount())];
    // Description of the input for the log.
    if (opt_.Verbosity >= 0)
        av_dump_format(ic, InputCount(), fn.constData(), 0);

    inputs_.push_back(std::move(in));
    opt_.VideoChannel = 0;
    opt_.VideoCodecName.clear();
    opt_.AudioCodecName.clear();
    opt_.SubtitleCodecName.clear();
    return true;
}

namespace {

// Sound files whose muxer names a picture codec only for a cover picture
// (mp3, flac, aiff), and MPEG-4 sound files (".m4a", ".m4b"), whose muxer
// names a video codec for the iPod's films.
bool SoundFileByNature(const AVOutputFormat *of, const QString &fileName)
{
    if (of->audio_codec == AV_CODEC_ID_NONE)
        return false;
    if (of->video_codec == AV_CODEC_ID_PNG)
        return true;
    const QString suffix = fileName.section(QLatin1Char('.'), -1).toLower();
    return !strcmp(of->name, "ipod") && (suffix == QLatin1String("m4a") || suffix == QLatin1String("m4b"));
}

} // namespace

void TCustomConvertTask::DecideOutputKinds(const AVFormatContext *oc, const QString &fileName, bool joinInputs,
                                           bool &video, bool &audio, bool &subtitle) const
{
    const AVOutputFormat *of = oc->oformat;
    // A picture goes into a sound file only when asked for by name.
    const bool defaultVideo = of->video_codec != AV_CODEC_ID_NONE && !SoundFileByNature(of, fileName);
    video = defaultVideo || !opt_.VideoCodecName.isEmpty() || opt_.VideoCopy;
    audio = of->audio_codec != AV_CODEC_ID_NONE || !opt_.AudioCodecName.isEmpty() || opt_.AudioCopy;
    subtitle = of->subtitle_codec != AV_CODEC_ID_NONE || !opt_.SubtitleCodecName.isEmpty() || opt_.SubtitleCopy;
    if (!inputs_.empty()) {
        bool hasVideo = false, hasAudio = false, hasSubtitle = false;
        const size_t count = joinInputs ? 1 : inputs_.size();
        for (size_t j = 0; j < count; ++j) {
            const AVFormatContext *ic = inputs_[j]->Ctx;
            for (unsigned i = 0; i < ic->nb_streams; ++i) {
                const AVStream *st = ic->streams[i];
                // A stream the input discards cannot feed an output stream.
                const bool used = st->discard != AVDISCARD_ALL;
                switch (st->codecpar->codec_type) {
                case AVMEDIA_TYPE_VIDEO: hasVideo |= used; break;
                case AVMEDIA_TYPE_AUDIO: hasAudio |= used; break;
                case AVMEDIA_TYPE_SUBTITLE: hasSubtitle |= used; break;
                case AVMEDIA_TYPE_DATA:
                case AVMEDIA_TYPE_ATTACHMENT:
                case AVMEDIA_TYPE_UNKNOWN: break;
                default: throw ConvertException(QStringLiteral("invalid codec_type of input file"));
                }
            }
        }
        video = video && hasVideo;
        audio = audio && hasAudio;
        subtitle = subtitle && hasSubtitle;
    }
    if (opt_.VideoDisable)
        video = false;
    if (opt_.AudioDisable)
        audio = false;
    if (opt_.SubtitleDisable)
        subtitle = false;
}

const AVCodec *TCustomConvertTask::ChooseEncoder(const QString &name, int mediaType, const AVFormatContext *oc,
                                                 const QString &fileName) const
{
    if (!name.isEmpty()) {
        const AVCodec *c = avcodec_find_encoder_by_name(Utf8(TGenericOptions::EncoderName(name)).constData());
        if (!c)
            throw ConvertException(QStringLiteral("Unknown %1 '%2'").arg(QStringLiteral("encoder"), name));
        if (c->type != mediaType)
            throw ConvertException(QStringLiteral("Invalid %1 type '%2'").arg(QStringLiteral("encoder"), name));
        return c;
    }
    const AVCodecID id = av_guess_codec(oc->oformat, nullptr, Utf8(fileName).constData(), nullptr,
                                        AVMediaType(mediaType));
    const AVCodec *c = avcodec_find_encoder(id);
    if (!c)
        throw ConvertException(QStringLiteral("Unknown %1 '%2'").arg(QStringLiteral("encoder"),
                                                                     QString::fromLatin1(avcodec_get_name(id))));
    return c;
}

TOutputStreamSetup &TCustomConvertTask::AddOutputStream(TOutputContainer &out, int mediaType)
{
    AVStream *st = avformat_new_stream(out.Ctx, nullptr);
    if (!st)
        throw ConvertException(QStringLiteral("Could not alloc stream"));
    st->id = int(out.Ctx->nb_streams) - 1;
    // Held by the container from now on, so a failure below frees it.
    TOutputStreamSetup &s = out.Streams.emplace_back();
    s.Stream = st;
    s.Kind = mediaType;
    return s;
}

// Common last steps of a new encoded or copied stream.
static void FinishStream(TOutputStreamSetup &s, const AVFormatContext *oc, uint32_t tag, const QString &language,
                         std::vector<TBitstreamFilterEntry> &bsfs)
{
    s.Tag = tag;
    if (s.EncoderCtx) {
        if (tag)
            s.EncoderCtx->codec_tag = tag;
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            s.EncoderCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        s.Stream->time_base = s.EncoderCtx->time_base;
        avcodec_parameters_from_context(s.Stream->codecpar, s.EncoderCtx.get());
    } else {
        s.Stream->codecpar->codec_type = AVMediaType(s.Kind);
        s.Stream->codecpar->codec_tag = tag;
    }
    s.Bsfs = std::move(bsfs);
    bsfs.clear();
    if (!language.isEmpty())
        av_dict_set(&s.Stream->metadata, "language", language.toUtf8().constData(), 0);
}

void TCustomConvertTask::NewVideoStream(TOutputContainer &out, const QString &fileName)
{
    TScopeExit reset{[this] {
        opt_.VideoDisable = false;
        opt_.VideoCodecName.clear();
        opt_.VideoCopy = false;
        opt_.PixelFormat = -1;
        opt_.VideoLanguage.clear();
    }};
    TOutputStreamSetup &s = AddOutputStream(out, AVMEDIA_TYPE_VIDEO);
    AVStream *st = s.Stream;
    s.CropTop = opt_.CropTop;
    s.CropBottom = opt_.CropBottom;
    s.CropLeft = opt_.CropLeft;
    s.CropRight = opt_.CropRight;
    s.PadTop = opt_.PadTop;
    s.PadBottom = opt_.PadBottom;
    s.PadLeft = opt_.PadLeft;
    s.PadRight = opt_.PadRight;
    s.PadColor = opt_.PadColor;
    s.VideoFilters = opt_.VideoFilters;

    if (opt_.VideoCopy) {
        s.Copy = true;
        if (opt_.FrameAspectRatio > 0 && opt_.FrameWidth > 0 && opt_.FrameHeight > 0)
            st->sample_aspect_ratio = av_d2q(opt_.FrameAspectRatio * opt_.FrameHeight / opt_.FrameWidth, 255);
    } else {
        AVRational rate = (opt_.FrameRate.num > 0 && opt_.FrameRate.den > 0) ? opt_.FrameRate : AVRational{25, 1};
        s.Encoder = ChooseEncoder(opt_.VideoCodecName, AVMEDIA_TYPE_VIDEO, out.Ctx, fileName);
        s.EncoderCtx.reset(avcodec_alloc_context3(s.Encoder));
        AVCodecContext *c = s.EncoderCtx.get();
        if (!c)
            throw ConvertException(QStringLiteral("Could not alloc stream"));
        generic_.ApplyToCodec(c, true);
        if (ThreadsWithoutCost(s.Encoder) && !generic_.Names().contains(QLatin1String("threads")))
            c->thread_count = 0;
        if (s.Encoder->supported_framerates && !opt_.ForceFps)
            rate = s.Encoder->supported_framerates[av_find_nearest_q_idx(rate, s.Encoder->supported_framerates)];
        s.FrameRate = rate;
        c->framerate = rate;
        c->time_base = av_inv_q(rate);
        const int64_t width = int64_t(opt_.FrameWidth) + opt_.PadLeft + opt_.PadRight;
        const int64_t height = int64_t(opt_.FrameHeight) + opt_.PadTop + opt_.PadBottom;
        if (width > INT_MAX / 2 || height > INT_MAX / 2)
            throw ConvertException(QStringLiteral("Incorrect frame size"));
        c->width = int(width);
        c->height = int(height);
        if (opt_.FrameAspectRatio > 0 && c->width > 0 && c->height > 0) {
            c->sample_aspect_ratio = av_d2q(opt_.FrameAspectRatio * c->height / c->width, 255);
            st->sample_aspect_ratio = c->sample_aspect_ratio;
        }
        AVPixelFormat pf = AVPixelFormat(opt_.PixelFormat);
        if (s.Encoder->pix_fmts) {
            bool supported = false;
            for (const AVPixelFormat *p = s.Encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
                supported |= *p == pf;
            if (!supported)
                pf = s.Encoder->pix_fmts[0];
        }
        c->pix_fmt = pf;
        if (opt_.IntraOnly)
            c->gop_size = 0;
        if (opt_.FixedQuality > 0 || opt_.SameQuality) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = ClampToInt(FF_QP2LAMBDA * opt_.FixedQuality);
        }
        if (opt_.IntraMatrix.size() == 64)
            c->intra_matrix = CopyMatrix(opt_.IntraMatrix);
        if (opt_.InterMatrix.size() == 64)
            c->inter_matrix = CopyMatrix(opt_.InterMatrix);
        if (opt_.HasRcOverride)
            SetRcOverride(c, opt_.RcOverride);
        c->rc_initial_buffer_occupancy = int(int64_t(c->rc_buffer_size) * 3 / 4);
        c->intra_dc_precision = ClampToInt(double(opt_.IntraDcPrecision) - 8);
        if (opt_.DoPsnr)
            c->flags |= AV_CODEC_FLAG_PSNR;
        if (opt_.Pass == 1)
            c->flags |= AV_CODEC_FLAG_PASS1;
        else if (opt_.Pass == 2)
            c->flags |= AV_CODEC_FLAG_PASS2;
        if (opt_.VideoGlobalHeader & 1)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (opt_.VideoGlobalHeader & 2)
            c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }
    FinishStream(s, out.Ctx, opt_.VideoTag, opt_.VideoLanguage, opt_.VideoBsfs);
}

void TCustomConvertTask::NewAudioStream(TOutputContainer &out, const QString &fileName)
{
    TScopeExit reset{[this] {
        opt_.AudioDisable = false;
        opt_.AudioCodecName.clear();
        opt_.AudioCopy = false;
        opt_.AudioLanguage.clear();
    }};
    TOutputStreamSetup &s = AddOutputStream(out, AVMEDIA_TYPE_AUDIO);
    s.SampleRate = opt_.AudioSampleRate;
    s.Channels = opt_.AudioChannels;
    if (opt_.AudioCopy) {
        s.Copy = true;
    } else {
        s.Encoder = ChooseEncoder(opt_.AudioCodecName, AVMEDIA_TYPE_AUDIO, out.Ctx, fileName);
        s.EncoderCtx.reset(avcodec_alloc_context3(s.Encoder));
        AVCodecContext *c = s.EncoderCtx.get();
        if (!c)
            throw ConvertException(QStringLiteral("Could not alloc stream"));
        generic_.ApplyToCodec(c, true);
        if (opt_.AudioQuality > -99999) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = ClampToInt(FF_QP2LAMBDA * opt_.AudioQuality);
        }
        const uint64_t mask = opt_.AudioChannelMask;
        if (mask && std::popcount(mask) == opt_.AudioChannels)
            av_channel_layout_from_mask(&c->ch_layout, mask);
        else
            av_channel_layout_default(&c->ch_layout, opt_.AudioChannels);
        AVSampleFormat sf = AVSampleFormat(opt_.SampleFormat);
        if (s.Encoder->sample_fmts) {
            bool supported = false;
            for (const AVSampleFormat *p = s.Encoder->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
                supported |= *p == sf;
            if (!supported)
                sf = s.Encoder->sample_fmts[0];
        }
        c->sample_fmt = sf;
        c->sample_rate = opt_.AudioSampleRate;
        c->time_base = AVRational{1, opt_.AudioSampleRate > 0 ? opt_.AudioSampleRate : 1};
    }
    FinishStream(s, out.Ctx, opt_.AudioTag, opt_.AudioLanguage, opt_.AudioBsfs);
    if (s.Copy && opt_.AudioSampleRate > 0)
        s.Stream->time_base = AVRational{1, opt_.AudioSampleRate};
}

void TCustomConvertTask::NewSubtitleStream(TOutputContainer &out)
{
    TScopeExit reset{[this] {
        opt_.SubtitleDisable = false;
        opt_.SubtitleCodecName.clear();
        opt_.SubtitleCopy = false;
        opt_.SubtitleLanguage.clear();
    }};
    TOutputStreamSetup &s = AddOutputStream(out, AVMEDIA_TYPE_SUBTITLE);
    if (opt_.SubtitleCopy) {
        s.Copy = true;
    } else {
        s.Encoder = ChooseEncoder(opt_.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, out.Ctx, out.FileName);
        s.EncoderCtx.reset(avcodec_alloc_context3(s.Encoder));
        if (!s.EncoderCtx)
            throw ConvertException(QStringLiteral("Could not alloc stream"));
        generic_.ApplyToCodec(s.EncoderCtx.get(), true);
        s.EncoderCtx->time_base = AVRational{1, 1000};
    }
    FinishStream(s, out.Ctx, opt_.SubtitleTag, opt_.SubtitleLanguage, opt_.SubtitleBsfs);
}

namespace {

// Whether a subtitle file's text is UTF-8 (or carries a byte-order mark,
// which the subtitle demuxers read themselves).
bool ReadsAsUtf8(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray head = f.read(4 << 20);
    if (head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return true;
    // Every lead byte followed by as many continuation bytes as it promises;
    // a character cut at the end of what was read is no fault of the file.
    const auto *p = reinterpret_cast<const unsigned char *>(head.constData());
    const qsizetype n = head.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0)
            return false;
        for (int k = 1; k <= more; ++k)
            if (i + k < n && (p[i + k] & 0xC0) != 0x80)
                return false;
        i += 1 + more;
    }
    return true;
}

QString BaseName(const QString &fileName) { return QFileInfo(fileName).fileName(); }

} // namespace

void TCustomConvertTask::AddTrackNotes(const QStringList &notes)
{
    for (const QString &n : notes)
        if (!trackNotes_.contains(n))
            trackNotes_ << n;
}

bool TCustomConvertTask::OpenTrackInput(const QString &fileName)
{
    if (inputs_.empty())
        return false;
    // Opening reads the pending options the output has set meanwhile (its
    // container, codecs, start): the subtitle file is opened plainly and the
    // output's options are back afterwards.
    const TOptionState saved = opt_;
    const int64_t total = TotalDuration;
    opt_.FormatName.clear();
    opt_.PgmYuv = false;
    opt_.StartTime = 0;
    opt_.ProgramId = 0;
    opt_.LoopInput = false;
    opt_.SubtitleDisable = false;
    opt_.VideoCodecName.clear();
    opt_.AudioCodecName.clear();
    opt_.SubtitleCodecName.clear();
    bool opened = false;
    try {
        opened = OpenInput(fileName);
    } catch (const ConvertException &e) {
        ErrorText = e.Message();
    }
    opt_ = saved;
    TotalDuration = total;
    if (!opened)
        return false;
    // Its times are those of the film: they follow the first input's offset
    // and start, whatever time its own first cue has.
    const TInputFile &first = *inputs_.front();
    TInputFile &in = *inputs_.back();
    in.TrackOnly = true;
    in.TrackFile = fileName;
    in.Seeked = first.Seeked;
    const int64_t firstStart = first.Ctx->start_time != AV_NOPTS_VALUE ? first.Ctx->start_time : 0;
    in.TsOffset = first.TsOffset + firstStart;
    if (!ReadsAsUtf8(fileName)) {
        in.NotUtf8 = true;
        for (TInputStreamSetup &s : in.Streams) {
            const AVCodecDescriptor *d = avcodec_descriptor_get(s.Stream->codecpar->codec_id);
            if (s.DecoderCtx && d && (d->props & AV_CODEC_PROP_TEXT_SUB))
                av_opt_set(s.DecoderCtx.get(), "sub_charenc", "CP1252", 0);
        }
        AddTrackNotes({QStringLiteral("subtitle file %1 is not UTF-8: read as Windows-1252 (Latin-1)")
                           .arg(BaseName(fileName))});
    }
    return true;
}

int TCustomConvertTask::TrackInput(const TTrackSource &source, bool joinInputs)
{
    if (inputs_.empty())
        return -1;
    if (source.File.isEmpty())
        return 0;
    if (joinInputs) {
        AddTrackNotes({QStringLiteral("subtitle file %1 left out: joined files take the tracks of their own")
                           .arg(BaseName(source.File))});
        return -1;
    }
    for (size_t i = 0; i < inputs_.size(); ++i)
        if (inputs_[i]->TrackOnly && inputs_[i]->TrackFile == source.File)
            return int(i);
    if (!OpenTrackInput(source.File)) {
        AddTrackNotes({QStringLiteral("subtitle file %1 left out: %2")
                           .arg(BaseName(source.File), ErrorText.simplified())});
        ErrorText.clear();
        return -1;
    }
    return InputCount() - 1;
}

// The stream a track source names, of the kind asked for; null with a note.
AVStream *TCustomConvertTask::TrackStream(const TTrackSource &src, AVMediaType kind, bool joinInputs, int &file)
{
    file = TrackInput(src, joinInputs);
    if (file < 0)
        return nullptr;
    const AVFormatContext *ic = inputs_[size_t(file)]->Ctx;
    if (src.Stream < 0 || src.Stream >= int(ic->nb_streams) ||
        ic->streams[src.Stream]->codecpar->codec_type != kind) {
        AddTrackNotes({QStringLiteral("%1 track %2 of %3 left out: there is no such track")
                           .arg(QLatin1String(av_get_media_type_string(kind)))
                           .arg(src.Stream)
                           .arg(src.File.isEmpty() ? QStringLiteral("the input") : BaseName(src.File))});
        return nullptr;
    }
    return ic->streams[src.Stream];
}

// Every chosen sound track is converted with the same settings; what the
// output options leave open (rate, channels) each track keeps of its own.
void TCustomConvertTask::NewAudioTracks(TOutputContainer &out, const QString &fileName, bool joinInputs,
                                        const std::vector<TTrackSource> &tracks)
{
    const TOptionState before = opt_;
    for (const TTrackSource &src : tracks) {
        int file = -1;
        const AVStream *st = TrackStream(src, AVMEDIA_TYPE_AUDIO, joinInputs, file);
        if (!st)
            continue;
        const AVCodecParameters *par = st->codecpar;
        opt_.AudioCodecName = before.AudioCodecName;
        opt_.AudioCopy = before.AudioCopy;
        opt_.AudioLanguage = before.AudioLanguage;
        if (!before.AudioSampleRateGiven && par->sample_rate > 0)
            opt_.AudioSampleRate = par->sample_rate;
        if (!before.AudioChannelsGiven && par->ch_layout.nb_channels > 0) {
            opt_.AudioChannels = par->ch_layout.nb_channels;
            opt_.AudioChannelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
        }
        opt_.SampleFormat = par->format;
        NewAudioStream(out, fileName);
        out.Streams.back().SourceFile = file;
        out.Streams.back().SourceStream = src.Stream;
    }
    opt_.AudioSampleRate = before.AudioSampleRate;
    opt_.AudioChannels = before.AudioChannels;
    opt_.AudioChannelMask = before.AudioChannelMask;
    opt_.SampleFormat = before.SampleFormat;
}

void TCustomConvertTask::NewSubtitleTrack(TOutputContainer &out, const TSubtitleOut &sub, bool joinInputs)
{
    int file = -1;
    const AVStream *st = TrackStream(sub.Source, AVMEDIA_TYPE_SUBTITLE, joinInputs, file);
    if (!st)
        return;
    bool copy = sub.Codec.isEmpty() || sub.Codec == QLatin1String("copy");
    QString codec = sub.Codec;
    // Text in another encoding is decoded (and so made UTF-8) and
    // written again in its own form rather than copied as it is.
    if (copy && inputs_[size_t(file)]->NotUtf8)
        if (const AVCodec *same = avcodec_find_encoder(st->codecpar->codec_id)) {
            copy = false;
            codec = QLatin1String(same->name);
        }
    if (!copy) {
        // Converted subtitles are decoded text: a decoder of the source
        // and an encoder of the output's form must both be there.
        const AVCodecDescriptor *d = avcodec_descriptor_get(st->codecpar->codec_id);
        const AVCodec *enc = avcodec_find_encoder_by_name(codec.toUtf8().constData());
        const bool text = d && (d->props & AV_CODEC_PROP_TEXT_SUB);
        if (!text || !enc || enc->type != AVMEDIA_TYPE_SUBTITLE || !avcodec_find_decoder(st->codecpar->codec_id)) {
            AddTrackNotes({QStringLiteral("subtitle track %1 (%2) left out: it cannot be converted to %3")
                               .arg(sub.Source.Stream)
                               .arg(QLatin1String(avcodec_get_name(st->codecpar->codec_id)), codec)});
            return;
        }
    }
    opt_.SubtitleCopy = copy;
    opt_.SubtitleCodecName = copy ? QString() : codec;
    NewSubtitleStream(out);
    TOutputStreamSetup &s = out.Streams.back();
    s.SourceFile = file;
    s.SourceStream = sub.Source.Stream;
    // What the track list knows beyond the file (a language in a side
    // file's name); the file's own marks are added when the run starts.
    if (!sub.Language.isEmpty())
        av_dict_set(&s.Stream->metadata, "language", sub.Language.toUtf8().constData(), AV_DICT_DONT_OVERWRITE);
    if (sub.Default)
        s.Stream->disposition |= AV_DISPOSITION_DEFAULT;
    if (sub.Forced)
        s.Stream->disposition |= AV_DISPOSITION_FORCED;
}

void TCustomConvertTask::NewTrackStreams(TOutputContainer &out, const QString &fileName, bool joinInputs, bool audio)
{
    const std::vector<TTrackSource> audioTracks = opt_.AudioTracks;
    const std::vector<TSubtitleOut> subtitles = opt_.SubtitleTracks;
    const bool attachments = opt_.KeepAttachments;
    if (audio && !audioTracks.empty())
        NewAudioTracks(out, fileName, joinInputs, audioTracks);
    for (const TSubtitleOut &sub : subtitles)
        NewSubtitleTrack(out, sub, joinInputs);

    // Attached files (fonts) of the first input, copied as they are.
    if (attachments && !inputs_.empty()) {
        const AVFormatContext *ic = inputs_.front()->Ctx;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            if (ic->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT)
                continue;
            TOutputStreamSetup &s = AddOutputStream(out, AVMEDIA_TYPE_ATTACHMENT);
            s.Copy = true;
            s.Stream->codecpar->codec_type = AVMEDIA_TYPE_ATTACHMENT;
            s.SourceFile = 0;
            s.SourceStream = int(i);
        }
    }
}

void TCustomConvertTask::SetOutputMetadata(TOutputContainer &out)
{
    if (opt_.RecordingTimestamp != 0) {
        const QString iso = QDateTime::fromSecsSinceEpoch(opt_.RecordingTimestamp, Qt::UTC)
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000000Z"));
        av_dict_set(&out.Ctx->metadata, "creation_time", Utf8(iso).constData(), 0);
    }
    for (const auto &kv : std::as_const(opt_.Metadata))
        av_dict_set(&out.Ctx->metadata, Utf8(kv.first).constData(), Utf8(kv.second).constData(), 0);
    opt_.Metadata.clear();
}

// The muxer: the named one or the one the file name suggests; null with
// ErrorText when there is none.
const AVOutputFormat *TCustomConvertTask::ChooseOutputFormat(const QString &fileName)
{
    if (opt_.FormatName.isEmpty()) {
        const AVOutputFormat *of = av_guess_format(nullptr, MediaFileName(fileName).constData(), nullptr);
        if (!of)
            ErrorText = QStringLiteral("Unable to find a suitable output format for '%1'").arg(fileName);
        return of;
    }
    const QString name = opt_.FormatName;
    opt_.FormatName.clear();
    opt_.PgmYuv = false;
    const AVOutputFormat *of = av_guess_format(Utf8(name).constData(), nullptr, nullptr);
    if (!of)
        ErrorText = QStringLiteral("Requested output format '%1' is not a suitable output format").arg(name);
    return of;
}

// The output's streams, video first; false with ErrorText.
bool TCustomConvertTask::CreateOutputStreams(TOutputContainer &out, const QString &fileName, bool joinInputs)
{
    bool video = false, audio = false, subtitle = false;
    try {
        DecideOutputKinds(out.Ctx, fileName, joinInputs, video, audio, subtitle);
    } catch (const ConvertException &e) {
        ErrorText = QStringLiteral("check_audio_video_sub_inputs fail: %1").arg(e.Message());
        return false;
    }
    // A list of chosen tracks replaces the engine's own choice of audio (when
    // it names any) and of subtitles; it belongs to this output only.
    const bool planned = !opt_.AudioTracks.empty() || !opt_.SubtitleTracks.empty() || opt_.KeepAttachments;
    const bool plannedAudio = audio && !opt_.AudioTracks.empty();
    TScopeExit dropPlan{[this] {
        opt_.AudioTracks.clear();
        opt_.SubtitleTracks.clear();
        opt_.KeepAttachments = false;
    }};
    if (planned)
        subtitle = false;
    auto create = [&](bool wanted, const char *what, auto fn) {
        if (!wanted)
            return true;
        try {
            fn();
            return true;
        } catch (const ConvertException &e) {
            ErrorText = QStringLiteral("%1 fail: %2").arg(QLatin1String(what), e.Message());
            return false;
        }
    };
    return create(video, "new_video_stream", [&] { NewVideoStream(out, fileName); }) &&
           create(audio && !plannedAudio, "new_audio_stream", [&] { NewAudioStream(out, fileName); }) &&
           create(subtitle, "new_subtitle_stream", [&] { NewSubtitleStream(out); }) &&
           create(planned, "new_track_streams", [&] { NewTrackStreams(out, fileName, joinInputs, audio); });
}

// The output's name: a number for picture sequences, and a folder that
// takes the file.  The file is created only when the task starts (a batch
// stopped or killed early leaves nothing for the tasks that never ran); the
// name is held so that the next output of the batch is numbered past it.
bool TCustomConvertTask::ClaimOutputName(TOutputContainer &out, const QString &fileName)
{
    const AVOutputFormat *of = out.Ctx->oformat;
    if ((of->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(MediaFileName(fileName).constData())) {
        ErrorText = QString::asprintf(
            "%s: Incorrect image filename syntax.\r\nUse '%%d' to specify the image number:\r\n"
            "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
            "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.",
            qUtf8Printable(fileName));
        return false;
    }
    if (of->flags & AVFMT_NOFILE)
        return true;
    const QFileInfo info(fileName);
    const QByteArray folder = NativeName(info.absolutePath());
    // (A device or a pipe is written as it is, wherever it lives.)
    struct stat st {};
    const bool device =
        ::stat(NativeName(fileName).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (!device && (!info.absoluteDir().exists() || ::access(folder.constData(), W_OK | X_OK) != 0 ||
                    NativeName(info.fileName()).size() > FileNameLimit(info.absolutePath()))) {
        ErrorText = QStringLiteral("Could not open '%1'").arg(fileName);
        return false;
    }
    out.NeedsFile = true;
    out.Reservation.emplace(fileName);
    return true;
}

// Mux timing and the container options.
void TCustomConvertTask::SetMuxOptions(TOutputContainer &out) const
{
    out.Ctx->max_delay = std::max(0, ClampToInt(std::round(opt_.MuxMaxDelay * AV_TIME_BASE)));
    if (out.Ctx->priv_data) {
        if (av_opt_find(out.Ctx->priv_data, "preload", nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0))
            av_opt_set_int(out.Ctx->priv_data, "preload", std::max(0, ClampToInt(std::round(opt_.MuxPreload * AV_TIME_BASE))),
                           0);
        if (av_opt_find(out.Ctx->priv_data, "loop", nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0))
            av_opt_set_int(out.Ctx->priv_data, "loop", opt_.LoopOutput, 0);
    }
    generic_.ApplyToOutputFormat(out.Ctx);
}

int TCustomConvertTask::OpenOutput(const QString &fileName, bool joinInputs)
{
    if (joining_) {
        ErrorText = QStringLiteral("Cannot join more than one output file.");
        return -1;
    }
    if (OutputCount() >= capacity_)
        throw ConvertException(QString::asprintf("max output files %d reached", capacity_));
    const AVOutputFormat *of = ChooseOutputFormat(fileName);
    if (!of)
        return -1;
    // The context is freed with `out` on every failure below.
    auto out = std::make_shared<TOutputContainer>();
    out->FileName = fileName;
    if (avformat_alloc_output_context2(&out->Ctx, of, nullptr, MediaFileName(fileName).constData()) < 0 || !out->Ctx)
        throw ConvertException(QStringLiteral("avformat_alloc_context failed"));
    if (!CreateOutputStreams(*out, fileName, joinInputs))
        return -1;
    SetOutputMetadata(*out);
    out->RecordingTime = opt_.RecordingTime;
    out->RecordingTimestamp = opt_.RecordingTimestamp;
    if (!ClaimOutputName(*out, fileName))
        return -1;
    SetMuxOptions(*out);

    // Joined inputs: one group of this output's streams per input.
    const int index = OutputCount();
    outputs_.push_back({out, 0});
    if (joinInputs && InputCount() > 1) {
        joining_ = true;
        int64_t sum = 0;
        for (const auto &in : inputs_)
            if (in->Ctx->duration != AV_NOPTS_VALUE && in->Ctx->duration > 0)
                sum += in->Ctx->duration;
        TotalDuration = sum > 0 ? sum : -1;
        for (int g = 1; g < InputCount() && OutputCount() < capacity_; ++g)
            outputs_.push_back({out, g});
    }
    return index;
}

void TCustomConvertTask::AddStreamToLastOutput(int mediaType)
{
    if (outputs_.empty())
        throw ConvertException(QStringLiteral("At least one output file must be specified"));
    TOutputContainer &out = *outputs_.back().Container;
    if (mediaType == AVMEDIA_TYPE_VIDEO)
        NewVideoStream(out, out.FileName);
    else if (mediaType == AVMEDIA_TYPE_AUDIO)
        NewAudioStream(out, out.FileName);
    else
        NewSubtitleStream(out);
}

} // namespace ffw
