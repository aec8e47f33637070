// Measures how far sound is from picture in a file made of flashes and
// beeps: the picture turns bright exactly when a beep starts.  The offset at
// a flash is the beep's start minus the bright picture's time (positive:
// sound late).  Shared by the engine tests and the sync benchmark.
#pragma once

#include <QString>
#include <QStringList>
#include <cmath>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

namespace ffw::test {

// The ffmpeg arguments (before the output name) of a flash/beep file of
// `seconds`: a 64x48 picture at 25 pictures/s, white for the first picture
// of every second, and a 1 kHz beep of 0.1 s at 44.1 kHz starting on the
// same sample.  `extra` follows the sources (codecs).
inline QStringList FlashBeepArgs(int seconds, const QStringList &extra)
{
    const QString d = QString::number(seconds);
    QStringList a{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=black:s=64x48:r=25:d=%1,format=yuv420p,"
                                 "geq=lum='if(lt(mod(N,25),1),235,16)':cb=128:cr=128").arg(d),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("aevalsrc='if(lt(mod(n,44100),4410),0.5*sin(2*PI*1000*n/44100),0)':s=44100:d=%1").arg(d)};
    return a + extra;
}

struct FlashBeepOffsets {
    std::vector<double> Flashes; // seconds, picture times of the flashes
    std::vector<double> Offsets; // seconds, one per flash with a beep near it
    double First() const { return Offsets.empty() ? NAN : Offsets.front(); }
    double Last() const { return Offsets.empty() ? NAN : Offsets.back(); }
};

namespace detail {

inline double SampleAt(const AVFrame *f, int i)
{
    const AVSampleFormat fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int idx = planar ? i : i * f->ch_layout.nb_channels;
    const uint8_t *d = f->extended_data[0];
    switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(d)[idx];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double *>(d)[idx];
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t *>(d)[idx] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t *>(d)[idx] / 2147483648.0;
    case AV_SAMPLE_FMT_U8: return (d[idx] - 128) / 128.0;
    default: return 0;
    }
}

// Decodes the best stream of a kind; fn gets each frame with its time in
// seconds (the stream's running time where a frame carries none).
// `stream`: that stream of the file instead of the best one.
inline bool DecodeTimed(const QString &file, AVMediaType kind, const std::function<void(const AVFrame *, double)> &fn,
                        int stream = -1)
{
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(ic, nullptr);
    const int si = stream >= 0 ? (stream < int(ic->nb_streams) && ic->streams[stream]->codecpar->codec_type == kind
                                      ? stream
                                      : -1)
                               : av_find_best_stream(ic, kind, -1, -1, nullptr, 0);
    if (si < 0) {
        avformat_close_input(&ic);
        return false;
    }
    AVStream *st = ic->streams[si];
    const AVCodec *dec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *c = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(c, st->codecpar);
    c->pkt_timebase = st->time_base;
    avcodec_open2(c, dec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    double next = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(c, f) >= 0) {
            const double t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp * av_q2d(st->time_base)
                                                                        : next;
            fn(f, t);
            next = kind == AVMEDIA_TYPE_AUDIO && f->sample_rate > 0 ? t + double(f->nb_samples) / f->sample_rate : t;
            av_frame_unref(f);
        }
    };
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == si && avcodec_send_packet(c, pkt) >= 0)
            drain();
        av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&ic);
    return true;
}

} // namespace detail

// `audioStream`: the beeps of that stream instead of the best sound stream.
inline FlashBeepOffsets MeasureFlashBeep(const QString &file, int audioStream = -1)
{
    FlashBeepOffsets r;
    bool wasBright = false;
    detail::DecodeTimed(file, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f, double t) {
        double sum = 0;
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x)
                sum += f->data[0][y * f->linesize[0] + x];
        const bool bright = sum / (double(f->width) * f->height) > 128;
        if (bright && !wasBright)
            r.Flashes.push_back(t);
        wasBright = bright;
    });
    // A beep starts where the sound rises above a quarter of full scale
    // after at least 0.3 s below it.
    std::vector<double> beeps;
    double lastHigh = -1e9;
    detail::DecodeTimed(file, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *f, double t) {
        for (int i = 0; i < f->nb_samples; ++i) {
            if (std::fabs(detail::SampleAt(f, i)) <= 0.25)
                continue;
            const double when = t + double(i) / f->sample_rate;
            if (when - lastHigh >= 0.3)
                beeps.push_back(when);
            lastHigh = when;
        }
    }, audioStream);
    for (double flash : r.Flashes) {
        double best = NAN;
        for (double b : beeps)
            if (std::fabs(b - flash) < 0.4 && (std::isnan(best) || std::fabs(b - flash) < std::fabs(best)))
                best = b - flash;
        if (!std::isnan(best))
            r.Offsets.push_back(best);
    }
    return r;
}

} // namespace ffw::test
