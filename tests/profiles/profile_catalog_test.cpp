/*
 * Tests the profile catalog loader inside a private program folder: a test writes format.dat,
 * User.ini and Setup.ini, calls LoadProfileCatalog, and reads the global Catalog(). It checks the
 * sorted Formats, BuiltinHigh, DefaultProfile and the five menu groups with their item ids. Error
 * texts passed to the profile error display hook are collected in errors_, so a damaged catalog
 * can be checked for its exact message while loading still succeeds. Further tests cover carrying
 * stored positions to a grown or shrunk catalog, turning menu ids back into positions, and
 * swapping the display hook.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "catalog_text.h"
#include "platform/program_folder.h"
#include "base/settings.h"
#include "profiles/profile_catalog.h"
#include "profiles/profile_choice.h"
#include "tasks/task_fill.h"
#include "tasks/task_session.h"

namespace ffw {
namespace {

using test::CatalogBytes;
using test::EntryLines;
using test::EntryFields;

// A program folder of its own for each test, with the files it writes.
class CatalogFolder : public ::testing::Test {
protected:
    // Points the program folder at the temporary folder, so the loader reads and writes only the
    // files a test wrote. Each error text is appended to errors_ instead of being displayed.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        SetProgramFolder(dir_.path());
        SetProfileErrorDisplay([this](const QString &text) { errors_ << text; });
    }
    // Resets the hook and the folder, so later code neither writes into this fixture's list after
    // it is gone nor uses the removed folder.
    void TearDown() override
    {
        SetProfileErrorDisplay({});
        SetProgramFolder(QString());
    }

    // WriteOnly truncates an existing file, so each call replaces the file's whole content. The
    // ASSERT inside this void helper ends only the helper, not the test.
    void Write(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Six built-in profiles: positions 0, 1 video, 2, 3 audio, 4, 5 FLV
    // after sorting (the file has them mixed, with the categories 1, 3, 5).
    void WriteSixProfiles()
    {
        Write("format.dat", CatalogBytes({
                                EntryLines({.Category = "5", .Name = "Flv A"}),
                                EntryLines({.Category = "1", .Name = "Video A"}),
                                EntryLines({.Category = "3", .Name = "Audio A"}),
                                EntryLines({.Category = "1", .Name = "Video B"}),
                                EntryLines({.Category = "5", .Name = "Flv B"}),
                                EntryLines({.Category = "3", .Name = "Audio B"}),
                            }));
    }
    // The returned text is kept in loadError_. Texts shown through the hook during loading go to
    // errors_ instead.
    bool Load()
    {
        QString error;
        const bool ok = LoadProfileCatalog(&error);
        loadError_ = error;
        return ok;
    }
    // Lists the names in catalog order, so a name's index is the profile's position after sorting.
    static QStringList Names()
    {
        QStringList names;
        for (const TFormat &f : Catalog().Formats)
            names << f.Name;
        return names;
    }
    // value() gives an empty group for a number the menu lacks, so a missing group yields an empty
    // list rather than an out-of-range access.
    static QStringList ItemIds(int group)
    {
        QStringList ids;
        for (const TProfileMenuItem &item : Catalog().Menu.value(group).Items)
            ids << item.Id;
        return ids;
    }

    QTemporaryDir dir_;
    QStringList errors_;
    QString loadError_;
};

TEST_F(CatalogFolder, MissingCatalogFileIsFatal)
{
    // The missing file is reported only through the returned text; nothing reaches the display
    // hook, and the catalog stays empty.
    EXPECT_FALSE(Load());
    EXPECT_EQ(loadError_, "Can not find required files, please reinstall!");
    EXPECT_TRUE(Catalog().Formats.isEmpty());
    EXPECT_TRUE(Catalog().Menu.isEmpty());
    EXPECT_TRUE(errors_.isEmpty());

    // A folder in the place of the file cannot be read either.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("format.dat"));
    EXPECT_FALSE(Load());
    EXPECT_EQ(loadError_, "Can not find required files, please reinstall!");

    // Nor a FIFO without a writer or a link to an endless device: both are
    // refused at once instead of hanging or reading for ever.
    ASSERT_TRUE(QDir(dir_.path()).rmdir("format.dat"));
    const QByteArray fifo = QFile::encodeName(dir_.filePath("format.dat"));
    // A FIFO with no writer would block a plain open for reading.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_FALSE(Load());
    EXPECT_EQ(loadError_, "Can not find required files, please reinstall!");
    ASSERT_TRUE(QFile::remove(dir_.filePath("format.dat")));
    // A link to /dev/zero gives a file that never ends.
    ASSERT_TRUE(QFile::link("/dev/zero", dir_.filePath("format.dat")));
    EXPECT_FALSE(Load());
    EXPECT_EQ(loadError_, "Can not find required files, please reinstall!");
}

TEST_F(CatalogFolder, LoadsSortsAndBuildsTheMenu)
{
    // Categories 1, 3 and 5 land in menu groups 1, 2 and 3, and group 4 is left for the user's
    // profiles. Within a category the file's order is kept: Video A stays ahead of Video B.
    WriteSixProfiles();
    ASSERT_TRUE(Load());
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(Names(), QStringList({"Video A", "Video B", "Audio A", "Audio B", "Flv A", "Flv B"}));
    // BuiltinHigh is the last built-in position, 5 for six profiles. DefaultProfile is 0 when
    // there is no Setup.ini.
    EXPECT_EQ(Catalog().BuiltinHigh, 5);
    EXPECT_EQ(Catalog().DefaultProfile, 0);

    ASSERT_EQ(Catalog().Menu.size(), 5);
    const char *captions[] = {"Recent", "Common Video", "Common Audio", "FLV Video", "User Defined"};
    for (int g = 0; g < 5; ++g) {
        EXPECT_EQ(Catalog().Menu[g].Number, g);
        EXPECT_EQ(Catalog().Menu[g].Id, QStringLiteral("R%1").arg(g));
        EXPECT_EQ(Catalog().Menu[g].Caption, captions[g]);
    }
    // Built-in items are "C" plus their position: Flv B, at position 5, has the id C5.
    EXPECT_EQ(ItemIds(0), QStringList());  // no Setup.ini: empty recent list
    EXPECT_EQ(ItemIds(1), QStringList({"C0", "C1"}));
    EXPECT_EQ(ItemIds(2), QStringList({"C2", "C3"}));
    EXPECT_EQ(ItemIds(3), QStringList({"C4", "C5"}));
    EXPECT_EQ(ItemIds(4), QStringList());
    EXPECT_EQ(Catalog().Menu[3].Items[1].Caption, "Flv B");
    EXPECT_EQ(Catalog().Menu[3].Items[1].Position, 5);
}

TEST_F(CatalogFolder, DamagedCatalogKeepsWhatWasReadAndGoesOn)
{
    struct Case {
        const char *What;
        QByteArray Bytes;
        QString Error;
    };
    // The second case keeps only the first 12 lines of the third entry, so the entry is cut off
    // partway through.
    const Case cases[] = {
        {"bad integer",
         CatalogBytes({EntryLines({.Category = "3", .Name = "Audio"}), EntryLines({.Category = "1", .Name = "Video"}),
                       EntryLines({.Width = "wide"})}),
         "'wide' is not a valid integer value"},
        {"cut short",
         CatalogBytes({EntryLines({.Category = "3", .Name = "Audio"}), EntryLines({.Category = "1", .Name = "Video"}),
                       EntryLines().mid(0, 12)},
                      false),
         "List index out of bounds (1)"},
    };
    for (const Case &c : cases) {
        errors_.clear();
        Write("format.dat", c.Bytes);
        // Default=1 and Recent_1=0 check that the default and the recent list still apply to the
        // entries that were read.
        Write("Setup.ini", "[ProFiles]\nDefault=1\nRecent_1=0\n");
        // Damage is not fatal: loading succeeds, and exactly one error text reaches the hook.
        ASSERT_TRUE(Load()) << c.What;
        EXPECT_EQ(errors_, QStringList({c.Error})) << c.What;
        // The entries read so far are sorted, built-in and in the menu.
        EXPECT_EQ(Names(), QStringList({"Video", "Audio"})) << c.What;
        // After sorting, Video is at 0 and Audio at 1, so the recent item is H0 and the audio
        // group holds C1.
        EXPECT_EQ(Catalog().BuiltinHigh, 1) << c.What;
        EXPECT_EQ(ItemIds(0), QStringList({"H0"})) << c.What;
        EXPECT_EQ(ItemIds(2), QStringList({"C1"})) << c.What;
        EXPECT_EQ(Catalog().DefaultProfile, 1) << c.What;
    }
}

TEST_F(CatalogFolder, EmptyOrBrokenFirstEntryLeavesNoDefault)
{
    // The file breaks off in the first entry's id, so nothing at all is read.
    Write("format.dat", "<Product>\r\n  <Format id=\"x\">\r\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(errors_, QStringList({"'x' is not a valid integer value"}));
    EXPECT_TRUE(Catalog().Formats.isEmpty());
    // With no entries, both values are -1, yet all five menu groups are still built.
    EXPECT_EQ(Catalog().BuiltinHigh, -1);
    EXPECT_EQ(Catalog().DefaultProfile, -1);
    EXPECT_EQ(Catalog().Menu.size(), 5);
}

TEST_F(CatalogFolder, UserProfilesFromTheirSlots)
{
    // Slots that load are appended after the built-in profiles in slot order, at positions 6 and
    // 7, and BuiltinHigh does not change. Index -1 and slot numbers over 20 are skipped, while
    // Index=99 still loads, with no base profile.
    WriteSixProfiles();
    // Slot 1 empty (-1), slot 2 based on built-in 3, slot 5 on a position
    // that is no built-in profile, slot 21 beyond the 20 slots.
    Write("User.ini",
          "[Save_1]\nIndex=-1\nName=Gone\n"
          "[Save_2]\nIndex=3\nName=My Audio\ncategoryid=4\nWidth=0\nHeight=0\nVideo_Bitrate=0\n"
          "Frame_Rate=29.97\nSample_Rate=22050\nAudio_Bitrate=64000\nChannels=1\nInterpolation=1\n"
          "ResizeStyle=2\nZoom=3\nAudioEncoder=mp3\nVideoEncoder=Default\nNorm=1\nFormate=2\n"
          "[Save_5]\nIndex=99\nName=Orphan\ncategoryid=4\nWidth=320\n"
          "[Save_21]\nIndex=0\nName=Too far\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(Names(), QStringList({"Video A", "Video B", "Audio A", "Audio B", "Flv A", "Flv B", "My Audio", "Orphan"}));
    EXPECT_EQ(Catalog().BuiltinHigh, 5);

    // Index=3 names the position after sorting, which is "Audio B", not the third entry as written
    // in the file.
    const TFormat &base = Catalog().Formats[3];
    const TFormat &mine = Catalog().Formats[6];
    // Lists, extension, icon, description and id come from the base profile.
    EXPECT_EQ(mine.Ext, base.Ext);
    EXPECT_EQ(mine.IconName, base.IconName);
    EXPECT_EQ(mine.TypeCode, base.TypeCode);
    EXPECT_EQ(mine.Description, base.Description);
    EXPECT_EQ(mine.SizeList, base.SizeList);
    EXPECT_EQ(mine.AudioEnclist, base.AudioEnclist);
    EXPECT_EQ(mine.FormatID, base.FormatID);
    // The values are the slot's own.
    EXPECT_EQ(mine.categoryid, 4);
    EXPECT_EQ(mine.Width, 0);
    EXPECT_EQ(mine.Video_Bitrate, 0);
    EXPECT_DOUBLE_EQ(mine.Frame_Rate, 29.97);
    EXPECT_EQ(mine.Sample_Rate, 22050);
    EXPECT_EQ(mine.Audio_Bitrate, 64000);
    EXPECT_EQ(mine.Channels, 1);
    EXPECT_EQ(mine.Interpolation, 1);
    EXPECT_EQ(mine.ResizeStyle, 2);
    EXPECT_EQ(mine.Zoom, 3);
    EXPECT_EQ(mine.AudioEncoder, "mp3");
    EXPECT_EQ(mine.VideoEncoder, "Default");
    EXPECT_EQ(mine.Norm, 1);
    EXPECT_EQ(mine.Formate, 2);

    // Without a base: empty lists, extension and icon; missing keys -1.
    const TFormat &orphan = Catalog().Formats[7];
    EXPECT_EQ(orphan.Ext, QString());
    EXPECT_EQ(orphan.IconName, QString());
    EXPECT_EQ(orphan.SizeList, QString());
    EXPECT_EQ(orphan.Width, 320);
    EXPECT_EQ(orphan.Height, -1);
    EXPECT_EQ(orphan.Frame_Rate, -1);
    EXPECT_EQ(orphan.Norm, -1);

    // Both user profiles have category 4, so they fall into the user group with ids C6 and C7.
    EXPECT_EQ(ItemIds(4), QStringList({"C6", "C7"}));
}

TEST_F(CatalogFolder, DamagedUserFileLoadsWhatItCan)
{
    WriteSixProfiles();
    struct Case {
        const char *What;
        QByteArray Ini;
        QStringList Names;
    };
    const Case cases[] = {
        {"binary garbage", QByteArray("\x00\xff\xfe[Save_\x01\n=\n\x80\x81", 13), {}},
        {"no index", "[Save_1]\nName=No index\n", {}},
        {"index not a number", "[Save_1]\nIndex=two\nName=Bad index\n", {}},
        {"only an index", "[Save_3]\nIndex=0\n", {""}},
        {"negative index other than -1", "[Save_1]\nIndex=-7\nName=Negative\n", {"Negative"}},
        {"hex index", "[Save_1]\nIndex=0x2\nName=Hex\n", {"Hex"}},
    };
    // Each case replaces User.ini, and Names().mid(6) keeps only the user profiles. A missing or
    // non-numeric Index drops the slot. A slot holding only an Index loads with an empty name.
    // Index -7 and 0x2 still load.
    for (const Case &c : cases) {
        Write("User.ini", c.Ini);
        ASSERT_TRUE(Load()) << c.What;
        EXPECT_EQ(Names().mid(6), c.Names) << c.What;
    }
    // Wrong types read as the defaults; the frame rate takes either separator.
    Write("User.ini",
          "[Save_1]\nIndex=1\nName=Typed\nWidth=wide\nChannels=2.5\nFrame_Rate=twenty\n"
          "[Save_2]\nIndex=1\nName=Comma\nFrame_Rate=29,97\n");
    // Width=wide and Channels=2.5 are not whole numbers, so both read as -1. Frame_Rate accepts
    // "29,97" the same as "29.97".
    ASSERT_TRUE(Load());
    ASSERT_EQ(Catalog().Formats.size(), 8);
    EXPECT_EQ(Catalog().Formats[6].Width, -1);
    EXPECT_EQ(Catalog().Formats[6].Channels, -1);
    EXPECT_EQ(Catalog().Formats[6].Frame_Rate, -1);
    EXPECT_EQ(Catalog().Formats[6].categoryid, -1);  // missing: in no menu group
    EXPECT_EQ(Catalog().Formats[6].Ext, ".mp4");      // but still based on profile 1
    EXPECT_DOUBLE_EQ(Catalog().Formats[7].Frame_Rate, 29.97);
    EXPECT_EQ(ItemIds(4), QStringList());
}

TEST_F(CatalogFolder, RecentListAndDefaultFromSetup)
{
    WriteSixProfiles();
    struct Case {
        const char *What;
        QByteArray Setup;
        QStringList Recent;
        int Default;
    };
    const Case cases[] = {
        {"no Setup.ini", "", {}, 0},
        {"all empty",
         "[ProFiles]\nRecent_1=-1\nRecent_2=-1\nRecent_3=-1\nRecent_4=-1\nRecent_5=-1\nRecent_6=-1\n"
         "Recent_7=-1\nRecent_8=-1\nRecent_9=-1\nRecent_10=-1\nDefault=4\n",
         {},
         4},
        {"gaps kept out", "[ProFiles]\nRecent_1=5\nRecent_2=1\nRecent_3=-1\nRecent_4=3\nDefault=5\n", {"H5", "H1", "H3"}, 5},
        {"values outside the catalog", "[ProFiles]\nRecent_1=6\nRecent_2=2\nRecent_3=-9\nRecent_11=0\nDefault=6\n", {"H2"}, 0},
        {"negative default", "[ProFiles]\nDefault=-3\n", {}, 0},
        {"default not a number", "[ProFiles]\nDefault=last\n", {}, 0},
    };
    for (const Case &c : cases) {
        // The file is removed before each case, so the "no Setup.ini" case really has none.
        QFile::remove(dir_.filePath("Setup.ini"));
        if (!c.Setup.isEmpty())
            Write("Setup.ini", c.Setup);
        ASSERT_TRUE(Load()) << c.What;
        EXPECT_EQ(ItemIds(0), c.Recent) << c.What;
        // From the cases: -1 entries are left out and the rest keep their order as H items; values
        // from 6 upward, negative values and Recent_11 are dropped. A default outside 0 to 5, or
        // not a number, falls back to 0.
        EXPECT_EQ(Catalog().DefaultProfile, c.Default) << c.What;
    }
    // Recent items carry the profile's name and position.
    Write("Setup.ini", "[ProFiles]\nRecent_1=4\n");
    ASSERT_TRUE(Load());
    ASSERT_EQ(Catalog().Menu[0].Items.size(), 1);
    EXPECT_EQ(Catalog().Menu[0].Items[0].Caption, "Flv A");
    EXPECT_EQ(Catalog().Menu[0].Items[0].Position, 4);
}

// An update brings a catalog with more profiles: every position Setup.ini
// and a saved file list hold must still name the profile it named, the
// user's own profiles included (they follow the built-in ones).
TEST_F(CatalogFolder, AGrownCatalogKeepsWhatStoredPositionsName)
{
    WriteSixProfiles();
    Write("User.ini", "[Save_1]\nIndex=1\nName=Mine\ncategoryid=4\n");
    ASSERT_TRUE(Load());
    ASSERT_EQ(Names(), QStringList({"Video A", "Video B", "Audio A", "Audio B", "Flv A", "Flv B", "Mine"}));
    // Positions in the old catalog: 6 is Mine, 4 is Flv A and 2 is Audio A.
    Write("Setup.ini", "[ProFiles]\nRecent_1=6\nRecent_2=4\nRecent_3=2\nDefault=6\n[LastClick]\nRoot=R4\nSubitem=0\n");
    // This list carries no builtin_count, so its positions are assumed to refer to the old
    // catalog.
    TSavedList saved = ReadTaskList("{\"format\":\"FLV Framewell Pro task list\",\"version\":2}\n"
                                    "{\"record\":{\"FileName\":\"/a.flv\",\"ProfileIndex\":6}}\n"
                                    "{\"record\":{\"FileName\":\"/b.flv\",\"ProfileIndex\":4}}\n");
    ASSERT_EQ(saved.Tasks.size(), 2);

    // The next edition: one more video, one more sound profile, written
    // among the old ones; Flash's last profile shown with the videos.
    Write("format.dat", CatalogBytes({
                            EntryLines({.Category = "5", .Name = "Flv A"}),
                            EntryLines({.Category = "1", .Name = "Video A"}),
                            EntryLines({.Category = "1", .Name = "Video New", .Extra = " added=\"2\""}),
                            EntryLines({.Category = "3", .Name = "Audio A"}),
                            EntryLines({.Category = "1", .Name = "Video B"}),
                            EntryLines({.Category = "5", .Name = "Flv B", .Extra = " group=\"1\""}),
                            EntryLines({.Category = "3", .Name = "Audio B"}),
                            EntryLines({.Category = "3", .Name = "Audio New", .Extra = " added=\"2\""}),
                        }));
    // The first load carries the stored positions and writes Builtin_Count=8. If the second load
    // carried them again, Mine would move from 8 to 10.
    for (int load = 0; load < 2; ++load) { // the second start finds everything carried already
        ASSERT_TRUE(Load());
        EXPECT_EQ(errors_, QStringList());
        // New profiles get positions after all the old built-ins, whatever their category, so
        // every old built-in keeps its position and Mine moves from 6 to 8.
        EXPECT_EQ(Names(), QStringList({"Video A", "Video B", "Audio A", "Audio B", "Flv A", "Flv B", "Video New",
                                        "Audio New", "Mine"}));
        EXPECT_EQ(Catalog().BuiltinHigh, 7);
        EXPECT_EQ(Catalog().Formats[Catalog().DefaultProfile].Name, "Mine");
        QStringList recent;
        for (const TProfileMenuItem &item : Catalog().Menu[0].Items)
            recent << item.Caption;
        EXPECT_EQ(recent, QStringList({"Mine", "Flv A", "Audio A"}));
        // group="1" puts Flv B (C5) among the videos, and Flv A is left alone in group 3.
        EXPECT_EQ(ItemIds(1), QStringList({"C0", "C1", "C5", "C6"}));
        EXPECT_EQ(ItemIds(3), QStringList({"C4"}));
        EXPECT_EQ(ItemIds(4), QStringList({"C8"}));
        EXPECT_EQ(SetupIni().ReadInteger("ProFiles", "Builtin_Count", -1), 8);
    }
    TSavedList carried = saved;
    // Without a stored count the positions move as for the six-profile catalog: 6 becomes 8 (Mine)
    // and 4 stays 4 (Flv A).
    CarrySavedPositions(carried, Catalog().BuiltinHigh + 1, FirstEditionBuiltins());
    EXPECT_EQ(Catalog().Formats[carried.Tasks[0].Node.Data.ProfileIndex].Name, "Mine");
    EXPECT_EQ(Catalog().Formats[carried.Tasks[1].Node.Data.ProfileIndex].Name, "Flv A");
    // A list written by this version says its count and is not carried twice.
    TSavedList current = ReadTaskList("{\"format\":\"FLV Framewell Pro task list\",\"version\":2,\"builtin_count\":8}\n"
                                      "{\"record\":{\"FileName\":\"/a.flv\",\"ProfileIndex\":8}}\n");
    // The stored count, 8, equals the current one, so position 8 is left unchanged.
    CarrySavedPositions(current, Catalog().BuiltinHigh + 1, FirstEditionBuiltins());
    EXPECT_EQ(current.Tasks[0].Node.Data.ProfileIndex, 8);
}

TEST(CarriedPosition, Table)
{
    // Arguments: a stored position, the built-in count it was stored under, and the current count.
    // A user position moves by the difference of the counts, for example 9 with 6 to 8 gives 11. A
    // built-in that no longer exists gives -1, for example 5 when only 4 remain. Negative
    // positions are returned as they are.
    const struct {
        int Position, Stored, Count, Want;
    } cases[] = {
        {3, 6, 6, 3},  {7, 6, 6, 7},             // same catalog
        {5, 6, 8, 5},  {6, 6, 8, 8}, {9, 6, 8, 11}, // grown: built-in stay, user profiles move
        {-1, 6, 8, -1}, {-7, 6, 8, -7},          // empty slots and odd values stay
        {5, 6, 4, -1}, {3, 6, 4, 3}, {6, 6, 4, 4}, // shrunk: a profile that is gone names none
    };
    for (const auto &c : cases)
        EXPECT_EQ(CarriedPosition(c.Position, c.Stored, c.Count), c.Want) << c.Position << " " << c.Stored << " " << c.Count;
}

TEST_F(CatalogFolder, GroupsRebuiltWithAnotherLetter)
{
    WriteSixProfiles();
    Write("User.ini", "[Save_1]\nIndex=0\nName=Mine\ncategoryid=4\n");
    ASSERT_TRUE(Load());
    // Rebuilds group 4 with 'U' as the item letter; the group id stays R4 and the item is U6 for
    // position 6.
    const TProfileMenuGroup user = BuildCategoryGroup(4, u'U');
    EXPECT_EQ(user.Id, "R4");
    ASSERT_EQ(user.Items.size(), 1);
    EXPECT_EQ(user.Items[0].Id, "U6");
    // The letter does not matter when the id is turned back into a position.
    EXPECT_EQ(ProfilePositionFromId(user.Items[0].Id), 6);
}

TEST(ProfileMenuIds, PositionFromIdentifier)
{
    // From the cases: one letter, then non-negative decimal digits that fit in an int. Anything
    // else, including an overflowing "C99999999999" and "C-2", gives -1.
    const std::pair<const char *, int> cases[] = {{"C0", 0},  {"H12", 12}, {"U7", 7}, {"R3", 3}, {"C", -1},
                                                  {"", -1},   {"Cx", -1},  {"C-2", -1}, {"C99999999999", -1}};
    for (const auto &[id, position] : cases)
        EXPECT_EQ(ProfilePositionFromId(id), position) << id;
}

TEST(ProfileErrorDisplayHook, ReplaceableAndRestorable)
{
    QStringList seen;
    // The hook set here receives each shown text; an empty function clears it again.
    SetProfileErrorDisplay([&seen](const QString &text) { seen << text; });
    ShowProfileError("one");
    SetProfileErrorDisplay({});
    ShowProfileError("two");  // back to the log
    EXPECT_EQ(seen, QStringList({"one"}));
}

} // namespace
} // namespace ffw
