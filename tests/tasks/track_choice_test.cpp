// The text forms of the track choice against the real track list of a real
// Matroska file: #0 video, #1 AAC "eng" (default), #2 AAC "fra", #3 SRT "eng",
// #4 an attachment; side and added subtitle files numbered after them.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "media/media_probe.h"
#include "support/test_support.h"
#include "tasks/task_list_model.h"
#include "tasks/task_record.h"
#include "tasks/track_choice.h"

using namespace ffw;

namespace {

using Set = QSet<int>;

class TrackChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe.LibrariesLoaded() && !probe.LoadLibraries(test::BuiltProgramFolder() + "LibAV")) {
            ASSERT_TRUE(probe.LoadLibraries(QString())) << probe.LastErrMsg.toStdString();
        }
        film = dir.filePath("film.mkv");
        ASSERT_TRUE(QFile::copy(test::Fixture("mkv_tracks.mkv"), film));
        ASSERT_TRUE(ReadTaskTracks(probe, film, {}, tracks));
        ASSERT_EQ(tracks.Tracks.size(), 5);
    }
    QTemporaryDir dir;
    QString film;
    TMediaProbe probe;
    TTaskTracks tracks;
};

// Parsing accepts only comma-separated unsigned numbers, with spaces allowed around each one, and
// keeps them in the order written, so "2,1" gives {2, 1}. Empty text, an empty item, a sign,
// another separator, a trailing comma or a keyword is rejected, and in each of these cases the
// list stays empty.
TEST(TrackNumbers, ParseAndValidity)
{
    struct Case {
        QString text;
        bool ok;
        QList<int> numbers;
    };
    const std::vector<Case> cases = {
        {"1", true, {1}},     {"2,1", true, {2, 1}}, {" 3 , 5 ", true, {3, 5}}, {"", false, {}},
        {"1,,2", false, {}},  {"-1", false, {}},     {"+1", false, {}},         {"x", false, {}},
        {"1;2", false, {}},   {"1,", false, {}},     {"all", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QList<int> n;
        EXPECT_EQ(ParseTrackNumbers(c.text, n), c.ok);
        EXPECT_EQ(n, c.numbers);
    }
    // Each kind has its own keyword: audio text accepts "default" but not "none", and subtitle
    // text accepts "none" but not "default". Empty text and plain number lists are valid for both.
    for (const char *good : {"", "default", "1,2"})
        EXPECT_TRUE(ValidAudioTracksText(good)) << good;
    for (const char *bad : {"none", "all", "1,x"})
        EXPECT_FALSE(ValidAudioTracksText(bad)) << bad;
    for (const char *good : {"", "none", "3"})
        EXPECT_TRUE(ValidSubtitleTracksText(good)) << good;
    for (const char *bad : {"default", "keep", "3;4"})
        EXPECT_FALSE(ValidSubtitleTracksText(bad)) << bad;
}

TEST_F(TrackChoice, TextFormsChooseTracksOfTheirKindAndComeBackUnchanged)
{
    struct Case {
        QString audio, subtitles;
        Set audioChosen, subtitlesChosen;
        int previewStream;
        // What the dialog writes back for the same choice.
        QString audioBack, subtitlesBack;
    };
    // Worked cases against the fixture's tracks: empty text chooses every track of its kind, so
    // {1,2} and {3}, and gives no preview stream (-1). A choice that covers every track of its
    // kind is written back as "". That is why "2,1" becomes "" and why subtitle "3" also comes
    // back as "". The preview for "2,1" is stream 1, the lower number, not the first one written.
    // In the last case 0 is video, 3 is a subtitle and 9 does not exist, so only 2 remains. For
    // subtitles, 1 is audio and 4 is the attachment, so nothing is chosen and "none" is written.
    const std::vector<Case> cases = {
        {"", "", {1, 2}, {3}, -1, "", ""},
        {"default", "none", {1}, {}, 1, "default", "none"},
        {"2", "3", {2}, {3}, 2, "2", ""},
        {"2,1", "3", {1, 2}, {3}, 1, "", ""},
        // Numbers of another kind or of no track choose nothing and are
        // not written back.
        {"0,3,2,9", "1,4,9", {2}, {}, 2, "2", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.audio + " / " + c.subtitles).toStdString());
        EXPECT_EQ(ChosenAudio(c.audio, tracks.Tracks), c.audioChosen);
        EXPECT_EQ(ChosenSubtitles(c.subtitles, tracks.Tracks), c.subtitlesChosen);
        EXPECT_EQ(FirstChosenAudioStream(c.audio, tracks.Tracks), c.previewStream);
        // The third argument is the previous text. In the "default" case, the set {1} comes back
        // as "default" because track 1 is still what that keyword chooses.
        EXPECT_EQ(AudioTracksText(c.audioChosen, tracks.Tracks, c.audio), c.audioBack);
        EXPECT_EQ(SubtitleTracksText(c.subtitlesChosen, tracks.Tracks), c.subtitlesBack);
    }
    // A changed choice.
    EXPECT_EQ(AudioTracksText({2}, tracks.Tracks, "default"), "2");
    // With an empty previous text, a one-track choice is written as its number; only a previous
    // "default" keeps the keyword.
    EXPECT_EQ(AudioTracksText({1}, tracks.Tracks, ""), "1");
    EXPECT_EQ(AudioTracksText({1}, tracks.Tracks, "2"), "1");
}

TEST_F(TrackChoice, DefaultIsTheMarkedTrackElseTheFirst)
{
    // With no track marked, "default" falls back to the first audio track, #1. Marking the third
    // entry, track #2, moves both the choice and the preview stream to 2.
    QList<TTrackInfo> unmarked = tracks.Tracks;
    for (TTrackInfo &t : unmarked)
        t.Default = false;
    EXPECT_EQ(ChosenAudio("default", unmarked), Set({1}));
    unmarked[2].Default = true;
    EXPECT_EQ(ChosenAudio("default", unmarked), Set({2}));
    EXPECT_EQ(FirstChosenAudioStream("default", unmarked), 2);
}

TEST_F(TrackChoice, SideAndAddedFilesAreNumberedAfterTheStreamsAndBadOnesNamed)
{
    // The copy named after the film is found beside it and becomes #5, with language "eng". The
    // added files follow in list order. The empty file gives no track, so subtitle.ass becomes #7
    // and the empty file is reported in Problems instead. That makes four subtitles: 3, 5, 6 and
    // 7. After reading, the probe is no longer loaded, and a missing film makes ReadTaskTracks
    // return false.
    ASSERT_TRUE(QFile::copy(test::Fixture("subtitle.srt"), dir.filePath("film.en.srt")));
    ASSERT_TRUE(QFile::copy(test::Fixture("subtitle.vtt"), dir.filePath("extra.vtt")));
    QFile empty(dir.filePath("empty.srt"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    const QStringList added = {dir.filePath("extra.vtt"), dir.filePath("empty.srt"), test::Fixture("subtitle.ass")};
    ASSERT_TRUE(ReadTaskTracks(probe, film, added, tracks));
    ASSERT_EQ(tracks.Tracks.size(), 8);
    EXPECT_EQ(tracks.Find(5)->SidePath, dir.filePath("film.en.srt"));
    EXPECT_EQ(tracks.Find(5)->Language, "eng");
    EXPECT_EQ(tracks.Find(6)->SidePath, added[0]);
    EXPECT_EQ(tracks.Find(7)->SidePath, added[2]) << "a file that gives no track takes no number";
    EXPECT_EQ(tracks.Problems, QStringList{added[1] + ": the file is empty"});
    EXPECT_EQ(tracks.AudioCount(), 2);
    EXPECT_EQ(tracks.SubtitleCount(), 4);
    EXPECT_EQ(ChosenSubtitles("", tracks.Tracks), Set({3, 5, 6, 7}));
    EXPECT_FALSE(probe.Loaded()) << "the probe is free again";
    EXPECT_FALSE(ReadTaskTracks(probe, dir.filePath("gone.mkv"), {}, tracks));
}

TEST_F(TrackChoice, AConfirmedChoiceIsWrittenIntoTheListOnlyWhenItChanges)
{
    // An unchanged tree returns false, sends no dataChanged and leaves State as Done. A changed
    // tree copies only AudioTracks and SubtitleFiles, so Caption keeps the list's value. It also
    // resets State to StateReady.
    TTaskListModel list;
    TTree t;
    t.FileName = film;
    t.State = StateDone;
    const QModelIndex task = list.AppendTask(t);
    int changes = 0;
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    EXPECT_FALSE(ApplyTrackChoice(list, task, t));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(list.Record(task)->State, StateDone);
    TTree chosen = t;
    chosen.AudioTracks = "2";
    chosen.SubtitleFiles = {"/a.srt"};
    chosen.Caption = "not the dialog's to change";
    EXPECT_TRUE(ApplyTrackChoice(list, task, chosen));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(list.Record(task)->AudioTracks, "2");
    EXPECT_EQ(list.Record(task)->SubtitleFiles, QStringList{"/a.srt"});
    EXPECT_EQ(list.Record(task)->Caption, t.Caption);
    EXPECT_EQ(list.Record(task)->State, StateReady) << "a converted file converts again with its new tracks";
}

} // namespace
