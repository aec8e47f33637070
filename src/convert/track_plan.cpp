/*
 * Resolves a task's audio and subtitle choices against the tracks a probe reads from the input and
 * its subtitle files, and against what the output container can keep. The result is the sources to
 * write in TOutputOptions, plus one note for each track left out. Container rules come from a
 * fixed table, looked up first by muxer name and then by extension, with a catch-all last row.
 * When a codec question remains, the libav muxer itself is asked. ParseTrackChoice turns the
 * task's text fields into a TTrackChoice; CheckTrackChoice validates it against a read track list,
 * and PlanTracks applies it. PlanJoinedTracks ignores the choice: it probes each merge member and
 * keeps tracks only where their counts agree.
 */
#include "convert/track_plan.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/media_probe.h"

namespace ffw {

namespace {

// Parts are split on single spaces with empty parts skipped, so doubled spaces in a table row add
// no blank key.
QStringList Words(const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Arguments follow the field order of TContainerTracks; keys and picture codecs are given as
// space-separated texts.
TContainerTracks Row(const char *name, const char *keys, bool severalAudio, bool copiesText, const char *textEncoder,
                     const char *pictureCodecs, bool attachments)
{
    return {QString::fromLatin1(name), Words(keys),           severalAudio, copiesText, QString::fromLatin1(textEncoder),
            Words(pictureCodecs),     attachments};
}

// The muxer an output is written with.
const AVOutputFormat *MuxerOf(const TTrackTarget &target)
{
    // A muxer named by the profile wins. Otherwise the format is guessed from a made-up file name:
    // extension ".mp4" gives "x.mp4", which av_guess_format matches by its extension.
    if (!target.FileFormat.isEmpty())
        return av_guess_format(target.FileFormat.toUtf8().constData(), nullptr, nullptr);
    return av_guess_format(nullptr, (QStringLiteral("x") + target.Extension).toUtf8().constData(), nullptr);
}

// Whether the output's container can hold a stream of this codec as it is.
// An answer the libraries do not know counts as yes: the engine still
// checks before it writes.
bool Holds(const TTrackTarget &target, const QString &codec)
{
    // If either the muxer or the codec name is unknown to the libraries, the answer is yes.
    const AVOutputFormat *of = MuxerOf(target);
    const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(codec.toUtf8().constData());
    if (!of || !d)
        return true;
    // avformat_query_codec returns 1 for held, 0 for not held and a negative value when it cannot
    // tell; any nonzero answer, including the negative one, counts as held.
    return avformat_query_codec(of, d->id, FF_COMPLIANCE_NORMAL) != 0;
}

// Only the catch-all row has no name, so its notes name the container by the text after the
// extension's last dot, upper-cased: ".flv" gives "FLV".
QString ContainerLabel(const TContainerTracks &row, const TTrackTarget &target)
{
    if (!row.Name.isEmpty())
        return row.Name;
    const QString ext = target.Extension.mid(target.Extension.lastIndexOf(QLatin1Char('.')) + 1);
    return ext.toUpper();
}

// "2,5, 7" as numbers; nothing when a part is not a number.
std::optional<QList<int>> Numbers(const QString &text)
{
    // Repeated numbers are kept once, in first order: "2,5,2" gives [2,5]. An empty part fails
    // toInt, so "2,,5" or a trailing comma rejects the whole text.
    QList<int> list;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok || n < 0)
            return std::nullopt;
        if (!list.contains(n))
            list << n;
    }
    return list;
}

// Returns the first track with this number, as a pointer into the given list; it is valid only
// while that list is unchanged.
const TTrackInfo *Find(const QList<TTrackInfo> &tracks, int number)
{
    for (const TTrackInfo &t : tracks)
        if (t.Number == number)
            return &t;
    return nullptr;
}

TTrackSource SourceOf(const TTrackInfo &t) { return TTrackSource{t.SidePath, t.StreamIndex}; }

// The output subtitle keeps the source's language and its default and forced flags; codec is
// either "copy" or an encoder name.
TSubtitleOut SubtitleOf(const TTrackInfo &t, const QString &codec)
{
    TSubtitleOut s{SourceOf(t), codec};
    s.Language = t.Language;
    s.Default = t.Default;
    s.Forced = t.Forced;
    return s;
}

} // namespace

// Built once on first call and returned by reference, so the rows live for the whole program. The
// nameless row must stay last, because ContainerTracksFor returns table.back() as the fallback and
// its empty key list never matches.
const std::vector<TContainerTracks> &ContainerTrackTable()
{
    // name, extensions or muxers, several audio, text kept, text encoder,
    // picture subtitles kept, attachments.
    static const std::vector<TContainerTracks> table = {
        Row("MKV", "mkv mka matroska", true, true, "srt", "*", true),
        Row("MP4", "mp4 m4v mov", true, false, "mov_text", "dvd_subtitle", false),
        Row("WebM", "webm", true, false, "webvtt", "", false),
        Row("3GP", "3gp 3g2", false, false, "mov_text", "", false),
        Row("PSP", "psp", false, false, "", "", false),
        Row("TS", "ts m2ts mts", true, false, "", "dvb_subtitle", false),
        Row("MPEG", "mpg mpeg vob", true, false, "", "dvd_subtitle", false),
        Row("AVI", "avi", true, false, "", "", false),
        Row("ASF", "asf wmv", true, false, "", "", false),
        Row("OGG", "ogg ogv", true, false, "", "", false),
        // Everything else: FLV, SWF, RealMedia and the sound files.
        Row("", "", false, false, "", "", false),
    };
    return table;
}

// Two separate scans: every row by muxer name first, and the extension only when no muxer is
// named. So FileFormat "psp" with ".mp4" gives the PSP row, while an unlisted muxer such as "flv"
// with ".mkv" gives the catch-all, never MKV.
const TContainerTracks &ContainerTracksFor(const QString &extension, const QString &fileFormat)
{
    const std::vector<TContainerTracks> &table = ContainerTrackTable();
    const QString format = fileFormat.toLower();
    // Text after the last dot, lower-cased: ".MKV" gives "mkv". Without a dot, lastIndexOf gives
    // -1, so the whole text is used.
    const QString ext = extension.mid(extension.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    for (const TContainerTracks &row : table)
        if (!format.isEmpty() && row.Keys.contains(format))
            return row;
    for (const TContainerTracks &row : table)
        if (format.isEmpty() && row.Keys.contains(ext))
            return row;
    return table.back();
}

// Both fields are trimmed and compared case-insensitively, and an empty field means all audio and
// subtitles kept. A failure quotes the field as the task holds it. Burn is copied unchecked; a
// negative value means nothing is burnt.
TResult<TTrackChoice> ParseTrackChoice(const TTree &t)
{
    TTrackChoice c;
    const QString audio = t.AudioTracks.trimmed().toLower();
    if (audio.isEmpty() || audio == QLatin1String("all")) {
        c.Audio = TTrackChoice::TAudio::All;
    } else if (audio == QLatin1String("default")) {
        c.Audio = TTrackChoice::TAudio::Default;
    } else if (const auto list = Numbers(audio)) {
        c.Audio = TTrackChoice::TAudio::List;
        c.AudioNumbers = *list;
    } else {
        return TResult<TTrackChoice>::Failed(
            QStringLiteral("bad audio track choice '%1' (all, default or numbers such as 1,2)").arg(t.AudioTracks));
    }
    const QString subs = t.SubtitleTracks.trimmed().toLower();
    if (subs.isEmpty() || subs == QLatin1String("keep")) {
        c.Subtitles = TTrackChoice::TSubtitles::Keep;
    } else if (subs == QLatin1String("none")) {
        c.Subtitles = TTrackChoice::TSubtitles::None;
    } else if (const auto list = Numbers(subs)) {
        c.Subtitles = TTrackChoice::TSubtitles::List;
        c.SubtitleNumbers = *list;
    } else {
        return TResult<TTrackChoice>::Failed(
            QStringLiteral("bad subtitle choice '%1' (keep, none or numbers such as 3,4)").arg(t.SubtitleTracks));
    }
    c.Burn = t.BurnSubtitle;
    return c;
}

// When the libraries cannot load or the input cannot be opened, the result has Read false and no
// tracks, and the task's subtitle files are not read either.
TTaskTracks ReadTaskTracks(const TTree &t)
{
    TTaskTracks result;
    TMediaProbe probe;
    if (!probe.LibrariesLoaded() && !probe.LoadLibraries(QString()))
        return result;
    if (!probe.LoadFile(t.FileName))
        return result;
    result.Read = probe.GetTrackList(result.Tracks, &result.LeftOut);
    probe.CloseFile();
    if (!t.SubtitleFiles.isEmpty()) {
        // Given the count of tracks read so far, so the task's own subtitle files are numbered
        // after the input's streams.
        const TSideSubtitles own = ReadSubtitleFiles(t.SubtitleFiles, int(result.Tracks.size()));
        result.Tracks << own.Tracks;
        result.LeftOut << own.LeftOut;
    }
    return result;
}

// Checks run in order: parse, audio numbers, subtitle numbers, burn track. Only the first problem
// is returned. With three tracks, audio "1,7" gives "track 7 does not exist".
TStatus CheckTrackChoice(const TTree &t, const QList<TTrackInfo> &tracks)
{
    const TResult<TTrackChoice> c = ParseTrackChoice(t);
    if (!c)
        return TStatus::Failed(c.Error());
    // Returns an empty text when the track exists with the wanted kind; otherwise the message,
    // with the article matching the kind.
    auto check = [&tracks](int number, TTrackKind kind) -> QString {
        const TTrackInfo *track = Find(tracks, number);
        if (!track)
            return QStringLiteral("track %1 does not exist").arg(number);
        if (track->Kind != kind)
            return QStringLiteral("track %1 is not %2 track (it is %3)")
                .arg(number)
                .arg(kind == TTrackKind::Audio ? QStringLiteral("an audio") : QStringLiteral("a subtitle"),
                     TrackLabel(*track));
        return QString();
    };
    for (int n : c->AudioNumbers)
        if (const QString e = check(n, TTrackKind::Audio); !e.isEmpty())
            return TStatus::Failed(e);
    for (int n : c->SubtitleNumbers)
        if (const QString e = check(n, TTrackKind::Subtitle); !e.isEmpty())
            return TStatus::Failed(e);
    if (c->Burn >= 0)
        if (const QString e = check(c->Burn, TTrackKind::Subtitle); !e.isEmpty())
            return TStatus::Failed(e);
    return Succeeded();
}

// Parts in order: codec (or "unknown codec"), language, quoted title, cover, side file name,
// attachment name. Each is added only when present.
QString TrackLabel(const TTrackInfo &t)
{
    QStringList about;
    about << (t.Codec.isEmpty() ? QStringLiteral("unknown codec") : t.Codec);
    if (!t.Language.isEmpty())
        about << t.Language;
    if (!t.Title.isEmpty())
        about << QLatin1Char('"') + t.Title + QLatin1Char('"');
    if (t.Cover)
        about << QStringLiteral("cover");
    if (!t.SidePath.isEmpty())
        about << QFileInfo(t.SidePath).fileName();
    if (!t.AttachmentName.isEmpty())
        about << t.AttachmentName;
    return QStringLiteral("%1 %2 (%3)").arg(TrackKindText(t.Kind)).arg(t.Number).arg(about.join(QStringLiteral(", ")));
}

// A malformed choice falls back to a default TTrackChoice: every audio track, subtitles kept,
// nothing burnt. Results are appended to o's lists, which are not cleared first.
void PlanTracks(const TTree &t, const TTaskTracks &all, const TTrackTarget &target, TOutputOptions &o)
{
    const TContainerTracks &row = ContainerTracksFor(target.Extension, target.FileFormat);
    const QString container = ContainerLabel(row, target);
    const TTrackChoice choice = ParseTrackChoice(t).ValueOr(TTrackChoice());
    QStringList &notes = o.TrackNotes;
    auto leaveOut = [&notes](const TTrackInfo &track, const QString &why) {
        notes << QStringLiteral("%1 left out: %2").arg(TrackLabel(track), why);
    };

    // Pointers into all.Tracks, which outlives this call.
    QList<const TTrackInfo *> audio, subtitles, attachments, others;
    const TTrackInfo *picture = nullptr;
    for (const TTrackInfo &track : all.Tracks) {
        switch (track.Kind) {
        case TTrackKind::Audio: audio << &track; break;
        case TTrackKind::Subtitle: subtitles << &track; break;
        case TTrackKind::Attachment: attachments << &track; break;
        // The first video track is the picture, until a later non-cover track replaces a cover.
        // With a cover as track 1 and the film as track 2, track 2 becomes the picture. Every
        // video track also goes into others, so the ones not taken are noted at the end.
        case TTrackKind::Video:
            // The engine takes the film, not a cover picture beside it.
            if (!picture || (picture->Cover && !track.Cover))
                picture = &track;
            others << &track;
            break;
        case TTrackKind::Data: others << &track; break;
        }
    }

    // Audio: the chosen tracks, then what the container holds of them.
    QList<const TTrackInfo *> chosen;
    // A list keeps the task's order, not the file's: "3,2" gives track 3, then track 2. A number
    // that names no audio track adds nothing. All and Default both start from every audio track;
    // Default is narrowed below.
    if (choice.Audio == TTrackChoice::TAudio::List) {
        for (int n : choice.AudioNumbers)
            for (const TTrackInfo *a : std::as_const(audio))
                if (a->Number == n)
                    chosen << a;
    } else {
        chosen = audio;
    }
    if (target.CopyAudio) {
        // A copied track keeps its codec: one the container cannot hold is
        // named and left out, unless no track would be left at all (then the
        // engine says why the file cannot be written).
        QList<const TTrackInfo *> held;
        for (const TTrackInfo *a : std::as_const(chosen))
            if (Holds(target, a->Codec))
                held << a;
        if (!held.isEmpty()) {
            for (const TTrackInfo *a : std::as_const(chosen))
                if (!held.contains(a))
                    leaveOut(*a, QStringLiteral("the %1 container cannot hold %2 sound without converting it")
                                     .arg(container, a->Codec));
            chosen = held;
        }
    }
    // One track is kept when the container holds one, the output is sound only, or the task asked
    // for the default track. The kept track is the first with the default flag, else the first
    // chosen: from [1, 2 (default), 3], track 2 stays and 1 and 3 are noted. With the Default
    // choice the others are dropped without a note.
    const bool single = !row.SeveralAudio || target.AudioOnly || choice.Audio == TTrackChoice::TAudio::Default;
    if (single && chosen.size() > 1) {
        const TTrackInfo *keep = chosen.front();
        for (const TTrackInfo *a : std::as_const(chosen))
            if (a->Default) {
                keep = a;
                break;
            }
        if (choice.Audio != TTrackChoice::TAudio::Default)
            for (const TTrackInfo *a : std::as_const(chosen))
                if (a != keep)
                    leaveOut(*a, target.AudioOnly
                                     ? QStringLiteral("a sound file holds one audio track")
                                     : QStringLiteral("the %1 container holds one audio track").arg(container));
        chosen = {keep};
    }
    for (const TTrackInfo *a : std::as_const(chosen))
        o.AudioTracks.push_back(SourceOf(*a));

    // Subtitles: kept, converted to the container's text form, or named.
    if (choice.Burn >= 0)
        if (const TTrackInfo *burn = Find(all.Tracks, choice.Burn); burn && burn->Kind == TTrackKind::Subtitle)
            o.BurnSubtitle = SourceOf(*burn);
    QList<const TTrackInfo *> wanted;
    // List keeps the task's order, Keep takes every subtitle except the burnt one, and None leaves
    // wanted empty.
    if (choice.Subtitles == TTrackChoice::TSubtitles::List) {
        for (int n : choice.SubtitleNumbers)
            for (const TTrackInfo *s : std::as_const(subtitles))
                if (s->Number == n)
                    wanted << s;
    } else if (choice.Subtitles == TTrackChoice::TSubtitles::Keep) {
        // The subtitle drawn into the picture is not shown twice.
        for (const TTrackInfo *s : std::as_const(subtitles))
            if (s->Number != choice.Burn)
                wanted << s;
    }
    for (const TTrackInfo *s : std::as_const(wanted)) {
        // "*" admits any picture codec; otherwise only the row's named codecs. The " of this kind"
        // suffix is added only when the row keeps some picture codecs: MP4 gets the suffix, WebM
        // does not.
        if (s->PictureSubtitle) {
            if (row.PictureCodecs.contains(QStringLiteral("*")) || row.PictureCodecs.contains(s->Codec))
                o.Subtitles.push_back(SubtitleOf(*s, QStringLiteral("copy")));
            else
                leaveOut(*s, QStringLiteral("the %1 container cannot hold picture subtitles%2")
                                 .arg(container, row.PictureCodecs.isEmpty()
                                                     ? QString()
                                                     : QStringLiteral(" of this kind")));
        } else if (row.CopiesText && Holds(target, s->Codec)) {
            // Only a row with CopiesText reaches this branch, and only when the muxer accepts the
            // track's codec.
            o.Subtitles.push_back(SubtitleOf(*s, QStringLiteral("copy")));
        } else if (!row.TextEncoder.isEmpty()) {
            // A track already in the container's form is copied.
            const AVCodec *enc = avcodec_find_encoder_by_name(row.TextEncoder.toUtf8().constData());
            const bool same = enc && s->Codec == QLatin1String(avcodec_get_name(enc->id));
            o.Subtitles.push_back(SubtitleOf(*s, same ? QStringLiteral("copy") : row.TextEncoder));
        } else {
            // Rows with neither copying nor a text encoder end here: TS, MPEG, AVI, ASF, OGG and
            // the catch-all.
            leaveOut(*s, QStringLiteral("the %1 container cannot hold subtitles").arg(container));
        }
    }
    // Unreadable subtitle files are named only when subtitles were wanted.
    if (choice.Subtitles != TTrackChoice::TSubtitles::None)
        for (const TSideFileLeftOut &l : all.LeftOut)
            notes << QStringLiteral("subtitle file %1 left out: %2").arg(QFileInfo(l.Path).fileName(), l.Reason);
    // Set whenever no subtitle track is written; a burnt subtitle is not in Subtitles and does not
    // count.
    o.DisableSubtitle = o.Subtitles.empty();

    // Attached files (fonts), other pictures and data.
    if (row.Attachments)
        o.KeepAttachments = !attachments.isEmpty();
    else
        for (const TTrackInfo *a : std::as_const(attachments))
            leaveOut(*a, QStringLiteral("the %1 container cannot hold attached files").arg(container));
    // Data tracks are always noted. In a sound-only output every video track is noted, the picture
    // included. Otherwise every video track except the picture is noted.
    for (const TTrackInfo *v : std::as_const(others)) {
        if (v->Kind == TTrackKind::Data)
            leaveOut(*v, QStringLiteral("data tracks are not converted"));
        else if (target.AudioOnly)
            leaveOut(*v, QStringLiteral("the output holds sound only"));
        else if (v != picture)
            leaveOut(*v, QStringLiteral("the output holds one picture track"));
    }
}

// Any load or read failure returns before o is touched, so nothing is planned and no note is
// added.
void PlanJoinedTracks(const QStringList &inputs, TOutputOptions &o)
{
    if (inputs.isEmpty())
        return;
    // The members' own tracks by kind.
    std::vector<QList<TTrackInfo>> audio, subtitles;
    for (const QString &file : inputs) {
        // Each member gets its own probe, which ends with the loop pass.
        TMediaProbe probe;
        if (!probe.LibrariesLoaded() && !probe.LoadLibraries(QString()))
            return;
        QList<TTrackInfo> tracks;
        if (!probe.LoadFile(file) || !probe.GetStreamTracks(tracks))
            return; // the engine reports the member it cannot read
        QList<TTrackInfo> a, s;
        for (const TTrackInfo &t : std::as_const(tracks)) {
            if (t.Kind == TTrackKind::Audio)
                a << t;
            else if (t.Kind == TTrackKind::Subtitle)
                s << t;
        }
        audio.push_back(a);
        subtitles.push_back(s);
    }
    // Only the counts are compared, not codecs or languages. inputs is not empty and every member
    // was read, so front() exists.
    auto same = [](const std::vector<QList<TTrackInfo>> &lists) {
        for (const QList<TTrackInfo> &l : lists)
            if (l.size() != lists.front().size())
                return false;
        return true;
    };
    const QList<TTrackInfo> &firstAudio = audio.front();
    // When counts match, the first member's tracks serve as sources for the joined input.
    // Otherwise only the first member's first audio track is kept. With 2, 2 and 1 audio tracks,
    // one track is kept plus a note; if the first member has no audio, nothing is kept and no note
    // is made.
    if (same(audio)) {
        for (const TTrackInfo &a : firstAudio)
            o.AudioTracks.push_back(SourceOf(a));
    } else if (!firstAudio.isEmpty()) {
        o.AudioTracks.push_back(SourceOf(firstAudio.front()));
        o.TrackNotes << QStringLiteral("the merged files have different numbers of audio tracks: the merge keeps the "
                                       "first audio track of each");
    }
    // Equal counts of zero add nothing and no note; unequal counts drop every subtitle.
    if (same(subtitles)) {
        for (const TTrackInfo &s : subtitles.front())
            o.Subtitles.push_back(SubtitleOf(s, QStringLiteral("copy")));
    } else {
        o.TrackNotes << QStringLiteral("the merged files have different numbers of subtitles: the merge keeps none");
    }
    o.DisableSubtitle = o.Subtitles.empty();
}

} // namespace ffw
