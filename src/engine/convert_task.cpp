// The option parser of a task: the setters of the options with a behaviour of
// their own (the table of names is task_option_table.cpp), the generic store,
// presets and target presets.
#include "engine/convert_task.h"
#include "engine/encoder_release.h"

#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "base/media_logger.h"
#include "engine/previewer.h"
#include "platform/program_folder.h"

namespace ffw {

namespace {

// Converts a value for the libraries' C APIs, which take UTF-8 text in a NUL-terminated buffer.
QByteArray Utf8(const QString &s) { return s.toUtf8(); }

// C's strtol over a bounded cursor: skips blanks, reads an optional sign and
// digits (base 0 rules: "0x" hex, leading "0" octal).  Never reads past the
// end; `pos` moves past what was read.
long BoundedStrtol(const QByteArray &s, qsizetype &pos)
{
    // The copy from `pos` gives strtol a NUL-terminated buffer, so it stops at the end of the
    // text. Past the end, `mid` yields an empty array, and strtol returns 0 without moving.
    const QByteArray rest = s.mid(pos);
    char *end = nullptr;
    const long v = std::strtol(rest.constData(), &end, 0);
    // `end` points into `rest`, so the distance is how many characters strtol took. If nothing
    // parsed, strtol sets `end` to the start, and `pos` stays put.
    pos += end - rest.constData();
    return v;
}

} // namespace

// The deleter of TCodecContextPtr; a null pointer is ignored.
void TCodecContextFree::operator()(AVCodecContext *c) const
{
    if (!c)
        return;
    // stats_in is freed here because the library leaves it alone; av_freep also nulls it.
    av_freep(&c->stats_in);
    ReleaseEncoder(c); // a decoder's context, or an encoder's with its own care

}

// Streams are cleared before the format context is closed because each setup points into Ctx's
// streams and owns a codec context.
TInputFile::~TInputFile()
{
    Streams.clear();
    if (Ctx)
        avformat_close_input(&Ctx);
}

// As with inputs, the stream setups go before the context whose streams they point to.
TOutputContainer::~TOutputContainer()
{
    Streams.clear();
    if (Ctx) {
        // The I/O context is closed only when the format writes through one (no AVFMT_NOFILE) and
        // it was opened.
        if (Ctx->pb && !(Ctx->oformat->flags & AVFMT_NOFILE))
            avio_closep(&Ctx->pb);
        avformat_free_context(Ctx);
        Ctx = nullptr;
    }
}

// Q_ASSERT checks the 1..512 range only in debug builds. ResetOptions sizes the per-input
// timestamp-scale table to `capacity`.
TCustomConvertTask::TCustomConvertTask(int capacity) : capacity_(capacity)
{
    Q_ASSERT(capacity >= 1 && capacity <= 512);
    ResetOptions();
}

// Shutdown comes first so no worker is still using the files that Cleanup frees.
TCustomConvertTask::~TCustomConvertTask()
{
    Shutdown();
    Cleanup();
}

// The derived destructor stops the worker before InputOptions and OutputOptions are destroyed,
// since the base destructor runs only after them.
TConvertTask::~TConvertTask() { Shutdown(); }

// One option record per input slot and one per output slot, `capacity` of each.
TConvertTask::TConvertTask(int capacity)
    : TCustomConvertTask(capacity), InputOptions(size_t(capacity)), OutputOptions(size_t(capacity))
{
}

void TCustomConvertTask::Cleanup()
{
    // The pipeline's codecs and tables refer to the files: they go first.
    ts_.reset();
    // Then outputs before inputs, and the join mode is cleared so the next OpenOutput starts
    // fresh.
    ReleaseFrameHooks();
    outputs_.clear();
    inputs_.clear();
    joining_ = false;
}

// Closes every file before the options go back to their defaults.
void TCustomConvertTask::ResetOptions()
{
    Cleanup();
    // Verbosity alone survives a reset: it is saved here and written back into the fresh state.
    const int verbosity = opt_.Verbosity;
    opt_ = TOptionState();
    opt_.Verbosity = verbosity;
    // One row of zeros per input slot; SetTimestampScale fills the row of the input that opens
    // next.
    opt_.InputTsScale.assign(size_t(capacity_), std::array<double, MaxStreams>{});
    generic_.Reset();
    TotalDuration = -1;
    ErrorText.clear();
    trackNotes_.clear();
}

namespace {
// A function-local static: one mutex for every task in the process, built on first use.
std::mutex &PreviewFlagsLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

// Passing `~flags` as the bits to clear makes the result exactly `flags`. For example, flags 2
// over old flags 3 gives (3 & 2) | 2 = 2.
void TCustomConvertTask::SetPreviewFlags(int flags) { ChangePreviewFlags(flags, ~flags); }

void TCustomConvertTask::ChangePreviewFlags(int set, int clear)
{
    bool freePreviewer = false;
    {
        // One locked step: the main thread and a worker that turns a flag
        // off may change the flags at the same moment.
        std::lock_guard g(PreviewFlagsLock());
        // Clear first, then set, so a bit named in both ends up set. With old flags 3, set 0 and
        // clear 1, the result is 2.
        const int flags = (previewFlags_ & ~clear) | set;
        // The previewer is dropped only on the transition of bit 0 from on to off, not when it was
        // already off.
        freePreviewer = (previewFlags_ & 1) && !(flags & 1);
        previewFlags_ = flags;
    }
    if (freePreviewer) {
        // `old` is declared before the guard, so it is destroyed after the lock is released. The
        // previewer is freed outside previewerLock_, or later by a worker still holding its share.
        std::shared_ptr<TPreviewer> old;
        std::lock_guard g(previewerLock_);
        old.swap(previewer_);
    }
}

int TCustomConvertTask::PreviewFlags() const
{
    std::lock_guard g(PreviewFlagsLock());
    return previewFlags_;
}

void TCustomConvertTask::Log(int level, const QString &msg) const
{
    // The logger takes a non-const task pointer, hence the cast on a const method.
    TheLogger().Log(const_cast<TCustomConvertTask *>(this), TLogLevel(level), msg);
}

std::array<QString, 3> TCustomConvertTask::CodecNames() const
{
    return {opt_.VideoCodecName, opt_.AudioCodecName, opt_.SubtitleCodecName};
}

bool TCustomConvertTask::SetGenericOption(const QString &name, const QString &value)
{
    // The current codec names and format name are passed along with the pair, and the store
    // answers with one of several results.
    const TGenericOptions::TSetResult r = generic_.Set(name, value, CodecNames(), opt_.FormatName);
    // Only an outright refusal is logged. Any other result that is not srSet returns false
    // silently, so callers such as ApplyPresetText report it their own way.
    if (r == TGenericOptions::srRefused) {
        Log(llError, QString::asprintf("Invalid value \"%s\" for option \"%s\"\n", qUtf8Printable(value.trimmed()),
                                       qUtf8Printable(name.trimmed())));
        return false;
    }
    if (r != TGenericOptions::srSet)
        return false;
    // Setting a debug option raises the shared logger's level to debug; it is never lowered here.
    if (generic_.DebugRequested())
        TheLogger().SetLogLevel(llDebug);
    return true;
}

void TCustomConvertTask::SetFormat(const QString &value)
{
    // "pgmyuv" becomes image2 with the PgmYuv flag; every other name is stored as given.
    if (value == QLatin1String("pgmyuv")) {
        opt_.FormatName = QStringLiteral("image2");
        opt_.PgmYuv = true;
        Log(llInfo, QStringLiteral("pgmyuv format is deprecated, use image2"));
        return;
    }
    opt_.FormatName = value;
}

void TCustomConvertTask::SetCodecName(char kind, const QString &value)
{
    // "copy" clears the codec name and sets the copy flag, while any other name clears the flag. A
    // kind other than 'v' or 'a' counts as subtitle.
    const bool copy = value == QLatin1String("copy");
    switch (kind) {
    case 'v': opt_.VideoCodecName = copy ? QString() : value; opt_.VideoCopy = copy; break;
    case 'a': opt_.AudioCodecName = copy ? QString() : value; opt_.AudioCopy = copy; break;
    default: opt_.SubtitleCodecName = copy ? QString() : value; opt_.SubtitleCopy = copy; break;
    }
}

void TCustomConvertTask::SetBitRate(const QString &kindName, const QString &value)
{
    // The result of the set is not checked. The warning reads back whatever bit rate the store
    // holds for that kind: "vb" means video, anything else audio.
    SetGenericOption(kindName, value);
    const bool video = kindName == QLatin1String("vb");
    // This catches a rate given in kbit/s. For example, "64" leaves 64 bit/s, below 1000, and
    // warns.
    if (generic_.TemplateBitRate(video) < 1000)
        Log(llWarning, QStringLiteral("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, "
                                      "not kbits/s"));
}

void TCustomConvertTask::SetFrameRate(const QString &value)
{
    AVRational q{0, 0};
    // Both terms must be positive, so "25" gives 25/1 and an abbreviation such as "ntsc" gives
    // 30000/1001. A zero or negative result is refused like a parse error.
    if (av_parse_video_rate(&q, Utf8(value).constData()) < 0 || q.num <= 0 || q.den <= 0)
        throw ConvertException(QStringLiteral("Incorrect frame rate"));
    opt_.FrameRate = q;
}

void TCustomConvertTask::SetFrameSize(const QString &value)
{
    int w = 0, h = 0;
    // Takes "WxH" or one of the library's size abbreviations.
    if (av_parse_video_size(&w, &h, Utf8(value).constData()) < 0)
        throw ConvertException(QStringLiteral("Incorrect frame size"));
    opt_.FrameWidth = w;
    opt_.FrameHeight = h;
}

void TCustomConvertTask::SetAspectRatio(const QString &value)
{
    // Numbers that do not parse count as 0, as the C conversion does.
    auto num = [](const QString &s) {
        const QByteArray b = s.toUtf8();
        return std::strtod(b.constData(), nullptr);
    };
    double ar;
    // "16:9" gives 16/9 ≈ 1.778. With a y of 0 or below, the ratio becomes 0 and is refused below.
    // Without a colon, the text is one number, e.g. "1.333".
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const double x = num(value.left(colon));
        const double y = num(value.mid(colon + 1));
        ar = y > 0 ? x / y : 0;
    } else {
        ar = num(value);
    }
    if (ar == 0 || !std::isfinite(ar))
        throw ConvertException(QStringLiteral("Incorrect aspect ratio value."));
    opt_.FrameAspectRatio = ar;
}

void TCustomConvertTask::SetCrop(const QString &name, const QString &value)
{
    // A negative value is ignored without error. A malformed number is left to StrToInt to report.
    const int v = StrToInt(value);
    if (v < 0)
        return;
    const bool vertical = name == QLatin1String("croptop") || name == QLatin1String("cropbottom");
    int &extent = vertical ? opt_.FrameHeight : opt_.FrameWidth;
    // Each crop must be below the current extent. For example, a width of 720 with cropleft 16
    // becomes 704, and a later cropright is checked against 704.
    if (v >= extent)
        throw ConvertException(vertical ? QStringLiteral("Vertical crop dimensions are outside the range of the "
                                                         "original image.\nRemember to crop first and scale second.")
                                        : QStringLiteral("Horizontal crop dimensions are outside the range of the "
                                                         "original image.\nRemember to crop first and scale second."));
    if (name == QLatin1String("croptop"))
        opt_.CropTop = v;
    else if (name == QLatin1String("cropbottom"))
        opt_.CropBottom = v;
    else if (name == QLatin1String("cropleft"))
        opt_.CropLeft = v;
    else
        opt_.CropRight = v;
    // The pending frame size shrinks by the crop. That is why crops must come after the size and
    // before any scaling.
    extent -= v;
}

void TCustomConvertTask::SetPixelFormat(const QString &value)
{
    // "list" only logs every pixel format name and leaves the setting unchanged.
    if (value == QLatin1String("list")) {
        const AVPixFmtDescriptor *d = nullptr;
        while ((d = av_pix_fmt_desc_next(d)))
            Log(llInfo, QString::fromLatin1(d->name));
        return;
    }
    const AVPixelFormat f = av_get_pix_fmt(Utf8(value).constData());
    if (f == AV_PIX_FMT_NONE)
        throw ConvertException(QStringLiteral("Unknown pixel format requested: %1").arg(value));
    opt_.PixelFormat = f;
}

void TCustomConvertTask::SetSampleFormat(const QString &value)
{
    if (value == QLatin1String("list")) {
        for (int f = 0; f < AV_SAMPLE_FMT_NB; ++f)
            if (const char *n = av_get_sample_fmt_name(AVSampleFormat(f)))
                Log(llInfo, QString::fromLatin1(n));
        return;
    }
    // An unknown name yields AV_SAMPLE_FMT_NONE (-1), the same as unset, so no error is raised.
    opt_.SampleFormat = av_get_sample_fmt(Utf8(value).constData());
}

void TCustomConvertTask::SetMatrix(const QString &name, const QString &value)
{
    // 64 numbers separated by ",".  Each number is read as C's atoi reads
    // it; the coefficients are held to 1..255, the range a quantiser matrix
    // can carry (a 0 would divide by zero in the encoder).
    const QByteArray s = Utf8(value);
    std::vector<uint16_t> m(64);
    qsizetype pos = 0;
    for (int i = 0; i < 64; ++i) {
        // A coefficient that does not parse reads as 0 and is raised to 1 by the clamp; 300
        // becomes 255.
        long v = BoundedStrtol(s, pos);
        m[size_t(i)] = uint16_t(std::clamp<long>(v, 1, 255));
        // Text after the 64th number is ignored.
        if (i == 63)
            break;
        const qsizetype comma = s.indexOf(',', pos);
        // Fewer than 64 numbers fails at the first missing comma: with only 10 numbers, the error
        // names coeff 9.
        if (comma < 0)
            throw ConvertException(QStringLiteral("Syntax error in matrix \"%1\" at coeff %2").arg(value).arg(i));
        pos = comma + 1;
    }
    (name == QLatin1String("intra_matrix") ? opt_.IntraMatrix : opt_.InterMatrix) = m;
}

void TCustomConvertTask::SetTag(const QString &name, const QString &value)
{
    const QByteArray b = Utf8(value);
    // The length is counted in UTF-8 bytes, so one non-ASCII character takes more than one of the
    // four.
    if (b.size() != 4) {
        if (name == QLatin1String("vtag"))
            throw ConvertException(QStringLiteral("video tag parameter must be 4 chars"));
        if (name == QLatin1String("atag"))
            throw ConvertException(QStringLiteral("audio tag parameter must be 4 chars"));
        throw ConvertException(QStringLiteral("subtitle tag parameter must be 4 chars"));
    }
    // MKTAG puts the first character in the lowest byte.
    const uint32_t tag = MKTAG(uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3]));
    if (name == QLatin1String("vtag"))
        opt_.VideoTag = tag;
    else if (name == QLatin1String("atag"))
        opt_.AudioTag = tag;
    else
        opt_.SubtitleTag = tag;
}

void TCustomConvertTask::SetBitstreamFilter(const QString &name, const QString &value)
{
    // A value with an empty name before '=' is skipped without error.
    if (value.startsWith(QLatin1Char('=')))
        return;
    const qsizetype eq = value.indexOf(QLatin1Char('='));
    // The split is at the first '=': "name=a=b" gives name "name" and args "a=b". Without '=',
    // args are empty.
    TBitstreamFilterEntry f{eq < 0 ? value : value.left(eq), eq < 0 ? QString() : value.mid(eq + 1)};
    // The name must be a filter the library knows; the arguments are not checked here.
    if (!av_bsf_get_by_name(Utf8(f.Name).constData()))
        throw ConvertException(QStringLiteral("Unknown bitstream filter %1").arg(f.Name));
    if (name == QLatin1String("vbsf"))
        opt_.VideoBsfs.push_back(f);
    else if (name == QLatin1String("absf"))
        opt_.AudioBsfs.push_back(f);
    else
        opt_.SubtitleBsfs.push_back(f);
}

void TCustomConvertTask::SetStreamMap(const QString &value)
{
    // "file.stream[:syncfile.stream]": each number ends at one separator
    // character.  The text is read within its bounds whatever it holds.
    if (int(opt_.StreamMaps.size()) >= capacity_ * 20)
        throw ConvertException(QStringLiteral("Too many stream maps (at most %1)").arg(capacity_ * 20));
    const QByteArray s = Utf8(value);
    qsizetype pos = 0;
    TStreamMap m;
    m.FileIndex = int(BoundedStrtol(s, pos));
    // Skips exactly one separator character, whatever it is, so "0.1" and "0:1" read alike.
    if (pos < s.size())
        ++pos;
    m.StreamIndex = int(BoundedStrtol(s, pos));
    // "0.1:2.3" gives file 0, stream 1, syncing on file 2, stream 3. A bare "0.1" ends here and
    // syncs on itself.
    if (pos < s.size()) {
        ++pos;
        m.SyncFileIndex = int(BoundedStrtol(s, pos));
        if (pos < s.size())
            ++pos;
        m.SyncStreamIndex = int(BoundedStrtol(s, pos));
    } else {
        m.SyncFileIndex = m.FileIndex;
        m.SyncStreamIndex = m.StreamIndex;
    }
    opt_.StreamMaps.push_back(m);
}

void TCustomConvertTask::SetMetaDataMap(const QString &value)
{
    // The metadata maps have a fixed limit of 20, whatever the capacity.
    if (int(opt_.MetaDataMaps.size()) >= 20)
        throw ConvertException(QStringLiteral("Too many metadata maps (at most %1)").arg(20));
    const QByteArray s = Utf8(value);
    qsizetype pos = 0;
    TMetaDataMap m;
    // "1:0" maps output 1 from input 0. A missing second number reads as 0.
    m.OutFile = int(BoundedStrtol(s, pos));
    if (pos < s.size())
        ++pos;
    m.InFile = int(BoundedStrtol(s, pos));
    opt_.MetaDataMaps.push_back(m);
}

void TCustomConvertTask::SetTimestampScale(const QString &value)
{
    const QByteArray s = Utf8(value);
    qsizetype pos = 0;
    // "1:0.5" gives stream 1 and scale 0.5.
    const long stream = BoundedStrtol(s, pos);
    if (pos < s.size())
        ++pos;
    const double scale = std::strtod(s.mid(pos).constData(), nullptr);
    // A negative index is refused as well: it names no stream either.
    if (stream >= MaxStreams || stream < 0)
        throw ConvertException(QString::asprintf("stream index over MAX_STREAMS(%d)", MaxStreams));
    // The scale is stored for the input that opens next, the one at index InputCount(). Once every
    // slot is used, the value is dropped without error.
    const size_t file = size_t(InputCount());
    if (file < opt_.InputTsScale.size())
        opt_.InputTsScale[file][size_t(stream)] = scale;
}

void TCustomConvertTask::SetVstats(const QString &)
{
    // The argument is ignored. The name carries the current time, e.g. 14:03:09 gives
    // "vstats_140309.log", in the user data folder.
    opt_.VstatsFileName = QStringLiteral("%1vstats_%2.log")
                              .arg(UserDataFolder(), QTime::currentTime().toString(QStringLiteral("HHmmss")));
}

void TCustomConvertTask::ApplyPreset(char kind, const QString &value)
{
    // For 'a', 'v' and 's' the built-in presets come first: the name alone, then codec-dash-name.
    // For example, "slow" with video codec "libx264" tries "libx264-slow". Kind 'f' goes straight
    // to a file.
    if (kind == 'a' || kind == 'v' || kind == 's') {
        const char *text = BuiltinPreset(value);
        if (!text) {
            const QString codec = kind == 'a' ? opt_.AudioCodecName : kind == 'v' ? opt_.VideoCodecName
                                                                                  : opt_.SubtitleCodecName;
            // The codec name is the one pending when the preset is applied, so the codec option
            // must come first.
            text = BuiltinPreset(codec + QLatin1Char('-') + value);
        }
        if (text) {
            ApplyPresetText(value, QString::fromLatin1(text));
            return;
        }
    }
    // Anything not built in is read as a file path; built-in text is read as Latin-1, files as
    // UTF-8.
    QFile f(value);
    if (!QFileInfo(value).isFile() || !f.open(QIODevice::ReadOnly))
        throw ConvertException(QStringLiteral("Preset \"%1\" not found").arg(value));
    ApplyPresetText(value, QString::fromUtf8(f.readAll()));
}

void TCustomConvertTask::ApplyPresetText(const QString &presetName, const QString &text)
{
    QString t = text.trimmed();
    // CRLF and lone CR both become LF, so files from any platform split into the same lines.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = t.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? line : line.left(eq).trimmed();
        const QString val = eq < 0 ? QString() : line.mid(eq + 1).trimmed();
        // Every non-blank line needs "key=value" with a non-empty value. One bad line aborts the
        // rest, leaving the earlier lines applied.
        if (eq < 0 || val.isEmpty())
            throw ConvertException(QStringLiteral("%1: Invalid syntax: \"%2\"").arg(presetName, line));
        // Only the codec keys are matched without regard to case; the rest go to the generic store
        // as written.
        const QString lower = key.toLower();
        if (lower == QLatin1String("acodec"))
            SetCodecName('a', val);
        else if (lower == QLatin1String("vcodec"))
            SetCodecName('v', val);
        else if (lower == QLatin1String("scodec"))
            SetCodecName('s', val);
        else if (!SetGenericOption(key, val))
            throw ConvertException(QStringLiteral("%1: Invalid option or argument: \"%2\", parsed as \"%3\" = \"%4\"")
                                       .arg(presetName, line, key, val));
    }
}

void TCustomConvertTask::SetTarget(const QString &value)
{
    QString type = value;
    QString norm;
    // "pal-dvd" gives norm "pal" and type "dvd". Without a prefix, the norm is detected, with NTSC
    // as the fallback.
    for (const char *prefix : {"pal-", "ntsc-", "film-"})
        if (value.startsWith(QLatin1String(prefix))) {
            norm = QString::fromLatin1(prefix).chopped(1);
            type = value.mid(norm.size() + 1);
        }
    ApplyTarget(type, norm, QStringLiteral("ntsc"));
}

namespace {
enum TTargetNorm { PAL, NTSC, FILM };
} // namespace

// The norm of a target: the one named, else the one of the pending frame
// rate or of the first input's video, else the fallback.
int TCustomConvertTask::TargetNorm(const QString &normPrefix, const QString &fallbackNorm) const
{
    // An explicit prefix wins without any check of rates or inputs.
    if (normPrefix == QLatin1String("pal"))
        return PAL;
    if (normPrefix == QLatin1String("ntsc"))
        return NTSC;
    if (normPrefix == QLatin1String("film"))
        return FILM;
    auto normOfRate = [](AVRational r, int &out) {
        if (r.den <= 0)
            return false;
        // The rate ×1000 in integers: 30000/1001 gives 29970, 24000/1001 gives 23976 and 25/1
        // gives 25000. Other rates decide nothing.
        const int64_t fr = int64_t(r.num) * 1000 / r.den;
        if (fr == 25000) { out = PAL; return true; }
        if (fr == 29970 || fr == 23976) { out = NTSC; return true; }
        return false;
    };
    // A denominator of 0 means no frame rate was set. This test comes before any input is scanned.
    if (opt_.FrameRate.den == 0)
        throw ConvertException(QStringLiteral("frame_rate is invalid."));
    int detected = -1;
    if (!normOfRate(opt_.FrameRate, detected)) {
        for (const auto &in : inputs_) {
            // Only the first video stream whose rate decides a norm counts; streams with other
            // rates are passed over.
            for (unsigned i = 0; detected < 0 && i < in->Ctx->nb_streams; ++i) {
                const AVStream *st = in->Ctx->streams[i];
                if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                    normOfRate(st->r_frame_rate, detected);
            }
            if (detected >= 0)
                break;
        }
    }
    // Any fallback text other than "film" or "ntsc" means PAL.
    if (detected < 0)
        detected = fallbackNorm == QLatin1String("film") ? FILM : fallbackNorm == QLatin1String("ntsc") ? NTSC : PAL;
    if (opt_.Verbosity > 0)
        Log(llInfo, QStringLiteral("Assuming %1 for target.").arg(detected == PAL ? QStringLiteral("PAL")
                                                                                  : QStringLiteral("NTSC")));
    return detected;
}

void TCustomConvertTask::ApplyTarget(const QString &type, const QString &normPrefix, const QString &fallbackNorm)
{
    // The norm is settled first. For an unknown type it may already have logged before the error
    // below.
    const int norm = TargetNorm(normPrefix, fallbackNorm);
    // The rate is 25 for PAL, 30000/1001 for NTSC and 24000/1001 for FILM. FILM uses the NTSC
    // frame size and the GOP of 18.
    const QString rate = norm == PAL ? QStringLiteral("25") : norm == NTSC ? QStringLiteral("30000/1001")
                                                                           : QStringLiteral("24000/1001");
    auto size = [norm](const char *ntsc, const char *pal) { return QString::fromLatin1(norm == PAL ? pal : ntsc); };
    const QString gop = norm == PAL ? QStringLiteral("15") : QStringLiteral("18");
    // The target's aspect applies only when none was given, so a user's "aspect" set earlier is
    // kept.
    auto assumeAspect = [this](const char *text, double value) {
        if (opt_.FrameAspectRatio == 0) {
            opt_.FrameAspectRatio = value;
            Log(llInfo, QStringLiteral("Assuming %1 for aspect ratio").arg(QLatin1String(text)));
        }
    };
    // The disc targets.  Video rate-control values go to the video encoder
    // only: the names with a "v" in front reach the video option of that name.
    struct TDiscTarget {
        const char *Type, *VideoCodec, *AudioCodec, *SizeNtsc, *SizePal;
        const char *VideoRate, *MaxRate, *MinRate, *BufSize, *AudioRate, *PacketSize, *MuxRate, *Extra;
        int SampleRate;
        bool StereoOnly;   // exactly two channels; otherwise only mono becomes stereo
        double Preload;    // seconds; 0 keeps the current value
        const char *Aspect;
        double AspectValue;
    };
    static const TDiscTarget targets[] = {
        // Preload: enough for the decoder buffer of a VCD player, (36000 + 3 * 1200) / 90000 s.
        {"vcd", "mpeg1video", "mp2", "352x240", "352x288", "1150000", "1150000", "1150000", "327680", "224000",
         "2324", "1411200", nullptr, 44100, true, (36000 + 3 * 1200) / 90000.0, "4:3", 4.0 / 3.0},
        // The scan-offset space became a private option of the MPEG-2 encoder.
        {"svcd", "mpeg2video", "mp2", "480x480", "480x576", "2040000", "2516000", "0", "1835008", "224000", "2324",
         nullptr, "scan_offset", 44100, false, 0, "4:3", 4.0 / 3.0},
        {"dvd", "mpeg2video", "ac3", "720x480", "720x576", "6000000", "9000000", "0", "1835008", "448000", "2048",
         "10080000", nullptr, 48000, false, 0, "16:9", 16.0 / 9.0},
    };
    // Null fields are skipped, so a target sets only the options it lists. The store's answer is
    // not checked.
    auto generic = [this](const char *name, const char *value) {
        if (value)
            SetGenericOption(QLatin1String(name), QLatin1String(value));
    };
    for (const TDiscTarget &t : targets) {
        if (type != QLatin1String(t.Type))
            continue;
        // The settings go through the same setters as user options, so a later option overrides
        // them and an earlier one is overwritten.
        SetCodecName('v', QLatin1String(t.VideoCodec));
        SetCodecName('a', QLatin1String(t.AudioCodec));
        SetFormat(QLatin1String(t.Type));
        SetFrameSize(size(t.SizeNtsc, t.SizePal));
        SetFrameRate(rate);
        SetGenericOption(QStringLiteral("g"), gop);
        generic("vb", t.VideoRate);
        generic("vmaxrate", t.MaxRate);
        generic("vminrate", t.MinRate);
        generic("vbufsize", t.BufSize);
        if (t.Extra)
            generic(t.Extra, "1");
        generic("ab", t.AudioRate);
        opt_.AudioSampleRate = t.SampleRate;
        opt_.AudioSampleRateGiven = true;
        // VCD always forces stereo. The other disc targets keep the channel count, turning only
        // mono into stereo.
        if (t.StereoOnly || opt_.AudioChannels == 1) {
            opt_.AudioChannels = 2;
            opt_.AudioChannelsGiven = true;
        }
        generic("packetsize", t.PacketSize);
        generic("muxrate", t.MuxRate);
        // Only VCD carries a preload: (36000 + 3600) / 90000 = 0.44 s.
        if (t.Preload > 0)
            opt_.MuxPreload = t.Preload;
        assumeAspect(t.Aspect, t.AspectValue);
        return;
    }
    // DV sets no codec or aspect. It picks yuv422p for dv50, yuv420p for PAL dv and yuv411p for
    // other dv.
    if (type == QLatin1String("dv") || type == QLatin1String("dv50")) {
        SetFormat(QStringLiteral("dv"));
        SetFrameSize(size("720x480", "720x576"));
        SetPixelFormat(type == QLatin1String("dv50") ? QStringLiteral("yuv422p")
                       : norm == PAL                 ? QStringLiteral("yuv420p")
                                                     : QStringLiteral("yuv411p"));
        SetFrameRate(rate);
        opt_.AudioSampleRate = 48000;
        opt_.AudioChannels = 2;
        opt_.AudioSampleRateGiven = opt_.AudioChannelsGiven = true;
    } else {
        throw ConvertException(QStringLiteral("Unknown target type"));
    }
}

} // namespace ffw
