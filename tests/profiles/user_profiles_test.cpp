// The shared change handler's reading of the lists, and the user's own
// profiles: saving into User.ini slots, the "User Defined" group, names that
// an INI line cannot hold as typed, removing a profile.
#include <gtest/gtest.h>

#include "tasks/task_fill.h"

#include <QFile>
#include <QTemporaryDir>

#include "base/settings.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "profiles/settings_change.h"
#include "profiles/user_profiles.h"
#include "tasks/task_record.h"

using namespace ffw;

namespace {

// Frame rate, sample rate, channels and volume change here although no sender names their lists,
// so each call reads the other lists as well as the sender's own.
TEST(SettingsChange, ListsAreReadLeniently)
{
    TTree t;
    t.Duration = 60000000;
    t.SourceWidth = 720;
    t.SourceHeight = 404;
    t.Width = 320;
    t.Height = 240;
    t.Video_Bitrate = 768000;
    t.Audio_Bitrate = 96000;
    t.Frame_Rate = 25;
    t.Sample_Rate = 22050;
    t.Channels = 1;
    t.Norm = 3;
    TSettingsTexts x;
    x.Video_size = "640*480";
    x.video_quality = "800 kbps";
    x.audio_quality = "128 kbps";
    x.Video_FrameRate = "29.97 fps";
    x.AspectRatio = "Auto";
    x.Audio_SampleRate = "44100 Hz";
    x.Channels = "6 Channels";
    x.Audio_Volume = "Keep original volume";
    x.Video_Encoder = "mpeg4";
    x.Audio_Encoder = "Default";
    for (const char *sender : {"Video_size", "video_quality", "audio_quality"})
        ApplySettingsChange(t, sender, x);
    EXPECT_EQ(t.Width, 640);
    EXPECT_EQ(t.Height, 480);
    EXPECT_EQ(t.Video_Bitrate, 800000);
    EXPECT_EQ(t.Audio_Bitrate, 128000);
    EXPECT_DOUBLE_EQ(t.Frame_Rate, 29.97);
    EXPECT_EQ(t.Sample_Rate, 44100);
    EXPECT_EQ(t.Channels, 6);
    EXPECT_EQ(t.Volume, -1);
    EXPECT_EQ(t.Norm, 3) << "an empty norm keeps the old value";
    EXPECT_EQ(t.State, "Ready");
    // Duration is in microseconds, so 60000000 is 60 s. At (128000 + 800000) bit/s that is
    // 55,680,000 bits, or 6,960,000 bytes, shown as "6.96 MB" with two decimals.
    EXPECT_EQ(t.EstimatedSize, "6.96 MB") << "60 s at 128 + 800 kbps";

    // "Keep Original" takes the source size; text that is no number keeps
    // the old value; the volume becomes a number or -1.
    x.Video_size = "Keep Original";
    x.video_quality = "fast kbps";
    // Fractions of a kbps are kept: 64.5 kbps is read as 64500 bit/s.
    x.audio_quality = "64.5 kbps";
    // Under the rule in LeadingNumberRule, "25x" is taken whole and is not a number, so the
    // earlier 29.97 stays.
    x.Video_FrameRate = "25x";
    x.Audio_Volume = "150";
    for (const char *sender : {"Video_size", "video_quality", "audio_quality"})
        ApplySettingsChange(t, sender, x);
    EXPECT_EQ(t.Width, 720);
    EXPECT_EQ(t.Height, 404);
    EXPECT_EQ(t.Video_Bitrate, 800000);
    EXPECT_EQ(t.Audio_Bitrate, 64500);
    EXPECT_DOUBLE_EQ(t.Frame_Rate, 29.97) << "\"25x\": one character follows, so the whole text is read";
    EXPECT_EQ(t.Volume, 150);
    // Halves go to the even neighbour.
    x.audio_quality = "0.0005 kbps";
    // 0.0005 kbps is 0.5 bit/s, which lies halfway between 0 and 1; the even neighbour is 0.
    ApplySettingsChange(t, "audio_quality", x);
    EXPECT_EQ(t.Audio_Bitrate, 0);
}

// The bit rate list also offers constant qualities: choosing one sets the
// task's quality and leaves no size to estimate; choosing a rate again
// clears it.
TEST(SettingsChange, AQualityItemTakesThePlaceOfTheRate)
{
    TTree t;
    t.Duration = 60000000;
    t.Width = 1280;
    t.Height = 720;
    t.Video_Bitrate = 4000000;
    t.Audio_Bitrate = 128000;
    TSettingsTexts x;
    x.video_quality = "Quality 26";
    // A "Quality N" text with a positive N sets Quality. The estimate becomes the fixed
    // SizeByQualityText() because no rate can give a size.
    ApplySettingsChange(t, "video_quality", x);
    EXPECT_EQ(t.Quality, 26);
    EXPECT_EQ(t.Video_Bitrate, 4000000) << "the rate is kept for when the user goes back to it";
    EXPECT_EQ(t.EstimatedSize, SizeByQualityText());
    // These cover a missing number, a non-number, zero and a negative value. Each one clears
    // Quality to 0. Read as a rate, each fails, so the stored 4000000 stays.
    for (const char *bad : {"Quality", "Quality x", "Quality 0", "Quality -3"}) {
        x.video_quality = bad;
        ApplySettingsChange(t, "video_quality", x);
        EXPECT_EQ(t.Quality, 0) << bad << ": not a quality, read as a rate";
        EXPECT_EQ(t.Video_Bitrate, 4000000) << bad;
    }
    x.video_quality = "Quality 20";
    ApplySettingsChange(t, "video_quality", x);
    x.video_quality = "3000 kbps";
    ApplySettingsChange(t, "video_quality", x);
    EXPECT_EQ(t.Quality, 0);
    EXPECT_EQ(t.Video_Bitrate, 3000000);
    // (3000000 + 128000) bit/s over 60 s is 187,680,000 bits, or 23,460,000 bytes, shown as "23.46
    // MB".
    EXPECT_EQ(t.EstimatedSize, "23.46 MB");
}

TEST(SettingsChange, LeadingNumberRule)
{
    // A number followed by a space and a unit gives the number alone. Exactly one trailing
    // character keeps the whole text, two or more are cut down to the digits, and empty text stays
    // empty.
    const std::pair<const char *, const char *> cases[] = {
        {"29.97 fps", "29.97"}, {"44100 Hz", "44100"}, {"25", "25"}, {"25x", "25x"}, {"25xy", "25"}, {"", ""}};
    for (auto [text, number] : cases)
        EXPECT_EQ(LeadingNumberText(text), number) << text;
}

TEST(UserProfileNames, EveryNameReadsBackAsTyped)
{
    // The names cover INI separators, brackets, padding, line breaks, quotes, backslashes, tabs,
    // control characters, non-Latin text and the empty name.
    const QString names[] = {"My phone", "", "a=b;c [x]", "  padded  ", "two\nlines\r\n", "\"quoted\"",
                             "back\\slash\t", "Видео 日本 🎬", "tab\x01control", "'single'", "end\""};
    QTemporaryDir dir;
    TIniFile ini(dir.filePath("User.ini"));
    for (const QString &name : names) {
        const QString stored = EncodeProfileName(name);
        // An INI value ends at a line break, so the stored form must hold none.
        EXPECT_FALSE(stored.contains(u'\n') || stored.contains(u'\r')) << name.toStdString();
        ini.WriteString("Save_1", "Name", stored);
        ini.WriteString("Save_1", "Index", "0");
        EXPECT_EQ(DecodeProfileName(ini.ReadString("Save_1", "Name", "?")), name) << name.toStdString();
        // Index is written after Name. Reading it back as 0 shows the encoded name opened no new
        // key or section.
        EXPECT_EQ(ini.ReadInteger("Save_1", "Index", -1), 0) << "the name did not break the section";
    }
    EXPECT_EQ(EncodeProfileName("My phone"), "My phone") << "ordinary names are stored as typed";
}

class UserProfiles : public ::testing::Test {
protected:
    // Catalog() is shared by every test, so its four parts are saved here and put back in
    // TearDown. The formats are then replaced by three built-ins, with BuiltinHigh as the index of
    // the last one.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
        saved = Catalog().Formats;
        savedMenu = Catalog().Menu;
        savedSlots = Catalog().UserSlots;
        savedHigh = Catalog().BuiltinHigh;
        Catalog().Formats.clear();
        for (int i = 0; i < 3; ++i) {
            TFormat f;
            f.Name = QStringLiteral("Built-in %1").arg(i);
            f.categoryid = 1;
            f.Ext = ".mp4";
            f.SizeList = "320*240";
            Catalog().Formats << f;
        }
        Catalog().BuiltinHigh = 2;
    }
    void TearDown() override
    {
        Catalog().Formats = saved;
        Catalog().Menu = savedMenu;
        Catalog().UserSlots = savedSlots;
        Catalog().BuiltinHigh = savedHigh;
        // Clearing the program folder leaves no path into the temporary directory for later tests.
        SetProgramFolder(QString());
    }
    // The catalog as a new start reads it.
    void Restart()
    {
        // This keeps entries 0..BuiltinHigh and drops all user entries; with BuiltinHigh 2, mid(0,
        // 3) keeps three. It then reloads User.ini and rebuilds the menu.
        Catalog().Formats = Catalog().Formats.mid(0, Catalog().BuiltinHigh + 1);
        LoadUserProfiles(UserIniPath());
        Catalog().Menu = BuildProfileMenu();
    }
    static TTree Task(int base, double rate = 29.97)
    {
        TTree t;
        t.ProfileIndex = base;
        t.Width = 640;
        t.Height = 360;
        // 5000000000 needs more than 32 bits, so reading it back unchanged shows the rate is
        // stored and loaded as a 64-bit value.
        t.Video_Bitrate = 5000000000LL; // beyond 32 bits
        t.Frame_Rate = rate;
        t.Sample_Rate = 48000;
        t.Audio_Bitrate = 160000;
        t.Channels = 2;
        t.VideoEncoder = "libx264";
        t.AudioEncoder = "aac";
        return t;
    }
    QStringList GroupCaptions() const
    {
        QStringList out;
        // Menu group 4 is the one whose items the saved profiles (categoryid 4) fill.
        for (const TProfileMenuItem &item : Catalog().Menu[4].Items)
            out << item.Caption;
        return out;
    }

    QTemporaryDir dir;
    QList<TFormat> saved;
    QList<TProfileMenuGroup> savedMenu;
    QList<int> savedSlots;
    int savedHigh = -1;
};

TEST_F(UserProfiles, FirstSaveFillsAllTwentySlots)
{
    Restart();
    const int p = SaveUserProfile(Task(1), "Mine");
    // The three built-ins take indexes 0-2, so the first user profile is appended at 3; its menu
    // Id "U3" carries that index.
    EXPECT_EQ(p, 3);
    EXPECT_EQ(Catalog().Formats[p].Name, "Mine");
    EXPECT_EQ(Catalog().Formats[p].categoryid, 4);
    EXPECT_EQ(Catalog().Formats[p].Ext, ".mp4") << "the rest comes from the base profile";
    EXPECT_EQ(Catalog().Formats[p].Video_Bitrate, 5000000000LL);
    EXPECT_EQ(GroupCaptions(), QStringList{"Mine"});
    EXPECT_EQ(Catalog().Menu[4].Items[0].Id, "U3");
    const TIniFile ini(UserIniPath());
    EXPECT_EQ(ini.ReadInteger("Save_1", "Index", -9), 1);
    for (int n = 2; n <= 20; ++n)
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("Save_%1").arg(n), "Index", -9), -1) << n;
}

TEST_F(UserProfiles, NewestFirstAfterRestartAndRatesKept)
{
    Restart();
    SaveUserProfile(Task(0), "A");
    TTree b = Task(1, 25);
    b.Quality = 23;
    SaveUserProfile(b, "B");
    Restart();
    // After a restart the group is still ordered newest first.
    EXPECT_EQ(GroupCaptions(), (QStringList{"B", "A"}));
    SaveUserProfile(Task(2, 30), "C");
    EXPECT_EQ(GroupCaptions(), (QStringList{"C", "B", "A"}));
    // Each item refers to the entry that holds its own profile.
    for (const TProfileMenuItem &item : Catalog().Menu[4].Items)
        EXPECT_EQ(Catalog().Formats[item.Position].Name, item.Caption);
    Restart();
    EXPECT_EQ(GroupCaptions(), (QStringList{"C", "B", "A"}));
    const int a = Catalog().Menu[4].Items[2].Position;
    EXPECT_DOUBLE_EQ(Catalog().Formats[a].Frame_Rate, 29.97) << "moved down twice, still 29.97";
    EXPECT_EQ(Catalog().Formats[a].Video_Bitrate, 5000000000LL);
    EXPECT_EQ(Catalog().Formats[a].Quality, 0) << "a profile without a quality stays rate-based";
    EXPECT_EQ(Catalog().Formats[Catalog().Menu[4].Items[1].Position].Quality, 23) << "moved down once, its quality kept";
}

TEST_F(UserProfiles, ALoudnessTargetAndCeilingAreKeptAsTheSlotsMove)
{
    Restart();
    SaveUserProfile(Task(0), "A");
    TTree b = Task(1);
    b.Loudness = -23.5;
    b.TruePeak = -2;
    SaveUserProfile(b, "B");
    Restart();
    SaveUserProfile(Task(2), "C");
    Restart();
    const TFormat &moved = Catalog().Formats[Catalog().Menu[4].Items[1].Position];
    EXPECT_EQ(moved.Name, "B");
    EXPECT_DOUBLE_EQ(moved.Loudness, -23.5);
    EXPECT_DOUBLE_EQ(moved.TruePeak, -2);
    const TFormat &plain = Catalog().Formats[Catalog().Menu[4].Items[2].Position];
    // A Loudness of 0 means the target is off. A profile saved without a ceiling reads back a
    // TruePeak of -1.
    EXPECT_DOUBLE_EQ(plain.Loudness, 0) << "off";
    EXPECT_DOUBLE_EQ(plain.TruePeak, -1);
    // A target a hand-edited file puts out of range is off.
    TIniFile ini(UserIniPath());
    // Only three profiles were saved, so slots 1-3 are enough to find B's section.
    for (int n = 1; n <= 3; ++n) {
        const QString slot = QStringLiteral("Save_%1").arg(n);
        if (ini.ReadString(slot, "Name", QString()) == "B")
            ini.WriteString(slot, "Loudness", "-3");
    }
    Restart();
    for (const TProfileMenuItem &item : Catalog().Menu[4].Items) {
        // After the edit, B's target of -3 loads as 0 (off) like the others, while its ceiling of
        // -2 is still read.
        EXPECT_DOUBLE_EQ(Catalog().Formats[item.Position].Loudness, 0) << item.Caption.toStdString();
        EXPECT_DOUBLE_EQ(Catalog().Formats[item.Position].TruePeak, item.Caption == "B" ? -2 : -1) << item.Caption.toStdString();
    }
}

TEST_F(UserProfiles, TwentyFirstSaveDropsTheOldestFromTheFile)
{
    Restart();
    for (int i = 1; i <= 21; ++i)
        SaveUserProfile(Task(0), QStringLiteral("P%1").arg(i));
    // The file holds twenty slots, so the 21st save pushes P1 out: the group runs from P21 down to
    // P2.
    EXPECT_EQ(GroupCaptions().size(), 20);
    EXPECT_EQ(GroupCaptions().first(), "P21");
    EXPECT_EQ(GroupCaptions().last(), "P2");
    // The in-memory catalog keeps all 21 appended entries; the file alone is trimmed until Restart
    // drops the extra one.
    EXPECT_EQ(Catalog().Formats.size(), 3 + 21) << "the dropped one stays in the catalog until the end";
    Restart();
    EXPECT_EQ(GroupCaptions().size(), 20);
    EXPECT_EQ(GroupCaptions().last(), "P2");
}

TEST_F(UserProfiles, HostileNamesSurviveARestart)
{
    Restart();
    // The name mimics a section header, a key line, a comment separator and quotes, with padding
    // at both ends.
    const QString name = "  [Save_2]\nIndex=0; \"x\" ";
    SaveUserProfile(Task(0), name);
    SaveUserProfile(Task(0), "");
    Restart();
    EXPECT_EQ(GroupCaptions(), (QStringList{"", name}));
    const TIniFile ini(UserIniPath());
    EXPECT_EQ(ini.ReadInteger("Save_2", "Index", -9), 0);
    // Two saves fill Save_1 and Save_2. Save_3 keeps -1, so the name's header text made no section
    // of its own.
    EXPECT_EQ(ini.ReadInteger("Save_3", "Index", -9), -1) << "the name did not make a slot of its own";
}

TEST_F(UserProfiles, RemovingClosesTheGap)
{
    Restart();
    SaveUserProfile(Task(0), "A");
    SaveUserProfile(Task(0), "B");
    SaveUserProfile(Task(0), "C");
    // B is removed from the middle, and C and A stay together both now and after the reload.
    RemoveUserProfile(2);
    EXPECT_EQ(GroupCaptions(), (QStringList{"C", "A"}));
    Restart();
    EXPECT_EQ(GroupCaptions(), (QStringList{"C", "A"}));
}

TEST_F(UserProfiles, ReadOnlyFileLeavesTheCatalogAsItWas)
{
    Restart();
    SaveUserProfile(Task(0), "A");
    // With the file read-only, the next save fails at the write.
    QFile::setPermissions(UserIniPath(), QFile::ReadOwner);
    const int before = int(Catalog().Formats.size());
    EXPECT_THROW(SaveUserProfile(Task(0), "B"), EIniFileException);
    EXPECT_EQ(Catalog().Formats.size(), before);
    EXPECT_EQ(GroupCaptions(), QStringList{"A"});
    // The owner's write permission is put back once the check is done.
    QFile::setPermissions(UserIniPath(), QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace
