/*
 * Builds the track records of a media file and of the subtitle files found with it, and the short
 * texts shown for a record. TrackOfStream turns one library stream into a TTrackInfo, and
 * TrackDetailsText, TrackMarksText and TrackKindText describe that record. FindSideSubtitles and
 * ReadSubtitleFiles choose candidate files and read each through ReadSideFile, which opens the
 * file with the libraries and keeps it only when every stream in it is a subtitle. They then
 * number the tracks in order from the number given and fill a missing language from the file name
 * through LanguageOfSideName. ReadSubtitleFile is ReadSubtitleFiles for a single path.
 */
#include "media/media_tracks.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "base/media_common.h"
#include "base/frame_turn.h"
#include "base/library_lock.h"
#include "media/media_probe.h"

namespace ffw {

namespace {

QString Utf8(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

// Exact, case-sensitive lookup (flags 0) of the first entry with this key; a missing key gives an
// empty string.
QString Tag(const AVDictionary *m, const char *key)
{
    const AVDictionaryEntry *e = av_dict_get(m, key, nullptr, 0);
    return e ? Utf8(e->value) : QString();
}

// Every media type other than the four named ones, including unknown types, counts as Data.
TTrackKind KindOf(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return TTrackKind::Video;
    case AVMEDIA_TYPE_AUDIO: return TTrackKind::Audio;
    case AVMEDIA_TYPE_SUBTITLE: return TTrackKind::Subtitle;
    case AVMEDIA_TYPE_ATTACHMENT: return TTrackKind::Attachment;
    default: return TTrackKind::Data;
    }
}

// "25", "29.97": at most two decimals, no trailing zeros.
QString RateText(int num, int den)
{
    // Rounds to hundredths, and 'g' with 15 digits drops trailing zeros: 30000/1001 = 29.97002…
    // gives 2997 / 100 = "29.97", and 25/1 gives "25". Callers pass only den > 0.
    return QString::number(qRound64(double(num) / den * 100) / 100.0, 'g', 15);
}

// Extensions of the subtitle files looked for beside a film, lower case.
// ".sub" is the picture data of a ".idx" beside it, or a text format of its
// own when it stands alone.
const QStringList &SideSuffixes()
{
    // Built once, on the first call; matching is against the lower-cased suffix.
    static const QStringList list{QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("ssa"),
                                  QStringLiteral("vtt"), QStringLiteral("idx"), QStringLiteral("sub"),
                                  QStringLiteral("smi"), QStringLiteral("sami")};
    return list;
}

// The libraries' texts name the file first and may hold line breaks: the
// reason alone, on one line.
QString ReasonText(const QString &path, QString text)
{
    // Only an exact leading "<path>: " is removed: path "/a/x.srt" and text "/a/x.srt: Invalid
    // data" give "Invalid data".
    const QString prefix = path + QStringLiteral(": ");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    // "\r\n" is replaced before a lone "\n", so a Windows line break becomes one space and not
    // two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Reads one side file: its subtitle streams, or the reason it is not read.
QString ReadSideFile(const QString &path, QList<TTrackInfo> &tracks)
{
    // Cleared first, so every early return below leaves no tracks.
    tracks.clear();
    // A non-empty text from MediaInputProblem ends the read before the libraries touch the file.
    const QString problem = MediaInputProblem(path);
    if (!problem.isEmpty())
        return ReasonText(path, problem);
    AVFormatContext *ic = nullptr;
    const QByteArray name = MediaFileName(path);
    // When the open fails, the library frees the context and sets ic to null, so the failure paths
    // below have nothing to close.
    const int rc = avformat_open_input(&ic, name.constData(), nullptr, nullptr);
    if (rc < 0) {
        // The size is tested first, so an empty file gets this reason whatever error code the open
        // gave.
        if (QFileInfo(path).size() == 0)
            return QStringLiteral("the file is empty");
        // The usual case: a text or other file whose content no demuxer knows.
        if (rc == AVERROR_INVALIDDATA)
            return QStringLiteral("not a subtitle file (no known format)");
        // Any other failure gives the open error text with the library's description of the code
        // added in brackets.
        char why[AV_ERROR_MAX_STRING_SIZE] = "";
        av_strerror(rc, why, sizeof why);
        return QStringLiteral("%1 (%2)").arg(ReasonText(path, OpenErrorText(path, rc)), Utf8(why));
    }
    QString reason;
    int infoRc;
    {
        // Stream analysis runs under the shared library lock; the player takes the same lock
        // around its own analysis, decoder opening and closing.
        std::lock_guard lock(MediaLibraryLock());
        infoRc = avformat_find_stream_info(ic, nullptr);
    }
    if (infoRc < 0)
        reason = QStringLiteral("could not find codec parameters");
    else if (ic->nb_streams == 0)
        reason = QStringLiteral("holds no subtitles");
    // The loop runs only while there is no reason. The first stream that is not a subtitle ends it
    // and names that stream's kind, so an ".srt" that holds a film gives "not a subtitle file (it
    // holds video)".
    for (unsigned i = 0; reason.isEmpty() && i < ic->nb_streams; ++i) {
        TTrackInfo t = TrackOfStream(ic->streams[i]);
        if (t.Kind != TTrackKind::Subtitle) {
            reason = QStringLiteral("not a subtitle file (it holds %1)").arg(TrackKindText(t.Kind));
            break;
        }
        t.SidePath = path;
        tracks << t;
    }
    {
        // Every path that opened the file closes it here, under the lock.
        std::lock_guard lock(MediaLibraryLock());
        avformat_close_input(&ic);
    }
    // A file with any stream that is not a subtitle adds no tracks, not even the subtitle streams
    // read before that stream.
    if (!reason.isEmpty())
        tracks.clear();
    return reason;
}

} // namespace

QString TrackKindText(TTrackKind kind)
{
    switch (kind) {
    case TTrackKind::Video: return QStringLiteral("video");
    case TTrackKind::Audio: return QStringLiteral("audio");
    case TTrackKind::Subtitle: return QStringLiteral("subtitle");
    case TTrackKind::Attachment: return QStringLiteral("attachment");
    case TTrackKind::Data: break;
    }
    return QStringLiteral("data");
}

// Each part is added only when its values are known, so a record without values gives an empty
// string.
QString TrackDetailsText(const TTrackInfo &t)
{
    QStringList parts;
    switch (t.Kind) {
    case TTrackKind::Video:
        if (t.Width > 0 && t.Height > 0)
            parts << QStringLiteral("%1x%2").arg(t.Width).arg(t.Height);
        // A cover picture has no rate worth showing.
        if (!t.Cover && t.FrameRateNum > 0 && t.FrameRateDen > 0)
            parts << RateText(t.FrameRateNum, t.FrameRateDen) + QStringLiteral(" fps");
        break;
    case TTrackKind::Audio:
        // A channel count of 0 or less leaves out the whole channel part, and with it the layout
        // name.
        if (t.Channels > 0) {
            QString channels = t.Channels == 1 ? QStringLiteral("1 channel") : QStringLiteral("%1 channels").arg(t.Channels);
            // A layout the file does not name is described as "N channels".
            if (!t.ChannelLayout.isEmpty() && !t.ChannelLayout.endsWith(QLatin1String("channels")))
                channels += QStringLiteral(" (%1)").arg(t.ChannelLayout);
            parts << channels;
        }
        if (t.SampleRate > 0)
            parts << QStringLiteral("%1 Hz").arg(t.SampleRate);
        break;
    case TTrackKind::Subtitle:
        parts << (t.PictureSubtitle ? QStringLiteral("picture") : QStringLiteral("text"));
        break;
    case TTrackKind::Attachment:
        // With only one of name and type, the one that is present is shown.
        if (!t.AttachmentName.isEmpty() && !t.MimeType.isEmpty())
            parts << QStringLiteral("%1 (%2)").arg(t.AttachmentName, t.MimeType);
        else
            parts << t.AttachmentName + t.MimeType;
        break;
    case TTrackKind::Data:
        break;
    }
    return parts.join(QStringLiteral(", "));
}

QString TrackMarksText(const TTrackInfo &t)
{
    QStringList marks;
    if (t.Default)
        marks << QStringLiteral("default");
    if (t.Forced)
        marks << QStringLiteral("forced");
    if (t.Cover)
        marks << QStringLiteral("cover");
    return marks.join(QStringLiteral(", "));
}

// Codec stays empty for AV_CODEC_ID_NONE, and CodecName comes from the probe's CodecName.
TTrackInfo TrackOfStream(const AVStream *st)
{
    const AVCodecParameters *par = st->codecpar;
    TTrackInfo t;
    t.Kind = KindOf(par->codec_type);
    t.StreamIndex = st->index;
    if (par->codec_id != AV_CODEC_ID_NONE)
        t.Codec = Utf8(avcodec_get_name(par->codec_id));
    t.CodecName = CodecName(par);
    t.Language = Tag(st->metadata, "language");
    t.Title = Tag(st->metadata, "title");
    // The disposition bits are turned into plain booleans.
    t.Default = st->disposition & AV_DISPOSITION_DEFAULT;
    t.Forced = st->disposition & AV_DISPOSITION_FORCED;
    switch (t.Kind) {
    case TTrackKind::Video: {
        t.Cover = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        // When TurnsSideways says the display rotation puts the picture on its side, the stored
        // sizes swap: stored 1920x1080 becomes Width 1080, Height 1920. A size that is unknown on
        // either side leaves both at -1.
        const bool sideways = TurnsSideways(DisplayRotation(st));
        if (par->width > 0 && par->height > 0) {
            t.Width = sideways ? par->height : par->width;
            t.Height = sideways ? par->width : par->height;
        }
        // avg_frame_rate is preferred. r_frame_rate is used only when the average has a part at or
        // below 0, and when neither is valid the rate stays 0/0.
        AVRational rate = st->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = st->r_frame_rate;
        if (rate.num > 0 && rate.den > 0) {
            t.FrameRateNum = rate.num;
            t.FrameRateDen = rate.den;
        }
        break;
    }
    case TTrackKind::Audio: {
        if (par->ch_layout.nb_channels > 0)
            t.Channels = par->ch_layout.nb_channels;
        // A layout in unspecified order gets no name, so TrackDetailsText shows only the channel
        // count for it.
        if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
            char layout[128] = "";
            if (av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) > 0)
                t.ChannelLayout = Utf8(layout);
        }
        if (par->sample_rate > 0)
            t.SampleRate = par->sample_rate;
        break;
    }
    case TTrackKind::Subtitle:
        // An unknown codec id has no descriptor, which leaves PictureSubtitle false (text).
        if (const AVCodecDescriptor *d = avcodec_descriptor_get(par->codec_id))
            t.PictureSubtitle = d->props & AV_CODEC_PROP_BITMAP_SUB;
        break;
    case TTrackKind::Attachment:
        t.AttachmentName = Tag(st->metadata, "filename");
        t.MimeType = Tag(st->metadata, "mimetype");
        break;
    case TTrackKind::Data:
        break;
    }
    return t;
}

// Dot-separated parts are tried from left to right and the first that names a language wins. In
// "forced.pt-BR", "forced" is six letters and matches no language name; "pt-BR" is cut to "pt",
// Portuguese, which gives "por".
QString LanguageOfSideName(const QString &middle)
{
    for (const QString &part : middle.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // "pt-BR", "en_US": the language before the region.
        QString word = part.toLower();
        // Cut at the first '-' or '_'.
        const qsizetype region = word.indexOf(QRegularExpression(QStringLiteral("[-_]")));
        if (region >= 0)
            word.truncate(region);
        // Only parts made wholly of ASCII letters a–z after lower-casing go on; "x264" and "hi10"
        // are skipped.
        bool letters = !word.isEmpty();
        for (QChar c : word)
            letters = letters && c >= QLatin1Char('a') && c <= QLatin1Char('z');
        if (!letters)
            continue;
        // Two letters are read as an ISO 639-1 code: "fr" is French, given as "fre".
        if (word.size() == 2) {
            const QLocale::Language l = QLocale::codeToLanguage(word, QLocale::ISO639Part1);
            // The three-letter form Matroska stores ("fre", "ger").
            if (l != QLocale::AnyLanguage)
                return QLocale::languageToCode(l, QLocale::ISO639Part2B);
        } else if (word.size() == 3) {
            // A code written out is kept as written, in either form.
            if (QLocale::codeToLanguage(word, QLocale::ISO639Part2) != QLocale::AnyLanguage)
                return word;
        } else {
            // A longer word is compared, case-insensitively, with every language's name as QLocale
            // gives it: "English" gives "eng". Only names made of letters alone can match, since
            // the word holds nothing else.
            for (int l = QLocale::AnyLanguage + 1; l <= QLocale::LastLanguage; ++l) {
                const auto language = QLocale::Language(l);
                if (QLocale::languageToString(language).compare(word, Qt::CaseInsensitive) == 0)
                    return QLocale::languageToCode(language, QLocale::ISO639Part2B);
            }
        }
    }
    return QString();
}

// base is the complete base name plus '.', so "film.mkv" matches "film.srt" and "film.en.srt" but
// not "filmx.srt". The directory list comes sorted by name, ignoring case, and that order sets the
// numbering.
TSideSubtitles FindSideSubtitles(const QString &mediaFile, int firstNumber)
{
    TSideSubtitles result;
    const QFileInfo input(mediaFile);
    const QString base = input.completeBaseName() + QLatin1Char('.');
    const QDir dir = input.absoluteDir();
    // Hidden files too: a film named ".film.mkv" has ".film.srt"; System
    // brings FIFOs and broken links in, to be left out with a reason.
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    // A lower-cased set, so that a ".sub" is recognised as the pair of an ".idx" whatever the
    // case: "Film.SUB" beside "film.idx" is skipped.
    QSet<QString> lowerNames;
    for (const QString &n : names)
        lowerNames.insert(n.toLower());
    int number = firstNumber;
    for (const QString &name : names) {
        // The input itself is never read as a side file.
        if (!name.startsWith(base) || name == input.fileName())
            continue;
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (!SideSuffixes().contains(suffix))
            continue;
        // The name without its last suffix: "film.en.srt" gives the stem "film.en" and the middle
        // "en"; "film.srt" gives an empty middle.
        const QString stem = name.left(name.size() - suffix.size() - 1);
        // The pictures of a VobSub index are read through the index.
        if (suffix == QLatin1String("sub") && lowerNames.contains(stem.toLower() + QStringLiteral(".idx")))
            continue;
        const QString middle = stem.mid(base.size());
        const QString path = dir.filePath(name);
        QList<TTrackInfo> tracks;
        // A file that does not read goes to LeftOut and takes no numbers.
        const QString reason = ReadSideFile(path, tracks);
        if (!reason.isEmpty()) {
            result.LeftOut << TSideFileLeftOut{path, reason};
            continue;
        }
        const QString language = LanguageOfSideName(middle);
        // Whole lower-cased words mark the tracks, as in "film.en.forced.srt"; marks the file
        // already gives are kept.
        const QStringList words = middle.toLower().split(QLatin1Char('.'));
        for (TTrackInfo &t : tracks) {
            // Numbers run on across files, one for each subtitle stream.
            t.Number = number++;
            // The name says more about the language than an index without one.
            if (!language.isEmpty() && (t.Language.isEmpty() || t.Language == QLatin1String("und")))
                t.Language = language;
            t.Forced = t.Forced || words.contains(QLatin1String("forced"));
            t.Default = t.Default || words.contains(QLatin1String("default"));
            result.Tracks << t;
        }
    }
    return result;
}

// Unlike FindSideSubtitles, it does no pairing of ".sub" with ".idx" and no forced or default
// words; the files are read in the order given.
TSideSubtitles ReadSubtitleFiles(const QStringList &paths, int firstNumber)
{
    TSideSubtitles result;
    int number = firstNumber;
    for (const QString &path : paths) {
        QList<TTrackInfo> tracks;
        const QString reason = ReadSideFile(path, tracks);
        if (!reason.isEmpty()) {
            result.LeftOut << TSideFileLeftOut{path, reason};
            continue;
        }
        const QFileInfo info(path);
        // Drops the first dot-part of the base name: "notes.fr.srt" gives complete base "notes.fr"
        // and middle "fr"; "notes.srt" gives "".
        const QString middle = info.completeBaseName().section(QLatin1Char('.'), 1);
        const QString language = LanguageOfSideName(middle);
        for (TTrackInfo &t : tracks) {
            t.Number = number++;
            if (!language.isEmpty() && (t.Language.isEmpty() || t.Language == QLatin1String("und")))
                t.Language = language;
            result.Tracks << t;
        }
    }
    return result;
}

QString ReadSubtitleFile(const QString &path, int firstNumber, QList<TTrackInfo> &tracks)
{
    // Numbered and named as the conversion reads the same file.
    const TSideSubtitles read = ReadSubtitleFiles({path}, firstNumber);
    tracks = read.Tracks;
    // One path gives at most one left-out entry; its reason is returned, or an empty string when
    // the tracks were read.
    return read.LeftOut.isEmpty() ? QString() : read.LeftOut.front().Reason;
}

} // namespace ffw
