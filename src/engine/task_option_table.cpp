// The option table of a task: every name SetOption handles itself, the kind
// of its value and the field it sets, or its handler.
#include "engine/convert_task.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/parseutils.h>
}

#include "base/media_logger.h"

namespace ffw {

namespace {

// "padtop" and its kin keep their value when given a negative one; "ar" and
// "ac" when given one below 1.
void SetIfNotNegative(int &field, const QString &value)
{
    const int v = StrToInt(value);
    if (v >= 0)
        field = v;
}

void SetIfPositive(int &field, const QString &value)
{
    const int v = StrToInt(value);
    if (v > 0)
        field = v;
}

int64_t ParseTime(const QString &kindText, const QString &name, const QString &value, bool duration)
{
    int64_t us = 0;
    // The temporary from toUtf8() lives until the end of this full expression, so the pointer from
    // constData() stays valid for the whole av_parse_time call. With `duration` set the text is
    // read as a duration such as "90" or "01:30.5"; without it, as a date. On failure the message
    // names the kind, for example "Invalid duration value for ss: abc".
    if (av_parse_time(&us, value.toUtf8().constData(), duration ? 1 : 0) < 0)
        throw ConvertException(QStringLiteral("Invalid %1 value for %2: %3").arg(kindText, name, value));
    return us;
}

} // namespace

// The options the task handles itself, as a table in the manner of the
// libraries' own option tables: a name, the kind of its value and the field
// it sets, or a handler for the options with a behaviour of their own.
// Every other name goes to the generic store.
struct TCustomConvertTask::TOptionRow {
    // Kind says which of the pointers below a row uses; the factory functions set only that one
    // and leave the others null.
    enum TKind { Nothing, Int, Float, Flag, Text, Handler };
    const char *Name;
    TKind Kind;
    // Pointers to members of TOptionState; SetOption applies them to the task's opt_ with .* so
    // one row serves every task.
    int TOptionState::*IntField = nullptr;
    double TOptionState::*FloatField = nullptr;
    bool TOptionState::*FlagField = nullptr;
    QString TOptionState::*TextField = nullptr;
    // Handler rows take the task, the option name and its text, so one handler can serve several
    // names (the crop, tag and bitstream-filter families pass the name on).
    void (*Handle)(TCustomConvertTask &task, const QString &name, const QString &value) = nullptr;

    // Ignored rows are logged and dropped; they never reach the generic store.
    static TOptionRow Ignored(const char *name) { return {name, Nothing}; }
    // The braces fill the aggregate by position, so each nullptr placeholder keeps the member
    // pointer in its own slot: Float's pointer is the fourth field, Flag's the fifth, and so on.
    static TOptionRow Of(const char *name, int TOptionState::*f) { return {name, Int, f}; }
    static TOptionRow Of(const char *name, double TOptionState::*f) { return {name, Float, nullptr, f}; }
    static TOptionRow Of(const char *name, bool TOptionState::*f) { return {name, Flag, nullptr, nullptr, f}; }
    static TOptionRow Of(const char *name, QString TOptionState::*f)
    {
        return {name, Text, nullptr, nullptr, nullptr, f};
    }
    static TOptionRow By(const char *name, void (*handle)(TCustomConvertTask &, const QString &, const QString &))
    {
        return {name, Handler, nullptr, nullptr, nullptr, nullptr, handle};
    }
};

// Built once on the first call as a function-local static and reused by OptionNames and SetOption;
// SetOption takes the first row whose name matches.
const std::vector<TCustomConvertTask::TOptionRow> &TCustomConvertTask::OptionTable()
{
    using R = TOptionRow;
    using T = TCustomConvertTask;
    using S = TOptionState;
    using Q = const QString &;
    static const std::vector<R> table = {
        // Options of the command-line tool with nothing to do here.
        R::Ignored("L"), R::Ignored("h"), R::Ignored("version"), R::Ignored("formats"), R::Ignored("codecs"),
        R::Ignored("bsfs"), R::Ignored("protocols"), R::Ignored("filters"), R::Ignored("i"), R::Ignored("y"),
        R::Ignored("benchmark"),
        R::By("loglevel", [](T &, Q, Q v) {
            // The level is looked up by name; when SetLogLevelByName rejects the text, the task
            // stops with the error below.
            if (!TheLogger().SetLogLevelByName(v))
                throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v));
        }),
        R::By("timelimit", [](T &t, Q, Q) { t.Log(llWarning, QStringLiteral("Warning: -timelimit not implemented on Windows")); }),
        R::By("threads", [](T &, Q n, Q) { throw ConvertException(QStringLiteral("TODO: option - ") + n); }),

        R::By("f", [](T &t, Q, Q v) { t.SetFormat(v); }),
        R::By("ss", [](T &t, Q n, Q v) { t.opt_.StartTime = ParseTime(QStringLiteral("duration"), n, v, true); }),
        R::By("t", [](T &t, Q n, Q v) { t.opt_.RecordingTime = ParseTime(QStringLiteral("duration"), n, v, true); }),
        R::By("timestamp", [](T &t, Q n, Q v) {
            // Read as a date rather than a duration, which gives microseconds; dividing by 1000000
            // keeps whole seconds and drops the fraction.
            t.opt_.RecordingTimestamp = ParseTime(QStringLiteral("date"), n, v, false) / 1000000;
        }),
        R::By("itsoffset", [](T &t, Q n, Q v) { t.opt_.InputTsOffset = ParseTime(QStringLiteral("duration"), n, v, true); }),
        R::By("fs", [](T &t, Q, Q v) { t.opt_.LimitFileSize = StrToInt64(v); }),
        R::By("metadata", [](T &t, Q, Q v) {
            // The split is at the first '=', so "title=a=b" gives the key "title" and the value
            // "a=b"; "=x" gives an empty key.
            const qsizetype eq = v.indexOf(QLatin1Char('='));
            if (eq < 0)
                throw ConvertException(QStringLiteral("Missing ="));
            t.opt_.Metadata.append({v.left(eq), v.mid(eq + 1)});
        }),
        R::By("map", [](T &t, Q, Q v) { t.SetStreamMap(v); }),
        R::By("map_meta_data", [](T &t, Q, Q v) { t.SetMetaDataMap(v); }),
        R::By("itsscale", [](T &t, Q, Q v) { t.SetTimestampScale(v); }),
        R::By("target", [](T &t, Q, Q v) { t.SetTarget(v); }),
        R::By("vcodec", [](T &t, Q, Q v) { t.SetCodecName('v', v); }),
        R::By("acodec", [](T &t, Q, Q v) { t.SetCodecName('a', v); }),
        R::By("scodec", [](T &t, Q, Q v) { t.SetCodecName('s', v); }),
        R::By("b", [](T &t, Q, Q v) { t.SetBitRate(QStringLiteral("vb"), v); }),
        R::By("vb", [](T &t, Q, Q v) { t.SetBitRate(QStringLiteral("vb"), v); }),
        R::By("ab", [](T &t, Q, Q v) { t.SetBitRate(QStringLiteral("ab"), v); }),
        R::By("r", [](T &t, Q, Q v) { t.SetFrameRate(v); }),
        R::By("s", [](T &t, Q, Q v) { t.SetFrameSize(v); }),
        R::By("aspect", [](T &t, Q, Q v) { t.SetAspectRatio(v); }),
        R::By("croptop", [](T &t, Q n, Q v) { t.SetCrop(n, v); }),
        R::By("cropbottom", [](T &t, Q n, Q v) { t.SetCrop(n, v); }),
        R::By("cropleft", [](T &t, Q n, Q v) { t.SetCrop(n, v); }),
        R::By("cropright", [](T &t, Q n, Q v) { t.SetCrop(n, v); }),
        R::By("padtop", [](T &t, Q, Q v) { SetIfNotNegative(t.opt_.PadTop, v); }),
        R::By("padbottom", [](T &t, Q, Q v) { SetIfNotNegative(t.opt_.PadBottom, v); }),
        R::By("padleft", [](T &t, Q, Q v) { SetIfNotNegative(t.opt_.PadLeft, v); }),
        R::By("padright", [](T &t, Q, Q v) { SetIfNotNegative(t.opt_.PadRight, v); }),
        R::By("padcolor", [](T &t, Q, Q v) { t.opt_.PadColor = PadColorToYuv(StrToInt(v)); }),
        R::By("pix_fmt", [](T &t, Q, Q v) { t.SetPixelFormat(v); }),
        R::By("sample_fmt", [](T &t, Q, Q v) { t.SetSampleFormat(v); }),
        R::By("qscale", [](T &t, Q, Q v) {
            // Written as a negated range so that a NaN value, which fails both comparisons, is
            // rejected too; 255 itself is allowed, 0 is not.
            const double q = StrToFloat(v);
            if (!(q > 0 && q <= 255))
                throw ConvertException(QStringLiteral("qscale must be > 0.0 and <= 255"));
            t.opt_.FixedQuality = q;
        }),
        R::By("intra_matrix", [](T &t, Q n, Q v) { t.SetMatrix(n, v); }),
        R::By("inter_matrix", [](T &t, Q n, Q v) { t.SetMatrix(n, v); }),
        R::By("vtag", [](T &t, Q n, Q v) { t.SetTag(n, v); }),
        R::By("atag", [](T &t, Q n, Q v) { t.SetTag(n, v); }),
        R::By("stag", [](T &t, Q n, Q v) { t.SetTag(n, v); }),
        R::Of("vn", &S::VideoDisable),
        R::Of("an", &S::AudioDisable),
        R::Of("sn", &S::SubtitleDisable),
        R::By("ar", [](T &t, Q, Q v) {
            // A value below 1 leaves the rate as it was; the flag below records only whether a
            // usable rate was ever given.
            SetIfPositive(t.opt_.AudioSampleRate, v);
            // The flag is sticky: once a positive rate has been given, a later "0" leaves it true.
            t.opt_.AudioSampleRateGiven = t.opt_.AudioSampleRateGiven || StrToInt(v) > 0;
        }),
        R::By("ac", [](T &t, Q, Q v) {
            SetIfPositive(t.opt_.AudioChannels, v);
            t.opt_.AudioChannelsGiven = t.opt_.AudioChannelsGiven || StrToInt(v) > 0;
        }),
        R::Of("vol", &S::AudioVolume),
        R::By("loudness", [](T &t, Q, Q v) { t.SetLoudness(v); }),
        R::By("true_peak", [](T &t, Q, Q v) { t.SetTruePeak(v); }),
        R::Of("vframes", &S::MaxFramesVideo),
        R::Of("aframes", &S::MaxFramesAudio),
        R::Of("dframes", &S::MaxFramesData),
        R::By("pass", [](T &t, Q, Q v) {
            // Any text StrToInt turns into something other than 1 or 2 stops the task.
            const int p = StrToInt(v);
            if (p != 1 && p != 2)
                throw ConvertException(QStringLiteral("pass number can be only 1 or 2"));
            t.opt_.Pass = p;
        }),
        R::By("vstats", [](T &t, Q, Q v) { t.SetVstats(v); }),
        R::Of("vstats_file", &S::VstatsFileName),
        R::By("vhook", [](T &t, Q, Q v) { t.AddFrameHook(v); }),
        R::Of("vfilters", &S::VideoFilters),
        R::By("newvideo", [](T &t, Q, Q) { t.AddStreamToLastOutput(AVMEDIA_TYPE_VIDEO); }),
        R::By("newaudio", [](T &t, Q, Q) { t.AddStreamToLastOutput(AVMEDIA_TYPE_AUDIO); }),
        R::By("newsubtitle", [](T &t, Q, Q) { t.AddStreamToLastOutput(AVMEDIA_TYPE_SUBTITLE); }),
        R::By("vbsf", [](T &t, Q n, Q v) { t.SetBitstreamFilter(n, v); }),
        R::By("absf", [](T &t, Q n, Q v) { t.SetBitstreamFilter(n, v); }),
        R::By("sbsf", [](T &t, Q n, Q v) { t.SetBitstreamFilter(n, v); }),
        R::By("apre", [](T &t, Q, Q v) { t.ApplyPreset('a', v); }),
        R::By("vpre", [](T &t, Q, Q v) { t.ApplyPreset('v', v); }),
        R::By("spre", [](T &t, Q, Q v) { t.ApplyPreset('s', v); }),
        R::By("fpre", [](T &t, Q, Q v) { t.ApplyPreset('f', v); }),
        R::Of("muxdelay", &S::MuxMaxDelay),
        R::Of("muxpreload", &S::MuxPreload),
        R::Of("async", &S::AudioSync),
        R::Of("vsync", &S::VideoSync),
        R::Of("isync", &S::InputSync),
        R::By("copyts", [](T &t, Q, Q) { t.opt_.CopyTimestamps = true; }),
        R::Of("programid", &S::ProgramId),
        R::Of("alang", &S::AudioLanguage),
        R::Of("vlang", &S::VideoLanguage),
        R::Of("slang", &S::SubtitleLanguage),
        R::Of("v", &S::Verbosity),
        // Settings without a behaviour of their own.
        R::Of("dump", &S::DoPktDump),
        R::Of("hex", &S::DoHexDump),
        R::Of("re", &S::RateEmulation),
        R::Of("loop_input", &S::LoopInput),
        R::Of("loop_output", &S::LoopOutput),
        R::Of("adrift_threshold", &S::AudioDriftThreshold),
        R::Of("vglobal", &S::VideoGlobalHeader),
        R::Of("shortest", &S::Shortest),
        R::Of("dts_delta_threshold", &S::DtsDeltaThreshold),
        R::Of("xerror", &S::ExitOnError),
        R::Of("copyinkf", &S::CopyInitialNonKeyframes),
        R::Of("intra", &S::IntraOnly),
        R::Of("vdt", &S::VideoDiscard),
        R::By("rc_override", [](T &t, Q, Q v) {
            // Even an empty value marks the override as given.
            t.opt_.RcOverride = v;
            t.opt_.HasRcOverride = true;
        }),
        R::Of("me_threshold", &S::MeThreshold),
        R::Of("sameq", &S::SameQuality),
        R::Of("passlogfile", &S::PassLogFile),
        R::Of("deinterlace", &S::Deinterlace),
        R::Of("autorotate", &S::AutoRotate),
        R::Of("psnr", &S::DoPsnr),
        R::Of("top", &S::TopFieldFirst),
        R::Of("dc", &S::IntraDcPrecision),
        R::Of("qphist", &S::QpHistogram),
        R::Of("force_fps", &S::ForceFps),
        R::Of("aq", &S::AudioQuality),
        R::Of("vc", &S::VideoChannel),
        R::Of("tvstd", &S::TvStandard),
    };
    return table;
}

// Names come out in table order, ignored ones included.
QStringList TCustomConvertTask::OptionNames()
{
    QStringList names;
    for (const TOptionRow &row : OptionTable())
        names << QLatin1String(row.Name);
    return names;
}

void TCustomConvertTask::SetOption(const QString &name, const QString &value)
{
    // A linear search with an exact, case-sensitive comparison; the table is small and the search
    // stops at the first match.
    for (const TOptionRow &row : OptionTable()) {
        if (name != QLatin1String(row.Name))
            continue;
        switch (row.Kind) {
        // The value is discarded; only the name reaches the log.
        case TOptionRow::Nothing: Log(llInfo, QStringLiteral("Do nothing: option - ") + name); break;
        case TOptionRow::Int: opt_.*row.IntField = StrToInt(value); break;
        case TOptionRow::Float: opt_.*row.FloatField = StrToFloat(value); break;
        // FlagValue turns the text into the boolean.
        case TOptionRow::Flag: opt_.*row.FlagField = FlagValue(value); break;
        case TOptionRow::Text: opt_.*row.TextField = value; break;
        case TOptionRow::Handler: row.Handle(*this, name, value); break;
        }
        // A matched name never falls through to the generic store, even when its handler did
        // nothing.
        return;
    }
    // Any name without a row goes to the generic store.
    SetGenericOption(name, value);
}

} // namespace ffw
