/*
 * Builds a task record from what a media probe reports about a file, and copies a catalog
 * profile's output settings onto a task. FillTaskFromProbe starts from NewTask, cuts the column
 * texts out of the probe's information text with the two text helpers, and adds duration, stream
 * presence and source picture size. ApplyProfileToTask checks the position and the fit before
 * writing anything, then copies the profile's fields and takes its estimated size text from
 * SizeByQualityText, the source file's size or EstimatedSizeMB.
 */
#include "tasks/task_fill.h"

#include <QFileInfo>

#include "media/media_probe.h"
#include "profiles/profile_catalog.h"
#include "platform/native_names.h"

namespace ffw {

QString DurationTextFromInfo(const QString &infoText)
{
    // Only the first "Duration:" counts; when fewer than 18 characters follow it, mid returns what
    // there is.
    const qsizetype p = infoText.indexOf(QLatin1String("Duration:"));
    if (p < 0)
        return {};
    // "Duration: " is ten characters; hh:mm:ss follows.
    return infoText.mid(p + 10, 8);
}

QString SizeTextFromInfo(const QString &infoText)
{
    const qsizetype q = infoText.indexOf(QLatin1String("File Size:"));
    if (q < 0)
        return {};
    // The line ends at the first carriage return within 51 characters of the
    // label; a longer line is cut there, so the text is at most 40 long.
    constexpr qsizetype span = 51;
    // Example: the label at 100 and a carriage return at 130 give characters 111 to 129; with no
    // carriage return before 151, the text runs from 111 to 151, 40 characters.
    qsizetype end = infoText.indexOf(QLatin1Char('\r'), q);
    if (end < 0 || end >= q + span)
        end = q + span;
    const qsizetype start = q + 11; // after "File Size: "
    if (end <= start)
        return {};
    return infoText.mid(start, end - start).toUpper();
}

bool FillTaskFromProbe(TMediaProbe &probe, const QString &fileName, int taskId, TTree &task)
{
    QString info;
    // Nothing is written to task before this check, so a skipped file leaves the caller's record
    // as it was.
    if (!probe.GetFileInfoText(info))
        return false;
    task = NewTask(fileName, taskId);
    task.DurationText = DurationTextFromInfo(info);
    task.SizeText = SizeTextFromInfo(info);
    TFileStreamInfo fileInfo;
    // When the stream information cannot be read, Duration keeps what NewTask gave it.
    if (probe.GetFileStreamInfo(fileInfo))
        task.Duration = fileInfo.Duration;
    task.HasAudio = probe.AudioStreamCount() > 0;
    task.HasVideo = probe.VideoStreamCount() > 0;
    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(video); // the unknown values stay when there is no picture
    task.SourceWidth = video.Width;
    task.SourceHeight = video.Height;
    return true;
}

double EstimatedSizeMB(int64_t durationUs, const TFormat &f)
{
    // An unknown duration estimates nothing rather than a negative size.
    const double seconds = durationUs > 0 ? double(durationUs) / 1000000.0 : 0.0;
    // Example: 60 000 000 microseconds with Audio_Bitrate 128000 and Video_Bitrate 872000 gives 60
    // × (16 + 109) / 1000 = 7.5.
    return seconds * (double(f.Audio_Bitrate) / 1000.0 / 8.0 + double(f.Video_Bitrate) / 1000.0 / 8.0) / 1000.0;
}

QString EstimatedSizeText(double megabytes)
{
    return QString::number(megabytes, 'f', 2) + QStringLiteral(" MB");
}

int CarriedPosition(int position, int storedCount, int count)
{
    // Example with 10 stored and 12 current built-in profiles: position 3 stays 3 and position 11
    // becomes 13; with 8 current ones, position 9 gives -1.
    if (position < 0 || storedCount < 0 || storedCount == count)
        return position;
    if (position >= storedCount)
        return position - storedCount + count;
    return position < count ? position : -1;
}

QString SizeByQualityText() { return QString(QChar(0x2014)); }

bool ProfileFitsTask(const TTree &task, const TFormat &profile)
{
    return task.HasVideo || profile.Width == 0;
}

bool ApplyProfileToTask(TTree &t, int p)
{
    if (!IsCatalogPosition(p))
        return false;
    const TFormat &f = Catalog().Formats[p];
    if (!ProfileFitsTask(t, f))
        return false;
    t.ProfileIndex = p;
    t.ProfileName = f.Name;
    t.TypeCode = f.TypeCode;
    t.Ext = f.Ext;
    t.Width = f.Width;
    t.Height = f.Height;
    t.Video_Bitrate = f.Video_Bitrate;
    t.Quality = f.Quality;
    t.Loudness = f.Loudness;
    t.TruePeak = f.TruePeak;
    t.Frame_Rate = f.Frame_Rate;
    t.Sample_Rate = f.Sample_Rate;
    t.Audio_Bitrate = f.Audio_Bitrate;
    t.Channels = f.Channels;
    t.Interpolation = f.Interpolation;
    t.ResizeStyle = f.ResizeStyle;
    t.Zoom = f.Zoom;
    t.AudioEncoder = f.AudioEncoder;
    t.VideoEncoder = f.VideoEncoder;
    t.Norm = f.Norm;
    t.Formate = f.Formate;
    // Copied streams are as large as they are in the source.
    if (f.Quality > 0 && f.Width > 0)
        t.EstimatedSize = SizeByQualityText();
    else
        t.EstimatedSize = EstimatedSizeText(f.VideoEncoder == QLatin1String("copy")
                                                ? double(qMax<int64_t>(0, NativeFileInfo(t.FileName).Size)) / 1000000.0
                                                : EstimatedSizeMB(t.Duration, f));
    t.State = StateReady;
    return true;
}

} // namespace ffw
