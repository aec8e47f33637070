// Every track of a file: the probe's track records of real fixtures, and the
// subtitle files found beside a film, each case in a folder of its own.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

#include "engine/engine_test_support.h"
#include "media/media_probe.h"
#include "media/media_tracks.h"
#include "support/test_support.h"

// Readable failure messages for the track rows.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace ffw {
namespace {

using test::Fixture;

// One track as a line: number, kind, codec, language, title, details,
// marks, side file name; the form the expectations are written in.
QString Row(const TTrackInfo &t)
{
    // Row joins eight fields with " | ", so an empty field leaves two spaces between separators,
    // and a track without a side file ends in "| " with nothing after it. For example, the
    // attachment gives "4 | attachment |  |  |  | notes.txt (text/plain) |  | ". Only the file
    // name of SidePath is kept, so the rows don't depend on the temporary folder's path.
    return QStringList{QString::number(t.Number), TrackKindText(t.Kind), t.Codec, t.Language, t.Title,
                       TrackDetailsText(t), TrackMarksText(t), QFileInfo(t.SidePath).fileName()}
        .join(QStringLiteral(" | "));
}

// The probe's order is kept, so comparing against the expected rows also checks the order the
// tracks are numbered in.
QStringList Rows(const QList<TTrackInfo> &tracks)
{
    QStringList rows;
    for (const TTrackInfo &t : tracks)
        rows << Row(t);
    return rows;
}

// Each left-out file becomes "name: reason" with its folder stripped, the form the LeftOut
// expectations are written in.
QStringList LeftOutLines(const QList<TSideFileLeftOut> &leftOut)
{
    QStringList lines;
    for (const TSideFileLeftOut &l : leftOut)
        lines << QFileInfo(l.Path).fileName() + QStringLiteral(": ") + l.Reason;
    return lines;
}

class MediaTracksTest : public ::testing::Test {
protected:
    // Each test gets a fresh probe whose libraries are loaded from an empty path. A failed load
    // stops the test and prints the probe's own error message.
    void SetUp() override { ASSERT_TRUE(probe.LoadLibraries(QString())) << probe.LastErrMsg.toStdString(); }
    TMediaProbe probe;
};

// ---------------------------------------------------------------------------
// The file's own streams.

struct StreamCase {
    const char *File;
    std::vector<const char *> Rows;
};

// Runs the stream test once per StreamCase listed in the instantiation below, each with a fresh
// fixture and probe.
class MediaTracksOfFixtures : public MediaTracksTest, public ::testing::WithParamInterface<StreamCase> {};

// The fixture is loaded from the shared fixture folder, then its tracks are compared row by row
// with the case's rows.
TEST_P(MediaTracksOfFixtures, EveryStreamWithItsKindCodecLanguageDetailsAndMarks)
{
    const StreamCase &c = GetParam();
    ASSERT_TRUE(probe.LoadFile(Fixture(QString::fromUtf8(c.File)))) << probe.LastErrMsg.toStdString();
    QList<TTrackInfo> tracks;
    ASSERT_TRUE(probe.GetStreamTracks(tracks));
    QStringList expected;
    for (const char *r : c.Rows)
        expected << QString::fromUtf8(r);
    EXPECT_EQ(Rows(tracks), expected);
    // The test expects three things of the file's own streams: the track number equals the stream
    // index, there is no side file, and the codec name is filled in. The codec name must be filled
    // even where the Codec column is empty, as for the attachment.
    for (const TTrackInfo &t : tracks) {
        EXPECT_EQ(t.StreamIndex, t.Number);
        EXPECT_TRUE(t.SidePath.isEmpty());
        EXPECT_FALSE(t.CodecName.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MediaTracksOfFixtures,
    ::testing::Values(
        // Two sound languages, one titled; a subtitle marked default and
        // forced; an attached file.
        StreamCase{"mkv_tracks.mkv",
                   {"0 | video | h264 |  |  | 320x240, 25 fps | default | ",
                    "1 | audio | aac | eng |  | 2 channels (stereo), 44100 Hz | default | ",
                    "2 | audio | aac | fra | Commentary | 1 channel (mono), 48000 Hz |  | ",
                    "3 | subtitle | subrip | eng |  | text | default, forced | ",
                    "4 | attachment |  |  |  | notes.txt (text/plain) |  | "}},
        StreamCase{"mkv_h264_vorbis_srt.mkv",
                   {"0 | video | h264 |  |  | 320x240, 25 fps |  | ",
                    "1 | audio | vorbis | eng |  | 2 channels (stereo), 44100 Hz |  | ",
                    "2 | subtitle | subrip |  |  | text |  | "}},
        StreamCase{"flv_sorenson_mp3.flv",
                   {"0 | audio | mp3 |  |  | 2 channels (stereo), 44100 Hz |  | ",
                    "1 | video | flv1 |  |  | 320x240, 25 fps |  | "}},
        // MP4 names a language for every track, "und" when it has none.
        StreamCase{"mp4_h264_aac.mp4",
                   {"0 | video | h264 | und |  | 320x240, 25 fps | default | ",
                    "1 | audio | aac | und |  | 2 channels (stereo), 44100 Hz | default | "}},
        // The cover of a song is a picture, marked as such.
        StreamCase{"audio_cover.mp3",
                   {"0 | audio | mp3 |  |  | 2 channels (stereo), 44100 Hz |  | ",
                    "1 | video | png |  |  | 64x64 | cover | "}},
        // A phone video's size is the upright one.
        StreamCase{"phone_rot90.mp4", {"0 | video | h264 | und |  | 1080x1920, 10 fps | default | "}},
        StreamCase{"audio_only.wav", {"0 | audio | pcm_s16le |  |  | 2 channels, 44100 Hz |  | "}}));

TEST_F(MediaTracksTest, WithoutAFileThereAreNoTracks)
{
    // Each list starts with one default entry, so the test shows GetTrackList empties both lists
    // even when it fails because no file is loaded.
    QList<TTrackInfo> tracks{TTrackInfo()};
    QList<TSideFileLeftOut> leftOut{TSideFileLeftOut()};
    EXPECT_FALSE(probe.GetTrackList(tracks, &leftOut));
    EXPECT_TRUE(tracks.isEmpty());
    EXPECT_TRUE(leftOut.isEmpty());
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("file not loaded."));
}

TEST_F(MediaTracksTest, TheDescriptionAndTheStreamRecordsStayAsTheyWere)
{
    // Listing tracks doesn't change the older readers. The per-kind counts, the first audio
    // stream's record (the eng one) and the description text read as before. The description shows
    // the fra stream in its usual "Stream #2(fra)" form and never uses the word Track.
    ASSERT_TRUE(probe.LoadFile(Fixture(QStringLiteral("mkv_tracks.mkv"))));
    EXPECT_EQ(probe.AudioStreamCount(), 2);
    EXPECT_EQ(probe.SubtitleStreamCount(), 1);
    EXPECT_EQ(probe.StreamCount(), 5);
    TAudioStreamInfo audio;
    ASSERT_TRUE(probe.GetAudioStreamInfo(audio));
    EXPECT_EQ(audio.Language, QStringLiteral("eng"));
    EXPECT_EQ(audio.Channels, 2);
    QString text;
    ASSERT_TRUE(probe.GetFileInfoText(text));
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nStream #2(fra), 1/1000: Audio: aac")));
    EXPECT_FALSE(text.contains(QStringLiteral("Track")));
}

// ---------------------------------------------------------------------------
// Subtitle files beside the film.

// What a side file is made of.
enum class Source { Srt, Ass, Ssa, Vtt, Video, Empty, PlainText };

struct SideFile {
    const char *Name;
    Source From;
};

// Fixture-backed kinds are copied under the side name. Empty and PlainText are written in place
// and return before the copy: the empty one is only opened for writing. A failed ASSERT here
// returns from this helper only, and the test itself carries on.
void WriteSideFile(const QDir &dir, const SideFile &f)
{
    const QString path = dir.filePath(QString::fromUtf8(f.Name));
    const char *fixture = nullptr;
    switch (f.From) {
    case Source::Srt: fixture = "subtitle.srt"; break;
    case Source::Ass: fixture = "subtitle.ass"; break;
    case Source::Ssa: fixture = "subtitle.ssa"; break;
    case Source::Vtt: fixture = "subtitle.vtt"; break;
    case Source::Video: fixture = "mp4_h264_aac.mp4"; break;
    case Source::Empty:
    case Source::PlainText: {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        if (f.From == Source::PlainText)
            out.write("Shopping list:\neggs\nmilk\n");
        return;
    }
    }
    // The side name goes into the failure message, so a failed copy says which file it was.
    ASSERT_TRUE(QFile::copy(Fixture(QString::fromLatin1(fixture)), path)) << f.Name;
}

struct SideCase {
    std::vector<SideFile> Files;       // put beside film.mp4
    std::vector<const char *> Tracks;  // the side tracks, after the film's two streams
    std::vector<const char *> LeftOut; // "name: reason"
};

class MediaTracksBeside : public MediaTracksTest, public ::testing::WithParamInterface<SideCase> {};

TEST_P(MediaTracksBeside, SubtitleFilesOfTheSameBaseNameAreTracksOfTheFilm)
{
    const SideCase &c = GetParam();
    // Each case gets its own temporary folder, removed when tmp goes out of scope, so the side
    // files of one case never show up beside another case's film.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    const QString film = dir.filePath(QStringLiteral("film.mp4"));
    // The film is the mp4 fixture, which has two streams, video and audio. Side tracks therefore
    // start at number 2, and tracks.mid(2) leaves only them.
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("mp4_h264_aac.mp4")), film));
    for (const SideFile &f : c.Files)
        WriteSideFile(dir, f);

    ASSERT_TRUE(probe.LoadFile(film)) << probe.LastErrMsg.toStdString();
    QList<TTrackInfo> tracks;
    QList<TSideFileLeftOut> leftOut;
    ASSERT_TRUE(probe.GetTrackList(tracks, &leftOut));
    // Without at least the film's two streams, mid(2) would hide the failure, so the test stops
    // here instead.
    ASSERT_GE(tracks.size(), 2);
    const QList<TTrackInfo> side = tracks.mid(2);
    QStringList expected;
    for (const char *r : c.Tracks)
        expected << QString::fromUtf8(r);
    EXPECT_EQ(Rows(side), expected);
    // Every side track must lie in the film's own folder and carry stream index 0, whatever number
    // it gets in the list.
    for (const TTrackInfo &t : side) {
        EXPECT_EQ(QFileInfo(t.SidePath).absolutePath(), dir.absolutePath());
        EXPECT_EQ(t.StreamIndex, 0);
    }
    QStringList expectedLeftOut;
    for (const char *l : c.LeftOut)
        expectedLeftOut << QString::fromUtf8(l);
    EXPECT_EQ(LeftOutLines(leftOut), expectedLeftOut);
}

// A file counts only when its base name is "film" followed by a dot, and its extension is a
// subtitle one in any case; film2.srt, other.srt and film.txt are ignored. A name that fits but
// whose content doesn't is reported in LeftOut with its reason and takes no track number. In the
// last case the three readable files become tracks 2 to 4 in name order, en.srt, Español.ass, vtt,
// and film.de.srt is only reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaTracksBeside,
    ::testing::Values(
        SideCase{{{"film.srt", Source::Srt}}, {"2 | subtitle | subrip |  |  | text |  | film.srt"}, {}},
        SideCase{{{"film.en.srt", Source::Srt}}, {"2 | subtitle | subrip | eng |  | text |  | film.en.srt"}, {}},
        SideCase{{{"film.eng.ass", Source::Ass}}, {"2 | subtitle | ass | eng |  | text |  | film.eng.ass"}, {}},
        SideCase{{{"film.vtt", Source::Vtt}}, {"2 | subtitle | webvtt |  |  | text |  | film.vtt"}, {}},
        // Two-letter codes and names become the three-letter code Matroska
        // keeps; the extension is read in any case.
        SideCase{{{"film.fr.ssa", Source::Ssa}}, {"2 | subtitle | ass | fre |  | text |  | film.fr.ssa"}, {}},
        SideCase{{{"film.German.SRT", Source::Srt}}, {"2 | subtitle | subrip | ger |  | text |  | film.German.SRT"}, {}},
        SideCase{{{"film.pt-BR.forced.srt", Source::Srt}},
                 {"2 | subtitle | subrip | por |  | text | forced | film.pt-BR.forced.srt"}, {}},
        // Not named after the film, or not a subtitle file's name: not looked at.
        SideCase{{{"film2.srt", Source::Srt}, {"other.srt", Source::Srt}, {"film.txt", Source::Srt},
                  {"film.mp4.txt", Source::Srt}},
                 {}, {}},
        // Named like one but not a subtitle: left out with the reason.
        SideCase{{{"film.de.srt", Source::Video}}, {}, {"film.de.srt: not a subtitle file (it holds video)"}},
        SideCase{{{"film.it.srt", Source::Empty}}, {}, {"film.it.srt: the file is empty"}},
        SideCase{{{"film.nl.srt", Source::PlainText}}, {}, {"film.nl.srt: not a subtitle file (no known format)"}},
        // The pictures of a VobSub index are read through the index alone.
        SideCase{{{"film.idx", Source::PlainText}, {"film.sub", Source::PlainText}},
                 {}, {"film.idx: holds no subtitles"}},
        // Several: numbered on after the film's streams in name order, the
        // unreadable ones left out without taking a number.
        SideCase{{{"film.vtt", Source::Vtt}, {"film.de.srt", Source::Video}, {"film.en.srt", Source::Srt},
                  {"film.Español.ass", Source::Ass}},
                 {"2 | subtitle | subrip | eng |  | text |  | film.en.srt",
                  "3 | subtitle | ass |  |  | text |  | film.Español.ass",
                  "4 | subtitle | webvtt |  |  | text |  | film.vtt"},
                 {"film.de.srt: not a subtitle file (it holds video)"}}));

// An open for reading on a FIFO blocks until a writer appears. The probe must instead leave
// film.srt out as "not a regular file" and still list the film's streams. The log recorder is
// created before the load, so it catches the warning that is written.
TEST_F(MediaTracksTest, AFifoNamedLikeASubtitleIsLeftOutWithoutWaitingForAWriter)
{
    QTemporaryDir tmp;
    const QString film = QDir(tmp.path()).filePath(QStringLiteral("film.mkv"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("mkv_tracks.mkv")), film));
    const QString fifo = QDir(tmp.path()).filePath(QStringLiteral("film.srt"));
    // mkfifo returns 0 on success; mode 0600 lets only the owner read and write.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QList<TTrackInfo> tracks;
    QList<TSideFileLeftOut> leftOut;
    test::LogRecorder log;
    ASSERT_TRUE(probe.LoadFile(film));
    const bool listed = probe.GetTrackList(tracks, &leftOut);

    ASSERT_TRUE(listed);
    // All five tracks are mkv_tracks.mkv's own streams; the FIFO adds none.
    EXPECT_EQ(tracks.size(), 5);
    ASSERT_EQ(leftOut.size(), 1);
    EXPECT_EQ(leftOut[0].Path, fifo);
    EXPECT_TRUE(leftOut[0].Reason.startsWith(QStringLiteral("not a regular file"))) << leftOut[0].Reason.toStdString();
    // The reason is kept for the log.
    EXPECT_TRUE(log.Contains(QStringLiteral("subtitle file left out: ") + leftOut[0].Text(), llWarning))
        << log.Lines().join('\n').toStdString();
}

TEST(SideFileLanguage, TheMiddleOfTheNameNamesTheLanguage)
{
    // A language code is found even beside a mark: "forced.de" gives "ger" and "sdh.en" gives
    // "eng". A region is dropped, so "pt-BR" gives "por" and "en_US" gives "eng". An empty middle,
    // digits, an unknown code, a container extension, or marks alone all give an empty language.
    // "fra" and "fre" are kept as written, while "fr" becomes "fre".
    const struct { const char *Middle, *Language; } cases[] = {
        {"en", "eng"},      {"eng", "eng"},   {"fra", "fra"},       {"fre", "fre"},  {"fr", "fre"},
        {"DE", "ger"},      {"English", "eng"}, {"pt-BR", "por"},   {"en_US", "eng"}, {"forced.de", "ger"},
        {"sdh.en", "eng"},  {"", ""},         {"2", ""},            {"xx", ""},      {"mkv", ""},
        {"forced", ""},     {"director.cut", ""}};
    // The failing middle is streamed into the message, since the loop would otherwise report only
    // the two compared strings.
    for (const auto &c : cases)
        EXPECT_EQ(LanguageOfSideName(QString::fromUtf8(c.Middle)), QString::fromUtf8(c.Language)) << c.Middle;
}

} // namespace
} // namespace ffw
