// flvframewell-cli profiles, run as the real executable.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "catalog_text.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "support/test_support.h"

namespace ffw {
namespace {

struct CliRun {
    // A Code of -1 stands for a run that crashed or did not end normally, so it can never match a
    // real exit code.
    int Code = -1;
    QString Out, Err;
};

CliRun RunCli(const QString &exe, const QStringList &args)
{
    QProcess p;
    p.start(exe, args);
    // Waiting fails the test after 60 seconds, but the output read so far is still returned. The
    // exit code is used only for a normal exit.
    EXPECT_TRUE(p.waitForFinished(60000)) << exe.toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The folder path is joined without a separator, so the test relies on BuiltProgramFolder ending
// with one.
QString BuiltCli() { return test::BuiltProgramFolder() + "flvframewell-cli"; }

// A program folder holding a copy of the tool and the files given.
QString FolderWithCli(QTemporaryDir &dir, const QByteArray *catalog)
{
    // The tool is copied into the temporary folder so that it reads the format.dat written beside
    // it. With a null catalog no format.dat is written, which makes a folder with the file
    // missing.
    const QString exe = dir.filePath("flvframewell-cli");
    EXPECT_TRUE(QFile::copy(BuiltCli(), exe));
    if (catalog) {
        QFile f(dir.filePath("format.dat"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(*catalog);
    }
    return exe;
}

TEST(CliProfiles, ListsTheCatalogAsTheProgramLoadsIt)
{
    // The --tsv form prints one header line, then one tab-separated row per profile.
    const CliRun r = RunCli(BuiltCli(), {"profiles", "--tsv"});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Err, QString());
    QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.takeFirst(), "Pos\tGroup\tName\tExt\tSize\tVideo encoders\tAudio encoders");

    // The same folder loaded here gives the same rows.
    SetProgramFolder(test::BuiltProgramFolder());
    QString error;
    ASSERT_TRUE(LoadProfileCatalog(&error));
    SetProgramFolder(QString());
    ASSERT_EQ(lines.size(), Catalog().Formats.size());
    for (int i = 0; i < Catalog().Formats.size(); ++i) {
        const QStringList cols = lines[i].split('\t');
        ASSERT_EQ(cols.size(), 7) << lines[i].toStdString();
        EXPECT_EQ(cols[0], QString::number(i));
        EXPECT_EQ(cols[1], ProfileGroupCaption(Catalog().Formats[i].categoryid));
        EXPECT_EQ(cols[2], Catalog().Formats[i].Name);
        EXPECT_EQ(cols[3], Catalog().Formats[i].Ext);
    }
    // value(0) yields an empty string when no row has that extension, so the check fails with a
    // message instead of an out-of-range access.
    const QString mp3 = lines.filter("\t.mp3\t").value(0);
    // The mp3 row shows "audio only" in place of a size and "-" for its video encoders. The rm10
    // row shows 320*240, "Default" and ac3.
    EXPECT_TRUE(mp3.endsWith("\taudio only\t-\tmp3")) << mp3.toStdString();
    const QString rm = lines.filter("\t.rm10\t").value(0);
    EXPECT_TRUE(rm.endsWith("\t320*240\tDefault\tac3")) << rm.toStdString();

    // The table form has the same rows and a closing count.
    const CliRun table = RunCli(BuiltCli(), {"profiles"});
    ASSERT_EQ(table.Code, 0);
    const QStringList tableLines = table.Out.split('\n', Qt::SkipEmptyParts);
    // The table adds two lines to the profile rows: a header and a closing count.
    EXPECT_EQ(tableLines.size(), Catalog().Formats.size() + 2);
    EXPECT_TRUE(tableLines.last().startsWith(QString::number(Catalog().Formats.size()) + " profiles"));
}

TEST(CliProfiles, HelpAndBadArguments)
{
    const CliRun help = RunCli(BuiltCli(), {"profiles", "--help"});
    // Help exits with 0, while an unknown option exits with 2 and names that option on stderr.
    EXPECT_EQ(help.Code, 0);
    EXPECT_TRUE(help.Out.startsWith("Usage: flvframewell-cli profiles")) << help.Out.toStdString();
    EXPECT_TRUE(RunCli(BuiltCli(), {"--help"}).Out.contains("profiles"));

    const CliRun bad = RunCli(BuiltCli(), {"profiles", "--bogus"});
    EXPECT_EQ(bad.Code, 2);
    EXPECT_TRUE(bad.Err.contains("--bogus"));
}

TEST(CliProfiles, MissingAndDamagedCatalog)
{
    QTemporaryDir missingDir;
    const CliRun missing = RunCli(FolderWithCli(missingDir, nullptr), {"profiles"});
    // A missing format.dat gives exit code 1 and the reinstall message on stderr only, with
    // nothing on stdout.
    EXPECT_EQ(missing.Code, 1);
    EXPECT_TRUE(missing.Err.contains("Can not find required files, please reinstall!")) << missing.Err.toStdString();
    EXPECT_EQ(missing.Out, QString());

    QTemporaryDir damagedDir;
    // The first entry is whole. The second has Width "x", so reading stops there and only "Kept"
    // can be listed.
    const QByteArray damaged = test::CatalogBytes(
        {test::EntryLines({.Name = "Kept"}), test::EntryLines({.Width = "x"})});
    const CliRun r = RunCli(FolderWithCli(damagedDir, &damaged), {"profiles", "--tsv"});
    EXPECT_EQ(r.Code, 1) << "a damaged catalog is listed as far as it was read, and fails";
    EXPECT_TRUE(r.Err.contains("'x' is not a valid integer value")) << r.Err.toStdString();
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    // The two lines are the header and the one row read. That row is position 0, category 1 shown
    // as "Common Video", size 640*480 taken from Width and Height, and the two encoder lists.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("0\tCommon Video\tKept\t.mp4\t640*480\tx264,mpeg4\taac,mp3")) << lines[1].toStdString();
    const CliRun table = RunCli(damagedDir.filePath("flvframewell-cli"), {"profiles"});
    EXPECT_EQ(table.Code, 1);
    EXPECT_TRUE(table.Out.contains("1 profiles (1 built-in)")) << table.Out.toStdString();
}

TEST(CliProfiles, OneLongFieldDoesNotWidenEveryLine)
{
    QTemporaryDir dir;
    const QString longName(5000, QLatin1Char('n'));
    const QByteArray catalog = test::CatalogBytes(
        {test::EntryLines({.Name = longName}), test::EntryLines({.Name = "Short"}), test::EntryLines({.Name = "Other"})});
    const CliRun r = RunCli(FolderWithCli(dir, &catalog), {"profiles"});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    // The long field is shown whole on its own line; the others stay short.
    EXPECT_TRUE(lines[1].contains(longName.left(1000)));
    for (int i : {0, 2, 3})
        EXPECT_LT(lines[i].size(), 400) << i;
}


// Another build of the libraries may lack an encoder a profile names: the
// profile is still listed (its position is what settings store) with the
// reason, and converting with it is refused before anything is written,
// unless an encoder the libraries have is given in its place.
TEST(CliProfiles, AProfileWhoseEncoderIsMissingIsNamedAndRefused)
{
    QTemporaryDir dir;
    const QByteArray catalog = test::CatalogBytes(
        {test::EntryLines({.Name = "Plays"}), test::EntryLines({.Name = "Needs More", .VideoEncoder = "libnoencoder"})});
    const QString exe = FolderWithCli(dir, &catalog);
    // The built program's LibAV folder is linked into the temporary folder, so the copied tool
    // uses the same libraries as the build.
    ASSERT_TRUE(QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV")));
    const QString reason = "Not available: these FFmpeg libraries have no \"libnoencoder\" encoder.";

    const CliRun table = RunCli(exe, {"profiles"});
    ASSERT_EQ(table.Code, 0) << table.Err.toStdString();
    // The reason is printed as "position name: reason" only for the profile that needs the missing
    // encoder. "Plays" gets no such line.
    EXPECT_TRUE(table.Out.contains("\n1 Needs More: " + reason + "\n")) << table.Out.toStdString();
    EXPECT_FALSE(table.Out.contains("0 Plays:"));
    const CliRun tsv = RunCli(exe, {"profiles", "--tsv"});
    ASSERT_EQ(tsv.Code, 0);
    // The three lines are the header and both rows: the unusable profile keeps its row and its
    // reason goes to stderr.
    EXPECT_EQ(tsv.Out.split('\n', Qt::SkipEmptyParts).size(), 3) << "the table keeps its rows and columns";
    EXPECT_TRUE(tsv.Err.contains("1 Needs More: " + reason)) << tsv.Err.toStdString();

    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    const QString source = test::Fixture("mp4_h264_aac.mp4");
    const CliRun refused = RunCli(exe, {"convert", source, "--profile", "Needs More", "--out", out, "--quiet"});
    EXPECT_EQ(refused.Code, 2);
    EXPECT_TRUE(refused.Err.contains("'Needs More': " + reason)) << refused.Err.toStdString();
    // Hidden entries are included, so even a hidden temporary file left by the refused run would
    // fail the check.
    EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    const CliRun replaced =
        RunCli(exe, {"convert", source, "--profile", "Needs More", "--video-encoder", "mpeg4", "--out", out, "--quiet"});
    EXPECT_EQ(replaced.Code, 0) << replaced.Err.toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 1);
}

} // namespace
} // namespace ffw
