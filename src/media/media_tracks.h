// The tracks of a media file: one record for every stream it holds, and for
// every subtitle file found beside it under the same base name.  The probe
// (media_probe.h) fills them; the texts here are what the information window
// and `flvframewell-cli probe` show.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct AVStream;

namespace ffw {

enum class TTrackKind { Video, Audio, Subtitle, Attachment, Data };

struct TTrackInfo {
    // The track's number: the stream index for the file's own streams; the
    // subtitles of side files follow the last stream, in file-name order.
    int Number = -1;
    TTrackKind Kind = TTrackKind::Data;
    // The stream's index inside the file that holds it (SidePath when set).
    int StreamIndex = -1;
    QString Codec;      // the libraries' short codec name ("h264", "subrip"); '' when unknown
    QString CodecName;  // the probe's long form, "h264(H.264 / AVC / ...)"
    QString Language;   // as the file or the side file's name gives it; '' when none
    QString Title;
    // Audio.
    int Channels = -1;
    QString ChannelLayout; // "stereo", "5.1(side)"; '' when the file says nothing
    int SampleRate = -1;
    // Video: the upright picture size.
    int Width = -1, Height = -1;
    int FrameRateNum = 0, FrameRateDen = 0;
    // Subtitles: drawn as pictures (DVD, PGS) rather than given as text.
    bool PictureSubtitle = false;
    // Attachments: the attached file's name and type.
    QString AttachmentName, MimeType;
    bool Default = false, Forced = false;
    // A video stream that is a cover picture (a song's artwork), not a film.
    bool Cover = false;
    // The subtitle file beside the input this track comes from; '' for the
    // input's own streams.
    QString SidePath;
};

// "video", "audio", "subtitle", "attachment", "data".
QString TrackKindText(TTrackKind kind);
// What matters most about the track after its codec: "320x240, 25 fps",
// "2 channels (stereo), 44100 Hz", "text", "picture",
// "notes.txt (text/plain)".
QString TrackDetailsText(const TTrackInfo &track);
// "default", "forced", "cover", joined with ", "; '' when none.
QString TrackMarksText(const TTrackInfo &track);

// The record of one stream of an open container; Number and SidePath are
// left for the caller.
TTrackInfo TrackOfStream(const AVStream *stream);

// The language named by the middle part of a side file's name ("en", "eng",
// "English", "pt-BR"), as a three-letter code; '' when no part names one.
QString LanguageOfSideName(const QString &middle);

// A file beside the input, named like a subtitle file, that could not be
// read as one.
struct TSideFileLeftOut {
    QString Path;
    QString Reason; // one line: "not a subtitle file (it holds video)", ...
    QString Text() const { return Path + QStringLiteral(": ") + Reason; }
};

struct TSideSubtitles {
    QList<TTrackInfo> Tracks;  // numbered from the number given
    QList<TSideFileLeftOut> LeftOut;
};

// Looks beside `mediaFile` for subtitle files of the same base name
// ("film.srt", "film.en.srt", "film.eng.ass", "film.vtt", "film.ssa",
// "film.idx" with its "film.sub") and reads each with the libraries; the
// subtitle streams of the files that read become tracks numbered from
// `firstNumber`.
TSideSubtitles FindSideSubtitles(const QString &mediaFile, int firstNumber);

// Reads subtitle files named by the user, in the order given; their
// subtitle streams become tracks numbered from `firstNumber`, the language
// taken from the file or from a part of its name ("notes.fr.srt").
TSideSubtitles ReadSubtitleFiles(const QStringList &paths, int firstNumber);

// Reads a subtitle file the user names (not one found beside the input):
// as ReadSubtitleFiles reads it, its tracks numbered from `firstNumber`,
// SidePath set to `path`.  Returns the reason on one line when it is not read as a
// subtitle file ("not a subtitle file (it holds video)", "the file is
// empty"), with `tracks` left empty.
QString ReadSubtitleFile(const QString &path, int firstNumber, QList<TTrackInfo> &tracks);

} // namespace ffw
