/*
 * Turns a task's audio and subtitle choice texts into sets of track numbers and back, reads a
 * file's track list through a media probe plus any added subtitle files, and writes an edited
 * choice into the task list. An empty text chooses every track of its kind, "default" chooses the
 * audio track marked default, "none" chooses no subtitles, and anything else is comma-separated
 * numbers. Numbers that name no track of the kind are dropped when read. AudioTracksText and
 * SubtitleTracksText write back the shortest text that ChosenAudio or ChosenSubtitles reads as the
 * same set.
 */
#include "tasks/track_choice.h"

#include <algorithm>

#include "media/media_probe.h"
#include "tasks/task_list_model.h"
#include "tasks/task_record.h"
#include "tasks/task_states.h"

namespace ffw {

namespace {

// Keeps the order of the track list, so the first entry is the first track of that kind in the
// file.
QList<int> NumbersOfKind(const QList<TTrackInfo> &tracks, TTrackKind kind)
{
    QList<int> numbers;
    for (const TTrackInfo &t : tracks)
        if (t.Kind == kind)
            numbers << t.Number;
    return numbers;
}

// The chosen numbers of the kind named in a "N,N..." text.
QSet<int> NamedOfKind(const QString &text, const QList<TTrackInfo> &tracks, TTrackKind kind)
{
    // For example, "1,9" with audio tracks 1 and 2 gives {1}. Text that does not parse gives an
    // empty set, which chooses nothing.
    QList<int> named;
    QSet<int> chosen;
    if (!ParseTrackNumbers(text, named))
        return chosen;
    const QList<int> ofKind = NumbersOfKind(tracks, kind);
    for (int n : named)
        if (ofKind.contains(n))
            chosen.insert(n);
    return chosen;
}

// Sorts ascending, so {3,1} gives "1,3". An empty set gives an empty text, so callers must not
// pass one where empty means "all".
QString NumbersText(const QSet<int> &numbers)
{
    QList<int> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (int n : sorted)
        parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

} // namespace

// One bad part clears the whole result and fails. " 2, 3" gives [2,3], but "2,,3", "-1" and "+1"
// fail, and so does empty text. Duplicates are kept.
bool ParseTrackNumbers(const QString &text, QList<int> &numbers)
{
    numbers.clear();
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool ok = false;
        const QString p = part.trimmed();
        const int n = p.toInt(&ok);
        // toInt takes "+1"; only plain digits are a track number here.
        if (!ok || n < 0 || p.startsWith(QLatin1Char('+'))) {
            numbers.clear();
            return false;
        }
        numbers << n;
    }
    return !numbers.isEmpty();
}

// Checks only the form of the numbers, not whether they name tracks of this file.
bool ValidAudioTracksText(const QString &text)
{
    QList<int> n;
    return text.isEmpty() || text == QLatin1String("default") || ParseTrackNumbers(text, n);
}

bool ValidSubtitleTracksText(const QString &text)
{
    QList<int> n;
    return text.isEmpty() || text == QLatin1String("none") || ParseTrackNumbers(text, n);
}

const TTrackInfo *TTaskTracks::Find(int number) const
{
    for (const TTrackInfo &t : Tracks)
        if (t.Number == number)
            return &t;
    return nullptr;
}

int TTaskTracks::AudioCount() const { return int(NumbersOfKind(Tracks, TTrackKind::Audio).size()); }

int TTaskTracks::SubtitleCount() const { return int(NumbersOfKind(Tracks, TTrackKind::Subtitle).size()); }

bool ReadTaskTracks(TCustomMediaProbe &probe, const QString &fileName, const QStringList &subtitleFiles,
                    TTaskTracks &result)
{
    // The result is reset and the probe is closed both before and after, so it holds no file
    // whether or not the read succeeds.
    result = TTaskTracks();
    probe.CloseFile();
    QList<TSideFileLeftOut> leftOut;
    const bool read = probe.LoadFile(fileName) && probe.GetTrackList(result.Tracks, &leftOut);
    probe.CloseFile();
    if (!read) {
        result.Tracks.clear();
        return false;
    }
    // Once the main file is read, problems with side files are collected rather than failing.
    // Numbering of each added subtitle file starts at the current track count.
    for (const TSideFileLeftOut &l : leftOut)
        result.Problems << l.Text();
    for (const QString &path : subtitleFiles) {
        QList<TTrackInfo> added;
        const QString reason = ReadSubtitleFile(path, int(result.Tracks.size()), added);
        if (!reason.isEmpty())
            result.Problems << path + QStringLiteral(": ") + reason;
        result.Tracks << added;
    }
    return true;
}

QSet<int> ChosenAudio(const QString &audioTracks, const QList<TTrackInfo> &tracks)
{
    const QList<int> audio = NumbersOfKind(tracks, TTrackKind::Audio);
    if (audioTracks.isEmpty())
        return QSet<int>(audio.begin(), audio.end());
    // Falls back to the first audio track in list order when none is marked default, and to
    // nothing when there is no audio.
    if (audioTracks == QLatin1String("default")) {
        for (const TTrackInfo &t : tracks)
            if (t.Kind == TTrackKind::Audio && t.Default)
                return {t.Number};
        return audio.isEmpty() ? QSet<int>() : QSet<int>{audio.first()};
    }
    return NamedOfKind(audioTracks, tracks, TTrackKind::Audio);
}

QSet<int> ChosenSubtitles(const QString &subtitleTracks, const QList<TTrackInfo> &tracks)
{
    if (subtitleTracks.isEmpty()) {
        const QList<int> all = NumbersOfKind(tracks, TTrackKind::Subtitle);
        return QSet<int>(all.begin(), all.end());
    }
    if (subtitleTracks == QLatin1String("none"))
        return {};
    return NamedOfKind(subtitleTracks, tracks, TTrackKind::Subtitle);
}

QString AudioTracksText(const QSet<int> &checked, const QList<TTrackInfo> &tracks, const QString &previous)
{
    // "default" follows the file's marks; numbers are written anew, so
    // ones that name no track (an added file gone) do not linger.
    if (previous == QLatin1String("default") && ChosenAudio(previous, tracks) == checked)
        return previous;
    // With every audio track checked, the result is empty text. "default" above is kept only while
    // it still picks exactly the checked set.
    if (ChosenAudio(QString(), tracks) == checked)
        return QString();
    return NumbersText(checked);
}

QString SubtitleTracksText(const QSet<int> &checked, const QList<TTrackInfo> &tracks)
{
    if (ChosenSubtitles(QString(), tracks) == checked)
        return QString();
    // An empty set must be written as "none", because empty text would mean all subtitles.
    return checked.isEmpty() ? QStringLiteral("none") : NumbersText(checked);
}

int FirstChosenAudioStream(const QString &audioTracks, const QList<TTrackInfo> &tracks)
{
    // Empty text means all audio, so there is no single first stream and the result is -1. Tracks
    // with a SidePath come from added files and are skipped.
    if (audioTracks.isEmpty())
        return -1;
    const QSet<int> chosen = ChosenAudio(audioTracks, tracks);
    for (const TTrackInfo &t : tracks)
        if (chosen.contains(t.Number) && t.SidePath.isEmpty())
            return t.StreamIndex;
    return -1;
}

QString TrackChoiceSummary(const TTree &task, const TTaskTracks &tracks)
{
    QStringList parts;
    if (tracks.AudioCount() > 0)
        parts << QStringLiteral("Audio %1/%2").arg(ChosenAudio(task.AudioTracks, tracks.Tracks).size()).arg(tracks.AudioCount());
    if (tracks.SubtitleCount() > 0)
        parts << QStringLiteral("subtitles %1/%2")
                     .arg(ChosenSubtitles(task.SubtitleTracks, tracks.Tracks).size())
                     .arg(tracks.SubtitleCount());
    // The burned-in number is shown only when it names a subtitle track.
    const TTrackInfo *burn = tracks.Find(task.BurnSubtitle);
    if (burn && burn->Kind == TTrackKind::Subtitle)
        parts << QStringLiteral("#%1 burned in").arg(task.BurnSubtitle);
    return parts.join(QStringLiteral(", "));
}

bool ApplyTrackChoice(TTaskListModel &model, const QModelIndex &taskIndex, const TTree &result)
{
    // A child index is lifted to its top-level task. An unchanged choice returns false and sends
    // no change notification.
    const QModelIndex task = model.TopIndex(taskIndex);
    TTree *t = model.Record(task);
    if (!t)
        return false;
    if (t->AudioTracks == result.AudioTracks && t->SubtitleTracks == result.SubtitleTracks &&
        t->BurnSubtitle == result.BurnSubtitle && t->SubtitleFiles == result.SubtitleFiles)
        return false;
    t->AudioTracks = result.AudioTracks;
    t->SubtitleTracks = result.SubtitleTracks;
    t->BurnSubtitle = result.BurnSubtitle;
    t->SubtitleFiles = result.SubtitleFiles;
    // A changed "Done" task becomes "Ready", so the next start converts it again.
    if (t->State == StateDone)
        t->State = StateReady;
    model.TaskChanged(task);
    return true;
}

} // namespace ffw
