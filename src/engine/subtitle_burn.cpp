// Burning a subtitle track into the pictures.  The track is read by a reader
// of its own (a second demuxer on the input, or the subtitle file), not by the
// transcode's loop: its events must be known before the pictures they cover,
// also those that began before a clip's start or before the position the
// input was sought to, and the loop may discard the input's subtitle streams.
#include "engine/subtitle_burn.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <bit>
#include <deque>

#include "engine/transcode_state.h"

namespace ffw {

namespace {

struct TFormatClose {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct TCodecFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatClose>;
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecFree>;

// How far before a sought position picture subtitles are read from: a
// subtitle shown at the position may have begun a while before it.
constexpr int64_t SeekLeadIn = 60 * int64_t(AV_TIME_BASE);

QString TrackName(int stream, const AVStream *st, const QString &file)
{
    return QStringLiteral("stream %1 (%2) of '%3'")
        .arg(stream)
        .arg(QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id)), file);
}

// The file with its streams' parameters read.  `side`: a subtitle file the
// user gave, whose failure to open is said as such.
TFormatPtr OpenTrackFile(const QString &file, bool side)
{
    const QString prefix = side ? QStringLiteral("The subtitle file to burn in cannot be read: ")
                                : QStringLiteral("The subtitle to burn in cannot be read: ");
    if (side) {
        const QString problem = MediaInputProblem(file);
        if (!problem.isEmpty())
            throw ConvertException(prefix + problem);
    }
    AVFormatContext *ctx = nullptr;
    int err = avformat_open_input(&ctx, MediaFileName(file).constData(), nullptr, nullptr);
    if (err < 0)
        throw ConvertException(prefix + OpenErrorText(file, err));
    TFormatPtr fmt(ctx);
    {
        std::lock_guard lock(MediaLibraryLock());
        err = avformat_find_stream_info(ctx, nullptr);
    }
    if (err < 0)
        throw ConvertException(prefix + OpenErrorText(file, err));
    return fmt;
}

// A subtitle file's text encoding for the decoder when it is not UTF-8:
// subtitle files written on Windows are often in its Western code page.
// UTF-16 with a byte-order mark is read by the demuxers themselves.
QByteArray SideFileEncoding(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = f.read(64 << 20);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xEF\xBB\xBF"))
        return QByteArray();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder's result converts only when it is taken as a text.
    const QString text = utf8.decode(bytes);
    return utf8.hasError() && !text.isNull() ? QByteArrayLiteral("CP1252") : QByteArray();
}

bool IsFontAttachment(const AVStream *st)
{
    if (st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT || st->codecpar->extradata_size <= 0)
        return false;
    const AVDictionaryEntry *mime = av_dict_get(st->metadata, "mimetype", nullptr, 0);
    const QString type = mime ? QString::fromUtf8(mime->value).toLower() : QString();
    if (type.contains(QLatin1String("font")) || type.contains(QLatin1String("opentype")))
        return true;
    const AVDictionaryEntry *name = av_dict_get(st->metadata, "filename", nullptr, 0);
    const QString suffix = name ? QFileInfo(QString::fromUtf8(name->value)).suffix().toLower() : QString();
    return suffix == QLatin1String("ttf") || suffix == QLatin1String("otf") || suffix == QLatin1String("ttc");
}

// The fonts attached to the input, in a folder of their own, for a subtitle
// file beside it that names them (the filter loads only the attachments of
// the file it reads).  Null when the input attaches none.
std::unique_ptr<QTemporaryDir> InputFonts(const QString &inputFile)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, MediaFileName(inputFile).constData(), nullptr, nullptr) < 0)
        return nullptr;
    TFormatPtr fmt(ctx);
    std::unique_ptr<QTemporaryDir> dir;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        if (!IsFontAttachment(st))
            continue;
        if (!dir) {
            dir = std::make_unique<QTemporaryDir>();
            if (!dir->isValid())
                return nullptr;
        }
        // Only the name's last part: an attachment names no folder of ours.
        const AVDictionaryEntry *name = av_dict_get(st->metadata, "filename", nullptr, 0);
        QString file = name ? QFileInfo(QString::fromUtf8(name->value)).fileName() : QString();
        if (file.isEmpty())
            file = QStringLiteral("font.ttf");
        QFile out(dir->filePath(QString::number(i) + QLatin1Char('_') + file));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            out.write(reinterpret_cast<const char *>(st->codecpar->extradata), st->codecpar->extradata_size);
    }
    return dir;
}

// Where the events of a text track show, [start, end) in microseconds, in
// time order; empty when a packet's time or length is not known.
std::vector<std::pair<int64_t, int64_t>> EventTimes(AVFormatContext *fmt, int stream)
{
    std::vector<std::pair<int64_t, int64_t>> times;
    const AVRational tb = fmt->streams[stream]->time_base;
    TPacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return {};
    while (av_read_frame(fmt, pkt.get()) >= 0) {
        const bool ours = pkt->stream_index == stream;
        const int64_t pts = pkt->pts, duration = pkt->duration;
        av_packet_unref(pkt.get());
        if (!ours)
            continue;
        if (pts == AV_NOPTS_VALUE || duration <= 0)
            return {};
        times.emplace_back(av_rescale_q(pts, tb, AV_TIME_BASE_Q), av_rescale_q(pts + duration, tb, AV_TIME_BASE_Q));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Text subtitles: libass through libavfilter's "subtitles" filter, which
// reads the track's events, its styles and the file's attached fonts.
class TTextBurner : public TSubtitleBurner {
public:
    TTextBurner(const QByteArray &file, int subtitleIndex, const QByteArray &encoding,
                std::unique_ptr<QTemporaryDir> fonts)
        : file_(file), subtitleIndex_(subtitleIndex), encoding_(encoding), fonts_(std::move(fonts)),
          out_(av_frame_alloc())
    {
        if (!out_)
            throw ConvertException(QStringLiteral("Could not allocate frame"));
    }

    void Build(int width, int height, int format, AVRational sar)
    {
        graph_.Reset();
        width_ = width;
        height_ = height;
        format_ = format;
        auto fail = [this](const char *step, int err) {
            graph_.Reset();
            char buf[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(err, buf, sizeof buf);
            throw ConvertException(QStringLiteral("The subtitle to burn in (%1) could not be prepared: %2: %3")
                                       .arg(name_, QLatin1String(step), QString::fromUtf8(buf)));
        };
        const AVFilter *subtitles = avfilter_get_by_name("subtitles");
        if (!subtitles)
            throw ConvertException(QStringLiteral("The subtitle to burn in (%1) cannot be drawn: the media libraries "
                                                  "were built without libass")
                                       .arg(name_));
        graph_.Graph.reset(avfilter_graph_alloc());
        if (!graph_)
            fail("graph", AVERROR(ENOMEM));
        graph_.Graph->nb_threads = 1;
        const QByteArray args = QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", width,
                                                  height, format, AV_TIME_BASE, sar.num, sar.den > 0 ? sar.den : 1)
                                    .toLatin1();
        int err = avfilter_graph_create_filter(&graph_.Src, avfilter_get_by_name("buffer"), "in", args.constData(),
                                               nullptr, graph_.Graph.get());
        if (err < 0)
            fail("buffer", err);
        // The file name goes in as an option value, never through a graph
        // text, so no character of it needs escaping.
        AVFilterContext *burn = avfilter_graph_alloc_filter(graph_.Graph.get(), subtitles, "burn");
        if (!burn)
            fail("subtitles", AVERROR(ENOMEM));
        av_opt_set(burn, "filename", file_.constData(), AV_OPT_SEARCH_CHILDREN);
        av_opt_set_int(burn, "stream_index", subtitleIndex_, AV_OPT_SEARCH_CHILDREN);
        if (!encoding_.isEmpty())
            av_opt_set(burn, "charenc", encoding_.constData(), AV_OPT_SEARCH_CHILDREN);
        if (fonts_)
            av_opt_set(burn, "fontsdir", QFile::encodeName(fonts_->path()).constData(), AV_OPT_SEARCH_CHILDREN);
        err = avfilter_init_str(burn, nullptr);
        if (err < 0)
            fail("subtitles", err);
        err = avfilter_graph_create_filter(&graph_.Sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           graph_.Graph.get());
        if (err < 0)
            fail("buffersink", err);
        // The pictures come out in their own format, converted back if libass
        // cannot draw into it.
        const enum AVPixelFormat fmts[] = {AVPixelFormat(format), AV_PIX_FMT_NONE};
        av_opt_set_int_list(graph_.Sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        if ((err = avfilter_link(graph_.Src, 0, burn, 0)) < 0 || (err = avfilter_link(burn, 0, graph_.Sink, 0)) < 0)
            fail("link", err);
        err = avfilter_graph_config(graph_.Graph.get(), nullptr);
        if (err < 0)
            fail("configure", err);
    }

    // The events' times, when known: pictures outside them are not drawn on.
    void SetShown(std::vector<std::pair<int64_t, int64_t>> shown)
    {
        shown_ = std::move(shown);
        known_ = !shown_.empty();
        // The latest end among the events begun so far, for one search per picture.
        reach_.clear();
        for (const auto &e : shown_)
            reach_.push_back(std::max(reach_.empty() ? INT64_MIN : reach_.back(), e.second));
    }

    AVFrame *Burn(AVFrame *picture, int64_t inputTime) override
    {
        if (known_ && !Shows(inputTime - timeShift_))
            return picture;
        if (!graph_ || picture->width != width_ || picture->height != height_ || picture->format != format_)
            Build(picture->width, picture->height, picture->format, picture->sample_aspect_ratio);
        av_frame_unref(out_.get());
        TFramePtr in(av_frame_clone(picture));
        if (!in)
            throw ConvertException(QStringLiteral("Could not allocate frame"));
        // libass is asked for the events of this moment of the track.
        in->pts = inputTime - timeShift_;
        int err = av_buffersrc_add_frame(graph_.Src, in.get());
        if (err >= 0)
            err = av_buffersink_get_frame(graph_.Sink, out_.get());
        if (err < 0) {
            char buf[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(err, buf, sizeof buf);
            throw ConvertException(QStringLiteral("The subtitle %1 could not be burned in: %2")
                                       .arg(name_, QString::fromUtf8(buf)));
        }
        out_->pts = picture->pts;
        return out_.get();
    }

private:
    // Whether an event shows at `t`, a millisecond either side (libass
    // counts in milliseconds).
    bool Shows(int64_t t) const
    {
        const int64_t ms = 1000;
        const auto after = std::upper_bound(shown_.begin(), shown_.end(), std::make_pair(t + ms, INT64_MAX));
        return after != shown_.begin() && t < reach_[size_t(after - shown_.begin()) - 1] + ms;
    }

    QByteArray file_;
    int subtitleIndex_;
    std::vector<std::pair<int64_t, int64_t>> shown_;
    std::vector<int64_t> reach_;
    bool known_ = false;
    QByteArray encoding_;
    std::unique_ptr<QTemporaryDir> fonts_;
    TFilterGraph graph_;
    int width_ = 0, height_ = 0, format_ = -1;
    TFramePtr out_;
};

// Picture subtitles: each event's bitmaps (palette and transparency) are
// turned into a layer in the picture's format once, then blended into every
// picture it covers.
class TPictureBurner : public TSubtitleBurner {
public:
    TPictureBurner(TFormatPtr fmt, int stream, TCodecPtr dec)
        : fmt_(std::move(fmt)), stream_(stream), dec_(std::move(dec)), pkt_(av_packet_alloc()),
          work_(av_frame_alloc()), out_(av_frame_alloc())
    {
        if (!pkt_ || !work_ || !out_)
            throw ConvertException(QStringLiteral("Could not allocate frame"));
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            fmt_->streams[i]->discard = int(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVCodecParameters *par = fmt_->streams[stream_]->codecpar;
        subWidth_ = par->width;
        subHeight_ = par->height;
    }

    // Reads from a while before `position` (the input's clock) on.
    void SeekNear(int64_t position)
    {
        const int64_t target = position - SeekLeadIn;
        const int64_t first = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
        if (target > first)
            avformat_seek_file(fmt_.get(), -1, INT64_MIN, target, target, 0);
    }

    AVFrame *Burn(AVFrame *picture, int64_t inputTime) override
    {
        const int64_t t = inputTime - timeShift_;
        ReadUntil(t);
        while (!events_.empty() && events_.front().End <= t)
            events_.pop_front();
        const TEvent *shown = nullptr;
        for (const TEvent &e : events_)
            if (e.Start <= t && t < e.End)
                shown = &e;
        if (!shown)
            return picture;
        const bool direct = Blendable(AVPixelFormat(picture->format));
        const AVPixelFormat workFormat = direct ? AVPixelFormat(picture->format) : FallbackFormat(picture);
        if (layerEvent_ != shown->Id || layer_.Width != picture->width || layer_.Height != picture->height ||
            layer_.Format != workFormat)
            MakeLayer(*shown, picture->width, picture->height, workFormat);
        if (layer_.Box.W <= 0 || layer_.Box.H <= 0)
            return picture;
        if (direct) {
            if (av_frame_make_writable(picture) < 0)
                throw ConvertException(QStringLiteral("Could not allocate frame"));
            Blend(picture);
            return picture;
        }
        // A format the blend does not handle is drawn into through a planar
        // copy of the picture.
        Convert(toWork_, picture, work_.get(), workFormat);
        Blend(work_.get());
        Convert(fromWork_, work_.get(), out_.get(), AVPixelFormat(picture->format));
        av_frame_copy_props(out_.get(), picture);
        return out_.get();
    }

private:
    struct TRect {
        int X = 0, Y = 0, W = 0, H = 0;
        std::vector<uint32_t> Argb;     // 0xAARRGGBB per pixel
    };
    struct TEvent {
        uint64_t Id = 0;
        int64_t Start = 0, End = INT64_MAX; // the track's clock, microseconds
        std::vector<TRect> Rects;
    };
    struct TBox {
        int X = 0, Y = 0, W = 0, H = 0;
    };
    // An event drawn for one picture size and format: its box in the
    // picture, the box's pixels in the picture's format and their opacity.
    struct TLayer {
        int Width = 0, Height = 0, Format = -1;
        TBox Box;
        TFramePtr Image;
        std::vector<uint8_t> Alpha;  // Box.W * Box.H
    };

    void ReadUntil(int64_t t)
    {
        // Events come in time order: once a packet past `t` was read, every
        // event shown at `t` is known.
        AVPacket *pkt = pkt_.get();
        const AVRational tb = fmt_->streams[stream_]->time_base;
        while (!eof_ && readTime_ <= t) {
            const int err = av_read_frame(fmt_.get(), pkt);
            if (err == AVERROR(EAGAIN))
                continue;
            if (err < 0) {
                eof_ = true;
                break;
            }
            if (pkt->stream_index == stream_) {
                const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (ts != AV_NOPTS_VALUE)
                    readTime_ = av_rescale_q(ts, tb, AV_TIME_BASE_Q);
                TDecodedSubtitle sub;
                int got = 0;
                if (avcodec_decode_subtitle2(dec_.get(), &sub.Value, &got, pkt) >= 0 && got)
                    AddEvent(sub.Value);
            }
            av_packet_unref(pkt);
        }
    }

    void AddEvent(const AVSubtitle &sub)
    {
        const int64_t base = sub.pts != AV_NOPTS_VALUE ? sub.pts : readTime_;
        TEvent e;
        e.Id = ++lastId_;
        e.Start = base + int64_t(sub.start_display_time) * 1000;
        // A display without a known end lasts until the next one.
        if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
            e.End = base + int64_t(sub.end_display_time) * 1000;
        // Each display replaces the one before it.
        if (!events_.empty() && events_.back().End > e.Start)
            events_.back().End = e.Start;
        for (unsigned i = 0; i < sub.num_rects; ++i) {
            const AVSubtitleRect *r = sub.rects[i];
            if (r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1])
                continue;
            TRect rect{r->x, r->y, r->w, r->h, {}};
            rect.Argb.resize(size_t(r->w) * size_t(r->h));
            const uint32_t *palette = reinterpret_cast<const uint32_t *>(r->data[1]);
            for (int y = 0; y < r->h; ++y)
                for (int x = 0; x < r->w; ++x) {
                    const int index = r->data[0][ptrdiff_t(y) * r->linesize[0] + x];
                    rect.Argb[size_t(y) * size_t(r->w) + size_t(x)] = index < r->nb_colors ? palette[index] : 0;
                }
            e.Rects.push_back(std::move(rect));
        }
        if (!e.Rects.empty())
            events_.push_back(std::move(e));
    }

    // Planar formats whose samples lie one per byte or per two bytes of the
    // machine's order: blended in place.
    static bool Blendable(AVPixelFormat format)
    {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
        if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
            (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                         AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT)))
            return false;
        const bool bigEndian = std::endian::native == std::endian::big;
        if (bigEndian != bool(d->flags & AV_PIX_FMT_FLAG_BE) && d->comp[0].depth > 8)
            return false;
        for (int c = 0; c < d->nb_components; ++c) {
            const AVComponentDescriptor &comp = d->comp[c];
            if (comp.shift || comp.offset || comp.step != (comp.depth > 8 ? 2 : 1))
                return false;
            for (int o = 0; o < c; ++o)
                if (d->comp[o].plane == comp.plane)
                    return false;
        }
        return true;
    }
    static AVPixelFormat FallbackFormat(const AVFrame *picture)
    {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
        return d && (d->flags & AV_PIX_FMT_FLAG_RGB) ? AV_PIX_FMT_GBRP : AV_PIX_FMT_YUV444P;
    }

    void Convert(TSwsPtr &sws, const AVFrame *from, AVFrame *to, AVPixelFormat format)
    {
        if (to->width != from->width || to->height != from->height || to->format != format || !to->data[0]) {
            av_frame_unref(to);
            to->width = from->width;
            to->height = from->height;
            to->format = format;
            if (av_frame_get_buffer(to, 0) < 0)
                throw ConvertException(QStringLiteral("Could not allocate frame"));
        } else if (av_frame_make_writable(to) < 0) {
            throw ConvertException(QStringLiteral("Could not allocate frame"));
        }
        sws.reset(sws_getCachedContext(sws.release(), from->width, from->height, AVPixelFormat(from->format), to->width,
                                       to->height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws)
            throw ConvertException(QStringLiteral("Cannot get resampling context"));
        sws_scale(sws.get(), from->data, from->linesize, 0, from->height, to->data, to->linesize);
    }

    void MakeLayer(const TEvent &e, int width, int height, AVPixelFormat format)
    {
        layerEvent_ = e.Id;
        layer_.Width = width;
        layer_.Height = height;
        layer_.Format = format;
        layer_.Box = {};
        layer_.Image.reset();
        layer_.Alpha.clear();
        // 1. The event's rectangles on one canvas, in the track's own frame.
        TBox src{INT_MAX, INT_MAX, 0, 0};
        int right = INT_MIN, bottom = INT_MIN;
        for (const TRect &r : e.Rects) {
            src.X = std::min(src.X, r.X);
            src.Y = std::min(src.Y, r.Y);
            right = std::max(right, r.X + r.W);
            bottom = std::max(bottom, r.Y + r.H);
        }
        src.W = right - src.X;
        src.H = bottom - src.Y;
        std::vector<uint32_t> canvas(size_t(src.W) * size_t(src.H), 0);
        for (const TRect &r : e.Rects)
            for (int y = 0; y < r.H; ++y)
                memcpy(&canvas[size_t(r.Y - src.Y + y) * size_t(src.W) + size_t(r.X - src.X)],
                       &r.Argb[size_t(y) * size_t(r.W)], size_t(r.W) * 4);
        // 2. Into the picture's frame: a track made for another picture size
        // (a DVD track over a scaled copy) is scaled with it.
        const int trackW = subWidth_ > 0 ? subWidth_ : width, trackH = subHeight_ > 0 ? subHeight_ : height;
        const int x0 = int(int64_t(src.X) * width / trackW), y0 = int(int64_t(src.Y) * height / trackH);
        const int x1 = int((int64_t(src.X + src.W) * width + trackW - 1) / trackW);
        const int y1 = int((int64_t(src.Y + src.H) * height + trackH - 1) / trackH);
        const int dw = x1 - x0, dh = y1 - y0;
        if (dw <= 0 || dh <= 0)
            return;
        std::vector<uint32_t> scaled(size_t(dw) * size_t(dh));
        if (dw == src.W && dh == src.H) {
            scaled = canvas;
        } else {
            TSwsPtr sws(sws_getContext(src.W, src.H, AV_PIX_FMT_RGB32, dw, dh, AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr));
            if (!sws)
                throw ConvertException(QStringLiteral("Cannot get resampling context"));
            const uint8_t *in[4] = {reinterpret_cast<const uint8_t *>(canvas.data())};
            const int inStride[4] = {src.W * 4};
            uint8_t *out[4] = {reinterpret_cast<uint8_t *>(scaled.data())};
            const int outStride[4] = {dw * 4};
            sws_scale(sws.get(), in, inStride, 0, src.H, out, outStride);
        }
        // 3. The box, widened to whole chroma samples and kept inside the picture.
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
        const int mw = (1 << d->log2_chroma_w) - 1, mh = (1 << d->log2_chroma_h) - 1;
        TBox box;
        box.X = std::max(0, x0) & ~mw;
        box.Y = std::max(0, y0) & ~mh;
        const int bx1 = std::min(width, (x1 + mw) & ~mw), by1 = std::min(height, (y1 + mh) & ~mh);
        box.W = bx1 - box.X;
        box.H = by1 - box.Y;
        if (box.W <= 0 || box.H <= 0)
            return;
        std::vector<uint32_t> boxed(size_t(box.W) * size_t(box.H), 0);
        for (int y = 0; y < dh; ++y) {
            const int by = y0 + y - box.Y;
            if (by < 0 || by >= box.H)
                continue;
            for (int x = 0; x < dw; ++x) {
                const int bx = x0 + x - box.X;
                if (bx >= 0 && bx < box.W)
                    boxed[size_t(by) * size_t(box.W) + size_t(bx)] = scaled[size_t(y) * size_t(dw) + size_t(x)];
            }
        }
        // 4. The box's colours in the picture's format, and their opacity.
        TFramePtr image(av_frame_alloc());
        if (!image)
            throw ConvertException(QStringLiteral("Could not allocate frame"));
        image->width = box.W;
        image->height = box.H;
        image->format = AV_PIX_FMT_RGB32;
        image->data[0] = reinterpret_cast<uint8_t *>(boxed.data());
        image->linesize[0] = box.W * 4;
        TFramePtr converted(av_frame_alloc());
        if (!converted)
            throw ConvertException(QStringLiteral("Could not allocate frame"));
        Convert(layerSws_, image.get(), converted.get(), format);
        layer_.Alpha.resize(boxed.size());
        for (size_t i = 0; i < boxed.size(); ++i)
            layer_.Alpha[i] = uint8_t(boxed[i] >> 24);
        layer_.Box = box;
        layer_.Image = std::move(converted);
    }

    // Lays the layer over the picture, plane by plane: a chroma sample takes
    // the mean opacity of the pixels it covers.
    void Blend(AVFrame *picture)
    {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
        const TBox &box = layer_.Box;
        const AVFrame *image = layer_.Image.get();
        const bool hasAlpha = d->flags & AV_PIX_FMT_FLAG_ALPHA;
        for (int c = 0; c < d->nb_components; ++c) {
            if (hasAlpha && c == d->nb_components - 1)
                continue; // the picture's own transparency stays
            const AVComponentDescriptor &comp = d->comp[c];
            const int sw = (c == 1 || c == 2) ? d->log2_chroma_w : 0, sh = (c == 1 || c == 2) ? d->log2_chroma_h : 0;
            const int rows = AV_CEIL_RSHIFT(box.H, sh), cols = AV_CEIL_RSHIFT(box.W, sw);
            const bool wide = comp.depth > 8;
            for (int y = 0; y < rows; ++y) {
                uint8_t *dst = picture->data[comp.plane] + ptrdiff_t((box.Y >> sh) + y) * picture->linesize[comp.plane];
                const uint8_t *src = image->data[comp.plane] + ptrdiff_t(y) * image->linesize[comp.plane];
                for (int x = 0; x < cols; ++x) {
                    unsigned sum = 0, n = 0;
                    for (int yy = y << sh; yy < std::min(box.H, (y + 1) << sh); ++yy)
                        for (int xx = x << sw; xx < std::min(box.W, (x + 1) << sw); ++xx, ++n)
                            sum += layer_.Alpha[size_t(yy) * size_t(box.W) + size_t(xx)];
                    const unsigned a = n ? (sum + n / 2) / n : 0;
                    if (!a)
                        continue;
                    const int px = (box.X >> sw) + x;
                    if (wide) {
                        uint16_t *p = reinterpret_cast<uint16_t *>(dst) + px;
                        const unsigned s = reinterpret_cast<const uint16_t *>(src)[x];
                        *p = uint16_t((*p * (255 - a) + s * a + 127) / 255);
                    } else {
                        dst[px] = uint8_t((dst[px] * (255 - a) + src[x] * a + 127) / 255);
                    }
                }
            }
        }
    }

    TFormatPtr fmt_;
    int stream_;
    TCodecPtr dec_;
    TPacketPtr pkt_;
    bool eof_ = false;
    int64_t readTime_ = INT64_MIN;
    int subWidth_ = 0, subHeight_ = 0;
    std::deque<TEvent> events_;
    uint64_t lastId_ = 0;
    uint64_t layerEvent_ = 0;
    TLayer layer_;
    TSwsPtr layerSws_, toWork_, fromWork_;
    TFramePtr work_, out_;
};

} // namespace

std::unique_ptr<TSubtitleBurner> TSubtitleBurner::Open(const TTrackSource &source, const QString &inputFile,
                                                        int64_t inputStart, int64_t seekTo,
                                                        const TBurnPictureFormat &expected)
{
    const bool side = !source.File.isEmpty();
    const QString file = side ? source.File : inputFile;
    TFormatPtr fmt = OpenTrackFile(file, side);
    const int count = int(fmt->nb_streams);
    if (source.Stream < 0 || source.Stream >= count)
        throw ConvertException(QStringLiteral("The subtitle to burn in does not exist: '%1' has no stream %2 "
                                              "(it has %3)")
                                   .arg(file)
                                   .arg(source.Stream)
                                   .arg(count));
    const AVStream *st = fmt->streams[source.Stream];
    const QString name = TrackName(source.Stream, st, file);
    if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
        throw ConvertException(QStringLiteral("The track chosen to burn in, %1, is %2, not a subtitle")
                                   .arg(name, QString::fromUtf8(KindName(st->codecpar->codec_type))));
    const AVCodecDescriptor *desc = avcodec_descriptor_get(st->codecpar->codec_id);
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!desc || !codec || !(desc->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB)))
        throw ConvertException(QStringLiteral("The subtitle to burn in, %1, cannot be decoded").arg(name));
    // A subtitle file's times count from the beginning of the picture.
    const int64_t shift = side && inputStart != AV_NOPTS_VALUE ? inputStart : 0;

    std::unique_ptr<TSubtitleBurner> burner;
    if (desc->props & AV_CODEC_PROP_TEXT_SUB) {
        int subtitleIndex = 0;
        for (int i = 0; i < source.Stream; ++i)
            subtitleIndex += fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
        const QByteArray libraryName = QByteArray(fmt->url);
        // A subtitle file is small: when its events' times are known, the
        // pictures between them pass without the filter's copy.
        std::vector<std::pair<int64_t, int64_t>> shown;
        if (side)
            shown = EventTimes(fmt.get(), source.Stream);
        fmt.reset();
        auto text = std::make_unique<TTextBurner>(libraryName, subtitleIndex,
                                                  side ? SideFileEncoding(file) : QByteArray(),
                                                  side ? InputFonts(inputFile) : nullptr);
        text->name_ = name;
        text->SetShown(std::move(shown));
        // Read now, before any output is written: a track libass cannot
        // take fails the task here.
        if (expected.Width > 0 && expected.Height > 0 && expected.Format >= 0)
            text->Build(expected.Width, expected.Height, expected.Format, AVRational{1, 1});
        burner = std::move(text);
    } else {
        TCodecPtr dec(avcodec_alloc_context3(codec));
        if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0)
            throw ConvertException(QStringLiteral("The subtitle to burn in, %1, cannot be decoded").arg(name));
        dec->pkt_timebase = st->time_base;
        int err = 0;
        {
            std::lock_guard lock(MediaLibraryLock());
            err = avcodec_open2(dec.get(), codec, nullptr);
        }
        if (err < 0)
            throw ConvertException(QStringLiteral("The subtitle to burn in, %1, cannot be decoded").arg(name));
        auto picture = std::make_unique<TPictureBurner>(std::move(fmt), source.Stream, std::move(dec));
        picture->name_ = name;
        if (!side && seekTo != NoMediaTime)
            picture->SeekNear(seekTo);
        burner = std::move(picture);
    }
    burner->timeShift_ = shift;
    return burner;
}

void TTranscodeState::SetupBurn()
{
    const TTrackSource &source = O.BurnSubtitle;
    if (!source.IsSet() || Work.Inputs.empty())
        return;
    int videoOut = -1;
    for (size_t k = 0; k < Osts.size(); ++k) {
        const TOst &o = Osts[k];
        if (o.Setup->Kind != AVMEDIA_TYPE_VIDEO)
            continue;
        if (o.Setup->Copy)
            throw ConvertException(QStringLiteral("A subtitle cannot be burned into a copied video stream: its pictures "
                                                  "are not decoded (convert the video, or burn no subtitle)"));
        if (videoOut < 0)
            videoOut = int(k);
    }
    const TInputFile &in = *Work.Inputs[0];
    const QString inputName = DisplayFileName(QByteArray(in.Ctx->url));
    const TIst *ist = videoOut >= 0 ? &Ists[size_t(Osts[size_t(videoOut)].Source[0])] : nullptr;
    TBurnPictureFormat expected;
    if (ist && ist->Dec && ist->File == 0) {
        const bool turned = ist->Rotation == 90 || ist->Rotation == 270;
        expected.Width = turned ? ist->Dec->height : ist->Dec->width;
        expected.Height = turned ? ist->Dec->width : ist->Dec->height;
        expected.Format = ist->Dec->pix_fmt;
    }
    // Opened (and so checked) whatever follows: a wrong track fails the task.
    std::unique_ptr<TSubtitleBurner> burner = TSubtitleBurner::Open(
        source, inputName, in.Ctx->start_time, in.Seeked ? in.StartTimestamp : NoMediaTime, expected);
    if (Work.Joining && Work.Inputs.size() > 1) {
        Reports.Log(llWarning, QStringLiteral("The subtitle %1 is not burned in: the inputs are joined into one output, "
                                              "and each input's pictures keep only what they hold")
                                   .arg(burner->Name()));
        return;
    }
    if (!ist || ist->File != 0) {
        Reports.Log(llWarning, QStringLiteral("The subtitle %1 is not burned in: the output has no picture of the "
                                              "input to draw it into")
                                   .arg(burner->Name()));
        return;
    }
    Burner = std::move(burner);
    BurnIst = Osts[size_t(videoOut)].Source[0];
    Reports.Log(llInfo, QStringLiteral("Burning the subtitle %1 into the picture").arg(Burner->Name()));
}

} // namespace ffw
