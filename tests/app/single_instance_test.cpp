// Two real copies of the program: the second finds the first and ends.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/test_support.h"

using namespace ffw;

namespace {
// Runs the built program as real processes that share a private runtime folder. The first copy
// lives in `first` for the whole test and is killed in TearDown if it is still running.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = QProcessEnvironment::systemEnvironment();
        // A runtime folder of the test's own keeps it apart from a copy the
        // developer may be running.
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        // The offscreen platform lets the program start its window without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Turns on info messages for ffw.instance, because every check here reads those log lines
        // from the program's output.
        env.insert("QT_LOGGING_RULES", "ffw.instance.info=true");
        // The folder string is joined straight to the file name, so it has to end with a
        // separator.
        program = test::BuiltProgramFolder() + "flvframewell";
    }
    void TearDown() override
    {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished(5000);
        }
    }
    void StartFirst()
    {
        first.setProcessEnvironment(env);
        // Merged channels let readAll see log lines written to standard error.
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(program, {});
        ASSERT_TRUE(first.waitForStarted(5000));
        // Gives the first copy up to 20 s to start listening, and prints what it wrote if it does
        // not.
        ASSERT_TRUE(WaitForOutput("listening on", 20000)) << firstOutput.constData();
    }
    // Polls in 100 ms slices and appends everything read to firstOutput, so text seen in an
    // earlier call still matches. It returns false early once the process has ended.
    bool WaitForOutput(const QByteArray &text, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            first.waitForReadyRead(100);
            firstOutput += first.readAll();
            if (firstOutput.contains(text))
                return true;
            if (first.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    // Runs another copy to its end; returns its exit code and output.
    int RunSecond(const QString &exe, QByteArray *output)
    {
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(exe, {});
        // After 15 s the copy is killed and -1 is returned, leaving *output untouched.
        if (!second.waitForFinished(15000)) {
            second.kill();
            return -1;
        }
        *output = second.readAll();
        return second.exitCode();
    }

    // Declared first, so the folder exists when SetUp reads its path. It is destroyed last, after
    // `first`.
    QTemporaryDir runtime;
    QProcessEnvironment env;
    QString program;
    QProcess first;
    QByteArray firstOutput;
};
} // namespace

TEST_F(SingleInstanceTest, SecondCopyActivatesTheFirstAndEnds)
{
    StartFirst();
    QByteArray out;
    EXPECT_EQ(RunSecond(program, &out), 0);
    // A second copy that had started listening would have logged this line itself.
    EXPECT_FALSE(out.contains("listening on")) << "the second copy never starts its own copy: " << out.constData();
    EXPECT_TRUE(WaitForOutput("activated by a second copy", 10000)) << firstOutput.constData();
    EXPECT_EQ(first.state(), QProcess::Running) << "the first copy goes on";
}

TEST_F(SingleInstanceTest, CopyFromAnotherFolderEndsWithoutActivating)
{
    StartFirst();
    QTemporaryDir elsewhere;
    // Same file name, different folder.
    const QString copy = elsewhere.filePath("flvframewell");
    ASSERT_TRUE(QFile::copy(program, copy));
    QFile::setPermissions(copy, QFile::permissions(program));
    // Gives the copy the same LibAV entry beside it that the built program has.
    QFile::link(test::BuiltProgramFolder() + "LibAV", elsewhere.filePath("LibAV"));
    QByteArray out;
    EXPECT_EQ(RunSecond(copy, &out), 0);
    // The first copy logs that it ignored the foreign copy rather than activating.
    EXPECT_TRUE(WaitForOutput("ignored a copy from", 10000)) << firstOutput.constData();
    EXPECT_FALSE(firstOutput.contains("activated by a second copy"));
}

TEST_F(SingleInstanceTest, ACopyThatDiedLeavesNoLockBehind)
{
    StartFirst();
    // The kill gives the program no chance to run its own shutdown.
    first.kill();
    first.waitForFinished(5000);
    // Cleared so the check below sees only the new copy's output.
    firstOutput.clear();
    StartFirst(); // a new first copy takes over the stale lock and socket
    EXPECT_TRUE(firstOutput.contains("listening on"));
}

// Both long paths share their first 99 characters, "/" followed by 98 'a's, so cutting makes them
// equal. Short paths that differ early stay different.
TEST(SingleInstancePaths, ComparedPathsAreCutAt99Characters)
{
    const QString longA = "/" + QString(120, 'a') + "/flvframewell";
    const QString longB = "/" + QString(120, 'a') + "/other";
    EXPECT_EQ(TSingleInstance::ComparablePath(longA), TSingleInstance::ComparablePath(longB));
    EXPECT_EQ(TSingleInstance::ComparablePath(longA).size(), 99);
    EXPECT_NE(TSingleInstance::ComparablePath("/a/flvframewell"), TSingleInstance::ComparablePath("/b/flvframewell"));
}
