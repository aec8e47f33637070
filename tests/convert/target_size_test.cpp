// Fitting an output into a size: the arithmetic and its refusals as tables,
// then real two-pass (and capped one-pass) conversions of hard and easy
// sources made here with the ffmpeg command, read back for their size.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

#include "convert/target_size.h"
#include "convert/target_size_run.h"
#include "engine/convert_engine.h"
#include "convert/engine_fixture.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

struct ParseCase {
    const char *Text;
    int64_t Bytes; // 0: refused
    const char *Message;
};

TEST(TargetSizeParse, UnitsAndRefusals)
{
    const ParseCase cases[] = {
        {"10M", 10000000, ""},        {"10 MB", 10000000, ""},  {"8.5m", 8500000, ""},
        {"500K", 500000, ""},         {"2G", 2000000000, ""},   {"1200000", 1200000, ""},
        {"1200000B", 1200000, ""},    {".5M", 500000, ""},      {"0", 0, "above 0"},
        {"0M", 0, "above 0"},         {"-5M", 0, "above 0"},    {"10T", 0, "unknown unit"},
        {"10 mib", 0, "unknown unit"}, {"ten", 0, "bad target size"}, {"", 0, "bad target size"},
        {"1.2.3M", 0, "bad target size"},
    };
    for (const ParseCase &c : cases) {
        const TResult<int64_t> r = ParseTargetSize(QString::fromUtf8(c.Text));
        if (c.Bytes > 0) {
            ASSERT_TRUE(r.Ok()) << c.Text << ": " << r.Error().toStdString();
            EXPECT_EQ(*r, c.Bytes) << c.Text;
        } else {
            ASSERT_FALSE(r.Ok()) << c.Text;
            EXPECT_TRUE(r.Error().contains(QString::fromUtf8(c.Message))) << c.Text << ": " << r.Error().toStdString();
        }
    }
}

struct PlanCase {
    const char *Name;
    TTargetRequest Request;
    int64_t VideoBitRate; // 0: refused
    const char *Message;
};

TTargetRequest Request(int64_t target, int64_t durationUs, std::vector<TSoundShare> sound, int w = 320, int h = 240,
                       double fps = 25, int64_t overhead = 0)
{
    TTargetRequest r;
    r.TargetBytes = target;
    r.DurationUs = durationUs;
    r.Sound = std::move(sound);
    r.Width = w;
    r.Height = h;
    r.FrameRate = fps;
    r.OverheadBytes = overhead;
    r.Aim = 1.0;
    return r;
}

TEST(TargetSizePlan, RatesAndRefusals)
{
    const TSoundShare aac128{false, 128000, 0};
    const PlanCase cases[] = {
        // 10 MB over 100 s with 128 kb/s sound: 800 kb/s in all, 672 kb/s picture.
        {"converted sound", Request(10000000, 100000000, {aac128}), 672000, ""},
        // Two kept tracks count twice.
        {"two tracks", Request(10000000, 100000000, {aac128, aac128}), 544000, ""},
        // Copied sound by its bytes: 1.6 MB of 10 MB over 100 s.
        {"copied sound", Request(10000000, 100000000, {{true, 0, 1600000}}), 672000, ""},
        // The container's measured overhead comes off as well.
        {"overhead", Request(10000000, 100000000, {aac128}, 320, 240, 25, 100000), 664000, ""},
        {"no sound", Request(1000000, 10000000, {}), 800000, ""},
        {"zero", Request(0, 10000000, {aac128}), 0, "above 0"},
        {"negative", Request(-5, 10000000, {aac128}), 0, "above 0"},
        {"unknown length", Request(10000000, 0, {aac128}), 0, "length of the output is unknown"},
        {"below the sound", Request(1000000, 100000000, {aac128}), 0, "not more than the sound alone"},
        // 1 MB over 60 s of 1280x720 at 30: 133 kb/s where 480 are needed.
        {"impossible", Request(1000000, 60000000, {}, 1280, 720, 30), 0, "needs at least 480 kb/s; a picture of 674x378 would fit"},
        // Nothing watchable at any smaller size or rate.
        {"hopeless", Request(100000, 600000000, {}, 1280, 720, 30), 0, "no smaller picture would be watchable"},
    };
    for (const PlanCase &c : cases) {
        const TResult<TTargetPlan> p = PlanTargetSize(c.Request);
        if (c.VideoBitRate > 0) {
            ASSERT_TRUE(p.Ok()) << c.Name << ": " << p.Error().toStdString();
            EXPECT_EQ(p->VideoBitRate, c.VideoBitRate) << c.Name;
        } else {
            ASSERT_FALSE(p.Ok()) << c.Name;
            EXPECT_TRUE(p.Error().contains(QString::fromUtf8(c.Message))) << c.Name << ": " << p.Error().toStdString();
        }
    }
}

// Sources of 4 s at 320x240, 25 fps, with sound: "hard" is moving pictures
// under fresh noise in every picture, "easy" a still picture with a fine
// grain that stays.
class TargetSizeRunTest : public test::EngineFixture {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        MakeHardAndEasy(dir_->path(), 4, QStringLiteral("smptebars=s=320x240:r=25:d=%1,noise=alls=12:allf=u"),
                        {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static QString Source(const QString &name) { return dir_->path() + QLatin1Char('/') + name + QStringLiteral(".mp4"); }

    TTargetJob Job(const QString &source, const QString &videoCodec, const QString &audioCodec, const QString &ext,
                   int64_t target)
    {
        TTargetJob job;
        job.Input.FileName = source;
        TOutputOptions &o = job.Output;
        o.FileName = out_.path() + QStringLiteral("/fitted") + ext;
        o.VideoCodec = videoCodec;
        o.AudioCodec = audioCodec;
        o.FrameSize = QStringLiteral("320x240");
        o.FrameRate = QStringLiteral("25");
        if (audioCodec != QLatin1String("copy")) {
            o.AudioBitrate = 128000;
            o.AudioSampleRate = 44100;
            o.AudioChannels = 2;
        }
        job.Request.TargetBytes = target;
        job.Request.DurationUs = 4000000;
        job.Request.Width = 320;
        job.Request.Height = 240;
        job.Request.FrameRate = 25;
        TSoundShare sound{audioCodec == QLatin1String("copy"), 128000, 0};
        if (sound.Copied)
            sound.CopiedBytes = SoundPacketBytes(source, -1, 0, 0).ValueOr(0);
        job.Request.Sound = {sound};
        return job;
    }

    static QTemporaryDir *dir_;
};

QTemporaryDir *TargetSizeRunTest::dir_ = nullptr;

struct FitCase {
    const char *Video, *Audio, *Ext;
    int64_t Hard, Easy; // targets: the still picture takes far fewer bytes at its best
};

TEST_F(TargetSizeRunTest, EachEncoderFitsHardAndEasySources)
{
    const FitCase cases[] = {
        {"libx264", "aac", ".mp4", 500000, 100000},       {"libx264", "aac", ".mp4", 200000, 90000},
        {"libx265", "aac", ".mp4", 300000, 100000},       {"libvpx-vp9", "libopus", ".webm", 300000, 100000},
        {"mpeg4", "libmp3lame", ".avi", 500000, 250000},  {"flv", "libmp3lame", ".flv", 500000, 250000},
    };
    for (const char *content : {"hard", "easy"}) {
        for (const FitCase &c : cases) {
            const int64_t target = content == std::string("hard") ? c.Hard : c.Easy;
            const QString what = QStringLiteral("%1 %2 %3 bytes").arg(content, c.Video).arg(target);
            TTargetJob job = Job(Source(content), c.Video, c.Audio, c.Ext, target);
            if (QString(c.Audio) == QLatin1String("libopus"))
                job.Output.AudioSampleRate = 48000;
            TTargetSizeRun run(engine_);
            const TTargetOutcome r = run.Run(job);
            ASSERT_TRUE(r.Finished) << what.toStdString() << ": " << r.Error.toStdString();
            const int64_t size = QFileInfo(r.Output).size();
            EXPECT_LE(size, target) << what.toStdString();
            EXPECT_GE(size * 10, target * 9) << what.toStdString() << ": " << size;
            std::printf("fit %-5s %-10s target %8lld reached %8lld (%.1f %%) in %d encodes\n", content, c.Video,
                        (long long)target, (long long)size, 100.0 * double(size) / double(target), r.EncodePasses);
            // Only the output is left: no pass, no redo, no log.
            EXPECT_EQ(Files(out_.path()), QStringList{r.Output}) << what.toStdString();
            EXPECT_TRUE(Files(temp_.path()).isEmpty()) << what.toStdString();
            QFile::remove(r.Output);
        }
    }
}

// The MPEG-4 family's second pass refuses a rate far under its first pass
// (and the library then fails in its cleanup): the still source at a tight
// target goes through one capped pass instead, and still fits.
TEST_F(TargetSizeRunTest, MpegFamilyUnderItsSecondPassFloorStillFits)
{
    TTargetJob job = Job(Source("easy"), "mpeg4", "libmp3lame", ".avi", 150000);
    TTargetSizeRun run(engine_);
    const TTargetOutcome r = run.Run(job);
    ASSERT_TRUE(r.Finished) << r.Error.toStdString();
    EXPECT_LE(QFileInfo(r.Output).size(), 150000);
    EXPECT_GE(QFileInfo(r.Output).size(), 135000);
    EXPECT_EQ(Files(out_.path()), QStringList{r.Output});
    EXPECT_TRUE(Files(temp_.path()).isEmpty());
}

// Noise in every picture at a target the MPEG-4 encoder cannot reach even
// at its coarsest quantiser: said so after a lower rate stops shrinking the
// file, not six encodes later, and nothing is left.
TEST_F(TargetSizeRunTest, EncoderAtItsCoarsestIsRefusedWithTheReason)
{
    TTargetJob job = Job(Source("hard"), "mpeg4", "libmp3lame", ".avi", 100000);
    TTargetSizeRun run(engine_);
    const TTargetOutcome r = run.Run(job);
    EXPECT_FALSE(r.Finished);
    EXPECT_TRUE(r.Error.contains("is below what mpeg4 makes of this picture at its coarsest")) << r.Error.toStdString();
    EXPECT_LE(r.EncodePasses, 4);
    EXPECT_TRUE(Files(out_.path()).isEmpty());
    EXPECT_TRUE(Files(temp_.path()).isEmpty());
}

TEST(TargetSizeMpegLog, FirstPassRateFromItsLog)
{
    // Two pictures over 4 s: every kind of bits counts.
    const QByteArray log = "in:0 out:0 type:1 q:236 itex:31000 ptex:0 mv:0 misc:100 hbits:50;\n"
                           "in:1 out:1 type:2 q:236 itex:0 ptex:15500 mv:400 misc:50 hbits:50;\n";
    EXPECT_EQ(MpegFamilyFirstPassBitRate(log, 4000000), (31000 + 150 + 15500 + 500 + 2) / 4);
    EXPECT_EQ(MpegFamilyFirstPassBitRate("not a log", 4000000), 0);
}

TEST_F(TargetSizeRunTest, CopiedSoundIsCounted)
{
    // Copied AAC of 128 kb/s is a quarter of a 250 kB target over 4 s.
    TTargetJob job = Job(Source("hard"), "libx264", "copy", ".mp4", 250000);
    ASSERT_GT(job.Request.Sound[0].CopiedBytes, 50000);
    TTargetSizeRun run(engine_);
    const TTargetOutcome r = run.Run(job);
    ASSERT_TRUE(r.Finished) << r.Error.toStdString();
    const TResult<TFileShares> shares = MeasureFileShares(r.Output);
    ASSERT_TRUE(shares.Ok());
    EXPECT_EQ(shares->SoundBytes, job.Request.Sound[0].CopiedBytes);
    EXPECT_LE(shares->FileBytes, 250000);
    EXPECT_GE(shares->FileBytes, 225000);
}

TEST_F(TargetSizeRunTest, LargerTargetThanTheProfileMakesChangesNothing)
{
    TTargetJob job = Job(Source("hard"), "libx264", "aac", ".mp4", 5000000);
    job.Output.VideoBitrate = 300000;
    job.ProfileBitRate = 300000;
    TTargetSizeRun run(engine_);
    const TTargetOutcome r = run.Run(job);
    ASSERT_TRUE(r.Finished) << r.Error.toStdString();
    EXPECT_EQ(r.EncodePasses, 1);
    const TResult<TFileShares> shares = MeasureFileShares(r.Output);
    // The profile's own 300 kb/s, not a rate raised towards the target.
    EXPECT_LT(shares->VideoBytes * 8 / 4, 400000);
}

// A constant-quality profile: made as it is first, kept when it fits;
// fitted with two more passes when it does not.
TEST_F(TargetSizeRunTest, QualityProfileIsKeptWhenItFits)
{
    for (const int64_t target : {6000000, 150000}) {
        TTargetJob job = Job(Source("hard"), "libx264", "aac", ".mp4", target);
        job.Output.ExtOptions = QStringLiteral("crf=18\r\n");
        job.ProfileQuality = true;
        TTargetSizeRun run(engine_);
        const TTargetOutcome r = run.Run(job);
        ASSERT_TRUE(r.Finished) << r.Error.toStdString();
        const int64_t size = QFileInfo(r.Output).size();
        EXPECT_LE(size, target);
        if (target > 1000000) {
            EXPECT_EQ(r.EncodePasses, 1); // crf 18 makes less than 6 MB of 4 s
        } else {
            EXPECT_GE(r.EncodePasses, 3);
            EXPECT_GE(size * 10, target * 9);
        }
        QFile::remove(r.Output);
    }
}

TEST_F(TargetSizeRunTest, StopLeavesNoPassLogNorPart)
{
    TTargetJob job = Job(Source("hard"), "libx264", "aac", ".mp4", 500000);
    TTargetSizeRun run(engine_);
    bool progressed = false;
    run.OnProgress = [&](int pass, int, const TProgressInfo &info) {
        // Stop in the second pass, with the first pass's log written.
        if (pass == 2 && info.CurrentDuration > 1000000)
            progressed = true;
    };
    run.StopRequested = [&] { return progressed; };
    const QString cwd = QDir::currentPath();
    const TTargetOutcome r = run.Run(job);
    EXPECT_TRUE(progressed);
    EXPECT_FALSE(r.Finished);
    EXPECT_TRUE(r.Stopped);
    EXPECT_TRUE(Files(out_.path()).isEmpty()) << Files(out_.path()).join(' ').toStdString();
    EXPECT_TRUE(Files(temp_.path()).isEmpty()) << Files(temp_.path()).join(' ').toStdString();
    EXPECT_TRUE(QDir(cwd).entryList({"ffmpeg2pass*", "x264_2pass*"}).isEmpty());
}

} // namespace
