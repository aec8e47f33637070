/*
 * Turns a typed size into bytes, plans the picture's bit rate that a target leaves after the sound
 * and the container's overhead, and measures what a finished file holds by reading its packets
 * back. PlanTargetSize uses LeastVideoBitRate as a floor and, when a target falls under it,
 * SmallerPictureAdvice names a picture size or frame rate that would fit. MeasureFileShares and
 * PacketBytes each open the file through TInput, which closes it on every return path.
 * MpegFamilyFirstPassBitRate reads the first-pass log of the MPEG-family encoders.
 */
#include "convert/target_size.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

#include "platform/native_names.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffw {

TResult<int64_t> ParseTargetSize(const QString &text)
{
    // A sign is accepted here so that "-5M" gets the "above 0" message below rather than the
    // general one; the unit may be any run of letters, so an unknown unit also gets its own
    // message.
    static const QRegularExpression re(
        QStringLiteral("^\\s*([-+]?(?:\\d+(?:\\.\\d*)?|\\.\\d+))\\s*([A-Za-z]*)\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    const auto bad = [&] {
        return TResult<int64_t>::Failed(
            QStringLiteral("bad target size '%1' (a number with B, K, M or G, such as 10M or 8.5MB)").arg(text));
    };
    if (!m.hasMatch())
        return bad();
    bool ok = false;
    // The C locale always reads '.' as the decimal point, whatever the user's locale is.
    const double number = QLocale::c().toDouble(m.captured(1), &ok);
    if (!ok || !std::isfinite(number))
        return bad();
    const QString unit = m.captured(2).toUpper();
    double factor = 0;
    if (unit.isEmpty() || unit == QLatin1String("B"))
        factor = 1;
    else if (unit == QLatin1String("K") || unit == QLatin1String("KB"))
        factor = 1e3;
    else if (unit == QLatin1String("M") || unit == QLatin1String("MB"))
        factor = 1e6;
    else if (unit == QLatin1String("G") || unit == QLatin1String("GB"))
        factor = 1e9;
    else
        return TResult<int64_t>::Failed(
            QStringLiteral("unknown unit '%1' in target size '%2' (B, K, M or G)").arg(m.captured(2), text));
    // Rounded down to whole bytes: "8.5M" gives 8,500,000, while "0.5B" gives 0 and is refused by
    // the next check.
    const double bytes = std::floor(number * factor);
    if (bytes <= 0)
        return TResult<int64_t>::Failed(QStringLiteral("the target size must be above 0 (got '%1')").arg(text));
    // Anything above 1e15 bytes is refused, which also keeps the cast below within the range of
    // int64_t.
    if (bytes > 1e15)
        return bad();
    return int64_t(bytes);
}

QString TargetSizeText(int64_t bytes)
{
    // Decimal megabytes to two places: 8,500,000 gives "8.50 MB".
    return QString::number(double(bytes) / 1e6, 'f', 2) + QStringLiteral(" MB");
}

int64_t LeastVideoBitRate(int width, int height, double frameRate)
{
    // A zero result means there is no floor, and PlanTargetSize then skips its check.
    if (width <= 0 || height <= 0 || frameRate <= 0)
        return 0;
    constexpr double kReferencePixelsPerSecond = 640.0 * 360.0 * 25.0;
    // The rate grows with the pixels shown each second: 1280x720 at 25 fps is four times the
    // reference and gives 400,000 b/s.
    return int64_t(std::llround(100000.0 * double(width) * double(height) * frameRate / kReferencePixelsPerSecond));
}

namespace {

// Rounded to whole kb/s: 1,160,000 gives "1160 kb/s".
QString Kbps(int64_t bitRate) { return QString::number(double(bitRate) / 1000.0, 'f', 0) + QStringLiteral(" kb/s"); }

// The picture size or frame rate at which `rate` reaches the least rate.
QString SmallerPictureAdvice(const TTargetRequest &r, int64_t rate)
{
    const int64_t least = LeastVideoBitRate(r.Width, r.Height, r.FrameRate);
    QStringList ways;
    // This is only reached when the rate is under a nonzero least, so the scale lies between 0 and
    // 1. The square root is used because both sides shrink: a rate of 100 kb/s against a least of
    // 400 kb/s at 1280x720 gives 0.5, so 640x360 is offered, rounded down to even sides.
    const double scale = std::sqrt(double(rate) / double(least));
    const int w = int(std::floor(r.Width * scale / 2)) * 2, h = int(std::floor(r.Height * scale / 2)) * 2;
    if (w >= 64 && h >= 48)
        ways << QStringLiteral("a picture of %1x%2").arg(w).arg(h);
    // The frame rate shrinks in direct proportion and is floored to a tenth: 25 fps at a quarter
    // of the least gives 6.2, which is under 10 and is not offered.
    const double fps = std::floor(r.FrameRate * double(rate) / double(least) * 10) / 10;
    if (fps >= 10)
        ways << QStringLiteral("a frame rate of %1 fps").arg(QString::number(fps, 'g', 4));
    // Neither way is offered when both would fall under the limits of 64x48 or 10 fps.
    if (ways.isEmpty())
        return QStringLiteral("; no smaller picture would be watchable: choose a larger target or a shorter clip");
    return QStringLiteral("; %1 would fit").arg(ways.join(QStringLiteral(" or ")));
}

} // namespace

TResult<TTargetPlan> PlanTargetSize(const TTargetRequest &r)
{
    if (r.TargetBytes <= 0)
        return TResult<TTargetPlan>::Failed(QStringLiteral("the target size must be above 0"));
    if (r.DurationUs <= 0)
        return TResult<TTargetPlan>::Failed(
            QStringLiteral("the length of the output is unknown (a stream?), so no size can be aimed at"));
    TTargetPlan plan;
    const double seconds = double(r.DurationUs) / 1e6;
    // A copied track counts its measured bytes, and a converted one counts bit rate times seconds
    // over 8, rounded up: 128,000 b/s over 60 s gives 960,000 bytes.
    for (const TSoundShare &s : r.Sound)
        plan.SoundBytes += s.Copied ? s.CopiedBytes : int64_t(std::ceil(double(s.BitRate) * seconds / 8.0));
    // Aim keeps part of the target back for the encoder's misses: 10,000,000 × 0.97 − 960,000 −
    // 40,000 leaves 8,700,000 bytes.
    const double budget = double(r.TargetBytes) * r.Aim - double(plan.SoundBytes) - double(r.OverheadBytes);
    if (budget <= 0)
        return TResult<TTargetPlan>::Failed(
            QStringLiteral("the target of %1 is not more than the sound alone (%2)")
                .arg(TargetSizeText(r.TargetBytes), TargetSizeText(plan.SoundBytes + r.OverheadBytes)));
    // 8,700,000 bytes × 8 over 60 s gives 1,160,000 b/s, rounded down.
    plan.VideoBitRate = int64_t(std::floor(budget * 8.0 / seconds));
    const int64_t least = LeastVideoBitRate(r.Width, r.Height, r.FrameRate);
    // When the size or the frame rate is unknown, least is 0 and any rate is accepted.
    if (least > 0 && plan.VideoBitRate < least)
        return TResult<TTargetPlan>::Failed(
            QStringLiteral("the target of %1 leaves %2 for the picture; %3x%4 at %5 fps needs at least %6")
                .arg(TargetSizeText(r.TargetBytes), Kbps(plan.VideoBitRate))
                .arg(r.Width)
                .arg(r.Height)
                .arg(QString::number(r.FrameRate, 'g', 4), Kbps(least)) +
            SmallerPictureAdvice(r, plan.VideoBitRate));
    return plan;
}

namespace {

// The destructor closes the context on every return path, so an early failure needs no cleanup of
// its own.
struct TInput {
    AVFormatContext *Ctx = nullptr;
    ~TInput() { avformat_close_input(&Ctx); }
};

} // namespace

TResult<TFileShares> MeasureFileShares(const QString &file)
{
    TInput in;
    if (avformat_open_input(&in.Ctx, NativeName(file).constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(in.Ctx, nullptr) < 0)
        return TResult<TFileShares>::Failed(QStringLiteral("cannot read %1").arg(file));
    TFileShares s;
    s.FileBytes = avio_size(in.Ctx->pb);
    std::vector<std::pair<int64_t, int>> pictures; // time, bytes
    AVPacket *pkt = av_packet_alloc();
    while (pkt && av_read_frame(in.Ctx, pkt) >= 0) {
        switch (in.Ctx->streams[pkt->stream_index]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // Only the first video packet is taken, while nothing has been counted yet.
            if (s.VideoBytes == 0)
                s.FirstVideoBytes = pkt->size;
            s.VideoBytes += pkt->size;
            // Packets without a dts still count toward VideoBytes, but they cannot be placed in
            // time for LaterVideoBytes.
            if (pkt->dts != AV_NOPTS_VALUE)
                pictures.emplace_back(av_rescale_q(pkt->dts, in.Ctx->streams[pkt->stream_index]->time_base, AV_TIME_BASE_Q),
                                      pkt->size);
            break;
        case AVMEDIA_TYPE_AUDIO:
            s.SoundBytes += pkt->size;
            break;
        default:
            s.OtherBytes += pkt->size;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (!pictures.empty()) {
        // The middle is halfway in time, not by packet count: for dts values running from 0 to 10
        // s, the packets at 5 s or later are counted.
        const int64_t middle = (pictures.front().first + pictures.back().first) / 2;
        for (const auto &[t, bytes] : pictures)
            if (t >= middle)
                s.LaterVideoBytes += bytes;
    }
    return s;
}

namespace {

TResult<int64_t> PacketBytes(const QString &file, AVMediaType type, int stream, int64_t startUs, int64_t durationUs)
{
    TInput in;
    if (avformat_open_input(&in.Ctx, NativeName(file).constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(in.Ctx, nullptr) < 0)
        return TResult<int64_t>::Failed(QStringLiteral("cannot read %1").arg(file));
    // Times are taken from the container's start, so startUs counts from the start of the source.
    const int64_t origin = in.Ctx->start_time != AV_NOPTS_VALUE ? in.Ctx->start_time : 0;
    if (startUs > 0)
        av_seek_frame(in.Ctx, -1, origin + startUs, AVSEEK_FLAG_BACKWARD);
    int64_t bytes = 0;
    AVPacket *pkt = av_packet_alloc();
    while (pkt && av_read_frame(in.Ctx, pkt) >= 0) {
        const AVStream *st = in.Ctx->streams[pkt->stream_index];
        // With stream -1, every stream of the type counts; otherwise only that index counts,
        // whatever its type.
        const bool counted = stream < 0 ? st->codecpar->codec_type == type : pkt->stream_index == stream;
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        // The pts is preferred over the dts, and a packet with neither is never counted. The
        // window is [max(start, 0), that plus the duration): a start of 10 s with a duration of 5
        // s counts t from 10 up to but not including 15 s.
        const int64_t t = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) - origin;
        // From the start, the encoder's priming packets (before 0) are copied too.
        if (counted && t != AV_NOPTS_VALUE && (startUs <= 0 || t >= startUs) &&
            (durationUs <= 0 || t < std::max<int64_t>(startUs, 0) + durationUs))
            bytes += pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return bytes;
}

} // namespace

TResult<int64_t> SoundPacketBytes(const QString &file, int stream, int64_t startUs, int64_t durationUs)
{
    return PacketBytes(file, AVMEDIA_TYPE_AUDIO, stream, startUs, durationUs);
}

TResult<int64_t> VideoPacketBytes(const QString &file, int stream, int64_t startUs, int64_t durationUs)
{
    return PacketBytes(file, AVMEDIA_TYPE_VIDEO, stream, startUs, durationUs);
}

bool EncoderHasTwoPasses(const QString &encoder)
{
    static const QStringList kTwoPass{
        QStringLiteral("libx264"),   QStringLiteral("libx264rgb"), QStringLiteral("libx265"),
        QStringLiteral("libvpx"),    QStringLiteral("libvpx-vp9"), QStringLiteral("libaom-av1"),
        QStringLiteral("libtheora"), QStringLiteral("libxvid"),    QStringLiteral("mpeg4"),
        QStringLiteral("mpeg1video"), QStringLiteral("mpeg2video"), QStringLiteral("msmpeg4"),
        QStringLiteral("msmpeg4v2"), QStringLiteral("wmv1"),       QStringLiteral("wmv2"),
        QStringLiteral("flv"),       QStringLiteral("h263"),       QStringLiteral("h263p")};
    // The name must match exactly, ignoring case.
    return kTwoPass.contains(encoder.toLower());
}

bool IsMpegFamilyEncoder(const QString &encoder)
{
    static const QStringList kFamily{QStringLiteral("mpeg4"),    QStringLiteral("mpeg1video"), QStringLiteral("mpeg2video"),
                                     QStringLiteral("msmpeg4"),  QStringLiteral("msmpeg4v2"),  QStringLiteral("wmv1"),
                                     QStringLiteral("wmv2"),     QStringLiteral("flv"),        QStringLiteral("h263"),
                                     QStringLiteral("h263p")};
    return kFamily.contains(encoder.toLower());
}

int64_t MpegFamilyFirstPassBitRate(const QByteArray &passLog, int64_t durationUs)
{
    // One picture a line: its texture, motion, header and other bits.
    static const QRegularExpression field(QStringLiteral("(\\w[\\w-]*):(-?\\d+)"));
    double bits = 0;
    int pictures = 0;
    // Each ';'-separated entry is one picture's record, so the empty piece after the last ';' is
    // split off too.
    for (const QByteArray &line : passLog.split(';')) {
        bool picture = false;
        double texture = 0, fixed = 0;
        for (auto it = field.globalMatch(QString::fromLatin1(line)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString name = m.captured(1);
            const double v = m.captured(2).toDouble();
            if (name == QLatin1String("q"))
                picture = true;
            else if (name == QLatin1String("itex") || name == QLatin1String("ptex"))
                texture += v;
            else if (name == QLatin1String("mv") || name == QLatin1String("misc") || name == QLatin1String("hbits"))
                fixed += v;
        }
        // Entries without a "q" field, such as that trailing piece, are not counted as pictures.
        if (!picture)
            continue;
        ++pictures;
        bits += texture + fixed;
    }
    if (pictures == 0 || durationUs <= 0)
        return 0;
    // Total bits per second, rounded up: 2,000,000 bits over 10,000,000 µs gives 200,000 b/s.
    return int64_t(std::ceil(bits * 1e6 / double(durationUs)));
}

} // namespace ffw
