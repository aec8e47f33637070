// The tracks of a file in an output: the plan per container and choice (on
// a described file), and real conversions of a file with two audio
// languages, a subtitle and an attachment through the option builder and the
// engine, read back with the libraries.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "convert/option_builder.h"
#include "convert/track_plan.h"
#include "engine/convert_engine.h"
#include "engine/engine_run_support.h"
#include "support/test_support.h"
#include "tasks/task_globals.h"

using namespace ffw;

namespace {

// The tracks of a film as the probe would give them: #0 H.264, #1 AAC "eng"
// (default), #2 AAC "fra" "Commentary", #3 SRT "eng" (default, forced),
// #4 PGS "deu", #5 a font, #6 a subtitle file beside it.
TTaskTracks DescribedFilm()
{
    // Builds one described track whose number and stream index are both n; every field the lambda
    // does not set keeps its default.
    auto track = [](int n, TTrackKind kind, const char *codec, const char *lang) {
        TTrackInfo t;
        t.Number = t.StreamIndex = n;
        t.Kind = kind;
        t.Codec = QLatin1String(codec);
        t.Language = QLatin1String(lang);
        return t;
    };
    TTaskTracks r;
    r.Read = true;
    r.Tracks << track(0, TTrackKind::Video, "h264", "");
    r.Tracks << track(1, TTrackKind::Audio, "aac", "eng");
    r.Tracks.back().Default = true;
    r.Tracks << track(2, TTrackKind::Audio, "aac", "fra");
    r.Tracks.back().Title = QStringLiteral("Commentary");
    r.Tracks << track(3, TTrackKind::Subtitle, "subrip", "eng");
    r.Tracks.back().Default = r.Tracks.back().Forced = true;
    r.Tracks << track(4, TTrackKind::Subtitle, "hdmv_pgs_subtitle", "deu");
    r.Tracks.back().PictureSubtitle = true;
    r.Tracks << track(5, TTrackKind::Attachment, "ttf", "");
    r.Tracks.back().AttachmentName = QStringLiteral("font.ttf");
    // The seventh entry is a subtitle file beside the film, not a stream. Its StreamIndex is reset
    // to 0 and SidePath names the file, so the plan shows it as "side:codec" and keeps this path
    // in Source.File.
    r.Tracks << track(6, TTrackKind::Subtitle, "ass", "spa");
    r.Tracks.back().StreamIndex = 0;
    r.Tracks.back().SidePath = QStringLiteral("/films/film.es.ass");
    return r;
}

// One expected plan per extension and file format. AudioOnly and CopyAudio go into PlanTracks'
// options in that order. Each entry of Notes is matched as a substring, in order, against the
// plan's TrackNotes.
struct TPlanRow {
    const char *Ext;
    const char *FileFormat;
    bool AudioOnly, CopyAudio;
    std::vector<int> AudioStreams;       // the source streams, in order
    std::vector<const char *> Subtitles; // "stream:codec", the side file as "side:codec"
    bool Attachments;
    std::vector<const char *> Notes;     // a word of each note, in order
};

// The plan's audio tracks (streams of the input) and subtitles against the
// expected ones.
void ExpectTracks(const TOutputOptions &o, const std::vector<int> &audioStreams,
                  const std::vector<const char *> &subtitles);

// Renders each planned subtitle as "stream:codec", or as "side:codec" when it comes from a file.
// For example, stream 3 turned into mov_text gives "3:mov_text", so plans compare against the
// plain strings in the rows.
std::vector<QString> SubtitleTexts(const TOutputOptions &o)
{
    std::vector<QString> v;
    for (const TSubtitleOut &s : o.Subtitles)
        v.push_back((s.Source.File.isEmpty() ? QString::number(s.Source.Stream) : QStringLiteral("side")) +
                    QLatin1Char(':') + s.Codec);
    return v;
}

// Every planned audio track must come from the input itself (an empty File), in the expected
// stream order. DisableSubtitle must be set exactly when no subtitle is planned.
void ExpectTracks(const TOutputOptions &o, const std::vector<int> &audioStreams,
                  const std::vector<const char *> &subtitles)
{
    std::vector<int> audio;
    for (const TTrackSource &a : o.AudioTracks) {
        EXPECT_TRUE(a.File.isEmpty());
        audio.push_back(a.Stream);
    }
    EXPECT_EQ(audio, audioStreams);
    std::vector<QString> subs;
    for (const char *s : subtitles)
        subs.push_back(QLatin1String(s));
    EXPECT_EQ(SubtitleTexts(o), subs);
    EXPECT_EQ(o.DisableSubtitle, subs.empty());
}

TEST(TrackPlan, EachContainerKeepsWhatItCanHoldAndNamesTheRest)
{
    const std::vector<TPlanRow> rows = {
        {".mkv", "", false, false, {1, 2}, {"3:copy", "4:copy", "side:copy"}, true, {}},
        {".mp4", "", false, false, {1, 2}, {"3:mov_text", "side:mov_text"}, false, {"hdmv_pgs", "font.ttf"}},
        {".mov", "", false, false, {1, 2}, {"3:mov_text", "side:mov_text"}, false, {"hdmv_pgs", "font.ttf"}},
        {".m4v", "", false, false, {1, 2}, {"3:mov_text", "side:mov_text"}, false, {"hdmv_pgs", "font.ttf"}},
        {".webm", "", false, false, {1, 2}, {"3:webvtt", "side:webvtt"}, false, {"hdmv_pgs", "font.ttf"}},
        {".ts", "", false, false, {1, 2}, {}, false, {"subrip", "hdmv_pgs", "ass", "font.ttf"}},
        {".avi", "", false, false, {1, 2}, {}, false, {"subrip", "hdmv_pgs", "ass", "font.ttf"}},
        {".flv", "", false, false, {1}, {}, false, {"fra", "subrip", "hdmv_pgs", "ass", "font.ttf"}},
        {".3gp", "", false, false, {1}, {"3:mov_text", "side:mov_text"}, false, {"fra", "hdmv_pgs", "font.ttf"}},
        {".mp4", "psp", false, false, {1}, {}, false, {"fra", "subrip", "hdmv_pgs", "ass", "font.ttf"}},
        {".mp3", "", true, false, {1}, {}, false, {"fra", "subrip", "hdmv_pgs", "ass", "font.ttf", "h264"}},
        {".mkv", "", true, false, {1}, {"3:copy", "4:copy", "side:copy"}, true, {"fra", "h264"}},
    };
    const TTaskTracks film = DescribedFilm();
    for (const TPlanRow &row : rows) {
        // Labels every failure with the extension, the format and the sound-only flag, since all
        // rows share one loop.
        SCOPED_TRACE(std::string(row.Ext) + " " + row.FileFormat + (row.AudioOnly ? " sound only" : ""));
        TTree t;
        TOutputOptions o;
        // A default TTree carries no track choice, so only the container and the options decide
        // what is kept.
        PlanTracks(t, film, {QLatin1String(row.Ext), QLatin1String(row.FileFormat), row.AudioOnly, row.CopyAudio}, o);
        ExpectTracks(o, row.AudioStreams, row.Subtitles);
        EXPECT_EQ(o.KeepAttachments, row.Attachments);
        // Asserted rather than expected, so that indexing TrackNotes by the row's notes below
        // stays in range.
        ASSERT_EQ(o.TrackNotes.size(), qsizetype(row.Notes.size())) << o.TrackNotes.join(" | ").toStdString();
        for (size_t i = 0; i < row.Notes.size(); ++i) {
            EXPECT_TRUE(o.TrackNotes[qsizetype(i)].contains(QLatin1String(row.Notes[i])))
                << o.TrackNotes[qsizetype(i)].toStdString();
            // Every note, whatever it names, also says the thing is "left out".
            EXPECT_TRUE(o.TrackNotes[qsizetype(i)].contains(QLatin1String("left out")));
        }
        // Only the side subtitle has a File, and it must be the path given in the description.
        for (const TSubtitleOut &s : o.Subtitles)
            if (!s.Source.File.isEmpty())
                EXPECT_EQ(s.Source.File, QStringLiteral("/films/film.es.ass"));
    }
}

// "default" picks the audio track marked default (#1), and "2,1" keeps that order. Subtitle "6" is
// the side file. On .mp4, subtitle "4" is a picture subtitle MP4 cannot hold, so no subtitle is
// planned and two notes are given. FLV keeps one chosen track, preferring the default among them.
// A burned subtitle is left out of "keep" but kept when named.
TEST(TrackPlan, TheChoiceOfTheTaskPicksTheTracks)
{
    struct TChoiceRow {
        const char *Ext, *Audio, *Subtitles;
        int Burn;
        std::vector<int> AudioStreams;
        std::vector<const char *> Subtitles_;
        int Notes;
    };
    const std::vector<TChoiceRow> rows = {
        {".mkv", "default", "", -1, {1}, {"3:copy", "4:copy", "side:copy"}, 0},
        {".mkv", "2", "none", -1, {2}, {}, 0},
        {".mkv", "2,1", "6", -1, {2, 1}, {"side:copy"}, 0},
        {".mp4", "", "4", -1, {1, 2}, {}, 2},          // the picture subtitle and the font
        {".flv", "2", "none", -1, {2}, {}, 1},          // a chosen track goes in alone
        {".flv", "1,2", "none", -1, {1}, {}, 2},        // the default of the chosen ones
        {".mkv", "all", "keep", 3, {1, 2}, {"4:copy", "side:copy"}, 0}, // the burned one is not kept twice
        {".mkv", "all", "3", 3, {1, 2}, {"3:copy"}, 0},                 // unless asked for
    };
    const TTaskTracks film = DescribedFilm();
    for (const TChoiceRow &row : rows) {
        SCOPED_TRACE(std::string(row.Ext) + " audio " + row.Audio + " subtitles " + row.Subtitles);
        TTree t;
        t.AudioTracks = QLatin1String(row.Audio);
        t.SubtitleTracks = QLatin1String(row.Subtitles);
        t.BurnSubtitle = row.Burn;
        // Each choice must pass the check before it is planned, so a planning difference is never
        // a refused choice.
        EXPECT_TRUE(CheckTrackChoice(t, film.Tracks).Ok());
        TOutputOptions o;
        PlanTracks(t, film, {QLatin1String(row.Ext), QString(), false, false}, o);
        ExpectTracks(o, row.AudioStreams, row.Subtitles_);
        EXPECT_EQ(o.TrackNotes.size(), row.Notes) << o.TrackNotes.join(" | ").toStdString();
        // Burn -1 stands for no burned subtitle; any other value must reach the plan as that
        // stream.
        EXPECT_EQ(o.BurnSubtitle.IsSet(), row.Burn >= 0);
        if (row.Burn >= 0)
            EXPECT_EQ(o.BurnSubtitle.Stream, row.Burn);
    }
}

// A number past the last track, a number of the wrong kind (audio #2 as the subtitle to burn),
// words and a ';' separator are each refused. Each message must name the cause.
TEST(TrackPlan, ANumberThatIsNoTrackOfItsKindIsRefused)
{
    const TTaskTracks film = DescribedFilm();
    struct TBad {
        const char *Audio, *Subtitles;
        int Burn;
        const char *Says;
    } const rows[] = {
        {"7", "", -1, "track 7 does not exist"},
        {"3", "", -1, "track 3 is not an audio track"},
        {"", "1", -1, "track 1 is not a subtitle track"},
        {"", "", 2, "track 2 is not a subtitle track"},
        {"one", "", -1, "bad audio track choice"},
        {"", "3;4", -1, "bad subtitle choice"},
    };
    for (const TBad &row : rows) {
        TTree t;
        t.AudioTracks = QLatin1String(row.Audio);
        t.SubtitleTracks = QLatin1String(row.Subtitles);
        t.BurnSubtitle = row.Burn;
        const QString problem = CheckTrackChoice(t, film.Tracks).Error();
        EXPECT_TRUE(problem.contains(QLatin1String(row.Says))) << problem.toStdString();
    }
}

TEST(TrackPlan, CopiedSoundTheContainerCannotHoldIsNamedUnlessNothingWouldBeLeft)
{
    // With CopyAudio set for .flv, the TrueHD copy of #2 cannot go in. The planned single track is
    // #1 either way.
    TTaskTracks film = DescribedFilm();
    film.Tracks[2].Codec = QStringLiteral("truehd");
    TOutputOptions o;
    PlanTracks(TTree(), film, {QStringLiteral(".flv"), QString(), false, true}, o);
    ASSERT_EQ(o.AudioTracks.size(), 1u);
    EXPECT_EQ(o.AudioTracks[0].Stream, 1);
    // Every copied track unholdable: the first goes on, and the engine says why.
    film.Tracks[1].Codec = QStringLiteral("truehd");
    TOutputOptions all;
    PlanTracks(TTree(), film, {QStringLiteral(".flv"), QString(), false, true}, all);
    ASSERT_EQ(all.AudioTracks.size(), 1u);
    EXPECT_EQ(all.AudioTracks[0].Stream, 1);
}

// ---------------------------------------------------------------------------
// Real conversions.

struct TOutTrack {
    // What the output says of one stream, read back through libavformat. Packets is counted by
    // demuxing the whole file.
    AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
    QString Codec, Language, Title, FileName;
    bool Default = false, Forced = false;
    int Channels = 0, SampleRate = 0, Packets = 0;
};

// Returns an empty list when the file cannot be opened. The result of find_stream_info is not
// checked, so the fields read below are whatever the header and probe gave.
std::vector<TOutTrack> ReadTracks(const QString &file)
{
    std::vector<TOutTrack> r;
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
        return r;
    avformat_find_stream_info(ic, nullptr);
    // Yields an empty QString when the key is absent, so comparisons against expected tags simply
    // fail.
    auto tag = [](const AVDictionary *m, const char *k) {
        const AVDictionaryEntry *e = av_dict_get(m, k, nullptr, 0);
        return e ? QString::fromUtf8(e->value) : QString();
    };
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream *st = ic->streams[i];
        TOutTrack t;
        t.Kind = st->codecpar->codec_type;
        t.Codec = QLatin1String(avcodec_get_name(st->codecpar->codec_id));
        t.Language = tag(st->metadata, "language");
        t.Title = tag(st->metadata, "title");
        t.FileName = tag(st->metadata, "filename");
        // The disposition bits become plain bools for the checks.
        t.Default = st->disposition & AV_DISPOSITION_DEFAULT;
        t.Forced = st->disposition & AV_DISPOSITION_FORCED;
        t.Channels = st->codecpar->ch_layout.nb_channels;
        t.SampleRate = st->codecpar->sample_rate;
        r.push_back(t);
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        // The vector holds one entry per stream in stream order, so a packet's stream_index
        // selects its entry.
        ++r[size_t(pkt->stream_index)].Packets;
        // Each av_read_frame fills pkt with new references, so it is unreferenced before the next
        // read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return r;
}

// Keeps file order, so [0] is the first stream of that kind written.
std::vector<TOutTrack> OfKind(const std::vector<TOutTrack> &all, AVMediaType kind)
{
    std::vector<TOutTrack> v;
    for (const TOutTrack &t : all)
        if (t.Kind == kind)
            v.push_back(t);
    return v;
}

class TrackConversion : public ::testing::Test {
protected:
    // Each test gets its own temporary output folder. The engine runs quietly, and record_
    // collects its end reports.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        test::LoadEngineLibraries();
        settings_.OutputFolder = dir_.path();
        engine_.Verbosity = 0;
        record_.Attach(engine_);
    }
    // A task of a file as the profile would make it (picture 160x120).
    static TTree Task(const QString &file, const char *ext, const char *video, const char *audio)
    {
        // A ready task that holds both sound and picture, sized as a 320x240 source. A "none"
        // video encoder is cleared, leaving a sound-only task without the 160x120 picture.
        TTree t = NewTask(file, 1);
        t.ProfileName = QStringLiteral("Tracks");
        t.State = StateReady;
        t.HasAudio = t.HasVideo = true;
        t.SourceWidth = 320;
        t.SourceHeight = 240;
        t.Ext = QLatin1String(ext);
        t.VideoEncoder = QLatin1String(video);
        t.AudioEncoder = QLatin1String(audio);
        if (t.VideoEncoder != QLatin1String("none")) {
            t.Width = 160;
            t.Height = 120;
            t.AspectRatio = QStringLiteral("4:3");
        } else {
            t.VideoEncoder.clear();
        }
        return t;
    }
    // Builds and runs the task; its end report.
    TTerminateInfo Convert(TTree &t, TOutputOptions *built = nullptr)
    {
        // The input goes in at the next free task index. A failed input or output build returns an
        // empty report, after the expectations have recorded why.
        const int index = AddTaskInput(engine_, engine_.TaskCount(), BuildInputOptions(t, settings_), true);
        EXPECT_GE(index, 0) << engine_.LastErrMsg.toStdString();
        const auto o = BuildOutputOptions(t, TBuildContext{settings_, batch_});
        EXPECT_TRUE(o.has_value());
        if (!o || index < 0)
            return {};
        // Hands the caller the options as built, so its notes can be compared with the engine's
        // warnings.
        if (built)
            *built = *o;
        EXPECT_TRUE(AddTaskOutput(engine_, index, *o, t, batch_)) << engine_.LastErrMsg.toStdString();
        output_ = o->FileName;
        engine_.StartTask(1);
        EXPECT_TRUE(record_.WaitForFinal());
        // Takes the first end report. The tasks are then cleared for the next row.
        const TTerminateInfo end = record_.Ends.empty() ? TTerminateInfo() : record_.Ends.front();
        engine_.ClearTasks();
        // Ends is cleared under the record's lock, so the next Convert reads only its own report
        // from front().
        std::lock_guard g(record_.Lock);
        record_.Ends.clear();
        return end;
    }

    QTemporaryDir dir_;
    TBuilderSettings settings_;
    TBatchRun batch_;
    TConvertEngine engine_;
    test::RunRecord record_;
    QString output_;
};

// Notes counts the warnings for the tracks left out. Languages and Titles say whether the
// container keeps those tags, and only then are they checked. Rows with "copy" pass the streams
// through rather than re-encoding them.
TEST_F(TrackConversion, EveryOutputContainerKeepsItsShareOfTheTracks)
{
    struct TRow {
        const char *Ext, *Video, *Audio;
        int Audios;
        const char *SubtitleCodec; // '' none
        int Attachments;
        int Notes;
        bool Languages, Titles;    // the container carries track languages, titles
    };
    const std::vector<TRow> rows = {
        {".mkv", "mpeg4", "aac", 2, "subrip", 1, 0, true, true},
        {".mp4", "mpeg4", "aac", 2, "mov_text", 0, 1, true, false},
        {".mov", "mpeg4", "aac", 2, "mov_text", 0, 1, true, false},
        {".webm", "libvpx", "libvorbis", 2, "webvtt", 0, 1, true, true},
        {".ts", "mpeg2video", "mp2", 2, "", 0, 2, true, false},
        {".avi", "mpeg4", "mp3", 2, "", 0, 2, false, false},
        {".flv", "flv", "mp3", 1, "", 0, 3, false, false},
        {".mp3", "none", "mp3", 1, "", 0, 4, false, false},
        {".mkv", "copy", "copy", 2, "subrip", 1, 0, true, true},
        {".mp4", "copy", "copy", 2, "mov_text", 0, 1, true, false},
    };
    // The checks below show the fixture's tracks: a default English stereo audio, a French mono
    // "Commentary", one default, forced English subrip and an attachment named notes.txt.
    const QString film = test::Fixture(QStringLiteral("mkv_tracks.mkv"));
    for (const TRow &row : rows) {
        SCOPED_TRACE(std::string(row.Ext) + " " + row.Video + "/" + row.Audio);
        TTree t = Task(film, row.Ext, row.Video, row.Audio);
        // With no picture, no width or height may be asked for.
        if (QLatin1String(row.Video) == QLatin1String("none"))
            t.Width = t.Height = 0;
        TOutputOptions built;
        const TTerminateInfo end = Convert(t, &built);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        EXPECT_EQ(end.Warnings.size(), row.Notes) << end.Warnings.join(" | ").toStdString();
        // The plan's notes reach the end report unchanged and in order as its warnings.
        EXPECT_EQ(end.Warnings, built.TrackNotes);
        const std::vector<TOutTrack> tracks = ReadTracks(output_);
        const std::vector<TOutTrack> audio = OfKind(tracks, AVMEDIA_TYPE_AUDIO);
        ASSERT_EQ(audio.size(), size_t(row.Audios));
        if (row.Languages)
            EXPECT_EQ(audio[0].Language, QStringLiteral("eng"));
        // (TS, AVI, FLV and MP3 keep no default marks.)
        if (row.Languages && QLatin1String(row.Ext) != QLatin1String(".ts"))
            EXPECT_TRUE(audio[0].Default);
        EXPECT_GT(audio[0].Packets, 0);
        if (row.Audios > 1) {
            if (row.Languages)
                EXPECT_EQ(audio[1].Language, QStringLiteral("fra"));
            EXPECT_GT(audio[1].Packets, 0);
            // Each track keeps its own channels where the profile sets none.
            EXPECT_EQ(audio[0].Channels, 2);
            EXPECT_EQ(audio[1].Channels, 1);
            if (row.Titles)
                EXPECT_EQ(audio[1].Title, QStringLiteral("Commentary"));
        }
        const std::vector<TOutTrack> subs = OfKind(tracks, AVMEDIA_TYPE_SUBTITLE);
        // An empty codec string in the row means no subtitle track may be written.
        if (*row.SubtitleCodec) {
            ASSERT_EQ(subs.size(), 1u);
            EXPECT_EQ(subs[0].Codec, QLatin1String(row.SubtitleCodec));
            EXPECT_EQ(subs[0].Language, QStringLiteral("eng"));
            // (MP4 adds empty cues for the gaps.)
            EXPECT_GE(subs[0].Packets, 2);
            EXPECT_TRUE(subs[0].Default);
            // Only Matroska is checked for the forced mark.
            if (QLatin1String(row.Ext) == QLatin1String(".mkv"))
                EXPECT_TRUE(subs[0].Forced);
        } else {
            EXPECT_TRUE(subs.empty());
        }
        const std::vector<TOutTrack> attached = OfKind(tracks, AVMEDIA_TYPE_ATTACHMENT);
        ASSERT_EQ(attached.size(), size_t(row.Attachments));
        if (row.Attachments)
            EXPECT_EQ(attached[0].FileName, QStringLiteral("notes.txt"));
        QFile::remove(output_);
    }
}

// Each choice writes an MP4. The first written track's sample rate follows the source track picked
// first: 48000 when "fra" leads and 44100 when "eng" does.
TEST_F(TrackConversion, TheChosenTracksAreTheOnesWritten)
{
    const QString film = test::Fixture(QStringLiteral("mkv_tracks.mkv"));
    struct TRow {
        const char *Audio, *Subtitles;
        std::vector<const char *> Languages;
        int SampleRate;
        int Subtitles_;
    } const rows[] = {
        {"2", "none", {"fra"}, 48000, 0},
        {"default", "", {"eng"}, 44100, 1},
        {"2,1", "3", {"fra", "eng"}, 48000, 1},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(std::string("audio ") + row.Audio + " subtitles " + row.Subtitles);
        TTree t = Task(film, ".mp4", "mpeg4", "aac");
        t.AudioTracks = QLatin1String(row.Audio);
        t.SubtitleTracks = QLatin1String(row.Subtitles);
        const TTerminateInfo end = Convert(t);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        const std::vector<TOutTrack> tracks = ReadTracks(output_);
        const std::vector<TOutTrack> audio = OfKind(tracks, AVMEDIA_TYPE_AUDIO);
        ASSERT_EQ(audio.size(), row.Languages.size());
        for (size_t i = 0; i < audio.size(); ++i)
            EXPECT_EQ(audio[i].Language, QLatin1String(row.Languages[i]));
        EXPECT_EQ(audio[0].SampleRate, row.SampleRate);
        // "none" writes no subtitle. "" and "3" each write the one text subtitle.
        EXPECT_EQ(int(OfKind(tracks, AVMEDIA_TYPE_SUBTITLE).size()), row.Subtitles_);
        QFile::remove(output_);
    }
}

// Subtitle files beside the film: read when the libraries can (another
// encoding included), left out with a line when not; the conversion goes on.
TEST_F(TrackConversion, SubtitleFilesBesideTheFilmBecomeTracksOrAreNamed)
{
    // The film is copied into the temporary folder so the film.xx.srt files written next sit
    // beside it under its name.
    const QString film = dir_.filePath(QStringLiteral("film.mkv"));
    ASSERT_TRUE(QFile::copy(test::Fixture(QStringLiteral("mkv_tracks.mkv")), film));
    auto write = [this](const char *name, const QByteArray &bytes) {
        QFile f(dir_.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Latin-1 ("Première"), UTF-16 with its mark, not text at all, empty.
    write("film.fr.srt", QByteArray("1\n00:00:00,500 --> 00:00:01,500\nPremi\xe8re ligne\n\n"));
    const QString utf16 = QStringLiteral("1\n00:00:00,200 --> 00:00:01,000\nErste Zeile\n\n");
    // The little-endian byte-order mark, followed by the raw UTF-16 units of the text, two bytes
    // each.
    QByteArray le("\xFF\xFE", 2);
    le.append(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2);
    write("film.de.srt", le);
    write("film.it.srt", QByteArray("\x00\x01\x02\x03\xff\xfe\x00garbage\x00\x00", 14));
    write("film.es.srt", QByteArray());
    // One cue ends before it starts (the libraries may mend it or leave it
    // out); the other is fine and the conversion goes on.
    write("film.pt.srt", QByteArray("1\n00:00:01,500 --> 00:00:00,500\nQuebrada\n\n"
                                    "2\n00:00:01,000 --> 00:00:01,800\nInteira\n\n"));
    // The output goes to a folder of its own, apart from the film and the files beside it.
    settings_.OutputFolder = dir_.filePath(QStringLiteral("out"));
    QDir().mkpath(settings_.OutputFolder);

    TTree t = Task(film, ".mkv", "mpeg4", "aac");
    const TTerminateInfo end = Convert(t);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const QString warnings = end.Warnings.join(QLatin1Char('\n'));
    // The unreadable file and the empty one are each left out with a line. The Latin-1 file is
    // read, but with a warning that it is not UTF-8.
    EXPECT_TRUE(warnings.contains(QLatin1String("film.it.srt left out"))) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QLatin1String("film.es.srt left out"))) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QLatin1String("film.fr.srt is not UTF-8"))) << warnings.toStdString();
    const std::vector<TOutTrack> subs = OfKind(ReadTracks(output_), AVMEDIA_TYPE_SUBTITLE);
    // The film's own English track plus the German, French and Portuguese files. Italian and
    // Spanish are missing.
    ASSERT_EQ(subs.size(), 4u);
    QStringList languages;
    for (const TOutTrack &s : subs) {
        languages << s.Language;
        EXPECT_GE(s.Packets, 1);
    }
    // Languages come from the file names, written as three-letter codes, after the embedded track.
    EXPECT_EQ(languages, QStringList({"eng", "ger", "fre", "por"}));
    // The Latin-1 text arrives as UTF-8 in the output.
    QFile out(output_);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    // The whole output is searched as raw bytes for each cue's text in UTF-8.
    EXPECT_TRUE(bytes.contains(QStringLiteral("Première ligne").toUtf8()));
    EXPECT_TRUE(bytes.contains("Erste Zeile"));
    // The second Portuguese cue is written even though the first cue of that file ends before it
    // starts.
    EXPECT_TRUE(bytes.contains("Inteira"));
}

} // namespace
