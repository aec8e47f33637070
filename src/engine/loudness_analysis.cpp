/*
 * Measures the loudness of one sound stream and turns the measurement into a gain, plus a limiter
 * when the gain would raise the peak past the ceiling. TAudioChain wraps a filter graph from an
 * abuffer source to an abuffersink. Open builds it for one sample format, rate and layout, Push
 * feeds frames, Close marks the end and Pull drains the output. MeasureLoudness decodes the stream
 * through TSoundReader, retimes each frame by counting samples, trims it to the requested span and
 * pushes it through a chain that ends in the ebur128 meter. The meter's values are read back from
 * frame metadata. PlanLoudness derives the gain and limiter from that result, and LoudnessFilters
 * writes them as filter text.
 */
#include "engine/loudness_analysis.h"

#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace ffw {

namespace {

// Uses fixed decimals and spells out infinities. "-0.0" becomes "0.0", so -0.04 prints as 0.0 with
// the default single decimal.
QString Number(double v, int decimals = 1)
{
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    QString text = QString::number(v, 'f', decimals);
    return text == QLatin1String("-0.0") ? QStringLiteral("0.0") : text;
}

// The meter's values ride on the frames it passes on.
bool MetaValue(const AVFrame *f, const char *key, double *value)
{
    // Only the entry with this exact key counts. A value with no leading number is treated as
    // absent, and *value is left untouched.
    const AVDictionaryEntry *e = av_dict_get(f->metadata, key, nullptr, 0);
    if (!e)
        return false;
    char *end = nullptr;
    const double v = std::strtod(e->value, &end);
    if (end == e->value)
        return false;
    *value = v;
    return true;
}

// A new frame of samples [skip, skip + count) of `f`.
AVFrame *SamplesOf(const AVFrame *f, int skip, int count)
{
    // The part has its own buffer, so the caller frees it separately from f. skip + count must not
    // exceed f's nb_samples.
    AVFrame *part = av_frame_alloc();
    if (!part)
        return nullptr;
    part->nb_samples = count;
    part->format = f->format;
    part->sample_rate = f->sample_rate;
    av_channel_layout_copy(&part->ch_layout, &f->ch_layout);
    if (av_frame_get_buffer(part, 0) < 0) {
        av_frame_free(&part);
        return nullptr;
    }
    av_samples_copy(part->extended_data, f->extended_data, 0, skip, count, f->ch_layout.nb_channels,
                    AVSampleFormat(f->format));
    return part;
}

} // namespace

bool LoudnessTargetValid(double lufs, QString *message)
{
    // NaN and the infinities fail isfinite, so they are reported as out of range too.
    if (std::isfinite(lufs) && lufs >= kLoudnessLowest && lufs <= kLoudnessHighest)
        return true;
    if (message)
        *message = QStringLiteral("A loudness target of %1 LUFS is outside %2..%3 LUFS")
                       .arg(Number(lufs), Number(kLoudnessLowest, 0), Number(kLoudnessHighest, 0));
    return false;
}

bool TruePeakValid(double dbtp, QString *message)
{
    if (std::isfinite(dbtp) && dbtp >= kTruePeakLowest && dbtp <= kTruePeakHighest)
        return true;
    if (message)
        *message = QStringLiteral("A true-peak ceiling of %1 dBTP is outside %2..%3 dBTP")
                       .arg(Number(dbtp), Number(kTruePeakLowest, 0), Number(kTruePeakHighest, 0));
    return false;
}

// ---------------------------------------------------------------------------

struct TAudioChain::TState {
    AVFilterGraph *Graph = nullptr;
    AVFilterContext *Src = nullptr, *Sink = nullptr;
    int Rate = 0, Format = -1;
    AVChannelLayout Layout{};
    ~TState()
    {
        // Freeing the graph also frees Src and Sink, which belong to it.
        avfilter_graph_free(&Graph);
        av_channel_layout_uninit(&Layout);
    }
};

TAudioChain::TAudioChain() = default;
TAudioChain::~TAudioChain() = default;

void TAudioChain::Reset() { s_.reset(); }

bool TAudioChain::IsOpen() const { return bool(s_); }

bool TAudioChain::Fits(const AVFrame *f) const
{
    // A frame with an unspecified channel order is matched by channel count alone, because Open
    // gave such frames the default layout for that count.
    return s_ && f->sample_rate == s_->Rate && f->format == s_->Format &&
           (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ? f->ch_layout.nb_channels == s_->Layout.nb_channels
                                                          : av_channel_layout_compare(&f->ch_layout, &s_->Layout) == 0);
}

bool TAudioChain::Open(const QString &filters, const AVFrame *like, QString *message)
{
    // Resets the state, so a failed Open leaves the chain closed and IsOpen false.
    auto fail = [&](const QString &what, int err) {
        if (message) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(err, text, sizeof text);
            *message = QStringLiteral("%1: %2").arg(what, QString::fromUtf8(text));
        }
        s_.reset();
        return false;
    };
    // Assigning a new state frees any earlier graph, so Open also reopens the chain.
    s_ = std::make_unique<TState>();
    s_->Rate = like->sample_rate;
    s_->Format = like->format;
    // An unspecified layout is replaced by the default layout for the same channel count, so the
    // source is always given a described layout.
    if (like->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&s_->Layout, like->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&s_->Layout, &like->ch_layout);
    s_->Graph = avfilter_graph_alloc();
    if (!s_->Graph)
        return fail(QStringLiteral("Sound filters"), AVERROR(ENOMEM));
    // The chain runs in the calling thread: one conversion is one thread.
    s_->Graph->nb_threads = 1;
    char layout[128] = {};
    av_channel_layout_describe(&s_->Layout, layout, sizeof layout);
    // The time base is 1/rate, so pts values count samples. At 48000 Hz, Push turns 0.5 s into pts
    // 24000.
    const QString args = QStringLiteral("time_base=1/%1:sample_rate=%1:sample_fmt=%2:channel_layout=%3")
                             .arg(s_->Rate)
                             .arg(QString::fromUtf8(av_get_sample_fmt_name(AVSampleFormat(s_->Format))),
                                  QString::fromUtf8(layout));
    int err = avfilter_graph_create_filter(&s_->Src, avfilter_get_by_name("abuffer"), "in",
                                           args.toUtf8().constData(), nullptr, s_->Graph);
    if (err < 0)
        return fail(QStringLiteral("Sound filters: the source"), err);
    err = avfilter_graph_create_filter(&s_->Sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                       s_->Graph);
    if (err < 0)
        return fail(QStringLiteral("Sound filters: the sink"), err);
    AVFilterInOut *outputs = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return fail(QStringLiteral("Sound filters"), AVERROR(ENOMEM));
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = s_->Src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = s_->Sink;
    // An empty filter list becomes the pass-through "anull", so the source still connects to the
    // sink.
    const QByteArray chain = (filters.isEmpty() ? QStringLiteral("anull") : filters).toUtf8();
    err = avfilter_graph_parse_ptr(s_->Graph, chain.constData(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (err < 0)
        return fail(QStringLiteral("Sound filters '%1'").arg(filters), err);
    err = avfilter_graph_config(s_->Graph, nullptr);
    if (err < 0)
        return fail(QStringLiteral("Sound filters '%1'").arg(filters), err);
    return true;
}

bool TAudioChain::Push(const AVFrame *frame, int64_t ptsUs)
{
    if (!s_)
        return false;
    AVFrame *f = av_frame_clone(frame);
    if (!f)
        return false;
    // A frame of unspecified order takes the chain's layout, which Fits allows only when the
    // channel counts match.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_uninit(&f->ch_layout);
        av_channel_layout_copy(&f->ch_layout, &s_->Layout);
    }
    // Converts microseconds into the 1/rate time base set in Open.
    f->pts = av_rescale(ptsUs, s_->Rate, AV_TIME_BASE);
    const int err = av_buffersrc_add_frame_flags(s_->Src, f, 0);
    // With no keep-reference flag, the source takes the clone's references, so only the emptied
    // frame is freed here.
    av_frame_free(&f);
    return err >= 0;
}

bool TAudioChain::Close()
{
    // A null frame marks the end of input so the filters flush what they hold. Pull must still be
    // called afterwards to collect it.
    return s_ && av_buffersrc_add_frame_flags(s_->Src, nullptr, 0) >= 0;
}

bool TAudioChain::Pull(AVFrame *out, int64_t *ptsUs)
{
    // Returns false both when nothing is ready yet and at the end, so callers drain until false.
    if (!s_ || av_buffersink_get_frame(s_->Sink, out) < 0)
        return false;
    // The sink's time base can differ from the source's, so times are converted back to
    // microseconds from the sink's.
    if (ptsUs)
        *ptsUs = out->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                            : av_rescale_q(out->pts, av_buffersink_get_time_base(s_->Sink), AV_TIME_BASE_Q);
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// The reading side of a measurement: one stream's packets, decoded.
struct TSoundReader {
    AVFormatContext *Ic = nullptr;
    AVCodecContext *Dec = nullptr;
    AVPacket *Pkt = nullptr;
    AVFrame *Frame = nullptr;
    int Stream = -1;
    ~TSoundReader()
    {
        av_frame_free(&Frame);
        av_packet_free(&Pkt);
        avcodec_free_context(&Dec);
        avformat_close_input(&Ic);
    }
    bool Open(const QString &file, int stream)
    {
        // Each failure returns false and leaves cleanup to the destructor, which also handles a
        // half-opened reader.
        if (avformat_open_input(&Ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
            return false;
        if (avformat_find_stream_info(Ic, nullptr) < 0 || stream < 0 || stream >= int(Ic->nb_streams) ||
            Ic->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            return false;
        Stream = stream;
        // The demuxer skips every other stream's packets: no picture is decoded.
        for (unsigned i = 0; i < Ic->nb_streams; ++i)
            Ic->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVCodec *codec = avcodec_find_decoder(Ic->streams[stream]->codecpar->codec_id);
        Dec = codec ? avcodec_alloc_context3(codec) : nullptr;
        Pkt = av_packet_alloc();
        Frame = av_frame_alloc();
        if (!Dec || !Pkt || !Frame || avcodec_parameters_to_context(Dec, Ic->streams[stream]->codecpar) < 0)
            return false;
        // Decoded frame times are in the stream's time base, which take converts through
        // st->time_base.
        Dec->pkt_timebase = Ic->streams[stream]->time_base;
        return avcodec_open2(Dec, codec, nullptr) >= 0;
    }
};

} // namespace

// Measures the span [fromUs, fromUs + lengthUs), or to the end when lengthUs is INT64_MAX.
// Measured is set only when enough non-silent sound was read. progress receives the seconds
// measured so far and stops the run when it returns false.
TLoudness MeasureLoudness(const QString &file, int stream, int64_t fromUs, int64_t lengthUs,
                          const TMeasureProgress &progress, const QString &filters)
{
    TLoudness r;
    TSoundReader in;
    if (!in.Open(file, stream)) {
        r.Reason = QStringLiteral("the sound could not be read");
        return r;
    }
    const AVStream *st = in.Ic->streams[stream];
    // A file without a start time counts as starting at 0. Seeking happens only when the span
    // starts after the file does.
    const int64_t fileStart = in.Ic->start_time == AV_NOPTS_VALUE ? 0 : in.Ic->start_time;
    // Backward to the packet before the clip; what comes before it is cut below.
    if (fromUs > fileStart)
        av_seek_frame(in.Ic, -1, fromUs, AVSEEK_FLAG_BACKWARD);
    const int64_t endUs = lengthUs == INT64_MAX ? INT64_MAX : fromUs + lengthUs;
    const QString meter = QStringLiteral("ebur128=peak=true:metadata=1");
    TAudioChain chain;
    int64_t samples = 0;       // measured
    int64_t anchor = AV_NOPTS_VALUE, counted = 0;
    int rate = 0;
    // integrated starts at -70, a value the silence test below treats as no loudness.
    double integrated = -70, range = 0, peak = 0;
    bool metered = false, ended = false;
    QString failure;
    // The meter reports running values, so the last integrated and range readings win, while peak
    // keeps the largest value seen.
    auto drainChain = [&] {
        AVFrame *out = av_frame_alloc();
        while (out && chain.Pull(out, nullptr)) {
            double v = 0;
            if (MetaValue(out, "lavfi.r128.I", &v)) {
                integrated = v;
                metered = true;
            }
            if (MetaValue(out, "lavfi.r128.LRA", &v))
                range = v;
            if (MetaValue(out, "lavfi.r128.true_peak", &v))
                peak = std::max(peak, v);
            av_frame_unref(out);
        }
        av_frame_free(&out);
    };
    auto take = [&](AVFrame *f) {
        if (f->sample_rate <= 0 || f->nb_samples <= 0)
            return;
        // Times by counting samples from the first frame's, as the conversion does.
        const int64_t ts = f->best_effort_timestamp;
        const int64_t stated = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
        // The expected start is the anchor plus the samples counted since, in microseconds.
        // Example: anchor 1000000, with 96000 samples at 48000 Hz, gives 3000000.
        int64_t start = anchor == AV_NOPTS_VALUE ? 0 : anchor + av_rescale(counted, AV_TIME_BASE, rate);
        // Re-anchors on the first frame, on a rate change, or when a stated time differs from the
        // count by more than 0.1 s, as after a gap or a seek.
        if (anchor == AV_NOPTS_VALUE || f->sample_rate != rate ||
            (stated != AV_NOPTS_VALUE && std::llabs(stated - start) > AV_TIME_BASE / 10)) {
            anchor = stated == AV_NOPTS_VALUE ? start : stated;
            counted = 0;
            rate = f->sample_rate;
            start = anchor;
        }
        counted += f->nb_samples;
        // A frame that starts at or after the end stops reading. counted has already been
        // advanced.
        if (endUs != INT64_MAX && start >= endUs) {
            ended = true;
            return;
        }
        // skip and stop cut the frame to the span. At 48000 Hz, a frame starting 10 ms before
        // fromUs skips 480 samples, and one running past endUs keeps only the samples before it.
        const int skip = start >= fromUs
                             ? 0
                             : int(std::min<int64_t>(f->nb_samples, av_rescale(fromUs - start, rate, AV_TIME_BASE)));
        const int stop = endUs == INT64_MAX ? f->nb_samples
                                            : int(std::clamp<int64_t>(av_rescale(endUs - start, rate, AV_TIME_BASE), 0,
                                                                      f->nb_samples));
        if (stop <= skip)
            return;
        // A change of format, rate or layout closes and drains the old chain before a new one
        // opens. The new meter starts afresh, so later integrated and range values cover only the
        // sound after the change.
        if (!chain.IsOpen() || !chain.Fits(f)) {
            if (chain.IsOpen()) {
                chain.Close();
                drainChain();
            }
            // User filters run before the meter, so it measures their output.
            QString chainText = filters.isEmpty() ? meter : filters + QLatin1Char(',') + meter;
            if (!chain.Open(chainText, f, &failure)) {
                ended = true;
                return;
            }
        }
        AVFrame *part = skip == 0 && stop == f->nb_samples ? av_frame_clone(f) : SamplesOf(f, skip, stop - skip);
        if (part) {
            // The pushed time is that of the first sample kept.
            chain.Push(part, start + av_rescale(skip, AV_TIME_BASE, rate));
            av_frame_free(&part);
        }
        samples += stop - skip;
        drainChain();
    };
    auto receive = [&] {
        while (!ended && avcodec_receive_frame(in.Dec, in.Frame) >= 0) {
            take(in.Frame);
            av_frame_unref(in.Frame);
        }
    };
    int64_t reported = 0;
    while (!ended && av_read_frame(in.Ic, in.Pkt) >= 0) {
        if (in.Pkt->stream_index == stream && avcodec_send_packet(in.Dec, in.Pkt) >= 0)
            receive();
        av_packet_unref(in.Pkt);
        // Progress is checked after each packet, once at least half a second of sound has been
        // measured since the last report.
        if (progress && rate > 0 && samples - reported >= rate / 2) {
            reported = samples;
            if (!progress(double(samples) / rate)) {
                r.Stopped = true;
                r.Reason = QStringLiteral("stopped");
                return r;
            }
        }
    }
    // The decoder is flushed only when reading was not stopped at the span's end.
    if (!ended) {
        avcodec_send_packet(in.Dec, nullptr);
        receive();
    }
    if (chain.IsOpen()) {
        chain.Close();
        drainChain();
    }
    // Seconds counts only samples inside the span, so trimmed samples are left out.
    r.Seconds = rate > 0 ? double(samples) / rate : 0;
    if (!failure.isEmpty()) {
        r.Reason = failure;
        return r;
    }
    if (r.Seconds < kShortestMeasured) {
        r.Reason = QStringLiteral("the sound lasts under %1 s").arg(kShortestMeasured);
        return r;
    }
    // Nothing above the meter's absolute gate: digital silence or next to it.
    if (!metered || integrated <= -69.95 || peak <= 0) {
        r.Reason = QStringLiteral("the sound is silent (its loudness is undefined)");
        return r;
    }
    r.Measured = true;
    r.Integrated = integrated;
    r.Range = range;
    // The meter's true peak is a linear value and peak is above 0 here, so it converts to dB.
    // Example: 0.5 gives about -6.0 dBTP.
    r.TruePeak = 20 * std::log10(peak);
    return r;
}

// ---------------------------------------------------------------------------

TLoudnessPlan PlanLoudness(const TLoudness &m, double target, double ceiling)
{
    TLoudnessPlan p;
    p.Target = target;
    p.Ceiling = ceiling;
    if (!m.Measured) {
        p.Text = QStringLiteral("Loudness left as it is: %1").arg(m.Reason);
        return p;
    }
    p.Apply = true;
    // Example: integrated -20 LUFS with target -16 gives a gain of 4 dB. A true peak of -2 dBTP
    // then reaches 2 dBTP, above a ceiling of -1, so the limiter is used.
    p.GainDb = target - m.Integrated;
    const double peakAfter = m.TruePeak + p.GainDb;
    p.Limiter = peakAfter > ceiling;
    p.Text = QStringLiteral("Loudness %1 LUFS, range %2 LU, true peak %3 dBTP: a gain of %4 dB to %5 LUFS")
                 .arg(Number(m.Integrated), Number(m.Range), Number(m.TruePeak), Number(p.GainDb), Number(target));
    if (p.Limiter)
        p.Text += QStringLiteral(" and a true-peak limiter at %1 dBTP (the gain alone would take the peak to %2 dBTP)")
                      .arg(Number(ceiling), Number(peakAfter));
    return p;
}

QString LoudnessFilters(const TLoudnessPlan &p, int sampleRate)
{
    const QString gain = QStringLiteral("volume=%1dB:precision=double").arg(p.GainDb, 0, 'f', 3);
    if (!p.Limiter)
        return gain;
    // The limiter sees the peaks between the samples at four times the rate
    // (twice above 48 kHz) and holds them a little under the ceiling: the
    // way back to the rate and a lossy encoder each move them slightly.
    const int oversampled = sampleRate * (sampleRate > 48000 ? 2 : 4);
    // Example: a ceiling of -1 dBTP gives a limit of 10^(-1.5/20), about 0.841. The clamp keeps
    // the limit within 0.0625..1.
    const double limit = std::clamp(std::pow(10.0, (p.Ceiling - 0.5) / 20), 0.0625, 1.0);
    // At 44100 Hz the limiter runs at 176400 Hz, and at 96000 Hz at 192000 Hz. The last aresample
    // returns to sampleRate, so the output rate is unchanged.
    return gain + QStringLiteral(",aresample=%1,alimiter=limit=%2:attack=5:release=100:level=0:latency=1,aresample=%3")
                      .arg(oversampled)
                      .arg(limit, 0, 'f', 6)
                      .arg(sampleRate);
}

QString LoudnessResultText(const TLoudness &out, int track)
{
    // track counts from 0 but is shown from 1. Track 0 gets no label.
    const QString which = track > 0 ? QStringLiteral(" (sound track %1)").arg(track + 1) : QString();
    if (!out.Measured)
        return QStringLiteral("Output loudness%1 not measured: %2").arg(which, out.Reason);
    return QStringLiteral("Output loudness%1: %2 LUFS, true peak %3 dBTP")
        .arg(which, Number(out.Integrated), Number(out.TruePeak));
}

} // namespace ffw
