// The measured estimate against the real conversion: hard (noise and
// motion) and easy (still) sources made here, a constant-quality profile,
// an average-rate profile and a copy profile, whole files and clips.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "convert/sample_estimate.h"
#include "convert/target_size_run.h"
#include "engine/convert_engine.h"
#include "convert/engine_fixture.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

// The length of the generated sources in seconds; tasks hold it in microseconds.
constexpr int64_t kSeconds = 8;

// Shares one set of generated sources across the whole suite, each test converting into its own
// output folder.
class SampleEstimateTest : public test::EngineFixture {
protected:
    static void SetUpTestSuite()
    {
        // Held on the heap as a static, so the sources are made once and removed in
        // TearDownTestSuite.
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        // Encoded as a camera would, so a copy keeps a real weight.
        MakeHardAndEasy(dir_->path(), int(kSeconds), QStringLiteral("smptebars=s=320x240:r=25:d=%1"),
                        {"-c:v", "libx264", "-crf", "20", "-preset", "veryfast"});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static QString Source(const QString &name) { return dir_->path() + QLatin1Char('/') + name + QStringLiteral(".mp4"); }

    // A task that matches the generated sources: 8 s long, 320 × 240, with sound.
    static TTree Task(const QString &source)
    {
        TTree t;
        t.FileName = source;
        t.Duration = kSeconds * 1000000;
        t.HasAudio = true;
        t.SourceWidth = 320;
        t.SourceHeight = 240;
        return t;
    }

    // Frame size and rate are set only for a re-encoded picture, and the sound settings only for
    // re-encoded sound, since a copy keeps the source's own values. Each sample lasts 1 s.
    TSampleJob Job(const QString &source, const QString &video, const QString &audio, const QString &ext)
    {
        TSampleJob job;
        job.Input.FileName = source;
        TOutputOptions &o = job.Output;
        o.FileName = out_.path() + QStringLiteral("/real") + ext;
        o.VideoCodec = video;
        o.AudioCodec = audio;
        if (video != QLatin1String("copy")) {
            o.FrameSize = QStringLiteral("320x240");
            o.FrameRate = QStringLiteral("25");
        }
        if (audio != QLatin1String("copy")) {
            o.AudioBitrate = 96000;
            o.AudioSampleRate = 44100;
            o.AudioChannels = 2;
        }
        job.SampleUs = 1000000;
        return job;
    }

    // The real conversion of the same options, its size; removed again.
    // Its time is only printed beside the estimate's, never compared.
    int64_t RealSize(const TSampleJob &job)
    {
        // The real conversion's time is only printed, never compared.
        QElapsedTimer clock;
        clock.start();
        const TEnginePass pass = RunEnginePass(engine_, job.Input, job.Output, {}, {});
        EXPECT_TRUE(pass.Finished) << pass.Error.toStdString();
        const int64_t size = QFileInfo(pass.Output).size();
        realSeconds_ = double(clock.elapsed()) / 1000.0;
        // The output is removed after measuring, so no case sees an earlier one's file.
        QFile::remove(pass.Output);
        return size;
    }

    static QTemporaryDir *dir_;
    double realSeconds_ = 0;
};

QTemporaryDir *SampleEstimateTest::dir_ = nullptr;

// Ext2 holds the extra option lines, each as key=value ending in CR LF; an empty string adds none.
struct EstimateCase {
    const char *Name;
    const char *Source;
    const char *Video, *Audio, *Ext, *Ext2;
    int64_t ClipStart, ClipEnd; // microseconds; 0, 0: the whole file
};

TEST_F(SampleEstimateTest, EstimateIsWithinATenthOfTheRealSize)
{
    const EstimateCase cases[] = {
        {"hard crf", "hard", "libx264", "aac", ".mp4", "crf=23\r\n", 0, 0},
        {"easy crf", "easy", "libx264", "aac", ".mp4", "crf=23\r\n", 0, 0},
        {"hard vp9 crf", "hard", "libvpx-vp9", "libvorbis", ".webm", "crf=33\r\nb=0\r\ndeadline=realtime\r\ncpu-used=8\r\n", 0, 0},
        {"hard copy", "hard", "copy", "copy", ".mkv", "", 0, 0},
        {"easy copy", "easy", "copy", "copy", ".mp4", "", 0, 0},
        {"easy copy picture, sound converted", "easy", "copy", "libmp3lame", ".mkv", "", 0, 0},
        {"hard x264 800k", "hard", "libx264", "aac", ".mp4", "b=800000\r\n", 0, 0},
        {"easy x264 800k", "easy", "libx264", "aac", ".mp4", "b=800000\r\n", 0, 0},
        {"hard mpeg4 600k", "hard", "mpeg4", "libmp3lame", ".avi", "b=600000\r\n", 0, 0},
        {"hard crf, a clip", "hard", "libx264", "aac", ".mp4", "crf=23\r\n", 1500000, 7000000},
    };
    for (const EstimateCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTree task = Task(Source(c.Source));
        TSampleJob job = Job(task.FileName, c.Video, c.Audio, c.Ext);
        job.Output.ExtOptions = QString::fromUtf8(c.Ext2);
        // An average rate is the option record's, as the builder puts it.
        if (job.Output.ExtOptions.startsWith(QLatin1String("b="))) {
            job.Output.VideoBitrate = job.Output.ExtOptions.mid(2).trimmed().toInt();
            job.Output.ExtOptions.clear();
        }
        // For example, 1.5 s to 7 s becomes a start of 1500000 and a length of 5500000
        // microseconds.
        if (c.ClipEnd > 0) {
            job.Output.StartTime = c.ClipStart;
            job.Output.Duration = c.ClipEnd - c.ClipStart;
        }
        const TResult<TSampleEstimate> e = EstimateBySamples(engine_, task, job);
        ASSERT_TRUE(e) << e.Error().toStdString();
        // Both the 8 s files and the 5.5 s clip are estimated from three samples, not converted
        // whole.
        EXPECT_FALSE(e->Whole);
        EXPECT_EQ(e->Samples, 3);
        const int64_t real = RealSize(job);
        // A signed relative error: an estimate of 1.05 MB against 1.00 MB real gives +5 %.
        const double error = double(e->Bytes - real) / double(real);
        std::printf("[estimate] %-40s real %9lld estimate %9lld (%lld..%lld) error %+.1f %% time %.2f s (%.2f..%.2f), real %.2f s\n",
                    c.Name, (long long)real, (long long)e->Bytes, (long long)e->MinBytes, (long long)e->MaxBytes,
                    error * 100, e->Seconds, e->MinSeconds, e->MaxSeconds, realSeconds_);
        EXPECT_LT(std::fabs(error), 0.10) << "real " << real << " estimate " << e->Bytes;
        // The range it is sure of holds the real size.
        EXPECT_LE(e->MinBytes, real);
        EXPECT_GE(e->MaxBytes, real);
        EXPECT_GT(e->Seconds, 0);
        // Sampling must leave nothing behind in the engine's temporary folder.
        EXPECT_TRUE(Files(temp_.path()).isEmpty()) << Files(temp_.path()).join(' ').toStdString();
    }
}

// A clip shorter than four samples is converted whole once: its size is exact.
TEST_F(SampleEstimateTest, ShortClipIsConvertedWholeOnce)
{
    TTree task = Task(Source("hard"));
    TSampleJob job = Job(task.FileName, "libx264", "aac", ".mp4");
    job.Output.ExtOptions = QStringLiteral("crf=23\r\n");
    // A 3 s clip from 2 s to 5 s, which is converted whole.
    job.Output.StartTime = 2000000;
    job.Output.Duration = 3000000;
    const TResult<TSampleEstimate> e = EstimateBySamples(engine_, task, job);
    ASSERT_TRUE(e) << e.Error().toStdString();
    EXPECT_TRUE(e->Whole);
    // A whole conversion has no spread, so the minimum equals the estimate.
    EXPECT_EQ(e->MinBytes, e->Bytes);
    const int64_t real = RealSize(job);
    // Within 2 % rather than equal, since the real size comes from a separate run.
    EXPECT_LT(std::abs(double(e->Bytes - real)) / double(real), 0.02) << real << " " << e->Bytes;
    EXPECT_TRUE(Files(temp_.path()).isEmpty());
}

TEST_F(SampleEstimateTest, StopEndsTheEstimateAndLeavesNothing)
{
    TTree task = Task(Source("hard"));
    TSampleJob job = Job(task.FileName, "libx264", "aac", ".mp4");
    // The stop callback answers true at once, so no estimate comes back and no files are left.
    const TResult<TSampleEstimate> e = EstimateBySamples(engine_, task, job, [] { return true; });
    EXPECT_FALSE(e);
    EXPECT_TRUE(Files(temp_.path()).isEmpty());
}

TEST(SampleEstimateText, TargetAndMeasured)
{
    // 10000000 bytes reads as 10.00 MB, so a megabyte here is 10^6 bytes; the range goes down to
    // 9.00 MB.
    EXPECT_EQ(SampleEstimateText(TargetEstimate(10000000)), QStringLiteral("10.00 MB (9.00 MB - 10.00 MB), the target"));
    TSampleEstimate e;
    e.Bytes = 2500000;
    e.MinBytes = 2400000;
    e.MaxBytes = 2600000;
    e.Seconds = 14.2;
    e.MinSeconds = 12;
    e.MaxSeconds = 75;
    // Seconds become clock times: 14.2 s reads 00:00:14 and 75 s reads 00:01:15.
    EXPECT_EQ(SampleEstimateText(e), QStringLiteral("2.50 MB (2.40 MB - 2.60 MB), 00:00:14 (00:00:12 - 00:01:15)"));
}

} // namespace
