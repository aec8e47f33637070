// What the tests of real conversions share: an engine of the test's own with
// its libraries loaded, TMPDIR pointed into a folder of the test's own (the
// run's temporaries are looked for there afterwards), and "hard" and "easy"
// sources made with the ffmpeg command: moving pictures under fresh noise in
// every picture, and a still picture.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine/convert_engine.h"
#include "support/test_support.h"

namespace ffw::test {

class EngineFixture : public ::testing::Test {
protected:
    // `hard.mp4` and `easy.mp4` of `seconds` at 320x240, 25 fps, with a sine
    // as stereo AAC, into `folder`; `easy` is the still picture's filter
    // chain, `picture` how the picture is encoded.
    static void MakeHardAndEasy(const QString &folder, int seconds, const QString &easy, const QStringList &picture)
    {
        const QString hard = QStringLiteral("testsrc2=s=320x240:r=25:d=%1,noise=alls=30:allf=t+u").arg(seconds);
        for (const auto &[name, video] : {std::pair{"hard", hard}, std::pair{"easy", easy.arg(seconds)}}) {
            QProcess p;
            p.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                                          QStringLiteral("sine=f=440:sample_rate=44100:d=%1").arg(seconds)} +
                                  picture +
                                  QStringList{"-c:a", "aac", "-b:a", "128k", "-ac", "2", "-shortest",
                                              folder + QLatin1Char('/') + name + QStringLiteral(".mp4")});
            ASSERT_TRUE(p.waitForFinished(120000));
            ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(out_.isValid());
        ASSERT_TRUE(temp_.isValid());
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toUtf8());
        const QString libAV = BuiltProgramFolder() + QStringLiteral("LibAV");
        if (!engine_.LoadLibraries(libAV)) {
            ASSERT_TRUE(engine_.LoadLibraries(QString())) << engine_.LastErrMsg.toStdString();
        }
    }
    void TearDown() override { qputenv("TMPDIR", oldTmp_); }

    // Everything left in a folder, hidden files too.
    static QStringList Files(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

    QTemporaryDir out_, temp_;
    QByteArray oldTmp_;
    TConvertEngine engine_;
};

} // namespace ffw::test
