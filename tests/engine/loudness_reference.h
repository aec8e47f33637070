// Measures sound the way a broadcast engineer would check it: the ffmpeg
// command's own ebur128 filter, a program apart from ours, reads the file.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ffw::test {

struct TReferenceLoudness {
    bool Read = false;
    double Integrated = NAN; // LUFS
    double Range = NAN;      // LU
    double TruePeak = NAN;   // dBTP
};

// The summary of `ffmpeg -i FILE -map 0:a:TRACK -af ebur128=peak=true`.
inline TReferenceLoudness ReferenceLoudness(const QString &file, int track = 0)
{
    TReferenceLoudness r;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-nostdin", "-hide_banner", "-nostats", "-i", file, "-map",
                                       QStringLiteral("0:a:%1").arg(track), "-af", "ebur128=peak=true", "-f", "null",
                                       "-"});
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return r;
    const QString text = QString::fromUtf8(p.readAllStandardError());
    const int summary = text.lastIndexOf(QStringLiteral("Summary:"));
    if (summary < 0)
        return r;
    const QString tail = text.mid(summary);
    auto number = [&](const char *label) {
        const QRegularExpression re(QStringLiteral("%1\\s+(-?inf|-?[0-9.]+)").arg(QLatin1String(label)));
        const auto m = re.match(tail);
        if (!m.hasMatch())
            return double(NAN);
        return m.captured(1).endsWith(QLatin1String("inf")) ? -INFINITY : m.captured(1).toDouble();
    };
    r.Integrated = number("I:");
    r.Range = number("LRA:");
    r.TruePeak = number("Peak:");
    r.Read = !std::isnan(r.Integrated) && !std::isnan(r.TruePeak);
    return r;
}

// The root mean square of each channel of the first sound stream, over the
// samples from `from` seconds to `to` seconds (decoded as float).
inline std::vector<double> ChannelRms(const QString &file, double from, double to)
{
    std::vector<double> sum;
    std::vector<long> count;
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
        return {};
    avformat_find_stream_info(ic, nullptr);
    const int si = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (si < 0) {
        avformat_close_input(&ic);
        return {};
    }
    const AVCodec *dec = avcodec_find_decoder(ic->streams[si]->codecpar->codec_id);
    AVCodecContext *c = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(c, ic->streams[si]->codecpar);
    avcodec_open2(c, dec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    long position = 0;
    auto take = [&] {
        while (avcodec_receive_frame(c, f) >= 0) {
            const int channels = f->ch_layout.nb_channels;
            sum.resize(size_t(channels), 0);
            count.resize(size_t(channels), 0);
            const AVSampleFormat fmt = AVSampleFormat(f->format);
            const bool planar = av_sample_fmt_is_planar(fmt);
            for (int i = 0; i < f->nb_samples; ++i) {
                const double t = double(position + i) / f->sample_rate;
                if (t < from || t >= to)
                    continue;
                for (int ch = 0; ch < channels; ++ch) {
                    const uint8_t *d = f->extended_data[planar ? ch : 0];
                    const int idx = planar ? i : i * channels + ch;
                    double v = 0;
                    switch (av_get_packed_sample_fmt(fmt)) {
                    case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float *>(d)[idx]; break;
                    case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double *>(d)[idx]; break;
                    case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t *>(d)[idx] / 32768.0; break;
                    case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const int32_t *>(d)[idx] / 2147483648.0; break;
                    default: break;
                    }
                    sum[size_t(ch)] += v * v;
                    ++count[size_t(ch)];
                }
            }
            position += f->nb_samples;
            av_frame_unref(f);
        }
    };
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == si && avcodec_send_packet(c, pkt) >= 0)
            take();
        av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    take();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&ic);
    std::vector<double> rms;
    for (size_t ch = 0; ch < sum.size(); ++ch)
        rms.push_back(count[ch] ? std::sqrt(sum[ch] / double(count[ch])) : 0);
    return rms;
}

inline double Db(double ratio) { return 20 * std::log10(ratio); }

} // namespace ffw::test
