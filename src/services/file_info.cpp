#include "services/file_info.h"

#include <QDir>
#include <QFileInfo>

#include "media/media_probe.h"

namespace ffw {

namespace {

// How far past each key the description is searched for the value's end.
constexpr int kNameWindow = 256;
constexpr int kValueWindow = 51;

// Numbers the probe leaves at -1 ("unknown") print with a minus sign; such a
// field stays empty rather than showing a negative value.
QString UnlessUnknown(const QString &text)
{
    return text.contains(QLatin1Char('-')) ? QString() : text;
}

// Kilobits per second in the shortest decimal form: 64000 -> "64",
// 1411200 -> "1411.2".
QString ShortestKbps(int bitRate)
{
    return QString::number(bitRate / 1000.0, 'g', 15);
}

} // namespace

QString CutProbeValue(const QString &text, const QString &key, int window, QChar stop)
{
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return QString();
    QString value = text.mid(at + key.size(), window);
    const qsizetype end = value.indexOf(stop);
    if (end >= 0)
        value.truncate(end);
    // The description ends its lines with CR LF; a value cut at the window's
    // end may still carry the line feed of a shorter line.
    const qsizetype lf = value.indexOf(QLatin1Char('\n'));
    if (lf >= 0)
        value.truncate(lf);
    return value;
}

QDateTime FileCreationTime(const QString &fileName)
{
    const QFileInfo info(fileName);
    QDateTime t = info.birthTime();
    if (!t.isValid())
        t = info.lastModified();
    return t.toLocalTime();
}

bool ReadFileInfo(TCustomMediaProbe &probe, const QString &fileName, TFileInfoFields &fields)
{
    fields = TFileInfoFields();
    // The name and folder are cut from the path the probe reports.
    if (!probe.LoadFile(QFileInfo(fileName).absoluteFilePath())) {
        probe.CloseFile();
        return false;
    }
    QString text;
    probe.GetFileInfoText(text);
    fields.ProbeText = text;

    const QChar cr = QLatin1Char('\r');
    const QString path = CutProbeValue(text, QStringLiteral("File Name: "), kNameWindow, cr);
    if (!path.isEmpty()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        fields.Name = path.mid(slash + 1);
        fields.Folder = path.left(slash + 1);
    }
    fields.Duration = CutProbeValue(text, QStringLiteral("Duration: "), kValueWindow, cr);
    fields.Size = CutProbeValue(text, QStringLiteral("File Size: "), kValueWindow, cr);
    QString bitRate = CutProbeValue(text, QStringLiteral("Bit Rate: "), kValueWindow, cr);
    bitRate.remove(QStringLiteral(" kb/s"));
    fields.BitRate = bitRate + QStringLiteral(" kbps");
    fields.VideoCodec = CutProbeValue(text, QStringLiteral("Video: "), kValueWindow, QLatin1Char(','));
    fields.AudioCodec = CutProbeValue(text, QStringLiteral("Audio: "), kValueWindow, QLatin1Char(','));

    // Day and time apart by a comma, 24-hour clock, two-digit seconds.
    fields.Created = FileCreationTime(fileName).toString(QStringLiteral("yyyy-MM-dd,HH:mm:ss"));

    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(video);
    // A sound file has no picture: no size rather than "-1 X -1".
    if (video.Width > 0 && video.Height > 0)
        fields.PictureSize = QStringLiteral("%1 X %2 pixels").arg(video.Width).arg(video.Height);
    // A rate the probe does not know (no stream, or a zero term) would divide
    // into a made-up number; the field stays empty instead.
    if (video.FrameRateNum > 0 && video.FrameRateDen > 0) {
        const double fps = double(video.FrameRateNum) / video.FrameRateDen;
        // "#.##": at most two decimals, no trailing zeros.
        fields.FrameRate = QString::number(qRound64(fps * 100) / 100.0, 'g', 15) + QStringLiteral(" fps");
    }

    TAudioStreamInfo audio;
    probe.GetAudioStreamInfo(audio);
    fields.AudioBitRate = UnlessUnknown(ShortestKbps(audio.BitRate) + QStringLiteral(" kbps"));
    fields.SampleRate = UnlessUnknown(QString::number(audio.SampleRate) + QStringLiteral(" Hz"));
    fields.Channels = UnlessUnknown(QString::number(audio.Channels));

    probe.GetTrackList(fields.Tracks, &fields.LeftOut);
    return true;
}

} // namespace ffw
