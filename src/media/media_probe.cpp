/*
 * Opens a media file or takes over an already opened library format context, then reports on it:
 * per-file and per-stream facts, a multi-line text description, and a track list that can include
 * subtitle files found beside the file. TCustomMediaProbe owns container_ and the stream counts
 * that RefreshCounts derives from it, and every query checks container_ first. TMediaProbe builds
 * on the same container to seek, decode pictures of one video stream and hand the latest picture
 * out as a bitmap. Seeking and decoding need a container the probe opened itself; an attached one
 * can only be queried. Library calls that open or close codecs or probe streams run under
 * MediaLibraryLock.
 */
#include "media/media_probe.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include "base/media_common.h"
#include "base/media_loader.h"
#include "base/media_logger.h"
#include "base/frame_bitmap.h"
#include "base/frame_turn.h"
#include "base/library_lock.h"
#include "platform/native_names.h"

namespace ffw {

namespace {

// Library-scale severities passed to Fail, which maps them to the logger's own levels through
// LibraryToLogLevel.
constexpr int LevelError = 16;
constexpr int LevelWarning = 24;
constexpr int LevelInfo = 32;

const char *const TextFileNotLoaded = "file not loaded.";
const char *const TextEof = "stream eof reached.";

QString Utf8(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

// Exact, case-sensitive lookup of one key; a missing key or a null dictionary gives an empty
// string.
QString MetaValue(const AVDictionary *m, const char *key)
{
    const AVDictionaryEntry *e = av_dict_get(m, key, nullptr, 0);
    return e ? Utf8(e->value) : QString();
}

// A time base that can be used for conversions: a zero denominator takes the
// numerator's place (1 when both are zero).
AVRational UsableTimeBase(AVRational tb)
{
    if (tb.den == 0)
        tb.den = tb.num != 0 ? tb.num : 1;
    return tb;
}

int64_t ToMicroseconds(int64_t t, AVRational tb)
{
    if (t == AV_NOPTS_VALUE)
        return NoMediaTime;
    return av_rescale_q(t, UsableTimeBase(tb), AV_TIME_BASE_Q);
}

// "%d.%.6d": whole seconds and microseconds.
QString SecondsText(int64_t us)
{
    // Whole seconds, then the remainder as six digits, so 1,234,567 us gives "1.234567".
    return QString::asprintf("%lld.%.6lld", (long long)(us / AV_TIME_BASE), (long long)std::llabs(us % AV_TIME_BASE));
}

// Tag names of ID3 frames that some demuxers leave untranslated.
QString PlainKey(const char *key)
{
    static const struct { const char *Tag, *Name; } table[] = {
        {"TALB", "album"},    {"TAL", "album"},       {"TCOM", "composer"},  {"TCON", "genre"},
        {"TCO", "genre"},     {"TCOP", "copyright"},  {"TDRL", "date"},      {"TENC", "encoder"},
        {"TEN", "encoder"},   {"TIT2", "title"},      {"TT2", "title"},      {"TLAN", "language"},
        {"TPE1", "artist"},   {"TP1", "artist"},      {"TPOS", "disc"},      {"TPUB", "publisher"},
        {"TRCK", "track"},    {"TRK", "track"},       {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
        {"TSOT", "titlesort"}, {"TYER", "year"}};
    // A linear search is enough for this small table; any key not in it passes through unchanged,
    // so plain names such as "title" come back as themselves.
    for (const auto &e : table)
        if (std::strcmp(key, e.Tag) == 0)
            return QString::fromLatin1(e.Name);
    return Utf8(key);
}

// The value of a metadata entry by its plain name, also when the demuxer
// left it under one of the tag names that translate to it.
QString MetaValueByName(const AVDictionary *m, const char *name)
{
    const QString plain = QString::fromLatin1(name);
    const AVDictionaryEntry *e = nullptr;
    // Walks every entry, since the wanted name may sit under any of several tag names, and returns
    // the first whose translated key matches case-insensitively; for "year", an entry stored as
    // TYER matches as well as one stored as "year".
    while ((e = av_dict_get(m, "", e, AV_DICT_IGNORE_SUFFIX)))
        if (PlainKey(e->key).compare(plain, Qt::CaseInsensitive) == 0)
            return Utf8(e->value);
    return QString();
}

void MetadataBlock(const AVDictionary *m, const QString &prefix, QStringList &lines)
{
    const int n = av_dict_count(m);
    // A dictionary holding only "language" prints nothing, because the language already appears in
    // the stream line; an empty dictionary prints nothing as well.
    if (n == 0 || (n == 1 && av_dict_get(m, "language", nullptr, 0)))
        return;
    lines << prefix + QStringLiteral("Metadata:");
    const AVDictionaryEntry *e = nullptr;
    while ((e = av_dict_get(m, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (std::strcmp(e->key, "language") == 0)
            continue;
        // Each key is padded to 16 characters so the values line up beneath the "Metadata:"
        // heading.
        lines << QStringLiteral("%1  %2: %3").arg(prefix, PlainKey(e->key).leftJustified(16), Utf8(e->value));
    }
}

// The display matrix, as the libraries' own description shows it: a phone
// video's stored size is not the size it is shown at.
void SideDataBlock(const AVStream *st, QStringList &lines)
{
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The display matrix is a 3 by 3 matrix of 32-bit integers, so anything shorter than nine of
    // them is ignored.
    if (!matrix || size < 9 * sizeof(int32_t))
        return;
    const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (!std::isfinite(degrees))
        return;
    lines << QStringLiteral("  Side data:");
    lines << QString::asprintf("    displaymatrix: rotation of %.2f degrees", degrees);
}

// ", 25 fps", ", 29.97 tbr", ", 90k tbn".
QString RateText(double value, const char *unit)
{
    // Works in hundredths to choose the form: 29.97 gives 2997, which is not a whole number, so
    // "29.97"; 25 gives 2500, which is whole but not a multiple of 100000, so "25"; 90000 gives
    // 9000000, a multiple of 100000, so "90k".
    const uint64_t v100 = uint64_t(std::llround(value * 100));
    if (v100 % 100)
        return QString::asprintf(", %3.2f %s", value, unit);
    if (v100 % (100 * 1000))
        return QString::asprintf(", %1.0f %s", value, unit);
    return QString::asprintf(", %1.0fk %s", value / 1000, unit);
}

bool Printable(unsigned c) { return c >= 32 && c <= 126; }

// Parses "2010-05-01T12:00:00.000000Z" (or without zone) as UTC.
int64_t CreationTime(const AVDictionary *m)
{
    // Returns 0 when the tag is missing or cannot be read as a date, and callers treat 0 as no
    // time stamp.
    const QString text = MetaValue(m, "creation_time");
    if (text.isEmpty())
        return 0;
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        return 0;
    // A time with no zone is taken as UTC, not as local time.
    if (dt.timeSpec() == Qt::LocalTime)
        dt.setTimeSpec(Qt::UTC);
    return dt.toSecsSinceEpoch();
}

// The leading number of a metadata value such as "3/12" or "2010-05-01".
int LeadingNumber(const QString &text)
{
    // Reads digits from the start only: "3/12" gives 3, "2010-05-01" gives 2010, and text with no
    // leading digit gives 0, because the empty prefix does not convert.
    int i = 0;
    while (i < text.size() && text[i].isDigit())
        ++i;
    bool ok = false;
    const int v = text.left(i).toInt(&ok);
    return ok ? v : 0;
}

} // namespace

QString CodecName(const AVCodecParameters *par)
{
    // Tries the most descriptive source first: the decoder's name with its long name, then the
    // decoder name alone, then the codec descriptor, and finally the raw codec tag.
    if (const AVCodec *dec = avcodec_find_decoder(par->codec_id)) {
        if (dec->long_name && *dec->long_name)
            return QString::asprintf("%s(%s)", dec->name, dec->long_name);
        return Utf8(dec->name);
    }
    if (par->codec_id == AV_CODEC_ID_MPEG2TS)
        return QStringLiteral("mpeg2ts");
    if (const AVCodecDescriptor *d = avcodec_descriptor_get(par->codec_id))
        if (d->name && *d->name)
            return Utf8(d->name);
    const unsigned tag = par->codec_tag;
    // Splits the tag into its four bytes with the lowest byte first, which is the order the
    // characters are printed in.
    const unsigned c0 = tag & 0xFF, c1 = (tag >> 8) & 0xFF, c2 = (tag >> 16) & 0xFF, c3 = (tag >> 24) & 0xFF;
    if (Printable(c0) && Printable(c1) && Printable(c2) && Printable(c3))
        return QString::asprintf("%c%c%c%c / 0x%04X", c0, c1, c2, c3, tag);
    // A tag that is not four printable characters is shown only in hex.
    return QString::asprintf("0x%04x", tag);
}

// ---------------------------------------------------------------------------
// TCustomMediaProbe

TCustomMediaProbe::TCustomMediaProbe() : TLibraryUser(ProbeLibrarySet) {}

// The qualified call ensures this class's own CloseFile runs even while a derived object is being
// destroyed.
TCustomMediaProbe::~TCustomMediaProbe() { TCustomMediaProbe::CloseFile(); }

void TCustomMediaProbe::Fail(int libraryLevel, const QString &text)
{
    // Keeps the text for LastErrMsg as well as logging it, so a caller that got false can read
    // back why.
    LastErrMsg = text;
    TheLogger().Log(this, LibraryToLogLevel(libraryLevel), text);
}

void TCustomMediaProbe::Debug(const QString &text)
{
    TMediaLogger &logger = TheLogger();
    // Checks the level first, so that debug text costs only the formatting when nobody listens.
    if (logger.OnLog && logger.LogLevel() >= llDebug)
        logger.Log(this, llDebug, text);
}

bool TCustomMediaProbe::StillImageDemuxer() const
{
    if (!container_ || !container_->iformat || !container_->iformat->name)
        return false;
    const QString name = QString::fromLatin1(container_->iformat->name);
    // True for the image2 demuxer and for any "_pipe" demuxer except image2pipe; Seek refuses
    // these containers and Decode decodes them only once.
    return name.compare(QLatin1String("image2"), Qt::CaseInsensitive) == 0 ||
           (name.endsWith(QLatin1String("_pipe")) && name != QLatin1String("image2pipe"));
}

bool TCustomMediaProbe::LoadFile(const QString &fileName, const QString &formatName)
{
    // A missing library throws, unlike the other failures in this method, which return false.
    static const struct { TLibraryIndex Index; const char *Text; } needed[] = {
        {libAVCodec, "LibAVCodec not loaded."},
        {libAVFormat, "LibAVFormat not loaded."},
        {libAVUtil, "LibAVUtil not loaded."},
        {libSWScale, "LibSwScale not loaded."}};
    for (const auto &n : needed)
        if (!TMediaLoader::Instance().LibraryLoaded(n.Index))
            throw EMediaProbeError(n.Text);

    // Any previous file is released before a new one is opened, so a failed load leaves the probe
    // empty.
    CloseFile();

    const AVInputFormat *format = nullptr;
    if (!formatName.isEmpty()) {
        format = av_find_input_format(formatName.toUtf8().constData());
        if (!format) {
            Fail(LevelError, QStringLiteral("Unknown input format: %1").arg(formatName));
            return false;
        }
    }

    // A format flagged as needing no file skips the check on the input name.
    if (!format || !(format->flags & AVFMT_NOFILE)) {
        const QString problem = MediaInputProblem(fileName);
        if (!problem.isEmpty()) {
            Fail(LevelError, problem);
            return false;
        }
    }
    container_ = avformat_alloc_context();
    if (!container_) {
        Fail(LevelError, OpenErrorText(fileName, AVERROR(ENOMEM)));
        return false;
    }
    ownsContainer_ = true;
    const QByteArray name = MediaFileName(fileName);
    // avformat_open_input takes the address of container_ because it replaces the context, and on
    // failure it frees it.
    const int rc = avformat_open_input(&container_, name.constData(), format, nullptr);
    if (rc < 0) {
        // The library frees a context it could not open.
        container_ = nullptr;
        ownsContainer_ = false;
        Fail(LevelError, OpenErrorText(fileName, rc));
        // CloseFile now has nothing to free and only resets the counts to their "no file" values.
        CloseFile();
        return false;
    }

    int infoRc;
    {
        // Probing stream information can open codecs, so it runs under the same lock as other
        // codec opens and closes.
        std::lock_guard lock(MediaLibraryLock());
        infoRc = avformat_find_stream_info(container_, nullptr);
    }
    if (infoRc < 0) {
        Fail(LevelError, QStringLiteral("%1: could not find codec parameters").arg(fileName));
        CloseFile();
        return false;
    }

    RefreshCounts();
    // Set after CloseFile, which clears formatName_, has already run.
    formatName_ = formatName;
    return true;
}

void TCustomMediaProbe::AttachContainer(AVFormatContext *container)
{
    CloseFile();
    // The probe only borrows this context: ownsContainer_ false keeps CloseFile from closing it
    // and makes CheckOwned refuse seeks and decodes on it.
    container_ = container;
    ownsContainer_ = false;
    RefreshCounts();
}

void TCustomMediaProbe::CloseFile()
{
    formatName_.clear();
    // Only an owned context is closed; a borrowed one is just forgotten.
    if (container_ && ownsContainer_) {
        // Closing the file closes the codecs the stream-information pass left.
        std::lock_guard lock(MediaLibraryLock());
        avformat_close_input(&container_);
    }
    container_ = nullptr;
    ownsContainer_ = false;
    // Qualified so that a call from the base destructor cannot reach a derived override;
    // TMediaProbe::CloseFile resets its own fields itself.
    TCustomMediaProbe::RefreshCounts();
}

void TCustomMediaProbe::RefreshCounts()
{
    // -1 in every count and index means no file is loaded; with a file, the counts start at 0 and
    // an index stays -1 when no stream of that kind exists.
    fileSize_ = -1;
    streamCount_ = programCount_ = -1;
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = -1;
    audioStreamIndex_ = videoStreamIndex_ = subtitleStreamIndex_ = -1;
    if (!container_)
        return;

    if (container_->pb)
        fileSize_ = avio_size(container_->pb);
    // When the I/O layer cannot tell the size (0 or negative), the size of the file named by the
    // URL is used instead, if that names a plain file.
    if (fileSize_ <= 0 && container_->url) {
        const TNativeFile fi = NativeFileInfo(DisplayFileName(QByteArray(container_->url)));
        if (fi.IsFile)
            fileSize_ = fi.Size;
    }

    streamCount_ = int(container_->nb_streams);
    programCount_ = int(container_->nb_programs);
    audioStreamCount_ = videoStreamCount_ = subtitleStreamCount_ = 0;
    // Each stream adds one to the count of its kind, and the first stream of each kind becomes
    // that kind's default index; data and other kinds are not counted.
    for (int i = 0; i < streamCount_; ++i) {
        const AVStream *st = container_->streams[i];
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // A cover picture of a sound file is carried as a one-picture
            // video stream; the file is still a sound file, not a video.
            if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
                break;
            if (videoStreamIndex_ < 0)
                videoStreamIndex_ = i;
            ++videoStreamCount_;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (audioStreamIndex_ < 0)
                audioStreamIndex_ = i;
            ++audioStreamCount_;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (subtitleStreamIndex_ < 0)
                subtitleStreamIndex_ = i;
            ++subtitleStreamCount_;
            break;
        default:
            break;
        }
    }
}

bool TCustomMediaProbe::GetFileStreamInfo(TFileStreamInfo &info)
{
    info = TFileStreamInfo();
    if (!container_) {
        Fail(LevelWarning, QString::fromLatin1(TextFileNotLoaded));
        return false;
    }
    const AVFormatContext *ic = container_;
    // The container's times are already in the library's microsecond base; -1 marks an unknown
    // value.
    info.StartTime = ic->start_time == AV_NOPTS_VALUE ? -1 : ic->start_time;
    info.Duration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
    info.BitRate = int(ic->bit_rate);
    info.Timestamp = CreationTime(ic->metadata);
    const AVDictionary *m = ic->metadata;
    // A "year" value is preferred; otherwise the leading number of "date", so "2010-05-01" gives
    // 2010.
    QString year = MetaValueByName(m, "year");
    if (year.isEmpty())
        year = MetaValueByName(m, "date");
    info.Year = LeadingNumber(year);
    // A track value such as "3/12" gives 3.
    info.Track = LeadingNumber(MetaValueByName(m, "track"));
    info.Title = MetaValueByName(m, "title");
    // The libraries file the author of most formats under "artist" now.
    info.Author = MetaValueByName(m, "author");
    if (info.Author.isEmpty())
        info.Author = MetaValueByName(m, "artist");
    info.Copyright = MetaValueByName(m, "copyright");
    info.Comment = MetaValueByName(m, "comment");
    info.Album = MetaValueByName(m, "album");
    info.Genre = MetaValueByName(m, "genre");
    return true;
}

bool TCustomMediaProbe::StreamOfKind(int streamIndex, int mediaType, const char *kindText, TProbeStreamInfo &info)
{
    if (!container_) {
        Fail(LevelWarning, QString::fromLatin1(TextFileNotLoaded));
        return false;
    }
    // Checks against streamCount_, the count RefreshCounts took when the file was loaded or
    // attached.
    if (streamIndex < 0 || streamIndex >= streamCount_) {
        Fail(LevelWarning, QString::asprintf("stream index #%d is invalid.", streamIndex));
        return false;
    }
    const AVStream *st = container_->streams[streamIndex];
    const bool cover = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
    // A cover picture has a video codec type but is refused as a video stream, matching how
    // RefreshCounts leaves it out of the video count.
    if (st->codecpar->codec_type != mediaType || (mediaType == AVMEDIA_TYPE_VIDEO && cover)) {
        Fail(LevelWarning, QString::asprintf("stream #%d is not %s stream.", streamIndex, kindText));
        return false;
    }
    info.Language = MetaValue(st->metadata, "language");
    info.CodecName = CodecName(st->codecpar);
    // Unknown start and duration leave the fields at their default values; known ones are stored
    // both raw, in stream ticks, and in microseconds.
    if (st->start_time != AV_NOPTS_VALUE) {
        info.StartTimeRaw = st->start_time;
        info.StartTime = ToMicroseconds(st->start_time, st->time_base);
    }
    if (st->duration != AV_NOPTS_VALUE) {
        info.DurationRaw = st->duration;
        info.Duration = ToMicroseconds(st->duration, st->time_base);
    }
    info.BitRate = int(st->codecpar->bit_rate);
    return true;
}

bool TCustomMediaProbe::GetAudioStreamInfo(TAudioStreamInfo &info)
{
    info = TAudioStreamInfo();
    if (!container_) {
        Fail(LevelWarning, QString::fromLatin1(TextFileNotLoaded));
        return false;
    }
    if (audioStreamIndex_ < 0) {
        Fail(LevelWarning, QStringLiteral("no audio stream."));
        return false;
    }
    // Uses the first audio stream that RefreshCounts found.
    return GetAudioStreamInfoByIndex(audioStreamIndex_, info);
}

bool TCustomMediaProbe::GetAudioStreamInfoByIndex(int streamIndex, TAudioStreamInfo &info)
{
    info = TAudioStreamInfo();
    if (!StreamOfKind(streamIndex, AVMEDIA_TYPE_AUDIO, "audio", info))
        return false;
    const AVCodecParameters *par = container_->streams[streamIndex]->codecpar;
    // Copies only the codec parameters, so the values are those the container and stream probe
    // reported, not those of a decoder.
    info.Channels = par->ch_layout.nb_channels;
    info.SampleRate = par->sample_rate;
    info.SampleFormat = par->format;
    return true;
}

bool TCustomMediaProbe::GetVideoStreamInfo(TVideoStreamInfo &info)
{
    info = TVideoStreamInfo();
    if (!container_) {
        Fail(LevelWarning, QString::fromLatin1(TextFileNotLoaded));
        return false;
    }
    if (videoStreamIndex_ < 0) {
        Fail(LevelWarning, QStringLiteral("no video stream."));
        return false;
    }
    // Uses the first video stream that RefreshCounts found, with cover pictures left out.
    return GetVideoStreamInfoByIndex(videoStreamIndex_, info);
}

bool TCustomMediaProbe::GetVideoStreamInfoByIndex(int streamIndex, TVideoStreamInfo &info)
{
    info = TVideoStreamInfo();
    if (!StreamOfKind(streamIndex, AVMEDIA_TYPE_VIDEO, "video", info))
        return false;
    const AVStream *st = container_->streams[streamIndex];
    const AVCodecParameters *par = st->codecpar;
    info.Rotation = DisplayRotation(st);
    // For a quarter turn either way the displayed width is the stored height; a 1920x1080 stream
    // turned 90 degrees reports 1080x1920.
    const bool sideways = TurnsSideways(info.Rotation);
    info.Height = sideways ? par->width : par->height;
    info.Width = sideways ? par->height : par->width;
    if (par->width > 0 && par->height > 0) {
        // Square pixels unless the stream or the codec says otherwise.
        AVRational sar = st->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0)
            sar = par->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0)
            sar = AVRational{1, 1};
        // Stored display ratio is the pixel ratio times width over height: 1920x1080 with 1:1
        // pixels gives 1.778, and a sideways turn inverts it to 0.5625.
        const double stored = av_q2d(sar) * par->width / par->height;
        info.DisplayAspectRatio = float(sideways ? 1.0 / stored : stored);
    }
    info.PixelFormat = par->format;
    // r_frame_rate is copied as a fraction; a 0 in either part is passed on as it stands.
    info.FrameRateNum = st->r_frame_rate.num;
    info.FrameRateDen = st->r_frame_rate.den;
    return true;
}

QString TCustomMediaProbe::StreamLine(int index) const
{
    // Expects a loaded container and an index below nb_streams; GetFileInfoText is the only caller
    // shown and meets both.
    const AVFormatContext *ic = container_;
    const AVStream *st = ic->streams[index];
    const AVCodecParameters *par = st->codecpar;

    QString line = QString::asprintf("Stream #%d", index);
    if (ic->iformat && (ic->iformat->flags & AVFMT_SHOW_IDS))
        line += QString::asprintf("[0x%x]", st->id);
    const QString language = MetaValue(st->metadata, "language");
    if (!language.isEmpty())
        line += QStringLiteral("(%1)").arg(language);
    // Reduces the time base for display, so 2/180000 prints as 1/90000; a zero divisor prints the
    // raw pair.
    const int64_t g = av_gcd(st->time_base.num, st->time_base.den);
    if (g != 0)
        line += QString::asprintf(", %d/%d", int(st->time_base.num / g), int(st->time_base.den / g));
    else
        line += QString::asprintf(", %d/%d", st->time_base.num, st->time_base.den);

    // The library's own one-line description of the codec.
    char desc[256] = "";
    AVRational codecTimeBase{0, 1};
    // A throwaway codec context exists only so avcodec_string can describe the codec; it is freed
    // straight away and nothing is opened.
    if (AVCodecContext *ctx = avcodec_alloc_context3(nullptr)) {
        if (avcodec_parameters_to_context(ctx, par) >= 0) {
            avcodec_string(desc, sizeof desc, ctx, 0);
            codecTimeBase = ctx->time_base;
        }
        avcodec_free_context(&ctx);
    }
    line += QStringLiteral(": ") + Utf8(desc);

    const AVRational sar = st->sample_aspect_ratio;
    // PAR and DAR are shown only when the stream's pixel ratio is set and differs from the
    // codec's; 720x576 with 16:15 gives 11520:8640, which reduces to 4:3.
    if (sar.num && av_cmp_q(sar, par->sample_aspect_ratio)) {
        AVRational dar;
        av_reduce(&dar.num, &dar.den, int64_t(par->width) * sar.num, int64_t(par->height) * sar.den, 1024 * 1024);
        line = QString::asprintf("%s, PAR %d:%d DAR %d:%d", qUtf8Printable(line), sar.num, sar.den, dar.num, dar.den);
    }

    // Each rate is added only when both parts of its fraction are non-zero, which avoids division
    // by zero.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (st->avg_frame_rate.den && st->avg_frame_rate.num)
            line += RateText(av_q2d(st->avg_frame_rate), "fps");
        if (st->r_frame_rate.den && st->r_frame_rate.num)
            line += RateText(av_q2d(st->r_frame_rate), "tbr");
        if (st->time_base.den && st->time_base.num)
            line += RateText(1 / av_q2d(st->time_base), "tbn");
        // Known only where the codec parameters carry a codec time base.
        if (codecTimeBase.den && codecTimeBase.num)
            line += RateText(1 / av_q2d(codecTimeBase), "tbc");
    }

    // The stream start is shown in seconds with six decimals; the duration uses the shared media
    // time format, or N/A when unknown.
    if (st->start_time != AV_NOPTS_VALUE)
        line += QStringLiteral(", StartTime: ") + SecondsText(ToMicroseconds(st->start_time, st->time_base));
    line += QStringLiteral(", Duration: ") +
            (st->duration != AV_NOPTS_VALUE ? MediaTimeText(ToMicroseconds(st->duration, st->time_base))
                                            : QStringLiteral("N/A"));
    return line;
}

bool TCustomMediaProbe::GetFileInfoText(QString &text)
{
    text.clear();
    if (!container_) {
        Fail(LevelWarning, QString::fromLatin1(TextFileNotLoaded));
        return false;
    }
    const AVFormatContext *ic = container_;
    QStringList lines;
    lines << QStringLiteral("File Name: ") + DisplayFileName(QByteArray(ic->url ? ic->url : ""));
    lines << QStringLiteral("Format Name: ") + Utf8(ic->iformat ? ic->iformat->name : nullptr);
    lines << QStringLiteral("Format Long Name: ") + Utf8(ic->iformat ? ic->iformat->long_name : nullptr);
    lines << QStringLiteral("File Size: ") + SizeText(fileSize_);
    // A negative duration is treated as unknown as well.
    if (ic->duration == AV_NOPTS_VALUE || ic->duration < 0)
        lines << QStringLiteral("Duration: N/A");
    else
        lines << QStringLiteral("Duration: ") + MediaTimeText(ic->duration);
    if (ic->start_time != AV_NOPTS_VALUE && ic->start_time >= 0)
        lines << QStringLiteral("StartTime: ") + SecondsText(ic->start_time);
    if (ic->bit_rate < 1)
        lines << QStringLiteral("Bit Rate: N/A");
    else
        lines << QString::asprintf("Bit Rate: %lld kb/s", (long long)(ic->bit_rate / 1000));
    const int64_t stamp = CreationTime(ic->metadata);
    if (stamp > 0)
        lines << QStringLiteral("Time Stamp: ") +
                     QDateTime::fromSecsSinceEpoch(stamp).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    MetadataBlock(ic->metadata, QString(), lines);

    // Marks streams already printed under a program, so that the loop after the programs prints
    // only streams no program claimed.
    std::vector<bool> listed(ic->nb_streams, false);
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
        const AVProgram *prog = ic->programs[p];
        // The names the transport-stream demuxer gives these entries now, after
        // the ones it used to give.
        QString provider = MetaValue(prog->metadata, "provider_name");
        if (provider.isEmpty())
            provider = MetaValue(prog->metadata, "service_provider");
        QString name = MetaValue(prog->metadata, "name");
        if (name.isEmpty())
            name = MetaValue(prog->metadata, "service_name");
        lines << QStringLiteral("Program %1 %2@%3")
                     .arg(prog->id)
                     .arg(provider.isEmpty() ? QStringLiteral("N/A") : provider,
                          name.isEmpty() ? QStringLiteral("N/A") : name);
        MetadataBlock(prog->metadata, QStringLiteral("  "), lines);
        for (unsigned k = 0; k < prog->nb_stream_indexes; ++k) {
            const unsigned s = prog->stream_index[k];
            // A program entry pointing past the stream list is skipped, not printed.
            if (s >= ic->nb_streams)
                continue;
            lines << StreamLine(int(s));
            MetadataBlock(ic->streams[s]->metadata, QStringLiteral("  "), lines);
            SideDataBlock(ic->streams[s], lines);
            listed[s] = true;
        }
    }
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
        if (listed[s])
            continue;
        lines << StreamLine(int(s));
        MetadataBlock(ic->streams[s]->metadata, QStringLiteral("  "), lines);
        SideDataBlock(ic->streams[s], lines);
    }
    // Lines are joined with CR LF, with no line break after the last one.
    text = lines.join(QStringLiteral("\r\n"));
    return true;
}

bool TCustomMediaProbe::GetStreamTracks(QList<TTrackInfo> &tracks)
{
    tracks.clear();
    if (!container_) {
        Fail(LevelWarning, QString::fromLatin1(TextFileNotLoaded));
        return false;
    }
    for (unsigned i = 0; i < container_->nb_streams; ++i) {
        // Track numbers are stream indexes, so they match the numbers in the info text and the
        // decode calls.
        TTrackInfo t = TrackOfStream(container_->streams[i]);
        t.Number = int(i);
        tracks << t;
    }
    return true;
}

bool TCustomMediaProbe::GetTrackList(QList<TTrackInfo> &tracks, QList<TSideFileLeftOut> *leftOut)
{
    if (leftOut)
        leftOut->clear();
    // GetStreamTracks clears tracks and fails for an unloaded probe, so tracks is empty on that
    // path.
    if (!GetStreamTracks(tracks))
        return false;
    // Only a file on disk has neighbours.
    const QString file = DisplayFileName(QByteArray(container_->url ? container_->url : ""));
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return true;
    // The count of stream tracks is passed along with the file name, and the subtitle tracks found
    // are appended after the stream tracks.
    const TSideSubtitles side = FindSideSubtitles(file, int(tracks.size()));
    tracks << side.Tracks;
    // Each subtitle file that was found but not used is logged as a warning, whether or not the
    // caller asked for the list.
    for (const TSideFileLeftOut &l : side.LeftOut)
        TheLogger().Log(this, llWarning, QStringLiteral("subtitle file left out: ") + l.Text());
    if (leftOut)
        *leftOut = side.LeftOut;
    return true;
}

// ---------------------------------------------------------------------------
// TMediaProbe

TMediaProbe::TMediaProbe() : picturePTS_(NoMediaTime), previousPTS_(NoMediaTime) {}

TMediaProbe::~TMediaProbe()
{
    // Frees the decoder and drops the container through the qualified CloseFile first, then the
    // buffers this class keeps between decodes.
    TMediaProbe::CloseFile();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    av_frame_free(&picture_);
    av_frame_free(&turned_);
    sws_freeContext(rgb_);
    sws_freeContext(turnSws_);
}

void TMediaProbe::CloseFile()
{
    // The decoder and the held picture go before the container, since both came from its streams.
    CloseDecoder();
    DropPicture();
    eof_ = false;
    currentStream_ = -1;
    pictureFormat_ = -1;
    pictureWidth_ = pictureHeight_ = 0;
    keyFrame_ = false;
    pictureType_ = 0;
    picturePTS_ = previousPTS_ = NoMediaTime;
    packetPosition_ = previousPosition_ = -1;
    // The base CloseFile runs only the base RefreshCounts, so the two fields below are reset here.
    TCustomMediaProbe::CloseFile();
    defaultStream_ = -1;
    streamStart_ = 0;
}

void TMediaProbe::RefreshCounts()
{
    TCustomMediaProbe::RefreshCounts();
    // Seeks are measured against the first video stream, or the first audio stream when there is
    // no video; with neither, defaultStream_ stays -1.
    defaultStream_ = videoStreamIndex_ >= 0 ? videoStreamIndex_ : audioStreamIndex_;
    streamStart_ = 0;
    if (!container_)
        return;
    if (defaultStream_ >= 0) {
        const int64_t start = container_->streams[defaultStream_]->start_time;
        // streamStart_ is in the default stream's time base, the same units that Seek converts a
        // position into before adding it.
        streamStart_ = start == AV_NOPTS_VALUE ? 0 : start;
    } else {
        // With no default stream the container start is used, which is in microseconds, the unit a
        // seek on stream -1 also uses.
        streamStart_ = container_->start_time == AV_NOPTS_VALUE ? 0 : container_->start_time;
    }
}

bool TMediaProbe::CheckOwned()
{
    if (!container_) {
        Fail(LevelWarning, QString::fromLatin1(TextFileNotLoaded));
        return false;
    }
    // Seeking and decoding move the read position of the container, so they are refused on a
    // container the probe only borrowed.
    if (!ownsContainer_)
        throw EMediaProbeError("file cannot be seeked, handle is readonly.");
    return true;
}

void TMediaProbe::CloseDecoder()
{
    if (decoder_) {
        // Freeing a codec context runs under the same lock as opening one.
        std::lock_guard lock(MediaLibraryLock());
        avcodec_free_context(&decoder_);
    }
    decoderStream_ = -1;
    // Clearing flushing_ lets the next Decode read packets again after a drain.
    flushing_ = false;
}

void TMediaProbe::DropPicture()
{
    // Unref rather than free keeps the frame allocated for the next picture.
    if (picture_)
        av_frame_unref(picture_);
    pictureReady_ = false;
}

bool TMediaProbe::Seek(uint8_t seekFlags, int64_t position)
{
    if (!CheckOwned())
        return false;
    if (StillImageDemuxer()) {
        Fail(LevelWarning, QStringLiteral("\"image2\" format cannot to be seeked."));
        return false;
    }
    AVIOContext *pb = container_->pb;
    if (pb)
        Debug(QString::asprintf("currunt position %lld bytes", (long long)avio_tell(pb)));

    // A negative position is treated as 0; requested keeps that clamped value so the error text
    // reports the position as asked, not as converted.
    const int64_t requested = position < 0 ? 0 : position;
    position = requested;
    const bool byBytes = seekFlags & AVSEEK_FLAG_BYTE;
    // A time position in microseconds is converted to the default stream's ticks and offset by its
    // start: 2,000,000 us in a 1/90000 stream starting at 900 ticks gives 180900.
    if (!byBytes) {
        if (defaultStream_ >= 0)
            position = av_rescale_q(position, AV_TIME_BASE_Q,
                                    UsableTimeBase(container_->streams[defaultStream_]->time_base));
        if (streamStart_ > 0)
            position += streamStart_;
    }

    // A seek makes the decoder's buffered pictures and the held picture stale, so both are dropped
    // and the end-of-input state is cleared.
    CloseDecoder();
    eof_ = false;
    DropPicture();

    // Only the low four bits of seekFlags are passed to the library as seek flags.
    const int flags = seekFlags & 0x0F;
    int rc;
    if (position > 0) {
        rc = av_seek_frame(container_, defaultStream_, position, flags);
    } else {
        rc = av_seek_frame(container_, defaultStream_, 0, flags | AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            rc = av_seek_frame(container_, defaultStream_, 0, flags);
    }
    if (rc < 0) {
        // The time is reported as asked for, in seconds from the start.
        Fail(LevelError, byBytes ? QString::asprintf("could not seek to position %lld bytes", (long long)requested)
                                 : QString::asprintf("could not seek to position %0.3f seconds", requested / 1000000.0));
        return false;
    }
    if (pb)
        Debug(QString::asprintf("seek to position %lld bytes", (long long)avio_tell(pb)));
    // Landing at the end of the input counts as a failed seek and sets eof_, so Decode reports end
    // of stream until the next seek or load.
    if (pb && avio_feof(pb)) {
        eof_ = true;
        Fail(LevelInfo, QString::fromLatin1(TextEof));
        return false;
    }
    return true;
}

bool TMediaProbe::OpenDecoder(int streamIndex)
{
    CloseDecoder();
    const AVCodecParameters *par = container_->streams[streamIndex]->codecpar;
    // A stream with no frame size is refused before any codec is looked up, since no picture could
    // come from it.
    if (par->width <= 0 || par->height <= 0) {
        Fail(LevelError, QStringLiteral("frame size of codec is invalid."));
        return false;
    }
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        Fail(LevelError, QString::asprintf("Unsupported codec (id=%d) for input file stream #%d", int(par->codec_id),
                                           streamIndex));
        return false;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    bool ok = ctx && avcodec_parameters_to_context(ctx, par) >= 0;
    if (ok) {
        // The packet time base lets the decoder interpret the stream's timestamps.
        ctx->pkt_timebase = container_->streams[streamIndex]->time_base;
        // Slice threads only: frame threads would hold back the first
        // pictures, and the probe wants each picture as soon as it exists.
        ctx->thread_type = FF_THREAD_SLICE;
        // A thread count of 0 leaves the number of threads to the library.
        ctx->thread_count = 0;
        std::lock_guard lock(MediaLibraryLock());
        ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    if (!ok) {
        // A context that was allocated but failed to open is freed here; decoder_ keeps whatever
        // value CloseDecoder left in it.
        if (ctx) {
            std::lock_guard lock(MediaLibraryLock());
            avcodec_free_context(&ctx);
        }
        Fail(LevelError, QString::asprintf("Error while opening codec for input file stream #%d", streamIndex));
        return false;
    }
    // decoderStream_ records which stream the decoder serves, so Decode reopens it only when the
    // stream changes.
    decoder_ = ctx;
    decoderStream_ = streamIndex;
    flushing_ = false;
    return true;
}

bool TMediaProbe::ReceivePicture()
{
    if (!frame_)
        frame_ = av_frame_alloc();
    // Lazily allocates frame_; false means no picture is ready yet, the decoder is drained, or the
    // allocation failed.
    return frame_ && avcodec_receive_frame(decoder_, frame_) >= 0;
}

void TMediaProbe::TakePicture(int64_t notedPosition)
{
    const AVStream *st = container_->streams[currentStream_];
    // Everything that sees the picture (its size, the bitmap, the crop and
    // effect dialogs) sees it upright.  A picture that cannot be turned is
    // kept as decoded.
    if (const int rotation = DisplayRotation(st)) {
        if (!turned_)
            turned_ = av_frame_alloc();
        if (turned_ && TurnFrame(frame_, rotation, turned_, turnSws_)) {
            // The turned frame replaces the decoded one; turned_ is left empty and is reused next
            // time.
            av_frame_unref(frame_);
            av_frame_move_ref(frame_, turned_);
        }
    }
    const AVFrame *f = frame_;
    pictureFormat_ = f->format;
    pictureWidth_ = f->width;
    pictureHeight_ = f->height;
    keyFrame_ = f->key_frame != 0;
    // Picture types outside 0 to 7 are stored as 0.
    pictureType_ = (f->pict_type >= 0 && f->pict_type <= 7) ? int(f->pict_type) : 0;

    Debug(QString::asprintf("pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d", currentStream_,
                            (long long)f->pkt_dts, (long long)f->pts, f->key_frame ? AV_PKT_FLAG_KEY : 0,
                            int(f->pict_type)));

    // Timestamp sources are tried in order: presentation time, then packet decode time, then the
    // library's best-effort value.
    int64_t t = f->pts;
    if (t == AV_NOPTS_VALUE)
        t = f->pkt_dts;
    if (t == AV_NOPTS_VALUE)
        t = f->best_effort_timestamp;
    previousPTS_ = picturePTS_;
    if (t == AV_NOPTS_VALUE) {
        picturePTS_ = NoMediaTime;
    } else {
        // Times are made relative to the stream start: pts 183000 with start 3000 in a 1/90000
        // stream gives 180000 ticks, so 2,000,000 us.
        if (st->start_time != AV_NOPTS_VALUE)
            t -= st->start_time;
        picturePTS_ = ToMicroseconds(t, st->time_base);
        av_log(nullptr, AV_LOG_DEBUG, "decode PTS: %0.3f\n", picturePTS_ / 1000000.0);
    }
    previousPosition_ = packetPosition_;
    // The frame's own packet position is preferred; otherwise the read position noted before this
    // decode call began.
    packetPosition_ = f->pkt_pos >= 0 ? f->pkt_pos : notedPosition;

    if (!picture_)
        picture_ = av_frame_alloc();
    av_frame_unref(picture_);
    // Moves the frame's buffers into picture_, leaving frame_ empty for the next receive.
    av_frame_move_ref(picture_, frame_);
    pictureReady_ = true;
}

bool TMediaProbe::Decode(int streamIndex)
{
    if (!CheckOwned())
        return false;

    int chosen;
    if (streamIndex < 0) {
        // With no index given, decoding continues on the current stream, or starts on the first
        // video stream.
        chosen = currentStream_ >= 0 ? currentStream_ : videoStreamIndex_;
        if (chosen < 0) {
            Fail(LevelWarning, QStringLiteral("no video stream."));
            return false;
        }
    } else {
        TVideoStreamInfo unused;
        // An explicit index must pass the same checks as a video stream query, so audio streams
        // and cover pictures are refused.
        if (!GetVideoStreamInfoByIndex(streamIndex, unused))
            return false;
        chosen = streamIndex;
    }
    // Switching streams drops the picture held from the old stream; the decoder is reopened
    // further down.
    if (chosen != currentStream_) {
        DropPicture();
        currentStream_ = chosen;
    }

    // A still picture is decoded once and then served again.
    if (pictureReady_ && StillImageDemuxer())
        return true;
    // After end of input only Seek, or a new load or attach, clears eof_.
    if (eof_) {
        Fail(LevelInfo, QString::fromLatin1(TextEof));
        return false;
    }
    if (decoderStream_ != currentStream_ && !OpenDecoder(currentStream_))
        return false;

    // Read position before any packet is read here, kept for pictures whose frame carries no
    // packet position.
    const int64_t noted = container_->pb ? avio_tell(container_->pb) : -1;
    // Pictures the last packet gave beyond the one handed out, or the
    // delayed pictures after the end of the input.
    if (ReceivePicture()) {
        TakePicture(noted);
        return true;
    }
    if (!packet_)
        packet_ = av_packet_alloc();
    // One packet at a time of the current stream goes to the decoder until a picture comes out;
    // packets of other streams are dropped.
    while (!flushing_) {
        if (av_read_frame(container_, packet_) < 0) {
            // End of input: the decoder may still hold pictures it delayed.
            flushing_ = true;
            // A null packet tells the decoder that input has ended, so it hands out the pictures
            // it held back; later calls receive them through the ReceivePicture call above.
            avcodec_send_packet(decoder_, nullptr);
            if (ReceivePicture()) {
                TakePicture(noted);
                return true;
            }
            break;
        }
        if (packet_->stream_index != currentStream_) {
            av_packet_unref(packet_);
            continue;
        }
        // A damaged packet is skipped; decoding goes on with the next one.
        avcodec_send_packet(decoder_, packet_);
        av_packet_unref(packet_);
        if (ReceivePicture()) {
            TakePicture(noted);
            return true;
        }
    }
    // Reached when reading ended and the drain gave nothing, or on a call made after draining.
    eof_ = true;
    Fail(LevelInfo, QString::fromLatin1(TextEof));
    return false;
}

bool TMediaProbe::GetBitmap(TFastDIB &dest)
{
    // Needs a successful Decode since the last seek, stream change or load.
    if (!pictureReady_) {
        Fail(LevelWarning, QStringLiteral("picture not ready, please decode first"));
        return false;
    }
    // A bitmap of the right size and depth is written in place, so that a
    // caller can wrap memory of its own (a window's picture, say).
    if (!FrameToBitmap(rgb_, picture_, dest)) {
        // The bitmap keeps the picture's size and is black.
        for (int i = 0; i < dest.Height(); ++i)
            std::memset(dest.Row(i), 0, size_t(dest.Width()) * 3);
        Fail(LevelError, QStringLiteral("convert picture to bitmap failed"));
        av_log(nullptr, AV_LOG_ERROR, "convert picture to bitmap failed\n");
        return false;
    }
    return true;
}

} // namespace ffw
