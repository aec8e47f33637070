// flvframewell-cli convert: converts files with a profile of the catalog,
// through the same task filling, option builder and engine as the program.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>

#include "base/settings.h"
#include "batch/output_naming.h"
#include "batch/profile_file.h"
#include "batch/progress_json.h"
#include "cli/cli_command.h"
#include "profiles/profile_encoders.h"
#include "convert/option_builder.h"
#include "convert/run_logic.h"
#include "convert/track_plan.h"
#include "engine/convert_engine.h"
#include "engine/loudness_analysis.h"
#include "media/media_probe.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "tasks/task_fill.h"
#include "convert/codec_rules.h"
#include "convert/sample_estimate.h"
#include "convert/target_size_run.h"
#include "tools/apply_effects.h"
#include "tools/old_film.h"
#include "tools/old_film_probe.h"
#include "platform/native_names.h"

namespace ffw::cli {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// 128 + SIGINT, as a shell reports a program that Ctrl-C ended.
constexpr int kExitInterrupted = 130;
// 128 + SIGTERM, as a shell reports a program that SIGTERM ended.
constexpr int kExitTerminated = 143;

// The text that convert --help prints through RunCli; it describes the options ParseArguments
// accepts.
const char *const kUsage =
    "Usage: flvframewell-cli convert FILE|DIR... --profile INDEX|NAME [OPTIONS]\n"
    "       flvframewell-cli convert FILE --profile-file FILE --output PATH\n"
    "\n"
    "Converts each FILE with a profile of the catalog (format.dat and User.ini\n"
    "beside the program; `flvframewell-cli profiles` lists them) into the output\n"
    "folder, as the program's start button does.  Outputs are named after the\n"
    "input: NAME_(new).EXT, or NAME_(new_1).EXT and so on when that exists.\n"
    "Each output path is printed on standard output when its file is done; a\n"
    "path holding a control character (such as a line break) or a double quote\n"
    "is printed in double quotes with C escapes (\\n, \\t, \\\", \\\\, \\xHH).\n"
    "Files whose names begin with \"-\" go after \"--\".\n"
    "\n"
    "  -p, --profile INDEX|NAME   catalog position or profile name (required)\n"
    "  -o, --out DIR              output folder, created when missing (default:\n"
    "                             the program's output folder from Setup.ini)\n"
    "  -j, --jobs N               convert N files at once (default 1)\n"
    "  -q, --quiet                no progress line\n"
    "  --profile-file FILE        a profile given as a file (Base = a built-in\n"
    "                             profile, then Key = Value settings); a damaged\n"
    "                             file ends the command with status 2 and the\n"
    "                             line that is wrong\n"
    "\n"
    "Folders, names and existing outputs:\n"
    "  DIR                        the media files in the folder (files the\n"
    "                             libraries cannot read are passed over)\n"
    "  -r, --recursive            and in its subfolders, whose tree is kept\n"
    "                             under the output folder\n"
    "  --name PATTERN             output names from a pattern (without the\n"
    "                             extension): {name} {folder} {date} {time}\n"
    "                             {today} {profile} {counter} {counter:3}\n"
    "                             {width} {height} {size} {title}; \"/\" makes\n"
    "                             subfolders.  Default {name}_(new)\n"
    "  --existing number|skip|replace\n"
    "                             an output of that name is there: take the\n"
    "                             next numbered name (the default), leave the\n"
    "                             source out, or replace it once the new output\n"
    "                             is complete (only an output this program\n"
    "                             wrote, never the source)\n"
    "  --skip-existing            the same as --existing skip, for reruns\n"
    "  --output PATH              the exact output file of a single FILE; it is\n"
    "                             not numbered: a file there is an error unless\n"
    "                             --existing says skip or replace\n"
    "  --progress text|json|none  json: one JSON object a line on standard\n"
    "                             output in place of the output paths: file,\n"
    "                             percent, speed, left (seconds), state\n"
    "                             (converting, done, failed, skipped,\n"
    "                             stopped), output, error\n"
    "\n"
    "Clip, crop and effects (the same for every file):\n"
    "  --clip-start TIME          convert from TIME (seconds such as 12.5, or\n"
    "                             hh:mm:ss[.fff]); default the start\n"
    "  --clip-end TIME            convert up to TIME; default the end\n"
    "  --clip-mode accuracy|speed accuracy decodes from the start and drops the\n"
    "                             pictures before the clip; speed seeks (faster,\n"
    "                             may start at a nearby key picture).  Default:\n"
    "                             the program's preference in Setup.ini\n"
    "  --crop LEFT,TOP,RIGHT,BOTTOM  keep this rectangle of the source picture\n"
    "                             (pixels; right and bottom exclusive)\n"
    "  --effect NAME=AMOUNT       apply an effect; may be repeated.  Names and\n"
    "                             amounts: brightness, contrast, saturation,\n"
    "                             red, green, blue -255..255; mosaic 0..30;\n"
    "                             blur, sharpen, emboss 0..10; noise 0..255;\n"
    "                             oldfilm 0..30\n"
    "  --effect-region LEFT,TOP,RIGHT,BOTTOM  where the effects go (source\n"
    "                             pixels; default the whole picture)\n"
    "\n"
    "Profile settings (override the profile's values):\n"
    "  --size WxH                 output picture size, such as 640x360\n"
    "  --video-bitrate RATE       bit/s; a k or M suffix multiplies by 1000 or\n"
    "                             1000000 (768k)\n"
    "  --quality N                a constant quality in place of the video bit\n"
    "                             rate: x264 and x265 CRF (1-51, 23 is their\n"
    "                             default), VP9 and AV1 CQ (1-63); lower is\n"
    "                             better and larger\n"
    "  --target-size SIZE         fit each output into SIZE bytes (B, K, M or G:\n"
    "                             10M, 8.5M, 500K; decimal, 1M = 1000000): the\n"
    "                             picture's rate is worked out from the length\n"
    "                             and the sound, two passes where the encoder has\n"
    "                             them, the last redone until the file fits; a\n"
    "                             target too small for a watchable picture ends\n"
    "                             the command with status 2 and the picture size\n"
    "                             or frame rate that would fit\n"
    "  --estimate                 convert nothing: print each output's size and\n"
    "                             conversion time, measured on a few seconds\n"
    "                             from three places of the file (the whole of a\n"
    "                             short one), with the range they fall in\n"
    "  --audio-bitrate RATE       bit/s, as above (128k)\n"
    "  --video-encoder NAME       divx, xvid, x264, or any video encoder of the\n"
    "                             media libraries (mpeg4, libx264, flv, ...)\n"
    "  --audio-encoder NAME       aac, mp3, mp2a, wma7, or any audio encoder of\n"
    "                             the media libraries (ac3, flac, libvorbis, ...)\n"
    "  --frame-rate FPS           such as 25 or 29.97\n"
    "  --sample-rate HZ           such as 44100\n"
    "  --channels N               1, 2 or 6\n"
    "  --aspect RATIO             Auto (fit the picture with black bars; the\n"
    "                             default), 4:3, 16:9, 37:20 or 47:20 (no bars)\n"
    "  --volume N                 0..255; 256 would be the unchanged volume\n"
    "  --loudness LUFS            measure each sound track and bring it to this\n"
    "                             loudness (-70..-5: -14 streaming, -16 podcasts,\n"
    "                             -23 EBU R128, -24 ATSC A/85), or off\n"
    "  --true-peak DBTP           the ceiling the peaks stay under with\n"
    "                             --loudness (-9..0; default -1)\n"
    "\n"
    "Tracks (the same choice for every file; track numbers as `flvframewell-cli\n"
    "probe` lists them: the file's streams, then the subtitle files beside it,\n"
    "then those given with --subtitle-file):\n"
    "  --audio-tracks all|default|N[,N...]\n"
    "                             all (the default): every audio track, each\n"
    "                             converted with the profile's sound settings,\n"
    "                             into containers that hold several (MKV, MP4,\n"
    "                             MOV, WebM, TS, AVI, ...); the default track\n"
    "                             (else the first) into those that hold one\n"
    "                             (FLV, 3GP, sound files).  default: that one\n"
    "                             track only.  N,N: these tracks\n"
    "  --subtitles keep|none|N[,N...]\n"
    "                             keep (the default): every subtitle the\n"
    "                             container can hold (text subtitles become\n"
    "                             mov_text in MP4/MOV, WebVTT in WebM; MKV takes\n"
    "                             them as they are); none; N,N: these tracks\n"
    "  --burn N                   draw subtitle track N into the picture\n"
    "  --subtitle-file FILE       add a subtitle file (SRT, ASS, SSA, VTT, ...)\n"
    "                             as a track; may be repeated\n"
    "A track a container cannot hold is left out with a warning.  A track number\n"
    "that does not exist, or is not of the kind asked for, ends the command with\n"
    "status 2 and the file's track list, before anything is converted.\n"
    "\n"
    "Numbers use \".\" as the decimal separator whatever the locale.\n"
    "\n"
    "Progress: on a terminal a live line on standard error (file i/n, percent,\n"
    "speed as a multiple of real time, elapsed and time left); otherwise a\n"
    "plain line at each tenth of the batch.  Ctrl-C stops the conversions\n"
    "cleanly: the outputs written so far are finished and playable, and they\n"
    "are reported as stopped; SIGTERM (logout, timeout, a service manager)\n"
    "does the same.  A file is written under a hidden temporary name in the\n"
    "output folder and gets its name only when it is complete.\n"
    "\n"
    "A file whose reading ends far before its length (cut short or damaged\n"
    "while it was converted) is converted as far as it goes, with a warning.\n"
    "\n"
    "Exit status: 0 every file converted (or skipped as asked); 1 a file\n"
    "could not be read or converted (the other files are still converted); 2\n"
    "bad arguments (unknown profile, encoder or effect, a bad number, a damaged\n"
    "--profile-file); 130 stopped with Ctrl-C; 143 stopped with SIGTERM.  With\n"
    "one FILE (a cluster's job) the status is that file's.\n"
    "\n"
    "Examples:\n"
    "  flvframewell-cli convert clip.flv --profile \"MP4 - H.264 Video\" --out ~/Videos\n"
    "  flvframewell-cli convert *.avi -p 34 --clip-start 0:00:05 --clip-end 15 \\\n"
    "      --effect brightness=40 --jobs 2\n";

// Set by the signal handler (the signal's number), read by the run's timer.
std::atomic<int> g_interruptRequested{0};

// Only stores the signal number in an atomic, keeping the handler to a single async-signal-safe
// store; the run's timer or StopRequested acts on it.
void OnInterrupt(int signal) { g_interruptRequested.store(signal); }

// A command line that cannot be run; the text says what is wrong.
class UsageError : public TError {
public:
    using TError::TError;
};

int64_t ParseInteger(const QString &option, const QString &text, int64_t low, int64_t high)
{
    bool ok = false;
    const qlonglong v = QLocale::c().toLongLong(text.trimmed(), &ok);
    if (!ok || v < low || v > high)
        throw UsageError(QStringLiteral("bad number '%1' for %2 (a whole number from %3 to %4)")
                             .arg(text, option)
                             .arg(low)
                             .arg(high));
    return v;
}

double ParseDecimal(const QString &option, const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\d+(\\.\\d*)?$|^\\.\\d+$"));
    bool ok = false;
    // When the pattern fails, ok stays false and the throw below follows.
    const double v = re.match(text.trimmed()).hasMatch() ? QLocale::c().toDouble(text.trimmed(), &ok) : 0;
    if (!ok || !std::isfinite(v))
        throw UsageError(QStringLiteral("bad number '%1' for %2").arg(text, option));
    return v;
}

// A level in decibels (a sign allowed), inside the range `valid` checks.
double ParseDecibels(const QString &option, const QString &text, bool (*valid)(double, QString *))
{
    // Like ParseDecimal but with an optional leading sign, since loudness levels such as -14 are
    // negative.
    static const QRegularExpression re(QStringLiteral("^[-+]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    bool ok = false;
    const double v = re.match(text.trimmed()).hasMatch() ? QLocale::c().toDouble(text.trimmed(), &ok) : 0;
    if (!ok)
        throw UsageError(QStringLiteral("bad number '%1' for %2").arg(text, option));
    QString message;
    // The range check and its message come from the caller's function, such as
    // LoudnessTargetValid.
    if (!valid(v, &message))
        throw UsageError(QStringLiteral("%1 for %2").arg(message, option));
    return v;
}

// A bit rate with an optional k or M suffix.
int64_t ParseBitrate(const QString &option, const QString &text)
{
    QString t = text.trimmed();
    double factor = 1;
    // k is accepted in either case but M only in upper case, so a trailing lower-case m stays in
    // the text and is refused as a number.
    if (t.endsWith(QLatin1Char('k'), Qt::CaseInsensitive)) {
        factor = 1000;
        t.chop(1);
    } else if (t.endsWith(QLatin1Char('M'))) {
        factor = 1000000;
        t.chop(1);
    }
    double v = 0;
    try {
        v = ParseDecimal(option, t) * factor;
    } catch (const UsageError &) {
        // ParseDecimal's message is replaced with one that shows a bit rate example.
        throw UsageError(QStringLiteral("bad bit rate '%1' for %2 (such as 128k or 128000)").arg(text, option));
    }
    // 768k gives 768 x 1000 = 768000. A value below 1 (such as 0.5) or above 2e9 is refused, and
    // the result is rounded to a whole number.
    if (v < 1 || v > 2000000000)
        throw UsageError(QStringLiteral("bad bit rate '%1' for %2 (such as 128k or 128000)").arg(text, option));
    return int64_t(std::llround(v));
}

// Seconds ("12.5") or hh:mm:ss[.fff] as microseconds.
int64_t ParseCommandLineTime(const QString &option, const QString &text)
{
    // One part is plain seconds, and three parts are hours, minutes and seconds; two parts such as
    // 1:30 are refused. Parts are not range-checked, so 0:90:00 is 5400 s.
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 1 && parts.size() != 3)
        throw UsageError(QStringLiteral("bad time '%1' for %2 (seconds, or hh:mm:ss.fff)").arg(text, option));
    double seconds = 0;
    try {
        if (parts.size() == 1) {
            seconds = ParseDecimal(option, parts[0]);
        } else {
            seconds = ParseDecimal(option, parts[0]) * 3600 + ParseDecimal(option, parts[1]) * 60 +
                      ParseDecimal(option, parts[2]);
        }
    } catch (const UsageError &) {
        throw UsageError(QStringLiteral("bad time '%1' for %2 (seconds, or hh:mm:ss.fff)").arg(text, option));
    }
    // Caps the seconds before they are scaled by a million, keeping the microseconds well inside
    // int64.
    if (seconds > 1e9)
        throw UsageError(QStringLiteral("bad time '%1' for %2 (seconds, or hh:mm:ss.fff)").arg(text, option));
    // 0:00:05.5 is 5.5 s, which becomes 5500000 microseconds.
    return int64_t(std::llround(seconds * 1000000.0));
}

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

TRect ParseRect(const QString &option, const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        throw UsageError(QStringLiteral("bad rectangle '%1' for %2 (LEFT,TOP,RIGHT,BOTTOM)").arg(text, option));
    TRect r;
    r.Left = int(ParseInteger(option, parts[0], 0, 65535));
    r.Top = int(ParseInteger(option, parts[1], 0, 65535));
    r.Right = int(ParseInteger(option, parts[2], 0, 65535));
    r.Bottom = int(ParseInteger(option, parts[3], 0, 65535));
    // Right and bottom are exclusive, so each must exceed left and top; 0,0,640,360 is a 640x360
    // rectangle. Bounds against the picture are checked per file in MakeTask.
    if (r.Right <= r.Left || r.Bottom <= r.Top)
        throw UsageError(
            QStringLiteral("empty rectangle '%1' for %2 (right must exceed left, bottom exceed top)").arg(text, option));
    return r;
}

// An --effect name, the TTree member it sets through a pointer to member, and the inclusive range
// of its amount.
struct TEffectName {
    const char *Name;
    int TTree::*Field;
    int Low, High;
};

// Looked up by exact lower-case name, after hyphens are removed from the argument.
const TEffectName kEffects[] = {
    {"brightness", &TTree::Brightness, -255, 255}, {"contrast", &TTree::Contrast, -255, 255},
    {"saturation", &TTree::Saturation, -255, 255}, {"mosaic", &TTree::Mosaic, 0, 30},
    {"blur", &TTree::Blur, 0, 10},                 {"sharpen", &TTree::Sharpen, 0, 10},
    {"emboss", &TTree::Emboss, 0, 10},             {"noise", &TTree::Noise, 0, 255},
    {"oldfilm", &TTree::OldFilm, 0, 30},           {"red", &TTree::Red, -255, 255},
    {"green", &TTree::Green, -255, 255},           {"blue", &TTree::Blue, -255, 255},
};

// Everything the command line asks of each task.
struct TConvertRequest {
    // Words not taken as options, in order; folders among them are expanded by Sources.
    QStringList Files;
    // Raw --profile text, resolved against the catalog by FindCatalogProfile in Run.
    QString Profile;
    // Empty means the output folder from Setup.ini.
    QString OutFolder;
    // Files the engine converts at once; ParseArguments keeps it in 1..64.
    int Jobs = 1;
    bool Quiet = false;
    // Microseconds from ParseCommandLineTime; unset means from the start or to the end.
    std::optional<int64_t> ClipStart, ClipEnd;
    std::optional<TClipMode> ClipMode;
    std::optional<TRect> Crop;
    std::vector<std::pair<int TTree::*, int>> Effects; // in the order given, one per effect
    std::optional<TRect> EffectRegion;
    std::optional<std::pair<int, int>> Size;
    // Bit rates in bit/s after the k or M suffix is applied; SampleRate in Hz.
    std::optional<int64_t> VideoBitrate, AudioBitrate, SampleRate;
    // Only 1..63 is checked when parsing; Run checks the encoder's own range.
    std::optional<int> Quality;
    // Bytes, as ParseTargetSize gives them.
    std::optional<int64_t> TargetSize;
    bool Estimate = false;
    std::optional<QString> VideoEncoder, AudioEncoder, Aspect;
    std::optional<double> FrameRate;
    std::optional<int> Channels, Volume;
    std::optional<double> Loudness, TruePeak; // Loudness 0: off
    // The text as ParseTrackChoice accepted it, lower-cased.
    std::optional<QString> AudioTracks, Subtitles;
    std::optional<int> Burn;
    QStringList SubtitleFiles;
    // Absolute path; excludes Profile.
    QString ProfileFile;
    bool Recursive = false;
    // Pattern, rule for existing outputs, and MirrorTree, which -r sets.
    TOutputNaming Naming;
    // Absolute path of --output; empty when it is not given.
    QString ExactOutput;
    enum class Progress { Text, Json, None } ProgressKind = Progress::Text;
};

// Walks the words once. Each option stands alone or takes a value: the next word, or the text
// after '=' in the --long=value form. Any bad value throws UsageError, and after the loop the
// combinations of options are checked.
TConvertRequest ParseArguments(const QStringList &args)
{
    TConvertRequest r;
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // Any word not starting with '-' is a file, and so is a lone '-'.
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            r.Files << a;
            continue;
        }
        // After "--" every word is a file, even one starting with '-'.
        if (a == QLatin1String("--")) {
            r.Files << args.mid(i + 1);
            break;
        }
        QString value;
        bool inlineValue = false;
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        // Only long options take an inline value, and eq > 0 puts the '=' after the name; --jobs=4
        // gives a = --jobs and value 4, while -j=4 stays whole and is unknown.
        if (a.startsWith(QLatin1String("--")) && eq > 0) {
            value = a.mid(eq + 1);
            a = a.left(eq);
            inlineValue = true;
        }
        // Options without a value.
        if (a == QLatin1String("-q") || a == QLatin1String("--quiet")) {
            r.Quiet = true;
            continue;
        }
        if (a == QLatin1String("-r") || a == QLatin1String("--recursive")) {
            // -r also makes the output names keep the subfolder tree.
            r.Recursive = r.Naming.MirrorTree = true;
            continue;
        }
        if (a == QLatin1String("--skip-existing")) {
            r.Naming.Existing = TExistingOutputs::Skip;
            continue;
        }
        // Gives the option's value: the inline one, else the next word, advancing i so the loop
        // does not take that word as a file. Throws when the words run out.
        auto next = [&]() -> QString {
            if (inlineValue)
                return value;
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(a));
            return args[++i];
        };
        if (a == QLatin1String("-p") || a == QLatin1String("--profile")) {
            r.Profile = next();
        } else if (a == QLatin1String("-o") || a == QLatin1String("--out")) {
            r.OutFolder = next();
            if (r.OutFolder.isEmpty())
                throw UsageError(QStringLiteral("--out needs a folder"));
        } else if (a == QLatin1String("--profile-file")) {
            // Made absolute at once, as every file named on the command line is.
            r.ProfileFile = CommandLineFile(next());
        } else if (a == QLatin1String("--name")) {
            r.Naming.Pattern = next();
            const QString problem = CheckNamePattern(r.Naming.Pattern);
            if (!problem.isEmpty())
                throw UsageError(problem);
        } else if (a == QLatin1String("--existing")) {
            const QString v = next();
            if (!ParseExistingOutputs(v, &r.Naming.Existing))
                throw UsageError(QStringLiteral("unknown --existing '%1' (number, skip or replace)").arg(v));
        } else if (a == QLatin1String("--output")) {
            r.ExactOutput = next();
            // A trailing slash would name a folder, not a file.
            if (r.ExactOutput.isEmpty() || r.ExactOutput.endsWith(QLatin1Char('/')))
                throw UsageError(QStringLiteral("--output needs a file name"));
            r.ExactOutput = CommandLineFile(r.ExactOutput);
        } else if (a == QLatin1String("--progress")) {
            // Lower-cased, so JSON or Json work too; the error message shows the lower-cased text.
            const QString v = next().toLower();
            if (v == QLatin1String("json"))
                r.ProgressKind = TConvertRequest::Progress::Json;
            else if (v == QLatin1String("text"))
                r.ProgressKind = TConvertRequest::Progress::Text;
            else if (v == QLatin1String("none"))
                r.ProgressKind = TConvertRequest::Progress::None;
            else
                throw UsageError(QStringLiteral("unknown --progress '%1' (text, json or none)").arg(v));
        } else if (a == QLatin1String("-j") || a == QLatin1String("--jobs")) {
            r.Jobs = int(ParseInteger(a, next(), 1, 64));
        } else if (a == QLatin1String("--clip-start")) {
            r.ClipStart = ParseCommandLineTime(a, next());
        } else if (a == QLatin1String("--clip-end")) {
            r.ClipEnd = ParseCommandLineTime(a, next());
        } else if (a == QLatin1String("--clip-mode")) {
            const QString m = next().toLower();
            if (m == QLatin1String("accuracy"))
                r.ClipMode = TClipMode::Accuracy;
            else if (m == QLatin1String("speed"))
                r.ClipMode = TClipMode::Speed;
            else
                throw UsageError(QStringLiteral("unknown clip mode '%1' (accuracy or speed)").arg(m));
        } else if (a == QLatin1String("--crop")) {
            r.Crop = ParseRect(a, next());
        } else if (a == QLatin1String("--effect")) {
            const QString v = next();
            const qsizetype e = v.indexOf(QLatin1Char('='));
            // The name part is trimmed, lower-cased and stripped of hyphens, so Old-Film=5 finds
            // oldfilm.
            const QString name = (e < 0 ? v : v.left(e)).trimmed().toLower().remove(QLatin1Char('-'));
            const TEffectName *found = nullptr;
            for (const TEffectName &n : kEffects)
                if (name == QLatin1String(n.Name))
                    found = &n;
            if (!found)
                throw UsageError(QStringLiteral("unknown effect '%1' (brightness, contrast, saturation, mosaic, blur, "
                                                "sharpen, emboss, noise, oldfilm, red, green, blue)")
                                     .arg(e < 0 ? v : v.left(e)));
            // The name is checked first, so an unknown name is reported as such even without an
            // '='.
            if (e < 0)
                throw UsageError(QStringLiteral("--effect %1 needs an amount (%1=AMOUNT)").arg(name));
            const int amount =
                int(ParseInteger(QStringLiteral("--effect ") + name, v.mid(e + 1), found->Low, found->High));
            // A repeated effect keeps its first position in the list and takes the last amount:
            // --effect blur=2 --effect blur=5 gives blur 5.
            auto same = std::find_if(r.Effects.begin(), r.Effects.end(),
                                     [found](const auto &fx) { return fx.first == found->Field; });
            if (same != r.Effects.end())
                same->second = amount;
            else
                r.Effects.emplace_back(found->Field, amount);
        } else if (a == QLatin1String("--effect-region")) {
            r.EffectRegion = ParseRect(a, next());
        } else if (a == QLatin1String("--size")) {
            const QString v = next();
            // x or * separates the numbers, in either case, so 640X360 and 640*360 both give two
            // parts; each side must be 2..8192.
            const QStringList wh = v.toLower().split(QRegularExpression(QStringLiteral("[x*]")));
            if (wh.size() != 2)
                throw UsageError(QStringLiteral("bad size '%1' for --size (WIDTHxHEIGHT)").arg(v));
            r.Size = std::make_pair(int(ParseInteger(a, wh[0], 2, 8192)), int(ParseInteger(a, wh[1], 2, 8192)));
        } else if (a == QLatin1String("--video-bitrate")) {
            r.VideoBitrate = ParseBitrate(a, next());
        } else if (a == QLatin1String("--quality")) {
            r.Quality = int(ParseInteger(a, next(), 1, 63));
        } else if (a == QLatin1String("--target-size")) {
            const TResult<int64_t> size = ParseTargetSize(next());
            if (!size)
                throw UsageError(QStringLiteral("--target-size: ") + size.Error());
            r.TargetSize = *size;
        } else if (a == QLatin1String("--estimate")) {
            r.Estimate = true;
        } else if (a == QLatin1String("--audio-bitrate")) {
            r.AudioBitrate = ParseBitrate(a, next());
        } else if (a == QLatin1String("--video-encoder")) {
            r.VideoEncoder = next();
        } else if (a == QLatin1String("--audio-encoder")) {
            r.AudioEncoder = next();
        } else if (a == QLatin1String("--frame-rate")) {
            const double v = ParseDecimal(a, next());
            if (v <= 0 || v > 1000)
                throw UsageError(QStringLiteral("bad frame rate for --frame-rate (above 0, at most 1000)"));
            r.FrameRate = v;
        } else if (a == QLatin1String("--sample-rate")) {
            r.SampleRate = ParseInteger(a, next(), 1000, 384000);
        } else if (a == QLatin1String("--channels")) {
            r.Channels = int(ParseInteger(a, next(), 1, 8));
        } else if (a == QLatin1String("--aspect")) {
            const QString v = next();
            static const QStringList ratios{QStringLiteral("Auto"), QStringLiteral("4:3"), QStringLiteral("16:9"),
                                            QStringLiteral("37:20"), QStringLiteral("47:20")};
            // Only 'auto' is matched regardless of case; the ratios must be written exactly as
            // listed.
            const qsizetype k = ratios.indexOf(v.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0
                                                   ? QStringLiteral("Auto")
                                                   : v);
            if (k < 0)
                throw UsageError(QStringLiteral("unknown aspect ratio '%1' (Auto, 4:3, 16:9, 37:20, 47:20)").arg(v));
            r.Aspect = ratios[k];
        } else if (a == QLatin1String("--loudness")) {
            const QString v = next();
            // off is stored as 0, which marks loudness as off; any other text must be a signed
            // level that LoudnessTargetValid accepts.
            r.Loudness = v.trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0
                             ? 0.0
                             : ParseDecibels(a, v, &LoudnessTargetValid);
        } else if (a == QLatin1String("--true-peak")) {
            r.TruePeak = ParseDecibels(a, next(), &TruePeakValid);
        } else if (a == QLatin1String("--volume")) {
            r.Volume = int(ParseInteger(a, next(), 0, 255));
        } else if (a == QLatin1String("--audio-tracks") || a == QLatin1String("--subtitles")) {
            const bool audio = a == QLatin1String("--audio-tracks");
            // A scratch task carries the text so that ParseTrackChoice checks it as it would a
            // task's; the checked text is then kept in the request.
            TTree probe;
            (audio ? probe.AudioTracks : probe.SubtitleTracks) = next().trimmed().toLower();
            if (const TResult<TTrackChoice> choice = ParseTrackChoice(probe); !choice)
                throw UsageError(choice.Error());
            (audio ? r.AudioTracks : r.Subtitles) = audio ? probe.AudioTracks : probe.SubtitleTracks;
        } else if (a == QLatin1String("--burn")) {
            r.Burn = int(ParseInteger(a, next(), 0, 100000));
        } else if (a == QLatin1String("--subtitle-file")) {
            const QString file = CommandLineFile(next());
            // Checked here, so a missing subtitle file is a bad argument before any profile or
            // file is loaded.
            if (!QFileInfo(file).isFile())
                throw UsageError(QStringLiteral("--subtitle-file %1: no such file").arg(file));
            r.SubtitleFiles << file;
        } else {
            // args[i] reports the word as it was given, including any =value.
            throw UsageError(QStringLiteral("unknown option '%1' (see convert --help)").arg(args[i]));
        }
    }
    if (r.Files.isEmpty())
        throw UsageError(QStringLiteral("no file to convert"));
    // Exactly one of --profile and --profile-file must be given: both empty or both set throws.
    if (r.Profile.isEmpty() == r.ProfileFile.isEmpty())
        throw UsageError(r.Profile.isEmpty() ? QStringLiteral("--profile is required (see flvframewell-cli profiles)")
                                             : QStringLiteral("--profile and --profile-file exclude each other"));
    if (!r.ExactOutput.isEmpty()) {
        // The one FILE is made absolute before the folder test, as Sources will see it.
        if (r.Files.size() != 1 || QFileInfo(CommandLineFile(r.Files[0])).isDir())
            throw UsageError(QStringLiteral("--output names the output of exactly one FILE"));
        if (!r.OutFolder.isEmpty() || !r.Naming.Pattern.isEmpty())
            throw UsageError(QStringLiteral("--output excludes --out and --name"));
    }
    // none also acts as --quiet, silencing the progress line and the notes that Quiet silences.
    if (r.ProgressKind == TConvertRequest::Progress::None)
        r.Quiet = true;
    // Only checked when both are given; MakeTask checks the clip against each file's length.
    if (r.ClipStart && r.ClipEnd && *r.ClipEnd <= *r.ClipStart)
        throw UsageError(QStringLiteral("--clip-end must come after --clip-start"));
    if (r.EffectRegion && r.Effects.empty())
        throw UsageError(QStringLiteral("--effect-region without an --effect"));
    // Each encoder given, other than 'default', must map to a codec this build has, and is matched
    // lower-cased.
    for (const std::optional<QString> *e : {&r.VideoEncoder, &r.AudioEncoder}) {
        if (!*e)
            continue;
        const bool video = e == &r.VideoEncoder;
        const QString name = (*e)->toLower();
        if (name == QLatin1String("default"))
            continue;
        const QString codec = video ? VideoCodecForEncoder(name) : AudioCodecForEncoder(name);
        if (!EncoderAvailable(codec, video))
            throw UsageError(QStringLiteral("unknown %1 encoder '%2'").arg(video ? "video" : "audio", **e));
    }
    return r;
}

// Whole seconds as hh:mm:ss, with negative values shown as zero; 3725.9 gives 01:02:05. Hours are
// not wrapped, so 100 hours prints as 100:00:00.
QString Clock(double seconds)
{
    const qint64 s = seconds > 0 ? qint64(seconds) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

// One engine task of the run.
struct TJob {
    // Points into tasks_, which owns the task for the whole run.
    TTree *Task = nullptr;
    // The planned output name, which OnTerminate replaces with the name the engine kept; Format is
    // the container, used for the PSP hint.
    QString Output, Format;
    // Media microseconds done and in total; Total stays -1 until the engine reports a length.
    int64_t Current = 0, Total = -1;
    // Started means a progress report came, and Ended that the engine terminated the task.
    // Finished means an output was kept, and a Failed job counts as fully done in the progress
    // fraction.
    bool Started = false, Ended = false, Finished = false, Failed = false;
    // Clock milliseconds of the first report and of the last JSON line; -1 before either.
    qint64 StartedMs = -1, ReportedMs = -1;
};

// A file to convert and the folder it was found in (empty: named itself).
struct TSource {
    // Root is the folder argument the file was found under. It feeds the naming, and makes an
    // unreadable file be passed over quietly.
    QString File, Root;
};

// What the output names of a source are made from, besides its task.
struct TSourceFacts {
    // Title comes from the file's stream information; Counter is the task's position among the
    // tasks made, from 1.
    QString Root, Title;
    int Counter = 0;
};

class TConvertRun {
public:
    // Keeps a reference to the request, which must outlive the run.
    TConvertRun(const TConvertRequest &request, QTextStream &out, QTextStream &err)
        : r_(request), out_(out), err_(err)
    {
    }
    // Clears the global old-film reader only while it is still this run's, so the slot never
    // points at a freed reader.
    ~TConvertRun()
    {
        if (overlay_ && OldFilmReader() == overlay_.get())
            SetOldFilmReader(nullptr);
    }

    int Run();

private:
    bool LoadLibrariesAndCatalog();
    bool PrepareSettings(TBuilderSettings &settings);
    bool OpenOldFilm();
    bool LoadProfileFile(int *profile);
    // The files of the arguments, a folder's media files in name order.
    std::vector<TSource> Sources();
    QString OutputName(const TTree &task, const QString &folder, const QString &ext);
    void Report(const TFileProgress &progress);
    bool Json() const { return r_.ProgressKind == TConvertRequest::Progress::Json; }
    void BuildJobs(const TBuilderSettings &settings);
    void RunEngine();
    // --target-size: every file checked against the target before any is
    // converted (false: a target refused), then converted one by one.
    bool CheckTargets(const TBuilderSettings &settings);
    void RunTargetJobs(const TBuilderSettings &settings);
    // --estimate: each task's measured estimate, nothing converted.
    void PrintEstimates(const TBuilderSettings &settings);
    void InstallEffectsHook();
    // Probes a file and makes its task; false with a message when it cannot.
    // `found`: the file came from a folder, and one the libraries cannot
    // read is passed over with a note, not counted as a failure.
    bool MakeTask(const QString &file, int profile, TTree &task, bool found);
    void ApplyRequest(TTree &task);
    // Whether the tracks the request names exist in the task's file; a
    // message with the file's track list when not.
    bool CheckTracks(const TTree &task);
    void OnProgress(const TProgressInfo &info);
    void OnTerminate(const TTerminateInfo &info);
    void ShowProgress(bool force);
    // Records the message for JSON reports, prints it after clearing the live line, and marks the
    // run failed; the caller decides whether to go on.
    void Fail(const QString &text)
    {
        lastFailure_ = text;
        ClearProgressLine();
        err_ << "flvframewell-cli convert: " << text << "\n";
        err_.flush();
        failed_ = true;
    }
    void ClearProgressLine()
    {
        // A carriage return and an erase-to-end-of-line wipe the live progress line, so the next
        // message starts on a clean line.
        if (lineShown_) {
            err_ << "\r\033[K";
            err_.flush();
            lineShown_ = false;
        }
    }

    const TConvertRequest &r_;
    QTextStream &out_, &err_;
    TConvertEngine engine_;
    TMediaProbe probe_;
    // Owns every task; its pointers key facts_ and are held by jobs_.
    std::vector<std::unique_ptr<TTree>> tasks_;
    // One entry per engine task, indexed by the TaskIndex of the engine's reports.
    std::vector<TJob> jobs_;
    // This run's engine tasks and merge temporaries, and its TaskIDs.
    TBatchRun batch_;
    // Given to each task that was filled, and advanced only then.
    int nextTaskId_ = 0;
    std::unique_ptr<TMediaProbe> overlayProbe_;
    // Installed as the global old-film reader by OpenOldFilm and cleared in the destructor.
    std::unique_ptr<TProbeOverlayReader> overlay_;
    QEventLoop loop_;
    QElapsedTimer clock_;
    // Read by the effects hook to tell whether the run goes on; false after the final report.
    std::atomic<bool> running_{false};
    bool failed_ = false;
    QString lastFailure_;
    std::map<const TTree *, TSourceFacts> facts_;
    QStringList skipped_;
    // Set once, when the first signal is acted on; interruptSignal_ keeps which signal it was for
    // the exit status.
    bool interrupted_ = false;
    int interruptSignal_ = 0;
    // True when stderr is a terminal and the run is not quiet: a redrawn live line, else one line
    // per tenth.
    bool terminal_ = false;
    bool lineShown_ = false;
    // The tenth of the batch last printed on a non-terminal; starting at -1 makes the first draw
    // print.
    int lastTenth_ = -1;
    // Starting at -1000 keeps the first terminal draw from being throttled, since 0 - (-1000)
    // exceeds 200.
    qint64 lastDraw_ = -1000;
};

bool TConvertRun::LoadLibrariesAndCatalog()
{
    const QString libAV = ProgramFolder() + QStringLiteral("LibAV");
    // The LibAV folder beside the program when it exists; otherwise an empty folder name is passed
    // to LoadLibraries.
    const QString folder = QFileInfo(libAV).isDir() ? libAV : QString();
    // Both the engine and the probe need their libraries; the first that fails ends the run with
    // its message.
    for (TLibraryUser *user : {static_cast<TLibraryUser *>(&engine_), static_cast<TLibraryUser *>(&probe_)}) {
        if (!user->LibrariesLoaded() && !user->LoadLibraries(folder)) {
            Fail(user->LastErrMsg);
            return false;
        }
    }
    QString error;
    // While the catalog loads, its error display goes to Fail. It is cleared afterwards, so later
    // profile errors no longer go through this run.
    SetProfileErrorDisplay([this](const QString &text) { Fail(text); });
    const bool loaded = LoadProfileCatalog(&error);
    SetProfileErrorDisplay({});
    if (!loaded)
        Fail(error);
    return loaded;
}

bool TConvertRun::MakeTask(const QString &file, int profile, TTree &task, bool found)
{
    // A file named itself fails the run. One found in a folder is only noted, unless quiet, and
    // leaves failed_ untouched; either way no task is made.
    auto unreadable = [&](const QString &reason) {
        if (!found)
            Fail(file + QStringLiteral(": ") + reason);
        else if (!r_.Quiet)
            err_ << "flvframewell-cli convert: passed over " << CommandLinePathText(file) << ": " << reason << "\n";
        return false;
    };
    const TNativeFile info = NativeFileInfo(file);
    // A missing path, or one that is not a regular file, is a failure even for a file found in a
    // folder.
    if (!info.IsFile) {
        Fail(file + (info.Exists ? QStringLiteral(": not a file") : QStringLiteral(": no such file")));
        return false;
    }
    if (!probe_.LoadFile(file))
        return unreadable(probe_.LastErrMsg.simplified());
    TFileStreamInfo streamInfo;
    // The title is kept for {title} in output names; facts_ is keyed by the task's address, and
    // Run erases the entry when the task is not made.
    if (probe_.GetFileStreamInfo(streamInfo))
        facts_[&task].Title = streamInfo.Title;
    const bool filled = FillTaskFromProbe(probe_, file, nextTaskId_, task);
    // Read before CloseFile, so it is the message of the fill.
    const QString probeError = probe_.LastErrMsg.simplified();
    probe_.CloseFile();
    if (!filled)
        return unreadable(probeError);
    // Only a filled task uses up a task ID.
    ++nextTaskId_;
    // Refused when the profile converts a picture the file does not have.
    if (!ApplyProfileToTask(task, profile)) {
        Fail(file + QStringLiteral(": no picture to convert with the video profile '%1' (choose an audio profile)")
                        .arg(Catalog().Formats[profile].Name));
        return false;
    }
    // The request is applied before the checks below, which look at the clip and crop it sets.
    ApplyRequest(task);
    // Parsing only checked the crop's order; here it must lie inside this file's picture, so right
    // 700 on a 640-wide source fails.
    if (task.CropOn && (task.CropRight > task.SourceWidth || task.CropBottom > task.SourceHeight)) {
        Fail(file + QStringLiteral(": the crop rectangle reaches outside the %1x%2 picture")
                        .arg(task.SourceWidth)
                        .arg(task.SourceHeight));
        return false;
    }
    // With only --clip-start given, the end comes from the length, so an unknown length needs
    // --clip-end.
    if (task.ClipOn && !r_.ClipEnd && task.Duration <= 0) {
        Fail(file + QStringLiteral(": the length of the file is unknown; give --clip-end"));
        return false;
    }
    if (task.ClipOn && task.Duration > 0 && task.ClipStart >= task.Duration) {
        Fail(file + QStringLiteral(": the clip starts after the end of the file (%1)").arg(task.DurationText));
        return false;
    }
    // Catches --clip-end 0 given alone, where the start defaults to 0.
    if (task.ClipOn && task.ClipEnd <= task.ClipStart) {
        Fail(file + QStringLiteral(": the clip ends before it starts"));
        return false;
    }
    return true;
}

// A profile setting the command line overrides.
template <class Field, class Value> void Override(Field &field, const std::optional<Value> &value)
{
    // An unset option leaves the profile's value: --frame-rate 25 sets Frame_Rate, and no
    // --frame-rate keeps it.
    if (value)
        field = *value;
}

void TConvertRun::ApplyRequest(TTree &t)
{
    // Either clip bound turns the clip on. A missing start is 0, and a missing end is the file's
    // length, or the start when that is larger.
    if (r_.ClipStart || r_.ClipEnd) {
        t.ClipOn = true;
        t.ClipStart = r_.ClipStart.value_or(0);
        t.ClipEnd = r_.ClipEnd ? *r_.ClipEnd : std::max<int64_t>(t.Duration, t.ClipStart);
    }
    // Crop and effects apply only to a task with a picture; for a sound-only file they stay off.
    if (r_.Crop && t.HasVideo) {
        t.CropOn = true;
        t.CropLeft = r_.Crop->Left;
        t.CropTop = r_.Crop->Top;
        t.CropRight = r_.Crop->Right;
        t.CropBottom = r_.Crop->Bottom;
    }
    if (!r_.Effects.empty() && t.HasVideo) {
        t.EffectOn = true;
        // Each effect sets its TTree member through the pointer from kEffects; effects not given
        // keep the profile's values.
        for (const auto &[field, amount] : r_.Effects)
            t.*field = amount;
        // No region means the whole picture.
        t.EffectWholeFrame = !r_.EffectRegion;
        if (r_.EffectRegion) {
            t.EffectLeft = r_.EffectRegion->Left;
            t.EffectTop = r_.EffectRegion->Top;
            t.EffectRight = r_.EffectRegion->Right;
            t.EffectBottom = r_.EffectRegion->Bottom;
        }
    }
    if (r_.Size) {
        t.Width = r_.Size->first;
        t.Height = r_.Size->second;
    }
    Override(t.Video_Bitrate, r_.VideoBitrate);
    // A rate given alone replaces the profile's quality; a quality the rate.
    if (r_.VideoBitrate)
        t.Quality = 0;
    // When both a rate and a quality are given, both end up set.
    Override(t.Quality, r_.Quality);
    Override(t.Audio_Bitrate, r_.AudioBitrate);
    Override(t.VideoEncoder, r_.VideoEncoder);
    Override(t.AudioEncoder, r_.AudioEncoder);
    Override(t.Frame_Rate, r_.FrameRate);
    Override(t.Sample_Rate, r_.SampleRate);
    Override(t.Channels, r_.Channels);
    Override(t.AspectRatio, r_.Aspect);
    Override(t.Volume, r_.Volume);
    Override(t.Loudness, r_.Loudness);
    Override(t.TruePeak, r_.TruePeak);
    Override(t.AudioTracks, r_.AudioTracks);
    Override(t.SubtitleTracks, r_.Subtitles);
    Override(t.BurnSubtitle, r_.Burn);
    // Subtitle files are added to the task's own list rather than replacing it.
    t.SubtitleFiles << r_.SubtitleFiles;
}

bool TConvertRun::CheckTracks(const TTree &t)
{
    // No track choice and no burn (a negative track) leaves nothing to check.
    if (t.AudioTracks.isEmpty() && t.SubtitleTracks.isEmpty() && t.BurnSubtitle < 0)
        return true;
    // The task's tracks as ReadTaskTracks gives them, which is also the list shown on failure.
    const TTaskTracks tracks = ReadTaskTracks(t);
    const TStatus checked = CheckTrackChoice(t, tracks.Tracks);
    if (checked)
        return true;
    const QString &problem = checked.Error();
    QString list;
    // Each track goes on its own indented line, its marks in brackets, so the message shows which
    // numbers exist.
    for (const TTrackInfo &track : tracks.Tracks) {
        const QString marks = TrackMarksText(track);
        list += QStringLiteral("\n  ") + TrackLabel(track) + (marks.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(marks));
    }
    Fail(CommandLinePathText(t.FileName) + QStringLiteral(": ") + problem + QStringLiteral("; its tracks:") + list);
    return false;
}

void TConvertRun::OnProgress(const TProgressInfo &info)
{
    // Reports for an index no job has are ignored.
    if (info.TaskIndex < 0 || info.TaskIndex >= int(jobs_.size()))
        return;
    TJob &job = jobs_[size_t(info.TaskIndex)];
    job.Started = true;
    job.Current = info.CurrentDuration;
    // A report without a length keeps the last known total.
    if (info.TotalDuration > 0)
        job.Total = info.TotalDuration;
    const qint64 now = clock_.elapsed();
    if (job.StartedMs < 0)
        job.StartedMs = now;
    // JSON lines are limited to one per file every 500 ms; the file's first report always gives
    // one.
    if (Json() && (job.ReportedMs < 0 || now - job.ReportedMs >= 500)) {
        job.ReportedMs = now;
        TFileProgress p;
        p.File = job.Task->FileName;
        p.State = QStringLiteral("converting");
        // Seconds since this file's first report, not since the run started.
        const double seconds = double(now - job.StartedMs) / 1000.0;
        if (job.Total > 0)
            p.Percent = std::clamp(100.0 * double(job.Current) / double(job.Total), 0.0, 100.0);
        // Speed is given only after 0.2 s of the file. 30 s of media in 10 s gives speed 3, and 60
        // s of media still to go then gives 20 s left.
        if (seconds > 0.2) {
            p.Speed = double(job.Current) / 1000000.0 / seconds;
            if (p.Speed > 0 && job.Total > 0)
                p.Left = double(std::max<int64_t>(0, job.Total - job.Current)) / 1000000.0 / p.Speed;
        }
        Report(p);
    }
    // The text line is attempted on every report and throttled inside ShowProgress.
    ShowProgress(false);
}

void TConvertRun::Report(const TFileProgress &progress)
{
    if (!Json())
        return;
    out_ << QString::fromUtf8(ProgressJsonLine(progress));
    out_.flush();
}

void TConvertRun::OnTerminate(const TTerminateInfo &info)
{
    // A negative index is the engine's final report: the run is over and the event loop in
    // RunEngine returns.
    if (info.TaskIndex < 0) {
        running_.store(false);
        loop_.quit();
        return;
    }
    if (info.TaskIndex >= int(jobs_.size()))
        return;
    TJob &job = jobs_[size_t(info.TaskIndex)];
    job.Ended = true;
    // An exception overrides a finished flag.
    job.Finished = info.Finished && !info.Exception;
    // The engine gives the output its name when it is complete: another
    // number when a file appeared under the planned name meanwhile.
    // Empty when nothing was kept, or the task never ran.
    job.Output = info.OutputFiles.isEmpty() ? QString() : info.OutputFiles.front();
    job.Failed = info.Exception;
    if (info.Exception) {
        QString hint;
        if (job.Format == QLatin1String("psp") && !job.Task->HasAudio)
            hint = QStringLiteral(" (the PSP and PS3 formats need a sound track; this file has none)");
        Fail(job.Task->FileName + QStringLiteral(": conversion failed: ") + info.ExceptionMsg.simplified() + hint);
        // Fields in order: file, state, percent, speed, left, output, error; -1 means not known
        // and becomes null in JSON.
        Report({job.Task->FileName, QStringLiteral("failed"), -1, -1, -1, QString(),
                info.ExceptionMsg.simplified() + hint});
    } else if (info.Finished && (job.Output.isEmpty() || NativeFileInfo(job.Output).Size <= 0)) {
        // An output without a byte in it is no conversion, whatever the engine says.
        job.Finished = false;
        job.Failed = true;
        Fail(job.Task->FileName + QStringLiteral(": conversion failed: the output is empty"));
        Report({job.Task->FileName, QStringLiteral("failed"), -1, -1, -1, QString(), QStringLiteral("the output is empty")});
    } else if (info.Finished) {
        ClearProgressLine();
        for (const QString &warning : info.Warnings)
            err_ << "flvframewell-cli convert: " << CommandLinePathText(job.Task->FileName) << ": warning: " << warning
                 << "\n";
        KeepSourceTime(job.Task->FileName, job.Output);
        // A finished file counts as fully done in the progress line.
        if (job.Total > 0)
            job.Current = job.Total;
        ClearProgressLine();
        // With --output the engine may have kept another name, because a file appeared under the
        // asked one; the message says which file holds the result.
        if (!r_.ExactOutput.isEmpty() && job.Output != r_.ExactOutput)
            err_ << "flvframewell-cli convert: warning: " << CommandLinePathText(r_.ExactOutput)
                 << " appeared while converting; the output is " << CommandLinePathText(job.Output) << "\n";
        if (Json()) {
            Report({job.Task->FileName, QStringLiteral("done"), 100, -1, 0, job.Output, QString()});
        } else {
            // In text mode only finished outputs go to standard output, one path a line, escaped
            // where needed.
            out_ << CommandLinePathText(job.Output) << "\n";
            out_.flush();
        }
    } else {
        ClearProgressLine();
        // When the task stopped, a kept, non-empty output holds what was converted before the
        // stop.
        if (!job.Output.isEmpty() && NativeFileInfo(job.Output).Size > 0)
            err_ << "flvframewell-cli convert: stopped: " << CommandLinePathText(job.Output)
                 << " (finished where it was)\n";
        else
            err_ << "flvframewell-cli convert: stopped before " << job.Task->FileName << "\n";
        err_.flush();
        Report({job.Task->FileName, QStringLiteral("stopped"), -1, -1, -1,
                NativeFileInfo(job.Output).Size > 0 ? job.Output : QString(), QString()});
    }
    // Forced, so the line shows the end of this file at once.
    ShowProgress(true);
}

void TConvertRun::ShowProgress(bool force)
{
    // No line when quiet, in JSON mode, or before any job exists.
    if (r_.Quiet || Json() || jobs_.empty())
        return;
    const qint64 now = clock_.elapsed();
    double fraction = 0;
    int64_t media = 0;
    int current = 0, ended = 0;
    for (size_t i = 0; i < jobs_.size(); ++i) {
        const TJob &j = jobs_[i];
        // A stopped file counts with the part it reached.
        const double f = j.Finished || j.Failed
                             ? 1.0
                             : (j.Total > 0 ? std::clamp(double(j.Current) / double(j.Total), 0.0, 1.0) : 0.0);
        fraction += f;
        media += j.Current;
        // current ends as the highest job position that has started or ended.
        if (j.Started || j.Ended)
            current = int(i) + 1;
        if (j.Ended)
            ++ended;
    }
    // The batch fraction is the mean over files, each weighing the same whatever its length; one
    // file done and another at 50% gives 0.75.
    fraction /= double(jobs_.size());
    const int percent = int(std::floor(fraction * 100.0));
    const double elapsed = double(now) / 1000.0;
    // Media seconds converted per elapsed second across all jobs, so with --jobs 2 it can exceed
    // either file's own speed.
    const double speed = elapsed > 0 ? double(media) / 1000000.0 / elapsed : 0;
    // Time left is extrapolated from the fraction: 0.25 after 60 s gives 60 x 0.75 / 0.25 = 180 s.
    // Below 0.1% it shows dashes.
    const QString left = fraction > 0.001 ? Clock(elapsed * (1 - fraction) / fraction) : QStringLiteral("--:--:--");
    // The file number shown is at least one past the count of ended jobs, capped at the job count,
    // so it moves on between files.
    const QString line = QStringLiteral("file %1/%2  %3%  %4x  elapsed %5  left %6")
                             .arg(std::max(current, std::min(ended + 1, int(jobs_.size()))))
                             .arg(jobs_.size())
                             .arg(percent, 3)
                             .arg(QString::number(speed, 'f', 2))
                             .arg(Clock(elapsed), left);
    if (terminal_) {
        // On a terminal the line is redrawn at most every 200 ms unless forced.
        if (!force && now - lastDraw_ < 200)
            return;
        lastDraw_ = now;
        err_ << "\r" << line << "\033[K";
        err_.flush();
        lineShown_ = true;
    } else {
        // Elsewhere a new line is printed only when the tenth changes, as from 19% to 20%.
        const int tenth = percent / 10;
        if (tenth == lastTenth_)
            return;
        lastTenth_ = tenth;
        err_ << line << "\n";
        err_.flush();
    }
}

// The clip mode and the output folder: the options, else Setup.ini as the
// program reads it.  False with a message when the folder is not there.
bool TConvertRun::PrepareSettings(TBuilderSettings &settings)
{
    const TIniFile setup = SetupIni();
    // The option wins; otherwise Setup's ClipMode decides, where true (also the default) means
    // Accuracy.
    settings.ClipMode = r_.ClipMode.value_or(
        setup.ReadBool(QStringLiteral("Setup"), QStringLiteral("ClipMode"), true) ? TClipMode::Accuracy
                                                                                  : TClipMode::Speed);
    if (!r_.ExactOutput.isEmpty()) {
        // With --output the folder is that file's own, made when missing.
        settings.OutputFolder = QFileInfo(r_.ExactOutput).absolutePath() + QLatin1Char('/');
        if (!QDir().mkpath(settings.OutputFolder)) {
            Fail(QStringLiteral("cannot create the folder of %1").arg(r_.ExactOutput));
            return false;
        }
    } else if (!r_.OutFolder.isEmpty()) {
        // Made absolute before mkpath, which makes the whole chain of folders.
        settings.OutputFolder = CommandLineFile(r_.OutFolder);
        if (!QDir().mkpath(settings.OutputFolder)) {
            Fail(QStringLiteral("cannot create the output folder %1").arg(settings.OutputFolder));
            return false;
        }
    } else {
        // The default output folder follows the program: beside it, or in the
        // user's own data folder for a system-wide install (made on first use).
        const QString defaultOutput = UserDataFolder() + QStringLiteral("Output");
        settings.OutputFolder = setup.ReadString(QStringLiteral("Setup"), QStringLiteral("OutputDir"), defaultOutput);
        // Only the default folder is made. An OutputDir from Setup.ini must already exist, or the
        // check below fails.
        if (settings.OutputFolder == defaultOutput)
            QDir().mkpath(defaultOutput);
    }
    if (!QFileInfo(settings.OutputFolder).isDir()) {
        Fail(QStringLiteral("the output folder %1 does not exist (give one with --out)").arg(settings.OutputFolder));
        return false;
    }
    return true;
}

// The old-film effect draws over the overlay film beside the program, read
// by a probe of its own for the whole run.
bool TConvertRun::OpenOldFilm()
{
    const auto it = std::find_if(r_.Effects.begin(), r_.Effects.end(),
                                 [](const auto &fx) { return fx.first == &TTree::OldFilm; });
    // Nothing is opened when oldfilm is not asked, its amount is 0, or no task was made.
    if (it == r_.Effects.end() || it->second == 0 || tasks_.empty())
        return true;
    overlayProbe_ = std::make_unique<TMediaProbe>();
    if (!overlayProbe_->LoadFile(OldFilmFileName())) {
        Fail(QStringLiteral("Can not find required files, please reinstall! (%1)").arg(OldFilmFileName()));
        return false;
    }
    overlay_ = std::make_unique<TProbeOverlayReader>(*overlayProbe_);
    SetOldFilmReader(overlay_.get());
    // ResetOldLines gets the amount and a width: the effect region's width when there is a region,
    // else the first task's picture width, at least 1.
    ResetOldLines(it->second, r_.EffectRegion ? r_.EffectRegion->Right - r_.EffectRegion->Left
                                              : std::max(1, tasks_.front()->SourceWidth));
    return true;
}

// One engine task per task, built one after the other so that two outputs
// of one name get distinct numbers.
void TConvertRun::BuildJobs(const TBuilderSettings &settings)
{
    // Starts from an empty batch before any output is planned.
    batch_ = TBatchRun();
    // A queued file holds nothing until its turn (see BuildBatch).
    engine_.OpenWhenStarted = true;
    const TBuildContext context{settings, batch_};
    for (const auto &task : tasks_) {
        const TInputOptions input = BuildInputOptions(*task, settings);
        // Passes the position this job will take in jobs_; when the input cannot be added, no job
        // is made for the file.
        const int index = AddTaskInput(engine_, int(jobs_.size()), input, true);
        if (index < 0) {
            Fail(task->FileName + QStringLiteral(": ") + engine_.LastErrMsg.simplified());
            continue;
        }
        const std::optional<TOutputOptions> output = BuildOutputOptions(*task, context);
        // Without output options no job is made, and the engine task is removed so it does not
        // run.
        if (!output) {
            engine_.RemoveTask(index);
            continue;
        }
        if (!AddTaskOutput(engine_, index, *output, *task, batch_)) {
            Fail(output->FileName + QStringLiteral(": ") + engine_.LastErrMsg.simplified());
            continue;
        }
        TJob job;
        job.Task = task.get();
        // The planned name; OnTerminate replaces it with the one the engine kept.
        job.Output = output->FileName;
        job.Format = output->FileFormat;
        jobs_.push_back(job);
    }
}

// Runs the engine's tasks until the final report; Ctrl-C stops them.
void TConvertRun::RunEngine()
{
    InstallEffectsHook();
    // Engine callbacks go to this run's handlers; a null progress record is ignored.
    engine_.OnProgress = [this](void *, PProgressInfo info) {
        if (info)
            OnProgress(*info);
    };
    engine_.OnTerminate = [this](void *, const TTerminateInfo &info) { OnTerminate(info); };

    // Cleared so that a signal from before this run does not count.
    g_interruptRequested.store(0);
    // SIGINT and SIGTERM both go to OnInterrupt, and the previous actions are kept so they can be
    // restored.
    struct sigaction action = {}, previousInt = {}, previousTerm = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    QTimer watch;
    // Every 50 ms the timer reads the flag the handler set, so the stopping is done from the event
    // loop rather than inside the handler.
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int signal = g_interruptRequested.load();
        if (signal == 0 || interrupted_)
            return;
        interrupted_ = true;
        interruptSignal_ = signal;
        // A second Ctrl-C or SIGTERM ends the tool at once.
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        ClearProgressLine();
        err_ << (signal == SIGTERM ? "flvframewell-cli convert: stopping (terminated)\n"
                                   : "flvframewell-cli convert: stopping (Ctrl-C again to quit at once)\n");
        err_.flush();
        // Asks the engine to stop its tasks; each then ends through OnTerminate, where it is
        // reported.
        engine_.Stop(false);
    });

    running_.store(true);
    clock_.start();
    ShowProgress(true);
    watch.start();
    // At most r_.Jobs tasks run at once.
    engine_.StartTask(r_.Jobs);
    // If the final report already came during StartTask, running_ is false and the loop is not
    // entered, where it would wait with nothing left to quit it.
    if (running_.load())
        loop_.exec();
    watch.stop();
    // The previous signal actions are restored whether or not a signal came.
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    ClearProgressLine();

    // The callbacks are cleared before the tasks are, so none of them refers to this run
    // afterwards.
    engine_.OnCustomHook = nullptr;
    engine_.OnProgress = nullptr;
    engine_.OnTerminate = nullptr;
    engine_.ClearTasks();
}

void TConvertRun::InstallEffectsHook()
{
    // The hook works while running_ holds, and finds a task in tasks_ by its TaskID.
    engine_.OnCustomHook = MakeEffectsHookHandler(
        engine_, [this] { return running_.load(); },
        [this](int taskId) -> TTree * {
            // A linear search, giving null for an ID that no task of this run has.
            for (const auto &t : tasks_)
                if (t->TaskID == taskId)
                    return t.get();
            return nullptr;
        });
}

bool TConvertRun::CheckTargets(const TBuilderSettings &settings)
{
    // Built only to be measured: no output name is planned yet.
    const TBuilderSettings probe = MeasuringSettings(settings);
    const TBatchRun batch;
    bool ok = true;
    // Every task is checked, not just those up to the first refusal, so all refused files are
    // reported at once.
    for (const auto &task : tasks_) {
        const std::optional<TOutputOptions> o = BuildOutputOptions(*task, TBuildContext{probe, batch});
        QString refused;
        // Refused for a profile that converts no picture, for copied pictures, or for a plan that
        // PlanTargetSize rejects.
        if (!o || o->DisableVideo)
            refused = QStringLiteral("--target-size needs a profile that converts the picture");
        else if (o->VideoCodec == QLatin1String("copy"))
            refused = QStringLiteral("--target-size cannot resize copied pictures (choose a video encoder)");
        else if (const TResult<TTargetPlan> plan = PlanTargetSize(TargetRequestFor(*task, *o, *r_.TargetSize)); !plan)
            refused = plan.Error();
        if (!refused.isEmpty()) {
            Fail(CommandLinePathText(task->FileName) + QStringLiteral(": ") + refused);
            ok = false;
        }
    }
    return ok;
}

void TConvertRun::RunTargetJobs(const TBuilderSettings &settings)
{
    batch_ = TBatchRun();
    const TBuildContext context{settings, batch_};
    TTargetSizeRun run(engine_);
    InstallEffectsHook();
    g_interruptRequested.store(0);
    struct sigaction action = {}, previousInt = {}, previousTerm = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    // Called by the target run between its steps; any nonzero signal marks the run interrupted and
    // remembers which one.
    run.StopRequested = [this] {
        interruptSignal_ = g_interruptRequested.load();
        interrupted_ = interruptSignal_ != 0;
        return interrupted_;
    };
    running_.store(true);
    clock_.start();
    for (const auto &task : tasks_) {
        // After a stop, no further file is begun.
        if (interrupted_)
            break;
        const std::optional<TOutputOptions> output = BuildOutputOptions(*task, context);
        if (!output)
            continue;
        // The fourth value is 0 when the task has a quality or the output has no bit rate, else
        // the output's rate. The fifth is true only for a quality whose codec has a quality range.
        TTargetJob job{BuildInputOptions(*task, settings), *output,
                       TargetRequestFor(*task, *output, *r_.TargetSize),
                       task->Quality > 0 || output->VideoBitrate <= 0 ? 0 : output->VideoBitrate,
                       task->Quality > 0 && QualityRange(output->VideoCodec) > 0};
        // Pushed before run.Run, so OnProgress can update the job through j.
        jobs_.push_back(TJob{task.get(), output->FileName, output->FileFormat});
        TJob &j = jobs_.back();
        run.OnProgress = [this, &j](int pass, int passes, const TProgressInfo &info) {
            j.Started = true;
            if (info.TotalDuration > 0) {
                // Progress spans the passes: pass 2 of 2 at 30 s of a 100 s file shows 130 of 200.
                j.Total = info.TotalDuration * passes;
                j.Current = info.TotalDuration * (pass - 1) + info.CurrentDuration;
            }
            ShowProgress(false);
        };
        const TTargetOutcome outcome = run.Run(job);
        j.Ended = true;
        j.Finished = outcome.Finished;
        // A stopped file is neither finished nor failed.
        j.Failed = !outcome.Finished && !outcome.Stopped;
        ClearProgressLine();
        if (outcome.Finished) {
            KeepSourceTime(task->FileName, outcome.Output);
            if (Json()) {
                Report({task->FileName, QStringLiteral("done"), 100, -1, 0, outcome.Output, QString()});
            } else {
                out_ << CommandLinePathText(outcome.Output) << "\n";
                out_.flush();
            }
        } else if (outcome.Stopped) {
            err_ << "flvframewell-cli convert: stopped before " << task->FileName << " fitted its target\n";
            Report({task->FileName, QStringLiteral("stopped"), -1, -1, -1, QString(), QString()});
        } else {
            Fail(task->FileName + QStringLiteral(": ") + outcome.Error);
            Report({task->FileName, QStringLiteral("failed"), -1, -1, -1, QString(), outcome.Error});
        }
    }
    // Marks the run over for the effects hook.
    running_.store(false);
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    engine_.OnCustomHook = nullptr;
}

void TConvertRun::PrintEstimates(const TBuilderSettings &settings)
{
    InstallEffectsHook();
    for (const auto &task : tasks_) {
        // The target size, or 0 when none, goes to the estimate.
        const TResult<TSampleEstimate> e = EstimateTask(engine_, *task, settings, r_.TargetSize.value_or(0), true);
        if (!e) {
            // A file that cannot be estimated is reported and the next one tried.
            Fail(CommandLinePathText(task->FileName) + QStringLiteral(": ") + e.Error());
            continue;
        }
        out_ << CommandLinePathText(task->FileName) << ": " << SampleEstimateText(*e) << "\n";
        out_.flush();
    }
    engine_.OnCustomHook = nullptr;
}

bool TConvertRun::LoadProfileFile(int *profile)
{
    TFormat format;
    QString error;
    if (!ReadProfileFile(r_.ProfileFile, &format, &error)) {
        Fail(error);
        return false;
    }
    // The file's profile is appended to the catalog and used by its position, like any catalog
    // profile.
    Catalog().Formats << format;
    *profile = int(Catalog().Formats.size()) - 1;
    return true;
}

std::vector<TSource> TConvertRun::Sources()
{
    // Sources are collected in argument order. The output folder below is resolved to its
    // canonical path, which is empty when it is not given or not there yet; nothing is excluded
    // then.
    std::vector<TSource> sources;
    // Outputs written under a folder being converted are never its sources.
    const QString out = QFileInfo(r_.ExactOutput.isEmpty() ? r_.OutFolder : QFileInfo(r_.ExactOutput).path())
                            .canonicalFilePath();
    for (const QString &arg : r_.Files) {
        const QString file = CommandLineFile(arg);
        // Anything that is not a folder, even a missing path, is a source, and MakeTask reports
        // it.
        if (!QFileInfo(file).isDir()) {
            sources.push_back({file, QString()});
            continue;
        }
        QStringList found;
        QDirIterator it(file, QDir::Files | QDir::NoDotAndDotDot,
                        r_.Recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            const QString f = it.next();
            // Each found file's canonical folder is compared, so links and relative names into the
            // output folder are caught too.
            const QString real = it.fileInfo().canonicalPath();
            // Hidden names are passed over just as the output tree is, checking only the file's
            // own name.
            if (it.fileName().startsWith(QLatin1Char('.')) ||
                (!out.isEmpty() && (real == out || real.startsWith(out + QLatin1Char('/')))))
                continue;
            found << f;
        }
        // Sorted per folder argument by whole path, so arguments keep their order and each
        // folder's files go in name order.
        found.sort();
        for (const QString &f : found)
            sources.push_back({f, file});
    }
    return sources;
}

QString TConvertRun::OutputName(const TTree &task, const QString &folder, const QString &ext)
{
    // The facts were filled by MakeTask and Run for this task.
    const TSourceFacts &facts = facts_[&task];
    TPlannedOutput plan;
    // An exact output is planned on its own rules, given the source's name.
    if (!r_.ExactOutput.isEmpty()) {
        plan = PlanExactOutput(r_.ExactOutput, r_.Naming.Existing, task.FileName);
    } else {
        TNameFacts n = TaskNameFacts(task);
        n.SourceRoot = facts.Root;
        n.Title = facts.Title;
        n.Counter = facts.Counter;
        plan = PlanOutput(r_.Naming, n, folder, ext);
    }
    // A skip is not a failure: the file is listed in skipped_ and reported as skipped.
    if (plan.Skip) {
        skipped_ << task.FileName;
        if (!r_.Quiet)
            err_ << "flvframewell-cli convert: skipped " << CommandLinePathText(task.FileName) << ": " << plan.Note
                 << "\n";
        Report({task.FileName, QStringLiteral("skipped"), -1, -1, -1, QString(), plan.Note});
    } else if (plan.FileName.isEmpty()) {
        Fail(task.FileName + QStringLiteral(": ") + plan.Note);
        Report({task.FileName, QStringLiteral("failed"), -1, -1, -1, QString(), plan.Note});
    } else if (!plan.Note.isEmpty()) {
        ClearProgressLine();
        err_ << "flvframewell-cli convert: " << CommandLinePathText(task.FileName) << ": warning: " << plan.Note
             << "\n";
    }
    return plan.FileName;
}

int TConvertRun::Run()
{
    // The live line needs stderr on a terminal.
    terminal_ = !r_.Quiet && isatty(STDERR_FILENO);
    if (!LoadLibrariesAndCatalog())
        return kExitFailed;
    int profile = -1;
    if (!r_.ProfileFile.isEmpty()) {
        // A damaged profile file is a bad argument, status 2.
        if (!LoadProfileFile(&profile))
            return kExitUsage;
    } else if ((profile = FindCatalogProfile(r_.Profile)) < 0) {
        Fail(QStringLiteral("unknown profile '%1' (see flvframewell-cli profiles)").arg(r_.Profile));
        return kExitUsage;
    }
    {
        // A profile whose encoder this build lacks converts nothing, rather
        // than failing file after file; an encoder given in its place is fine.
        TFormat wanted = Catalog().Formats[profile];
        // Encoders given on the command line are checked in place of the profile's own.
        wanted.VideoEncoder = r_.VideoEncoder.value_or(wanted.VideoEncoder);
        wanted.AudioEncoder = r_.AudioEncoder.value_or(wanted.AudioEncoder);
        const QString reason = UnavailableProfileReason(wanted);
        if (!reason.isEmpty()) {
            Fail(QStringLiteral("'%1': %2").arg(Catalog().Formats[profile].Name, reason));
            return kExitUsage;
        }
    }
    // Width 0 marks a sound-only profile, here and in the quality check below.
    if (r_.Size && Catalog().Formats[profile].Width == 0) {
        Fail(QStringLiteral("--size needs a video profile; '%1' makes sound only").arg(Catalog().Formats[profile].Name));
        return kExitUsage;
    }
    if (r_.Quality) {
        const TFormat &f = Catalog().Formats[profile];
        const QString encoder = VideoCodecForEncoder(r_.VideoEncoder.value_or(f.VideoEncoder));
        // A sound-only profile gets range 0 and is refused like an encoder without a quality mode;
        // a range of 51 refuses --quality 60.
        const int range = f.Width == 0 ? 0 : QualityRange(encoder);
        if (range == 0) {
            Fail(QStringLiteral("--quality needs a video encoder with a constant-quality mode (x264, x265, VP9, "
                                "AV1); '%1' uses %2")
                     .arg(f.Name, f.Width == 0 ? QStringLiteral("no video encoder") : encoder));
            return kExitUsage;
        }
        if (*r_.Quality > range) {
            Fail(QStringLiteral("--quality %1 is beyond %2's range (1-%3)").arg(*r_.Quality).arg(encoder).arg(range));
            return kExitUsage;
        }
    }
    TBuilderSettings settings;
    if (!PrepareSettings(settings))
        return kExitFailed;

    // Output names are planned by OutputName, with this run's facts and naming options.
    settings.OutputName = [this](TTree &task, const QString &folder, const QString &ext) {
        return OutputName(task, folder, ext);
    };
    int counter = 0;
    for (const TSource &source : Sources()) {
        auto task = std::make_unique<TTree>();
        // A source found in a folder is passed as found, so an unreadable one is passed over.
        if (MakeTask(source.File, profile, *task, !source.Root.isEmpty())) {
            facts_[task.get()].Root = source.Root;
            // The counter counts only tasks that were made, so {counter} has no gaps.
            facts_[task.get()].Counter = ++counter;
            tasks_.push_back(std::move(task));
        } else {
            // The failed task's facts are dropped, since its address is freed with it.
            facts_.erase(task.get());
            // The JSON line gets the reason that Fail last recorded.
            Report({source.File, QStringLiteral("failed"), -1, -1, -1, QString(), lastFailure_});
        }
    }
    // A track that is not there is a bad argument: nothing is converted.
    bool tracksOk = true;
    for (const auto &task : tasks_)
        tracksOk = CheckTracks(*task) && tracksOk;
    if (!tracksOk)
        return kExitUsage;
    // Before the outputs are created: a missing overlay converts nothing.
    if (!OpenOldFilm())
        return kExitFailed;
    if (r_.Estimate) {
        // A file that cannot be read is a bad argument here: nothing was asked to convert.
        if (failed_ || (r_.TargetSize && !CheckTargets(settings)))
            return kExitUsage;
        PrintEstimates(settings);
        return failed_ ? kExitFailed : 0;
    }
    if (r_.TargetSize) {
        if (!CheckTargets(settings))
            return kExitUsage;
        RunTargetJobs(settings);
    } else {
        BuildJobs(settings);
        // Without any job the status is 1 when some file failed, else 0, as when every file was
        // skipped.
        if (jobs_.empty())
            return failed_ ? kExitFailed : 0;
        RunEngine();
    }

    // A stop outranks failures: 143 for SIGTERM, else 130.
    if (interrupted_)
        return interruptSignal_ == SIGTERM ? kExitTerminated : kExitInterrupted;
    // Any job that did not finish makes the status 1.
    for (const TJob &j : jobs_)
        if (!j.Finished)
            failed_ = true;
    return failed_ ? kExitFailed : 0;
}

int RunConvert(const QStringList &args, QTextStream &out, QTextStream &err)
{
    TConvertRequest request;
    try {
        // Only the parsing throws UsageError here; its message goes out with status 2 before
        // anything is loaded.
        request = ParseArguments(args);
    } catch (const UsageError &e) {
        err << "flvframewell-cli convert: " << e.Message() << "\n";
        return kExitUsage;
    }
    TConvertRun run(request, out, err);
    return run.Run();
}

// A static object whose constructor registers convert in the registry before main runs.
const CliCommand command("convert", "convert files with a profile", kUsage, RunConvert);

} // namespace

} // namespace ffw::cli
