// `flvframewell-cli probe`, run as the real executable.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

struct CliRun {
    int ExitCode;
    QString Out, Err;
};

// Starts the built executable from FFW_PROGRAM_DIR with "probe" followed by the given paths and
// waits up to 60 s; a timeout only fails the expectation, and whatever was produced until then is
// still returned.
CliRun Probe(const QStringList &files)
{
    QProcess p;
    p.start(QStringLiteral(FFW_PROGRAM_DIR "/flvframewell-cli"), QStringList{QStringLiteral("probe")} + files);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// The second argument does not exist and the third cannot be parsed, so the run must keep going
// past two failures and end with exit code 1.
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
    // The two-minute fixture's length is written as hours, minutes, seconds and milliseconds.
    EXPECT_TRUE(r.Out.contains(QStringLiteral("\nDuration: 00:02:00.000\n")));
    // Lines end with a bare line feed on every platform.
    EXPECT_FALSE(r.Out.contains(QLatin1Char('\r')));
    // Standard error holds exactly one line for each failing file, in the order of the arguments.
    EXPECT_EQ(r.Err, missing + ": no such file or directory\n" + text + ": Error while parsing header\n");
}

TEST(ProbeCli, AllGoodFilesExitWithZero)
{
    // A single readable file gives exit code 0 and nothing at all on standard error.
    const CliRun r = Probe({ffw::test::Fixture(QStringLiteral("audio_only.wav"))});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(r.Out.startsWith(QStringLiteral("File Name: "))) << r.Out.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("\nFormat Name: wav\n")));
    EXPECT_EQ(r.Err, QString());
}

TEST(ProbeCli, TheTrackListFollowsTheDescriptionOneTabSeparatedLineATrack)
{
    using ffw::test::Fixture;
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // The side files are found next to the film by their shared base name: film.en.srt becomes
    // track 5, the oddly named .vtt becomes track 6, and film.de.srt, which holds video, is listed
    // as left out.
    const QString film = dir.filePath(QStringLiteral("film.mkv"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("mkv_tracks.mkv")), film));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("subtitle.srt")), dir.filePath(QStringLiteral("film.en.srt"))));
    // A name with a tab and a line break: escaped, never a split field or line.
    const QString odd = dir.filePath(QStringLiteral("film.odd\tname\n.vtt"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("subtitle.vtt")), odd));
    const QString video = dir.filePath(QStringLiteral("film.de.srt"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("mp4_h264_aac.mp4")), video));

    const CliRun r = Probe({film});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QString folder = dir.absolutePath() + '/';
    // Each track line has nine tab-separated fields: "Track", index, kind, codec, language, title,
    // details, marks and, for a side file only, its absolute path; a "Left out" line gives the
    // path and the reason.
    const QString expected =
        "Track\t0\tvideo\th264\t\t\t320x240, 25 fps\tdefault\t\n"
        "Track\t1\taudio\taac\teng\t\t2 channels (stereo), 44100 Hz\tdefault\t\n"
        "Track\t2\taudio\taac\tfra\tCommentary\t1 channel (mono), 48000 Hz\t\t\n"
        "Track\t3\tsubtitle\tsubrip\teng\t\ttext\tdefault, forced\t\n"
        "Track\t4\tattachment\t\t\t\tnotes.txt (text/plain)\t\t\n"
        "Track\t5\tsubtitle\tsubrip\teng\t\ttext\t\t" + folder + "film.en.srt\n"
        "Track\t6\tsubtitle\twebvtt\t\t\ttext\t\t" + folder + "film.odd\\tname\\n.vtt\n"
        "Left out\t" + folder + "film.de.srt\tnot a subtitle file (it holds video)\n";
    // Right after the description, which is unchanged.
    const qsizetype at = r.Out.indexOf(QStringLiteral("\nTrack\t0\t"));
    ASSERT_GE(at, 0) << r.Out.toStdString();
    // The track list runs from the line after the description to the end of the output, so the
    // tail must match exactly.
    EXPECT_EQ(r.Out.mid(at + 1), expected);
    EXPECT_TRUE(r.Out.startsWith(QStringLiteral("File Name: ") + film + "\n"));
    EXPECT_TRUE(r.Out.left(at).contains(QStringLiteral("\nStream #2(fra), 1/1000: Audio: aac")));
    // Seven track lines in all; the "Left out" line is not counted.
    EXPECT_EQ(r.Out.count(QStringLiteral("\nTrack\t")), 7);
}

TEST(ProbeCli, NoFileIsAUsageError)
{
    const CliRun r = Probe({});
    // Exit code 2 marks a usage error, unlike 1 for a file that fails.
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.startsWith(QStringLiteral("Usage: flvframewell-cli probe FILE...")));
}

} // namespace
