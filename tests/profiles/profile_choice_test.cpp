// Choosing a profile: the recent list, [LastClick], the default, the
// "Recent" group, and the lists the settings show for a profile and a task.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/settings.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "profiles/profile_choice.h"
#include "profiles/profile_controls.h"
#include "tasks/task_record.h"

using namespace ffw;

namespace {

// Tests the profile-choice code against a temporary program folder. ShiftRecentSlots is checked on
// a table of ten-slot lists, and ProfileItemHeight on a range of description lengths. A fixture
// then writes a recent list and a default into Setup.ini, fills the shared catalog with nine
// profiles and builds the menu, so each TEST_F can call RecordProfileChoice and read back the
// slots, the default, [LastClick] and the "Recent" group. TearDown restores what SetUp replaced in
// Catalog(), so no test sees another's state. A last test fills the settings lists from a video
// profile and from an audio-only one.
TEST(RecentSlots, ShiftTable)
{
    // In the first case, every entry moves down one slot and the moved copy of the chosen 7
    // becomes -1: 5,7,-1,3 gives 7,5,-1,-1,3. The old slot of the chosen entry is not closed up.
    struct Case {
        QList<int> before;
        int chosen;
        QList<int> after;
    } cases[] = {
        {{5, 7, -1, 3}, 7, {7, 5, -1, -1, 3, -1, -1, -1, -1, -1}},
        {{}, 4, {4, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {{4, 1}, 4, {4, -1, 1, -1, -1, -1, -1, -1, -1, -1}},
        // A full list drops its tenth entry.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // The chosen one in slot 10 simply falls off.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 11}, 11, {11, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case &c : cases) {
        QList<int> before = c.before;
        // Short lists are padded with empty (-1) slots, because ShiftRecentSlots takes and returns
        // exactly ten.
        while (before.size() < 10)
            before << -1;
        EXPECT_EQ(ShiftRecentSlots(before, c.chosen), c.after);
    }
}

TEST(ProfileMenuSizes, ItemHeightFollowsTheDescription)
{
    // The expected heights start at 27 and add 17 at lengths 1, 64 and 127, so 130 gives 78.
    const std::pair<int, int> cases[] = {{0, 27}, {1, 44}, {63, 44}, {64, 61}, {126, 61}, {127, 78}, {130, 78}};
    for (auto [length, height] : cases)
        EXPECT_EQ(ProfileItemHeight(length), height) << length;
}

class ProfileChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetProgramFolder points Setup.ini at this directory, so the writes below never touch a
        // real settings file.
        ASSERT_TRUE(dir_.isValid());
        SetProgramFolder(dir_.path());
        // The shared catalog is saved here and restored in TearDown, so later tests see the
        // catalog as it was.
        saved_ = Catalog().Formats;
        savedMenu_ = Catalog().Menu;
        savedDefault_ = Catalog().DefaultProfile;
        Catalog().Formats.clear();
        // Nine profiles whose categoryid cycles through 1 to 4.
        for (int i = 0; i < 9; ++i) {
            TFormat f;
            f.Name = QStringLiteral("Profile %1").arg(i);
            f.categoryid = 1 + i % 4;
            Catalog().Formats << f;
        }
        TIniFile setup = SetupIni();
        // Recent_1 to Recent_4 hold 5, 7, -1, 3, and the remaining six slots are left unwritten.
        const int recent[] = {5, 7, -1, 3};
        for (int k = 0; k < 4; ++k)
            setup.WriteInteger("ProFiles", QStringLiteral("Recent_%1").arg(k + 1), recent[k]);
        setup.WriteInteger("ProFiles", "Default", 5);
        Catalog().DefaultProfile = 5;
        // The menu is built after the default and the recent slots are written, so its first group
        // reflects them.
        Catalog().Menu = BuildProfileMenu();
    }
    void TearDown() override
    {
        Catalog().Formats = saved_;
        Catalog().Menu = savedMenu_;
        Catalog().DefaultProfile = savedDefault_;
        SetProgramFolder(QString());
    }
    // Reads the positions in Menu[0], the group the tests expect to hold the recent profiles.
    // Slots holding -1 do not appear in it, so 7,5,-1,-1,3 gives 7,5,3.
    static QList<int> RecentGroupPositions()
    {
        QList<int> out;
        for (const TProfileMenuItem &item : Catalog().Menu[0].Items)
            out << item.Position;
        return out;
    }

    QTemporaryDir dir_;
    QList<TFormat> saved_;
    QList<TProfileMenuGroup> savedMenu_;
    int savedDefault_ = 0;
};

TEST_F(ProfileChoice, NewDefaultShiftsTheRecentListAndRebuildsItsGroup)
{
    // A profile other than the current default returns true. It updates the catalog default, the
    // Default key and the recent slots, and rebuilds the group.
    EXPECT_TRUE(RecordProfileChoice(7, "R1", 1));
    EXPECT_EQ(Catalog().DefaultProfile, 7);
    EXPECT_EQ(ReadRecentSlots(), (QList<int>{7, 5, -1, -1, 3, -1, -1, -1, -1, -1}));
    EXPECT_EQ(SetupIni().ReadInteger("ProFiles", "Default", -9), 7);
    EXPECT_EQ(RecentGroupPositions(), (QList<int>{7, 5, 3}));
    EXPECT_EQ(Catalog().Menu[0].Items[0].Id, "H7");
    const TLastClick last = ReadLastClick();
    EXPECT_EQ(last.Root, "R1");
    EXPECT_EQ(last.Subitem, 1);
}

TEST_F(ProfileChoice, TheDefaultAgainOnlyRemembersTheClick)
{
    // Choosing the current default returns false and leaves the first four slots as they were, but
    // [LastClick] is still written.
    EXPECT_FALSE(RecordProfileChoice(5, "R0", 0));
    EXPECT_EQ(ReadRecentSlots().mid(0, 4), (QList<int>{5, 7, -1, 3}));
    EXPECT_EQ(ReadLastClick().Root, "R0");
    EXPECT_EQ(ReadLastClick().Subitem, 0);
}

TEST_F(ProfileChoice, ARefusedWriteIsReportedWithTheFileName)
{
    // A read-only Setup.ini makes the write fail, and RecordProfileChoice must throw
    // EIniFileException rather than return.
    QFile::setPermissions(dir_.filePath("Setup.ini"), QFile::ReadOwner);
    try {
        RecordProfileChoice(7, "R1", 1);
        FAIL() << "a read-only Setup.ini must be reported";
    } catch (const EIniFileException &e) {
        EXPECT_TRUE(e.Message().startsWith("Unable to write to ")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("Setup.ini"));
    }
    // Write permission is restored so QTemporaryDir can remove the file afterwards.
    QFile::setPermissions(dir_.filePath("Setup.ini"), QFile::ReadOwner | QFile::WriteOwner);
}

TEST(ProfileControls, ListsForAProfileAndATask)
{
    // This test has no fixture, so it saves Catalog().Formats itself and restores it at the end.
    // EXPECT failures do not stop the test before that restore.
    const QList<TFormat> saved = Catalog().Formats;
    TFormat video;
    video.Width = 320;
    video.SizeList = "320*240,640*480";
    video.VideoBitrateList = "768 kbps,1024 kbps";
    video.FrameRateList = "25 fps,29.97 fps";
    video.AudioBitrateList = "64 kbps,128 kbps";
    video.SampleRateList = "44100 Hz";
    video.ChannelList = "1 Channel Mono,2 Channels Stereo,6 Channels";
    TFormat audio = video;
    audio.Width = 0;
    Catalog().Formats = {video, audio};

    TTree t;
    // 400 is not in the size list, so the control falls back to the list's last size and leaves
    // the task's width unchanged.
    t.Width = 400; // not in the list
    t.Height = 300;
    // Task bit rates are in bits per second: 1024000 matches "1024 kbps".
    t.Video_Bitrate = 1024000;
    t.Frame_Rate = 29.97;
    t.Audio_Bitrate = 128000;
    t.Sample_Rate = 44100;
    t.Channels = 6;
    TProfileControls c = FillProfileControls(0, t);
    EXPECT_TRUE(c.HasVideo);
    EXPECT_EQ(c.Video_size.Text(), "640*480") << "a size the list lacks shows its last size";
    EXPECT_EQ(t.Width, 400) << "and the task keeps its own";
    EXPECT_EQ(c.video_quality.Text(), "1024 kbps");
    EXPECT_EQ(c.Video_FrameRate.Text(), "29.97 fps");
    EXPECT_EQ(c.audio_quality.Text(), "128 kbps");
    EXPECT_EQ(c.Audio_SampleRate.Text(), "44100 Hz");
    EXPECT_EQ(c.Channels.Text(), "6 Channels");
    // An empty encoder list becomes "Default" in the control, in the task and in the catalog's own
    // profile.
    EXPECT_EQ(c.Video_Encoder.Items, QStringList{"Default"});
    EXPECT_EQ(t.VideoEncoder, "Default");
    EXPECT_EQ(Catalog().Formats[0].VideoEnclist, "Default");

    // An audio-only profile empties the video lists.
    c = FillProfileControls(1, t);
    EXPECT_FALSE(c.HasVideo);
    EXPECT_TRUE(c.Video_size.Items.isEmpty());
    EXPECT_EQ(c.Video_size.Index, -1);
    EXPECT_TRUE(c.video_quality.Items.isEmpty());
    EXPECT_EQ(c.audio_quality.Text(), "128 kbps");

    // A value the list lacks chooses nothing.
    t.Audio_Bitrate = 96000;
    // 96000 bit/s matches no "kbps" item, so nothing is selected (index -1).
    EXPECT_EQ(FillProfileControls(1, t).audio_quality.Index, -1);
    Catalog().Formats = saved;
}

} // namespace
