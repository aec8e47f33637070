/*
 * Measures how closely a converted sample's pictures match its source. TPictureReader decodes both
 * files picture by picture, and each converted picture is paired with the source picture on screen
 * at its time. Each pair goes through a filter graph that brings both to the source's size in
 * 8-bit 4:2:0 and runs psnr and ssim on them. TCompareGraph is built from the first pair's sizes
 * and formats and sums each picture's mean squared error and SSIM from its two sinks.
 * MeasureSampleQuality turns those sums into one PSNR and one mean SSIM, and SampleQualityText
 * formats them.
 */
#include "convert/sample_quality.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/media_common.h"
#include "platform/native_names.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
}

namespace ffw {

namespace {

// One file's first picture stream, decoded picture by picture with its time
// in microseconds from `startUs`.
class TPictureReader {
public:
    // Frees in the reverse order of Open, and also runs after an Open that failed partway, when
    // some members are still null.
    ~TPictureReader()
    {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        avformat_close_input(&ctx_);
    }
    // Returns an empty string on success, otherwise the reason. `startUs` counts from the
    // container's own start time, not from the raw timestamps.
    QString Open(const QString &file, int64_t startUs)
    {
        if (avformat_open_input(&ctx_, NativeName(file).constData(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(ctx_, nullptr) < 0)
            return QStringLiteral("cannot read %1").arg(file);
        const AVCodec *codec = nullptr;
        stream_ = av_find_best_stream(ctx_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            return QStringLiteral("%1 has no picture to compare").arg(file);
        dec_ = avcodec_alloc_context3(codec);
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!dec_ || !pkt_ || !frame_ || avcodec_parameters_to_context(dec_, ctx_->streams[stream_]->codecpar) < 0 ||
            avcodec_open2(dec_, codec, nullptr) < 0)
            return QStringLiteral("cannot decode the pictures of %1").arg(file);
        // The container's start time in microseconds. Next subtracts it, so a file whose
        // timestamps begin at, say, 1.4 s still reports its first picture near 0.
        origin_ = ctx_->start_time != AV_NOPTS_VALUE ? ctx_->start_time : 0;
        start_ = std::max<int64_t>(0, startUs);
        // Seeks backward to a key picture at or before the start, so decoding can reach the start.
        // Next drops the pictures decoded before it.
        if (start_ > 0)
            av_seek_frame(ctx_, -1, origin_ + start_, AVSEEK_FLAG_BACKWARD);
        return QString();
    }
    // The next picture (owned by the reader until the next call), or null at the end.
    AVFrame *Next(int64_t *timeUs)
    {
        // Takes a decoded picture when the decoder has one. Otherwise it feeds the decoder the
        // next packet. At the end of the file it sends a null packet once to flush the decoder,
        // and the decoder's AVERROR_EOF then ends the pictures.
        for (;;) {
            av_frame_unref(frame_);
            const int got = avcodec_receive_frame(dec_, frame_);
            if (got >= 0) {
                const int64_t ts = frame_->best_effort_timestamp;
                // A picture without a timestamp is placed one microsecond after the previous one,
                // which keeps the times increasing.
                const int64_t t = ts == AV_NOPTS_VALUE
                                      ? last_ + 1
                                      : av_rescale_q(ts, ctx_->streams[stream_]->time_base, AV_TIME_BASE_Q) - origin_;
                last_ = t;
                if (t < start_)
                    continue; // before the piece: decoded only to reach it
                // A piece converted from `start` begins with the first picture
                // at or after it: times count from that picture.
                if (first_ == NoMediaTime)
                    first_ = t;
                *timeUs = t - first_;
                return frame_;
            }
            if (got == AVERROR_EOF)
                return nullptr;
            // Once the flush has been sent, any other answer from the decoder also ends the
            // pictures, rather than reading past the end again.
            if (ended_)
                return nullptr;
            if (av_read_frame(ctx_, pkt_) < 0) {
                ended_ = true;
                avcodec_send_packet(dec_, nullptr);
                continue;
            }
            // Packets of other streams are dropped. Errors from sending a packet are not checked.
            if (pkt_->stream_index == stream_)
                avcodec_send_packet(dec_, pkt_);
            av_packet_unref(pkt_);
        }
    }
    const AVCodecContext *Decoder() const { return dec_; }

private:
    AVFormatContext *ctx_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVPacket *pkt_ = nullptr;
    AVFrame *frame_ = nullptr;
    int stream_ = -1;
    int64_t origin_ = 0, start_ = 0, last_ = 0, first_ = NoMediaTime;
    bool ended_ = false;
};

// Lets unique_ptr free the graph through avfilter_graph_free.
struct TGraphDeleter {
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};

// Converted and Source are the graph's two buffer inputs, and Psnr and Ssim its two sinks. The
// sums and Pictures grow with each Drain.
struct TCompareGraph {
    std::unique_ptr<AVFilterGraph, TGraphDeleter> Graph;
    AVFilterContext *Converted = nullptr, *Source = nullptr, *Psnr = nullptr, *Ssim = nullptr;
    double MseSum = 0, SsimSum = 0;
    int Pictures = 0;

    // Builds the graph once, from the first pair. Both buffer sources are declared with that
    // pair's size and pixel format (the format as its enum number). The time base is fixed because
    // Push numbers the pictures itself.
    QString Make(const AVFrame *converted, const AVFrame *source)
    {
        Graph.reset(avfilter_graph_alloc());
        if (!Graph)
            return QStringLiteral("out of memory");
        AVFilterGraph *g = Graph.get();
        const AVFilter *buffer = avfilter_get_by_name("buffer");
        const AVFilter *sink = avfilter_get_by_name("buffersink");
        auto args = [](const AVFrame *f) {
            return QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/25:pixel_aspect=1/1")
                .arg(f->width)
                .arg(f->height)
                .arg(f->format)
                .toUtf8();
        };
        if (avfilter_graph_create_filter(&Converted, buffer, "converted", args(converted).constData(), nullptr, g) < 0 ||
            avfilter_graph_create_filter(&Source, buffer, "source", args(source).constData(), nullptr, g) < 0 ||
            avfilter_graph_create_filter(&Psnr, sink, "psnr_out", nullptr, nullptr, g) < 0 ||
            avfilter_graph_create_filter(&Ssim, sink, "ssim_out", nullptr, nullptr, g) < 0)
            return QStringLiteral("the filter library lacks its buffer filters");
        // Both to the source's size and 8-bit 4:2:0; the converted picture
        // is the filters' main input, the source their reference.
        const QByteArray scale =
            QStringLiteral("scale=%1:%2:flags=bicubic,format=yuv420p").arg(source->width).arg(source->height).toUtf8();
        // For a 1920x1080 source, both inputs pass through
        // "scale=1920:1080:flags=bicubic,format=yuv420p" and are split. One copy of each goes to
        // psnr, with its output labelled [p], and the other to ssim, labelled [q].
        const QByteArray text = "[c]" + scale + ",split[c1][c2];[s]" + scale +
                                ",split[s1][s2];[c1][s1]psnr[p];[c2][s2]ssim[q]";
        AVFilterInOut *outputs = nullptr, *inputs = nullptr;
        auto pad = [](const char *name, AVFilterContext *ctx, AVFilterInOut *next) {
            AVFilterInOut *io = avfilter_inout_alloc();
            io->name = av_strdup(name);
            io->filter_ctx = ctx;
            io->pad_idx = 0;
            io->next = next;
            return io;
        };
        // The open outputs name the buffer filters as the labels [c] and [s]. The open inputs tie
        // [p] and [q] to the two sinks.
        outputs = pad("c", Converted, pad("s", Source, nullptr));
        inputs = pad("p", Psnr, pad("q", Ssim, nullptr));
        // The parse may leave entries in both lists, so both are freed whether it succeeded or
        // not.
        const int parsed = avfilter_graph_parse_ptr(g, text.constData(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (parsed < 0 || avfilter_graph_config(g, nullptr) < 0)
            return QStringLiteral("the filter library cannot compare the pictures (psnr, ssim)");
        return QString();
    }
    bool Push(AVFrame *converted, AVFrame *source, int64_t index)
    {
        // Both pictures get the same pts, the pair's index, so the filters match them as one pair.
        // KEEP_REF leaves the caller's frames with the caller.
        converted->pts = source->pts = index;
        return av_buffersrc_add_frame_flags(Converted, converted, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
               av_buffersrc_add_frame_flags(Source, source, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 && Drain();
    }
    // Pushing null to both inputs flushes the filters. The final Drain then collects their last
    // pictures.
    bool End() { return av_buffersrc_add_frame(Converted, nullptr) >= 0 && av_buffersrc_add_frame(Source, nullptr) >= 0 && Drain(); }
    // Reads every picture each sink has ready and always returns true. Only PSNR pictures that
    // carry the mse key raise Pictures. SSIM values are summed whenever their key is present.
    bool Drain()
    {
        AVFrame *f = av_frame_alloc();
        // The filters hand each compared picture on with its numbers in
        // its metadata; the two sinks give them in step.
        for (AVFilterContext *sinkCtx : {Psnr, Ssim}) {
            for (;;) {
                const int got = av_buffersink_get_frame(sinkCtx, f);
                if (got < 0)
                    break;
                const char *key = sinkCtx == Psnr ? "lavfi.psnr.mse_avg" : "lavfi.ssim.All";
                if (const AVDictionaryEntry *e = av_dict_get(f->metadata, key, nullptr, 0)) {
                    if (sinkCtx == Psnr) {
                        MseSum += std::strtod(e->value, nullptr);
                        ++Pictures;
                    } else {
                        SsimSum += std::strtod(e->value, nullptr);
                    }
                }
                av_frame_unref(f);
            }
        }
        av_frame_free(&f);
        return true;
    }
};

} // namespace

TResult<TSampleQuality> MeasureSampleQuality(const QString &source, int64_t sourceStartUs, const QString &converted)
{
    using R = TResult<TSampleQuality>;
    // The converted sample is read from its beginning. The source is sought to the place the
    // sample was cut from.
    TPictureReader src, conv;
    QString error = conv.Open(converted, 0);
    if (error.isEmpty())
        error = src.Open(source, sourceStartUs);
    if (!error.isEmpty())
        return R::Failed(error);
    TCompareGraph graph;
    int64_t sourceTime = 0, nextTime = 0, convertedTime = 0, index = 0;
    // Primes `shown` with the first source picture; `next` then holds the one after it.
    AVFrame *shown = av_frame_alloc(); // the source picture on screen at the converted one's time
    AVFrame *pending = nullptr;
    AVFrame *next = src.Next(&nextTime);
    if (next)
        av_frame_ref(shown, next), sourceTime = nextTime, next = src.Next(&nextTime);
    // A source without any picture leaves `shown` empty, and the loop does not run.
    bool ok = shown->data[0] != nullptr;
    while (ok) {
        AVFrame *c = conv.Next(&convertedTime);
        if (!c)
            break;
        const int64_t t = convertedTime;
        // The source picture shown at t: the last one starting at or before
        // it (half a millisecond of rounding allowed).
        while (next && nextTime <= t + 500) {
            av_frame_unref(shown);
            av_frame_ref(shown, next);
            sourceTime = nextTime;
            next = src.Next(&nextTime);
        }
        if (!graph.Graph) {
            error = graph.Make(c, shown);
            if (!error.isEmpty())
                break;
        }
        // The filters keep their own reference of what is pushed.
        pending = av_frame_clone(shown);
        // Push stamps the pts on the clone, not on `shown`, which stays in place for later
        // converted pictures.
        ok = pending && graph.Push(c, pending, index++);
        av_frame_free(&pending);
    }
    (void)sourceTime;
    av_frame_free(&shown);
    if (!error.isEmpty())
        return R::Failed(error);
    // No graph or no pushed pair means nothing was compared: for example, an empty converted file.
    if (!graph.Graph || index == 0)
        return R::Failed(QStringLiteral("no picture of %1 could be compared with %2").arg(converted, source));
    // End's result is not checked; Pictures counts whatever the sinks handed on.
    graph.End();
    if (graph.Pictures == 0)
        return R::Failed(QStringLiteral("the filters compared no picture of %1").arg(converted));
    TSampleQuality q;
    q.Pictures = graph.Pictures;
    const double mse = graph.MseSum / graph.Pictures;
    // Example: a mean error of 10 gives 10·log10(65025 / 10) ≈ 38.13 dB. An error of 0 (identical
    // pictures) gives infinity.
    q.Psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : std::numeric_limits<double>::infinity();
    q.Ssim = graph.SsimSum / graph.Pictures;
    return q;
}

QString SampleQualityText(const TSampleQuality &q)
{
    // An infinite PSNR is shown as "inf". Otherwise PSNR has two decimals and SSIM four.
    const QString psnr = std::isinf(q.Psnr) ? QStringLiteral("inf") : QString::number(q.Psnr, 'f', 2);
    return QStringLiteral("PSNR %1 dB, SSIM %2").arg(psnr, QString::number(q.Ssim, 'f', 4));
}

} // namespace ffw
