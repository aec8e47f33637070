// The tracks a task's output carries, as the window shows and edits them:
// the numbered track list of the task's file (its streams, the subtitle files
// found beside it, the subtitle files the user added) and the text forms of
// the choice kept in the task record (TTree::AudioTracks, SubtitleTracks,
// BurnSubtitle), the same forms the command line takes.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QStringList>

#include "media/media_tracks.h"

namespace ffw {

class TCustomMediaProbe;
class TTaskListModel;
struct TTree;

// "1,3" -> {1, 3}.  Blanks around the numbers are allowed; an empty text,
// a negative number or anything else gives false.
bool ParseTrackNumbers(const QString &text, QList<int> &numbers);

// Checks the text forms of a record read from elsewhere (the saved list):
// AudioTracks '' / "default" / numbers, SubtitleTracks '' / "none" / numbers.
bool ValidAudioTracksText(const QString &text);
bool ValidSubtitleTracksText(const QString &text);

// Every track a task can choose from, numbered as the record's fields count
// them, and the files that gave none with their reasons.
struct TTaskTracks {
    QList<TTrackInfo> Tracks;
    QStringList Problems; // "path: reason", one line each
    const TTrackInfo *Find(int number) const;
    int AudioCount() const;
    int SubtitleCount() const;
};

// Reads the task's file with `probe` (which is closed again), the subtitle
// files beside it and `subtitleFiles` in order.  False when the file itself
// cannot be read.
bool ReadTaskTracks(TCustomMediaProbe &probe, const QString &fileName, const QStringList &subtitleFiles,
                    TTaskTracks &result);

// The track numbers a text form chooses among `tracks`.  Numbers that name
// no track of the kind are not chosen.
QSet<int> ChosenAudio(const QString &audioTracks, const QList<TTrackInfo> &tracks);
QSet<int> ChosenSubtitles(const QString &subtitleTracks, const QList<TTrackInfo> &tracks);

// The text form of a set of checked tracks: '' when every track of the kind
// is checked, "none" when no subtitle is, the numbers in order otherwise;
// for audio, a `previous` "default" is kept while it chooses the same track.
QString AudioTracksText(const QSet<int> &checked, const QList<TTrackInfo> &tracks, const QString &previous);
QString SubtitleTracksText(const QSet<int> &checked, const QList<TTrackInfo> &tracks);

// The stream index of the input's first chosen audio track, for the
// preview; -1 leaves the player's own choice (every track chosen, or none
// of the input's own).
int FirstChosenAudioStream(const QString &audioTracks, const QList<TTrackInfo> &tracks);

// What a task's output carries, short enough for the narrow column under
// the preview: "Audio 1/2, subtitles 0/1, #3 burned in".
QString TrackChoiceSummary(const TTree &task, const TTaskTracks &tracks);

// Writes the track fields of a confirmed choice into the task of the list
// (a converted task converts again) and tells the views.  False when the
// choice changes nothing.
bool ApplyTrackChoice(TTaskListModel &model, const QModelIndex &taskIndex, const TTree &result);

} // namespace ffw
