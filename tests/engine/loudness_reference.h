// Measures sound the way a broadcast engineer would check it: the ffmpeg
// command's own ebur128 filter, a program apart from ours, reads the file.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cmath>
#include <vector>

#include "av_offset.h"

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
// samples from `from` seconds to `to` seconds.
inline std::vector<double> ChannelRms(const QString &file, double from, double to)
{
    std::vector<double> sum;
    std::vector<long> count;
    long position = 0;
    detail::DecodeTimed(file, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *f, double) {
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
    });
    std::vector<double> rms;
    for (size_t ch = 0; ch < sum.size(); ++ch)
        rms.push_back(count[ch] ? std::sqrt(sum[ch] / double(count[ch])) : 0);
    return rms;
}

inline double Db(double ratio) { return 20 * std::log10(ratio); }

// A quiet voice-like stereo WAV (about -35 LUFS) with sharp clicks 22 dB
// above it: bringing it to a streaming target needs the limiter.
inline bool MakeQuietVoice(const QString &path, int seconds)
{
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                QStringLiteral("aevalsrc='0.02*sin(2*PI*180*t)*(0.55+0.45*sin(2*PI*3.3*t))+0.3*sin(2*PI*2500*t)*"
                               "lt(mod(t,1.3),0.004)':s=44100:d=%1")
                    .arg(seconds),
                "-ac", "2", "-c:a", "pcm_s16le", path});
    return make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
}

} // namespace ffw::test
