// Which tracks of a file go into an output: the task's choice (every audio
// track, the default one or a list; subtitles kept, none or a list) resolved
// through the file's track list and what the output container can hold.
// What cannot go in is named, one line each, in TOutputOptions::TrackNotes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "base/result.h"
#include "engine/engine_options.h"
#include "media/media_tracks.h"
#include "tasks/task_record.h"

namespace ffw {

// What one kind of output file keeps of a file's tracks.
struct TContainerTracks {
    QString Name;             // as the notes name it: "MKV", "MP4", ...
    QStringList Keys;         // extensions (without the dot) or muxer names
    bool SeveralAudio = false; // several audio tracks; else the chosen one
    // Text subtitles: "copy" kept as they are when the container holds their
    // codec, else converted with TextEncoder; '' none.
    bool CopiesText = false;
    QString TextEncoder;
    // Picture subtitles kept as they are: their codec names; "*" any.
    QStringList PictureCodecs;
    bool Attachments = false;
};

// The table, one row per kind of output; the last row holds for every other
// container (one audio track, no subtitles).
const std::vector<TContainerTracks> &ContainerTrackTable();
// The row of an output: by its muxer (FileFormat, "psp") when one is named,
// else by its extension (".mp4").
const TContainerTracks &ContainerTracksFor(const QString &extension, const QString &fileFormat);

// The task's choice, parsed.
struct TTrackChoice {
    enum class TAudio { All, Default, List } Audio = TAudio::All;
    enum class TSubtitles { Keep, None, List } Subtitles = TSubtitles::Keep;
    QList<int> AudioNumbers, SubtitleNumbers;
    int Burn = -1;
};
// The choice of the task's fields; the reason on a malformed text.
TResult<TTrackChoice> ParseTrackChoice(const TTree &t);

// Every track of a task, numbered as TTree's fields count them: the input's
// streams, the subtitle files found beside it, then the task's own
// SubtitleFiles.  LeftOut: the subtitle files that could not be read.
struct TTaskTracks {
    bool Read = false;        // the input could be read at all
    QList<TTrackInfo> Tracks;
    QList<TSideFileLeftOut> LeftOut;
};
TTaskTracks ReadTaskTracks(const TTree &t);

// Succeeds when every track the task names exists and is of the kind its
// field needs; otherwise says what is wrong ("track 7 does not exist",
// "track 1 is not a subtitle").
TStatus CheckTrackChoice(const TTree &t, const QList<TTrackInfo> &tracks);

// "audio 2 (aac, fra, "Commentary")".
QString TrackLabel(const TTrackInfo &track);

// What the output is, as the plan needs it.
struct TTrackTarget {
    QString Extension;        // ".mkv"
    QString FileFormat;       // a muxer named by the profile ("psp"), else ''
    bool AudioOnly = false;   // no picture goes out
    bool CopyAudio = false;   // the sound is copied, not converted
};

// Fills the output's AudioTracks, Subtitles, KeepAttachments, BurnSubtitle,
// DisableSubtitle and TrackNotes from the task's choice.
void PlanTracks(const TTree &t, const TTaskTracks &tracks, const TTrackTarget &target, TOutputOptions &o);

// The joined output of a merge: its inputs are the members' outputs, made
// with one profile.  Their audio tracks and subtitles go on when every member
// has as many; otherwise the first audio track only (and no subtitles), said
// in TrackNotes.
void PlanJoinedTracks(const QStringList &inputs, TOutputOptions &o);

} // namespace ffw
