/*
 * Maps the encoder names profiles use onto libavcodec encoder names and asks the linked libraries
 * whether such an encoder exists. Each answer is cached by name and kind, so the menu can ask
 * about every item each time it draws.
 */
#include "profiles/profile_encoders.h"

#include <QHash>
#include <QMutex>

#include "profiles/format_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ffw {

QString VideoCodecForEncoder(const QString &e)
{
    if (e == QLatin1String("divx"))
        return QStringLiteral("mpeg4");
    if (e == QLatin1String("xvid"))
        return QStringLiteral("libxvid");
    if (e == QLatin1String("wmv3"))
        return QStringLiteral("wmv2");
    if (e == QLatin1String("x264") || e == QLatin1String("h264"))
        return QStringLiteral("libx264");
    // A name without a mapping passes through unchanged, so a profile can name a library encoder
    // directly.
    return e;
}

QString AudioCodecForEncoder(const QString &e)
{
    // The libraries have no libfaac; their own AAC encoder stands in.
    if (e == QLatin1String("aac"))
        return QStringLiteral("aac");
    if (e == QLatin1String("mp3"))
        return QStringLiteral("libmp3lame");
    if (e == QLatin1String("mp2a"))
        return QStringLiteral("mp2");
    if (e == QLatin1String("wma7"))
        return QStringLiteral("wmav2");
    return e; // "ac3", "flac" and any other library name
}

bool EncoderAvailable(const QString &codecName, bool video)
{
    if (codecName.isEmpty())
        return false;
    const AVCodec *codec = avcodec_find_encoder_by_name(codecName.toUtf8().constData());
    // A null result means no encoder of that name. The type check keeps an audio encoder from
    // counting for pictures, and the reverse.
    return codec && codec->type == (video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
}

namespace {

// A name the profile leaves to the container ("", "Default") or copies.
bool NeedsNoEncoder(const QString &name)
{
    return name.isEmpty() || name.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0;
}

bool EncoderAvailableCached(const QString &codecName, bool video)
{
    static QMutex lock;
    static QHash<QString, bool> known;
    // The kind prefix keeps video and audio answers for one name apart, as "vmpeg4" and "ampeg4".
    const QString key = (video ? u'v' : u'a') + codecName;
    // The lock is held across the library query, so concurrent callers wait instead of racing on
    // the hash.
    QMutexLocker hold(&lock);
    const auto found = known.constFind(key);
    if (found != known.cend())
        return *found;
    const bool available = EncoderAvailable(codecName, video);
    known.insert(key, available);
    return available;
}

} // namespace

QString UnavailableProfileReason(const TFormat &f)
{
    const struct {
        QString Name;
        bool Video;
    } wanted[] = {{f.Width > 0 ? f.VideoEncoder.toLower() : QString(), true}, {f.AudioEncoder.toLower(), false}};
    for (const auto &w : wanted) {
        if (NeedsNoEncoder(w.Name))
            continue;
        const QString codec = w.Video ? VideoCodecForEncoder(w.Name) : AudioCodecForEncoder(w.Name);
        // Video is checked first, so when both encoders are missing the reason names the video
        // one.
        if (!EncoderAvailableCached(codec, w.Video))
            return QStringLiteral("Not available: these FFmpeg libraries have no \"%1\" encoder.").arg(codec);
    }
    return {};
}

} // namespace ffw
