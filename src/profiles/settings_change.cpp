/*
 * Turns the texts shown in the settings lists into numbers on a task, tolerating texts that do not
 * parse. The local readers leave their target alone when parsing fails, so an empty or unreadable
 * list keeps the task's previous value. ApplySettingsChange handles the changed list first, then
 * reads every other list, and recomputes the estimated size last.
 */
#include "profiles/settings_change.h"

#include <cmath>

#include "tasks/task_fill.h"
#include "tasks/task_record.h"

namespace ffw {

namespace {
// Lists show numbers with ".", whatever the desktop's language.
bool ReadDouble(const QString &text, double *value)
{
    bool ok = false;
    // For example, "29,97" is read as 29.97. On failure *value is left untouched.
    const double v = QString(text).replace(u',', u'.').toDouble(&ok);
    if (ok)
        *value = v;
    return ok;
}

template <typename T> void ReadInteger(const QString &text, T *value)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (ok)
        *value = T(v);
}

QString BeforeFirstBlank(const QString &text)
{
    const qsizetype blank = text.indexOf(u' ');
    return blank < 0 ? text : text.left(blank);
}
} // namespace

QString QualityItemText(int quality) { return QStringLiteral("Quality %1").arg(quality); }

bool ReadQualityItem(const QString &text, int *quality)
{
    const QString prefix = QStringLiteral("Quality ");
    if (!text.startsWith(prefix))
        return false;
    bool ok = false;
    // Only the first word counts: "Quality 23 (default)" gives 23. Zero or a negative number is
    // not a quality.
    const int q = BeforeFirstBlank(text.mid(prefix.size())).toInt(&ok);
    if (!ok || q <= 0)
        return false;
    *quality = q;
    return true;
}

QString LeadingNumberText(const QString &text)
{
    qsizetype run = 0;
    while (run < text.size() && (text[run].isDigit() || text[run] == u'.'))
        ++run;
    // For "29.97 fps" the run is 5 of 9 characters, giving "29.97". "25p" keeps the whole text,
    // which then fails to parse.
    return run < text.size() - 1 ? text.left(run) : text;
}

QString TaskEstimatedSize(const TTree &t)
{
    // With a constant quality there is no bit rate to multiply, so a quality-based text is used.
    if (t.Quality > 0 && t.Width > 0)
        return SizeByQualityText();
    // A Duration of 60000000 with rates of 128000 and 1000000 gives 60 × (16 + 125) / 1000 = 8.46.
    const double mb = (double(t.Duration) / 1000000.0)
                      * (double(t.Audio_Bitrate) / 1000 / 8 + double(t.Video_Bitrate) / 1000 / 8) / 1000;
    return EstimatedSizeText(mb);
}

void ApplyLoudnessChange(TTree &t, double lufs, double dbtp)
{
    t.Loudness = lufs;
    t.TruePeak = dbtp;
    t.State = StateReady;
}

void ApplySettingsChange(TTree &t, const QString &sender, const TSettingsTexts &x)
{
    if (sender == QLatin1String("Video_size")) {
        if (x.Video_size.contains(QLatin1String("Keep Original"))) {
            t.Width = t.SourceWidth;
            t.Height = t.SourceHeight;
        }
        // "1280*720" sets 1280 by 720. A star is read even after "Keep Original" has copied the
        // source size.
        const qsizetype star = x.Video_size.indexOf(u'*');
        if (star >= 0) {
            ReadInteger(x.Video_size.left(star), &t.Width);
            ReadInteger(x.Video_size.mid(star + 1), &t.Height);
        }
    } else if (sender == QLatin1String("video_quality")) {
        int quality = 0;
        if (ReadQualityItem(x.video_quality, &quality)) {
            t.Quality = quality;
        } else if (!x.video_quality.isEmpty()) {
            t.Quality = 0;
            // The current kbps is the fallback, so "1500 kbps" gives 1500000. An unreadable text
            // keeps the rate, but Quality is still cleared.
            int64_t kbps = t.Video_Bitrate / 1000;
            ReadInteger(BeforeFirstBlank(x.video_quality), &kbps);
            t.Video_Bitrate = kbps * 1000;
        }
    } else if (sender == QLatin1String("audio_quality")) {
        double kbps = 0;
        if (!x.audio_quality.isEmpty() && ReadDouble(BeforeFirstBlank(x.audio_quality), &kbps))
            t.Audio_Bitrate = int64_t(std::nearbyint(kbps * 1000)); // halves to the even neighbour
    }

    t.VideoEncoder = x.Video_Encoder;
    double rate = 0;
    if (!x.Video_FrameRate.isEmpty() && ReadDouble(LeadingNumberText(x.Video_FrameRate), &rate))
        t.Frame_Rate = rate;
    t.AspectRatio = x.AspectRatio;
    ReadInteger(x.Norm, &t.Norm);
    t.AudioEncoder = x.Audio_Encoder;
    if (!x.Audio_SampleRate.isEmpty())
        ReadInteger(LeadingNumberText(x.Audio_SampleRate), &t.Sample_Rate);
    if (!x.Channels.isEmpty())
        ReadInteger(x.Channels.left(1), &t.Channels);
    int volume = -1;
    ReadInteger(x.Audio_Volume, &volume);
    t.Volume = volume;
    t.State = QStringLiteral("Ready");
    // Done last so that the size uses the rates just written.
    t.EstimatedSize = TaskEstimatedSize(t);
}

} // namespace ffw
