// `flvframewell-cli probe`, run as the real executable.
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

struct CliRun {
    int ExitCode;
    QString Out, Err;
};

CliRun Probe(const QStringList &files)
{
    QProcess p;
    p.start(QStringLiteral(FFW_PROGRAM_DIR "/flvframewell-cli"), QStringList{QStringLiteral("probe")} + files);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProbeCli, PrintsEachFileAndReportsTheOnesThatFail)
{
    using ffw::test::Fixture;
    QTemporaryDir tmp;
    const QString missing = tmp.filePath(QStringLiteral("missing.flv"));
    const QString text = Fixture(QStringLiteral("text_as_video.flv"));
    const CliRun r = Probe({Fixture(QStringLiteral("two_minutes.mp4")), missing, text,
                         Fixture(QStringLiteral("Видео_пример.mp4"))});
    EXPECT_EQ(r.ExitCode, 1);
    // The files after a failure are still probed, in order.
    const int first = r.Out.indexOf(QStringLiteral("File Name: ") + Fixture(QStringLiteral("two_minutes.mp4")) + "\n");
    const int second = r.Out.indexOf(QStringLiteral("File Name: ") + Fixture(QStringLiteral("Видео_пример.mp4")) + "\n");
    EXPECT_GE(first, 0) << r.Out.toStdString();
    EXPECT_GT(second, first) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("\nDuration: 00:02:00.000\n")));
    EXPECT_FALSE(r.Out.contains(QLatin1Char('\r')));
    EXPECT_EQ(r.Err, missing + ": no such file or directory\n" + text + ": Error while parsing header\n");
}

TEST(ProbeCli, AllGoodFilesExitWithZero)
{
    const CliRun r = Probe({ffw::test::Fixture(QStringLiteral("audio_only.wav"))});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(r.Out.startsWith(QStringLiteral("File Name: "))) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("\nFormat Name: wav\n")));
    EXPECT_EQ(r.Err, QString());
}

TEST(ProbeCli, NoFileIsAUsageError)
{
    const CliRun r = Probe({});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.startsWith(QStringLiteral("Usage: flvframewell-cli probe FILE...")));
}

} // namespace
