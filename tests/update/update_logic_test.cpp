// The update text, the schedule, the install targets and Update.dat, and the
// signature check: the logic the update window and Upgrade rely on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/settings.h"
#include "update_test_support.h"
#include "update/update_dat.h"
#include "update/update_settings.h"
#include "update/update_signature.h"
#include "update/update_text.h"

using namespace ffw;
using namespace ffw::update;

namespace {

// The download form: a version line, message lines up to the download marker, then URL and folder
// lines in pairs up to the end marker. Text after the end marker is ignored, and CRLF line ends
// read the same as LF, as the second pair shows.
TEST(UpdateText, DownloadListWithEveryPart)
{
    const TUpdateText t = ParseUpdateText("3.5\nVersion 3.5 is out.\nUpdate now?\n<download>\n"
                                          "http://h/a/prog\n<folder>\n"
                                          "http://h/b/index.html\r\n<folder>\\Help\r\n<end>\ntrailing\n");
    ASSERT_EQ(t.kind, TUpdateText::Download) << t.Problem.toStdString();
    EXPECT_DOUBLE_EQ(t.LatestVersion, 3.5);
    // Each message line keeps its own newline, so two message lines give a text that ends in a
    // newline.
    EXPECT_EQ(t.Message, QStringLiteral("Version 3.5 is out.\nUpdate now?\n"));
    EXPECT_EQ(t.UpdateUrls, QStringList({"http://h/a/prog", "http://h/b/index.html"}));
    EXPECT_EQ(t.UpdateFolders, QStringList({"<folder>", "<folder>\\Help"}));
}

// A link line ends the message and supplies the address. The download block after it, with no
// pairs, is then not refused as an empty list would be, and it adds no URLs.
TEST(UpdateText, LinkTakesTheMessageAndTheAddress)
{
    const TUpdateText t = ParseUpdateText("2.5\nSee what is new.\n<link>https://example.org/new\n<download>\n<end>\n");
    ASSERT_EQ(t.kind, TUpdateText::Link);
    EXPECT_EQ(t.Message, QStringLiteral("See what is new.\n\n"));
    EXPECT_EQ(t.LinkAddress, QStringLiteral("https://example.org/new"));
    EXPECT_TRUE(t.UpdateUrls.isEmpty());
}

// A version and a message with no marker give NoDownload, but the version is still read.
TEST(UpdateText, VersionOnlyOffersNothing)
{
    const TUpdateText t = ParseUpdateText("9.0\nNothing to fetch\n");
    EXPECT_EQ(t.kind, TUpdateText::NoDownload);
    EXPECT_DOUBLE_EQ(t.LatestVersion, 9.0);
    // ReadVersionNumber falls back to 1.0 for text that is not a number, and a comma separator
    // counts as not a number. Surrounding spaces are trimmed, and "2.10" reads as the decimal 2.1,
    // so versions compare as numbers and not as dotted parts.
    EXPECT_DOUBLE_EQ(ReadVersionNumber(QStringLiteral("abc")), 1.0);
    EXPECT_DOUBLE_EQ(ReadVersionNumber(QStringLiteral(" 2.10 ")), 2.1);
    EXPECT_DOUBLE_EQ(ReadVersionNumber(QStringLiteral("2,5")), 1.0);
}

// Each case must give Unreadable together with a non-empty Problem. The size case is a version
// line plus 64 KiB of x, so the limit applies to the whole text. "odd number of lines" is a URL
// left without its folder line.
TEST(UpdateText, BadTextsAreRefused)
{
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"over 64 KiB", "3.0\n" + QByteArray(64 * 1024, 'x')},
        {"not text", QByteArray("3.0\nabc\0def\n<download>\n<end>\n", 29)},
        {"not UTF-8", "3.0\n\xff\xfe message\n<download>\n<end>\n"},
        {"no end", "3.0\nmsg\n<download>\nhttp://h/a\n<folder>\n"},
        {"odd number of lines", "3.0\nmsg\n<download>\nhttp://h/a\n<folder>\nhttp://h/b\n<end>\n"},
        {"empty list", "3.0\nmsg\n<download>\n<end>\n"},
    };
    for (const auto &c : cases) {
        const TUpdateText t = ParseUpdateText(c.bytes);
        EXPECT_EQ(t.kind, TUpdateText::Unreadable) << c.name;
        EXPECT_FALSE(t.Problem.isEmpty()) << c.name;
    }
}

// DownloadTargetRelative drops the placeholder at the start of the folder line, turns backslashes
// into slashes and appends the URL's last segment without its query. For example,
// "<folder>Help\\en\\" with ".../index.html" gives "Help/en/index.html". A folder line without the
// placeholder leaves the file at the top. Climbing with "..", doubled separators, a URL that ends
// in a slash and a name of "..", even when percent-encoded, are all refused.
TEST(UpdateText, DownloadTargets)
{
    const struct {
        const char *url;
        const char *folder;
        const char *expected; // empty: refused
    } cases[] = {
        {"http://h/x/flvframewell", "<folder>", "flvframewell"},
        {"http://h/x/index.html", "<folder>\\Help", "Help/index.html"},
        {"http://h/x/index.html", "<folder>Help\\en\\", "Help/en/index.html"},
        {"http://h/x/a.dat?v=2", "<folder>/data", "data/a.dat"},
        {"http://h/x/a.dat", "short", "a.dat"},
        {"http://h/x/a.dat", "<folder>\\..\\..\\etc", ""},
        {"http://h/x/a.dat", "<folder>Help\\..\\..", ""},
        {"http://h/x/a.dat", "<folder>\\\\etc", ""},
        {"http://h/x/a.dat", "<folder>//etc", ""},
        {"http://h/x/", "<folder>", ""},
        {"http://h/x/..", "<folder>", ""},
        {"http://h/x/%2e%2e", "<folder>", ""},
    };
    for (const auto &c : cases) {
        QString why;
        const QString got = DownloadTargetRelative(QString::fromLatin1(c.url), QString::fromLatin1(c.folder), &why);
        EXPECT_EQ(got, QString::fromLatin1(c.expected)) << c.url << " " << c.folder;
        // A result is empty exactly when a reason was given, checked both ways.
        EXPECT_EQ(got.isEmpty(), !why.isEmpty()) << c.url << " " << c.folder;
    }
}

// CountUpdateDay counts each new day once, in Date and Date_count under Setup. When the count
// reaches the interval it returns true and sets the count back to 0. With index 1 (a week), six
// days count 1 to 6 and the seventh fires.
TEST(UpdateSchedule, CountsOnceADayAndFiresAtTheInterval)
{
    QTemporaryDir dir;
    TIniFile ini(dir.filePath(QStringLiteral("Setup.ini")));
    const QDate day(2026, 3, 1);
    // Every Week: six days counted, the seventh fires and resets.
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(CountUpdateDay(ini, day.addDays(i), 1)) << i;
        // A second call on the same day must neither fire nor raise the count.
        EXPECT_FALSE(CountUpdateDay(ini, day.addDays(i), 1)) << "same day again " << i;
    }
    EXPECT_EQ(ini.ReadInteger("Setup", "Date_count", -1), 6);
    EXPECT_TRUE(CountUpdateDay(ini, day.addDays(6), 1));
    EXPECT_EQ(ini.ReadInteger("Setup", "Date_count", -1), 0);
    // The day that fired is stored as Date, in ISO form.
    EXPECT_EQ(ini.ReadString("Setup", "Date", ""), QStringLiteral("2026-03-07"));
    // A second showing the same day does not count again.
    EXPECT_FALSE(CountUpdateDay(ini, day.addDays(6), 1));
    EXPECT_EQ(ini.ReadInteger("Setup", "Date_count", -1), 0);
}

// Indexes 0, 1 and 2 give intervals of 1, 7 and 30 days. Over 60 days that means 60, 8 and 2
// firings (60 / 7 truncates to 8), the first on day 1, 7 and 30.
TEST(UpdateSchedule, TheThreeIntervals)
{
    const struct {
        int index;
        int days;
    } cases[] = {{0, 1}, {1, 7}, {2, 30}};
    for (const auto &c : cases) {
        QTemporaryDir dir;
        TIniFile ini(dir.filePath(QStringLiteral("Setup.ini")));
        int fired = 0;
        int firstFire = -1;
        for (int i = 0; i < 60; ++i) {
            if (CountUpdateDay(ini, QDate(2026, 1, 1).addDays(i), c.index)) {
                ++fired;
                if (firstFire < 0)
                    firstFire = i + 1;
            }
        }
        EXPECT_EQ(firstFire, c.days) << c.index;
        EXPECT_EQ(fired, 60 / c.days) << c.index;
    }
}

// With the count preset to 6, the day after the default last day reaches seven and fires.
// ResetUpdateSchedule stores count 0 and the given day. A call on the default day itself counts
// nothing and writes nothing, so Setup.ini is never created.
TEST(UpdateSchedule, DefaultsAndReset)
{
    QTemporaryDir dir;
    TIniFile ini(dir.filePath(QStringLiteral("Setup.ini")));
    // Without Setup.ini the last day is 2010-02-02 and the count 0.
    ini.WriteInteger("Setup", "Date_count", 6);
    EXPECT_TRUE(CountUpdateDay(ini, QDate(2010, 2, 3), 1));
    ini.WriteInteger("Setup", "Date_count", 5);
    ResetUpdateSchedule(ini, QDate(2026, 5, 4));
    EXPECT_EQ(ini.ReadInteger("Setup", "Date_count", -1), 0);
    EXPECT_EQ(ini.ReadString("Setup", "Date", ""), QStringLiteral("2026-05-04"));
    // "Date" 2010-02-02 (the default) on that very day does not count.
    QTemporaryDir other;
    TIniFile fresh(other.filePath(QStringLiteral("Setup.ini")));
    EXPECT_FALSE(CountUpdateDay(fresh, QDate(2010, 2, 2), 0));
    EXPECT_FALSE(QFile::exists(fresh.FileName()));
}

// Load falls back to a built-in host and key when Setup.ini has none. TextAddress appends a fixed
// update path to the host without doubling its trailing slash.
TEST(UpdateSettings, HostAndKeyHaveDefaults)
{
    QTemporaryDir dir;
    TIniFile ini(dir.filePath(QStringLiteral("Setup.ini")));
    TUpdateSettings s = TUpdateSettings::Load(ini);
    EXPECT_EQ(s.TextAddress(), QStringLiteral("https://www.flvframewell.com/update/vexel/up.txt"));
    EXPECT_EQ(s.PublicKey.size(), kEd25519PublicKeyBytes);
    ini.WriteString("Setup", "UpdateHost", "http://127.0.0.1:8080/");
    s = TUpdateSettings::Load(ini);
    EXPECT_EQ(s.TextAddress(), QStringLiteral("http://127.0.0.1:8080/update/vexel/up.txt"));
}

// VerifyFileSignature accepts only a signature by the matching key over exactly the file's bytes.
// Another key, another key's signature, one flipped bit, a short or empty signature, a missing
// file and one appended byte are all refused. An empty file signed as empty data passes.
TEST(Signature, OnlyTheRightKeyOnTheRightBytes)
{
    QTemporaryDir dir;
    test::TTestSigningKey key, other;
    const QByteArray data = QByteArray(100000, 'a') + "end";
    const QString file = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(test::WriteTestFile(file, data));
    const QByteArray signature = key.Sign(data);
    EXPECT_TRUE(VerifyFileSignature(file, signature, key.PublicKey()));
    EXPECT_FALSE(VerifyFileSignature(file, signature, other.PublicKey()));
    EXPECT_FALSE(VerifyFileSignature(file, other.Sign(data), key.PublicKey()));
    QByteArray flipped = signature;
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_FALSE(VerifyFileSignature(file, flipped, key.PublicKey()));
    // Ed25519 signatures are 64 bytes, so 63 is one short.
    EXPECT_FALSE(VerifyFileSignature(file, signature.left(63), key.PublicKey()));
    EXPECT_FALSE(VerifyFileSignature(file, QByteArray(), key.PublicKey()));
    EXPECT_FALSE(VerifyFileSignature(file, signature, QByteArray(32, 0)));
    EXPECT_FALSE(VerifyFileSignature(dir.filePath(QStringLiteral("missing")), signature, key.PublicKey()));
    ASSERT_TRUE(test::WriteTestFile(file, data + "x")); // one byte more
    EXPECT_FALSE(VerifyFileSignature(file, signature, key.PublicKey()));
    ASSERT_TRUE(test::WriteTestFile(file, QByteArray()));
    EXPECT_TRUE(VerifyFileSignature(file, key.Sign(QByteArray()), key.PublicKey()));
}

// The fixture gives a program file and staged downloads for it and for Help/index.html, so lists
// naming these can pass the check that every target has a staged download.
class UpdateDat : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = FolderBase(dir.path());
        ASSERT_TRUE(test::WriteTestFile(base + "/prog", "#!/bin/sh\n"));
        ASSERT_TRUE(test::WriteTestFile(StagedPath(base, base + "/prog"), "new"));
        ASSERT_TRUE(test::WriteTestFile(StagedPath(base, base + "/Help/index.html"), "new"));
    }
    // The parsed list is thrown away; only the verdict and the reason are checked.
    bool Parse(const QByteArray &bytes, QString *why)
    {
        TUpdateList list;
        return ParseUpdateDat(bytes, base + "/", &list, why);
    }
    QTemporaryDir dir;
    QString base;
};

// FormatUpdateDat writes the program name and then each target, every line ending in CRLF and
// encoded as UTF-8. ParseUpdateDat reads them back unchanged.
TEST_F(UpdateDat, WrittenAndReadBack)
{
    const QByteArray bytes = FormatUpdateDat("prog", {base + "/prog", base + "/Help/index.html"});
    EXPECT_EQ(bytes, ("prog\r\n" + base + "/prog\r\n" + base + "/Help/index.html\r\n").toUtf8());
    TUpdateList list;
    QString why;
    ASSERT_TRUE(ParseUpdateDat(bytes, base, &list, &why)) << why.toStdString();
    EXPECT_EQ(list.ExecutableName, QStringLiteral("prog"));
    EXPECT_EQ(list.Targets, QStringList({base + "/prog", base + "/Help/index.html"}));
}

// A list passes only with a bare program name present in base and at least one target. Each target
// must be an absolute path strictly below base, free of ".." and links, not Update.dat or the
// staging folder, staged, not repeated and valid UTF-8.
TEST_F(UpdateDat, HostileOrDamagedListsAreRefused)
{
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), base + "/linked"));
    // The linked folder points outside base but still has a staged file, so only the link check
    // can refuse it.
    ASSERT_TRUE(test::WriteTestFile(StagedPath(base, base + "/linked/x"), "new"));
    const QByteArray b = base.toUtf8();
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", ""},
        {"only the program", "prog\r\n"},
        {"no program", "\r\n" + b + "/prog\r\n"},
        {"program with a folder", "../prog\r\n" + b + "/prog\r\n"},
        {"program missing", "gone\r\n" + b + "/prog\r\n"},
        {"outside", "prog\r\n/etc/passwd\r\n"},
        {"dot dot", "prog\r\n" + b + "/Help/../../x\r\n"},
        {"relative", "prog\r\nprog\r\n"},
        {"the folder itself", "prog\r\n" + b + "\r\n"},
        {"through a link", "prog\r\n" + b + "/linked/x\r\n"},
        {"Update.dat itself", "prog\r\n" + b + "/Update.dat\r\n"},
        {"staging folder", "prog\r\n" + b + "/.update/prog\r\n"},
        {"download missing", "prog\r\n" + b + "/Other\r\n"},
        {"twice", "prog\r\n" + b + "/prog\r\n" + b + "/prog\r\n"},
        {"not UTF-8", "prog\r\n" + b + "/\xff\r\n"},
    };
    for (const auto &c : cases) {
        QString why;
        EXPECT_FALSE(Parse(c.bytes, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
    // A staged file that is a link is no download of ours.
    QFile::remove(StagedPath(base, base + "/prog"));
    ASSERT_TRUE(QFile::link(base + "/prog", StagedPath(base, base + "/prog")));
    QString why;
    EXPECT_FALSE(Parse("prog\r\n" + b + "/prog\r\n", &why));
}

} // namespace
