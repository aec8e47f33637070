// PSNR and SSIM of a converted piece against its source, measured in the
// program, against the ffmpeg command's own psnr and ssim filters on the same
// pair; a lower rate measures lower.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "convert/sample_quality.h"
#include "convert/target_size_run.h"
#include "engine/convert_engine.h"
#include "convert/engine_fixture.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

class SampleQualityTest : public test::EngineFixture {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        QProcess p;
        p.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc2=s=320x240:r=25:d=4,noise=alls=20:allf=t+u", "-c:v", "libx264", "-qp", "0",
                           "-preset", "ultrafast", Source()});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static QString Source() { return dir_->path() + QStringLiteral("/source.mkv"); }

    // The engine's conversion of the source from `startUs` for `lengthUs`.
    QString Convert(const QString &name, int64_t rate, const QString &size, int64_t startUs, int64_t lengthUs)
    {
        TInputOptions in;
        in.FileName = Source();
        in.StartTime = startUs > 0 ? startUs : NoMediaTime;
        TOutputOptions o;
        o.FileName = out_.path() + QLatin1Char('/') + name + QStringLiteral(".mp4");
        o.VideoCodec = QStringLiteral("libx264");
        o.VideoBitrate = int(rate);
        o.FrameSize = size;
        o.FrameRate = QStringLiteral("25");
        o.DisableAudio = true;
        o.Duration = lengthUs;
        const TEnginePass pass = RunEnginePass(engine_, in, o, {}, {});
        EXPECT_TRUE(pass.Finished) << pass.Error.toStdString();
        return pass.Output;
    }

    // The ffmpeg command's averages on the same pair: the converted picture
    // scaled to the source's size as the program does, both counted from
    // their first picture (the piece starts with the first source picture
    // at or after its start, not at the start itself).
    static std::pair<double, double> CommandQuality(const QString &converted, int64_t startUs, int64_t lengthUs)
    {
        const QString graph = QStringLiteral(
            "[0:v]setpts=PTS-STARTPTS,scale=320:240:flags=bicubic,format=yuv420p,split[c1][c2];"
            "[1:v]setpts=PTS-STARTPTS,scale=320:240:flags=bicubic,format=yuv420p,split[s1][s2];[c1][s1]psnr;[c2][s2]ssim");
        QProcess p;
        p.start("ffmpeg", {"-v", "info", "-nostats", "-i", converted, "-ss", QString::number(startUs / 1e6), "-t",
                           QString::number(lengthUs / 1e6), "-i", Source(), "-filter_complex", graph, "-f", "null",
                           "-"});
        EXPECT_TRUE(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const QRegularExpressionMatch psnr = QRegularExpression(QStringLiteral("PSNR .*average:([0-9.]+)")).match(err);
        const QRegularExpressionMatch ssim = QRegularExpression(QStringLiteral("SSIM .*All:([0-9.]+)")).match(err);
        EXPECT_TRUE(psnr.hasMatch() && ssim.hasMatch()) << err.toStdString();
        return {psnr.captured(1).toDouble(), ssim.captured(1).toDouble()};
    }

    static QTemporaryDir *dir_;
};

QTemporaryDir *SampleQualityTest::dir_ = nullptr;

TEST_F(SampleQualityTest, SameNumbersAsTheFfmpegCommandAndLowerForALowerRate)
{
    const struct {
        const char *Name;
        int64_t Rate;
        const char *Size;
        int64_t Start, Length;
    } cases[] = {
        {"low rate", 150000, "320x240", 0, 2000000},
        {"high rate", 1500000, "320x240", 0, 2000000},
        {"smaller picture", 400000, "160x120", 0, 2000000},
        // 1.5 s lies between two pictures: the piece starts at 1.52 s.
        {"from the middle", 400000, "320x240", 1500000, 1600000},
    };
    std::map<std::string, TSampleQuality> measured;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString converted = Convert(QString::fromUtf8(c.Name).replace(' ', '_'), c.Rate, c.Size, c.Start, c.Length);
        const TResult<TSampleQuality> q = MeasureSampleQuality(Source(), c.Start, converted);
        ASSERT_TRUE(q) << q.Error().toStdString();
        const auto [psnr, ssim] = CommandQuality(converted, c.Start, c.Length);
        std::printf("[quality] %-16s program PSNR %.3f SSIM %.5f (%d pictures); ffmpeg PSNR %.3f SSIM %.5f\n", c.Name,
                    q->Psnr, q->Ssim, q->Pictures, psnr, ssim);
        EXPECT_NEAR(q->Psnr, psnr, 0.05);
        EXPECT_NEAR(q->Ssim, ssim, 0.001);
        EXPECT_EQ(q->Pictures, int(c.Length / 40000));
        measured[c.Name] = *q;
    }
    EXPECT_LT(measured["low rate"].Psnr + 1.0, measured["high rate"].Psnr);
    EXPECT_LT(measured["low rate"].Ssim, measured["high rate"].Ssim);
    // Each picture against its own source picture: a piece from the middle
    // measures as well as one from the start at a like rate.
    EXPECT_GT(measured["from the middle"].Psnr, measured["low rate"].Psnr);
}

TEST_F(SampleQualityTest, TheSourceAgainstItselfAndFilesWithoutPictures)
{
    const TResult<TSampleQuality> same = MeasureSampleQuality(Source(), 0, Source());
    ASSERT_TRUE(same) << same.Error().toStdString();
    EXPECT_TRUE(std::isinf(same->Psnr));
    EXPECT_NEAR(same->Ssim, 1.0, 1e-9);
    EXPECT_EQ(SampleQualityText(*same), QStringLiteral("PSNR inf dB, SSIM 1.0000"));
    EXPECT_FALSE(MeasureSampleQuality(Source(), 0, out_.path() + QStringLiteral("/missing.mp4")));
}

} // namespace
