// The option records the rest of the program hands to the conversion engine,
// the ExtOptions text format, the value conversions of the option parser and
// the built-in presets.  Nothing here touches the media libraries, so the
// records can travel through the whole program freely.
#pragma once

#include <QList>
#include <QStringList>
#include <QString>
#include <QByteArray>
#include <cstdint>
#include <exception>
#include <vector>

#include "base/errors.h"
#include "base/media_common.h"

namespace ffw {

// The error of a task operation: a malformed option value, a failed open step
// or a failure inside a conversion.  The component turns it into LastErrMsg.
class ConvertException : public TError {
public:
    using TError::TError;
};

// A number in an option value that is not a number.
class EConvertError : public ConvertException {
public:
    using ConvertException::ConvertException;
};

// One input file of a task.
struct TInputOptions {
    QString FileName;
    QString FileFormat;             // forced container ("f")
    int64_t StartTime = NoMediaTime; // microseconds; where reading starts ("ss")
    int ProgramID = -1;             // "programid" when >= 0
    QString ExtOptions;
};

// Metadata of an output file.
struct TStreamInfo {
    double Timestamp = -1;          // TDateTime, local: 0 now, > 0 that moment, else none
    int Year = -1;
    int Track = -1;
    QString Title, Author, Copyright, Comment, Album, Genre;
};

// A track of a task: a stream of the task's (first) input, or of a subtitle
// file read beside it.
struct TTrackSource {
    QString File;                   // '' the task's input; else a subtitle file
    int Stream = -1;                // stream index inside that file; -1 none
    bool IsSet() const { return Stream >= 0; }
};

// A subtitle track of an output: where it comes from and what it becomes.
struct TSubtitleOut {
    TTrackSource Source;
    QString Codec;                  // "copy", or the encoder ("mov_text", "webvtt")
    // What the track list says of the track where its file says nothing (a
    // side file's name: "film.fr.forced.srt").
    QString Language;
    bool Default = false, Forced = false;
};

// One output file of a task.  Fields are applied in this order.
struct TOutputOptions {
    QString FileName;
    QString Extension;              // the caller's; not read by the engine
    QString FileFormat;
    int PacketSize = 0;
    int MuxRate = 0;
    float MuxDelay = -1;            // seconds
    float MuxPreload = -1;          // seconds
    QString AudioCodec;
    QString AudioPreset;
    bool DisableAudio = false;
    int AudioVolume = -1;
    int AudioChannels = -1;
    int AudioSampleRate = -1;
    int AudioBitrate = -1;
    int AudioBitrateTolerance = -1;
    QString AudioLanguage;
    int AudioSync = 0;
    QString AudioTag;
    QString VideoCodec;
    QString VideoPreset;
    bool DisableVideo = false;
    QString FrameRate;
    QString FrameSize;
    QString AspectRatio;
    int CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
    int PadTop = -1, PadBottom = -1, PadLeft = -1, PadRight = -1;
    int PadColor = 0;               // TColor: red in the low byte; negative = system colour
    int GOPSize = -1;
    int VideoBitrate = -1;
    int MaxRate = -1;
    int MinRate = -1;
    int BitrateTolerance = -1;
    int BufferSize = -1;
    int VideoSync = -1;
    QString VideoTag;
    QString VideoFilters;
    QString VideoLanguage;
    QString SubtitleCodec;
    QString SubtitlePreset;
    bool DisableSubtitle = false;
    QString SubtitleLanguage;
    bool InputSync = false;
    bool CopyTimestamps = false;
    int64_t StartTime = NoMediaTime; // microseconds
    int64_t Duration = NoMediaTime;  // microseconds; also the progress total
    TStreamInfo Info;
    int Target = 0;                 // 0 none, 1 vcd, 2 svcd, 3 dvd
    int TargetNorm = 0;             // 0 auto, 1 PAL, 2 NTSC
    int TargetFallbackNorm = 1;     // 1 PAL, other NTSC
    bool Hook = false;
    bool JoinInputs = false;
    QString ExtOptions;
    int Tag = 0;
    // Tracks.  Empty lists keep the engine's own choice: the first stream of
    // each kind, no subtitles.  Each audio track is converted with the same
    // settings; language, title and default/forced marks go with each track.
    std::vector<TTrackSource> AudioTracks;
    std::vector<TSubtitleOut> Subtitles;
    bool KeepAttachments = false;   // fonts and other attached files (MKV)
    TTrackSource BurnSubtitle;      // drawn into the picture before crop and scale
    // What the choice had to leave out, one line each, for the log and the
    // task's information ("subtitle 3 (hdmv_pgs_subtitle) left out: ...").
    QStringList TrackNotes;
};

// ExtOptions: one "name=value" per line.  Groups decide when a line is
// applied relative to the record fields (see the component).
enum TExtOptionGroup {
    egNewStream = 0,  // newvideo, newaudio, newsubtitle: need the opened output
    egPreset = 1,     // apre, vpre, spre
    egCodec = 2,      // acodec, vcodec, scodec
    egFrameSize = 3,  // s
    egFilters = 4,    // vfilters
    egOther = 5
};

struct TExtOption {
    QString Name;   // lower-cased
    QString Value;
    int Group;
};

int ExtOptionGroup(const QString &lowerCaseName);
// Trims the text, makes every line break (CR, LF, CR LF and the literal
// "<CRLF>") one LF and splits each line at its first "=".
QList<TExtOption> ParseExtOptions(const QString &text);

// Value conversions of the option parser.  They raise EConvertError with the
// text "'%s' is not a valid integer value" / "... floating point value".
int StrToInt(const QString &text);
int64_t StrToInt64(const QString &text);
double StrToFloat(const QString &text);
// "flag" values: on unless exactly "0".
inline bool FlagValue(const QString &value) { return value != QLatin1String("0"); }

// The pad colour as Y, U, V over the full 0-255 range (black is Y 0); the
// video path narrows it to the output's range when it paints the bars.
struct TYuvColor {
    int Y = 0, U = 128, V = 128;
    bool operator==(const TYuvColor &) const = default;
};
TYuvColor PadColorToYuv(int rgb);
// The colour in an output's range: unchanged for full-range outputs; for
// limited-range ones Y 16-235 and U, V 16-240, so black bars sit at the
// video's legal black rather than below it (an encoder spends bits on a
// sub-black edge).
TYuvColor PadColorInRange(const TYuvColor &full, bool fullRangeOutput);
// A TColor (negative values are system colours) as an RGB value with red in
// the low byte.
int ColorToRGB(int color);

// The built-in preset texts; nullptr when the name is not one of them.
// The lookup ignores case.
const char *BuiltinPreset(const QString &name);
QStringList BuiltinPresetNames();

} // namespace ffw
