// Upgrade, run as the real program from a program folder of the test's own:
// it installs what Update.dat lists, restarts the program, rolls back when a
// step fails, and changes nothing for a damaged or hostile list.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "update/update_dat.h"
#include "update_test_support.h"

using namespace ffw;
using namespace ffw::update;

namespace {

// Every test gets a fresh folder with a copy of the built Upgrade, a shell-script prog that
// appends to "restarted" each time it runs, and an old Help page.
class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = FolderBase(dir.path());
        ASSERT_TRUE(QFile::copy(QStringLiteral(FFW_PROGRAM_DIR "/Upgrade"), base + "/Upgrade"));
        // The "program": records that it was started again.
        ASSERT_TRUE(
            test::WriteTestFile(base + "/prog", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/restarted\"\n"));
        // Owner execute permission lets Upgrade start the script after installing.
        QFile::setPermissions(base + "/prog", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(test::WriteTestFile(base + "/Help/index.html", "old help"));
    }
    void Stage(const QString &relative, const QByteArray &bytes)
    {
        ASSERT_TRUE(test::WriteTestFile(StagedPath(base, base + "/" + relative), bytes));
    }
    void WriteList(const QStringList &relatives)
    {
        QStringList targets;
        for (const QString &r : relatives)
            targets << base + "/" + r;
        ASSERT_TRUE(test::WriteTestFile(base + "/Update.dat", FormatUpdateDat("prog", targets)));
    }
    // The 30-second limit keeps a hung Upgrade from stalling the run; stderr is kept for the
    // messages the tests look for.
    int Run(const QStringList &args = {})
    {
        QProcess p;
        p.setProgram(base + "/Upgrade");
        p.setArguments(args);
        p.start();
        EXPECT_TRUE(p.waitForFinished(30000));
        stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitCode();
    }
    // Polls up to 100 times 50 ms, about five seconds, because the program may write its marker
    // after Upgrade has exited.
    bool WaitRestarted()
    {
        for (int i = 0; i < 100 && !QFile::exists(base + "/restarted"); ++i)
            QThread::msleep(50);
        return QFile::exists(base + "/restarted");
    }
    // Every file below the folder with its content (links as their target).
    QMap<QString, QByteArray> Snapshot()
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            const QFileInfo fi(p);
            files[p] = fi.isSymLink() ? "link:" + fi.symLinkTarget().toUtf8()
                : fi.isDir()          ? QByteArray("dir")
                                      : test::ReadTestFile(p);
        }
        return files;
    }
    QTemporaryDir dir;
    QString base;
    QString stderrText;
};

// Exit code 0: new files are installed, even in folders that did not exist, and Update.dat,
// staging and backup are all removed.
TEST_F(UpgradeTest, InstallsEveryFileAndRestartsTheProgram)
{
    Stage("prog", "#!/bin/sh\necho new >> \"$(dirname \"$0\")/restarted\"\n");
    Stage("Help/index.html", "new help");
    Stage("data/new/extra.dat", "extra");
    WriteList({"prog", "Help/index.html", "data/new/extra.dat"});
    EXPECT_EQ(Run(), 0) << stderrText.toStdString();
    EXPECT_EQ(test::ReadTestFile(base + "/Help/index.html"), "new help");
    EXPECT_EQ(test::ReadTestFile(base + "/data/new/extra.dat"), "extra");
    // The replaced program keeps its execute permission and is started again.
    EXPECT_TRUE(QFileInfo(base + "/prog").isExecutable());
    ASSERT_TRUE(WaitRestarted());
    // "new" shows that the replaced program was started, not the old one.
    EXPECT_EQ(test::ReadTestFile(base + "/restarted"), "new\n");
    EXPECT_FALSE(QFile::exists(base + "/Update.dat"));
    EXPECT_FALSE(QFile::exists(base + "/.update"));
    EXPECT_FALSE(QFile::exists(base + "/.update-backup"));
}

// Exit code 2 means a step failed and was rolled back. "Output" is a non-empty folder that a file
// cannot replace, and "prog/below" needs prog to be a folder while it is a file.
TEST_F(UpgradeTest, AFailingStepRestoresEveryFile)
{
    // The second target is a folder: its step fails after the first file
    // was already replaced.
    const QStringList failures[] = {{"Help/index.html", "Output"}, {"Help/index.html", "prog/below"}};
    QDir().mkpath(base + "/Output/kept");
    for (const QStringList &list : failures) {
        Stage("Help/index.html", "new help");
        Stage(list[1], "new");
        WriteList(list);
        const auto before = Snapshot();
        EXPECT_EQ(Run(), 2) << list[1].toStdString();
        EXPECT_TRUE(stderrText.contains("nothing was changed")) << stderrText.toStdString();
        // The old program is started again all the same.
        EXPECT_TRUE(WaitRestarted());
        QFile::remove(base + "/restarted");
        // The snapshot taken before the run holds the staged files too, so staging is left in
        // place after a failure. It is cleared before the next case restages.
        EXPECT_EQ(Snapshot(), before) << list[1].toStdString();
        EXPECT_EQ(test::ReadTestFile(base + "/Help/index.html"), "old help");
        RemoveUpdateFolder(base, kStagingFolder);
    }
}

TEST_F(UpgradeTest, DamagedOrHostileListsChangeNothing)
{
    QTemporaryDir outside;
    ASSERT_TRUE(test::WriteTestFile(outside.path() + "/victim", "keep"));
    ASSERT_TRUE(QFile::link(outside.path(), base + "/linked"));
    Stage("Help/index.html", "new help");
    const QByteArray b = base.toUtf8();
    const struct {
        const char *name;
        QByteArray list;
        bool restarts; // the program named on line 1 is sound
    } cases[] = {
        {"outside the folder", "prog\r\n" + outside.path().toUtf8() + "/victim\r\n", true},
        {"dot dot", "prog\r\n" + b + "/Help/../../victim\r\n", true},
        {"through a link", "prog\r\n" + b + "/linked/victim\r\n", true},
        {"a missing download", "prog\r\n" + b + "/Help/index.html\r\n" + b + "/Help/other.html\r\n", true},
        {"garbage", QByteArray("\x00\x01\x02garbage", 10), false},
        {"a program outside", "../prog\r\n" + b + "/Help/index.html\r\n", false},
        {"too large", "prog\r\n" + QByteArray(70000, 'x'), false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(test::WriteTestFile(base + "/Update.dat", c.list));
        const auto before = Snapshot();
        EXPECT_EQ(Run(), 1) << c.name;
        EXPECT_FALSE(stderrText.isEmpty()) << c.name;
        if (c.restarts)
            EXPECT_TRUE(WaitRestarted()) << c.name;
        else
            EXPECT_FALSE(QFile::exists(base + "/restarted")) << c.name;
        QFile::remove(base + "/restarted");
        EXPECT_EQ(Snapshot(), before) << c.name;
        EXPECT_EQ(test::ReadTestFile(outside.path() + "/victim"), "keep") << c.name;
    }
    // Without Update.dat at all, the exit code is also 1.
    QFile::remove(base + "/Update.dat");
    EXPECT_EQ(Run(), 1);
}

// With --wait-pid, Upgrade waits for that process to end before installing; a one-second sleep is
// the process it waits for.
TEST_F(UpgradeTest, WaitsForTheProgramToEnd)
{
    Stage("Help/index.html", "new help");
    WriteList({"Help/index.html"});
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(sleeper.waitForStarted());
    QProcess upgrade;
    upgrade.start(base + "/Upgrade", {"--wait-pid", QString::number(sleeper.processId())});
    ASSERT_TRUE(upgrade.waitForStarted());
    // After 300 ms the sleep is still running, so the old page must be untouched.
    QThread::msleep(300);
    // Still waiting: nothing installed yet.
    EXPECT_EQ(test::ReadTestFile(base + "/Help/index.html"), "old help");
    ASSERT_TRUE(sleeper.waitForFinished(5000));
    ASSERT_TRUE(upgrade.waitForFinished(10000));
    EXPECT_EQ(upgrade.exitCode(), 0);
    EXPECT_EQ(test::ReadTestFile(base + "/Help/index.html"), "new help");
}

} // namespace
