// What the pipeline does to pictures, sounds and times, on real files:
// frame-rate sync, time limits and start times, joining, volume, the frame
// hook, preview pictures, frame-hook modules, statistics and two-pass logs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <stdexcept>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "engine_run_support.h"
#include "base/fastdib.h"

using namespace ffw;
using namespace ffw::test;

namespace {

using Pipeline = PipelineTest;

// ---------------------------------------------------------------- sync

struct RateCase {
    const char *Fixture;
    const char *Rate;
    int Frames;   // expected output pictures
    bool Drops;   // drops (true) or duplicates (false)
};

class RateSync : public Pipeline, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateSync, FixedRateOutputDropsOrDuplicates)
{
    const RateCase c = GetParam();
    TOutputOptions o = Mpeg4();
    o.FrameRate = QString::fromLatin1(c.Rate);
    const TTerminateInfo end = RunOne(QString::fromLatin1(c.Fixture), "rate.mp4", o);
    ASSERT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    const FileSummary out = Summarize(Out("rate.mp4"));
    const StreamSummary *v = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    // Rounding at the ends of the stream may shift the count by up to two pictures either way.
    EXPECT_NEAR(v->Packets, c.Frames, 2);
    const TCustomConvertTask &task = *engine_.Task(0);
    if (c.Drops) {
        // 60 pictures in, 50 out: one in six dropped.
        EXPECT_NEAR(task.DroppedFrames(), 10, 2);
        EXPECT_EQ(task.DuplicatedFrames(), 0);
    } else {
        // Twenty-five per second for two seconds is 50 in. At 30 per second, 60 go out, so about
        // 10 are duplicated.
        EXPECT_NEAR(task.DuplicatedFrames(), 10, 2);
        EXPECT_EQ(task.DroppedFrames(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateSync,
                         ::testing::Values(RateCase{"rate_30fps.mp4", "25", 50, true},
                                           RateCase{"rate_25fps.mp4", "30", 60, false}));

// ---------------------------------------------------------------- times

TEST_F(Pipeline, RecordingTimeStopsAtTenSeconds)
{
    TOutputOptions o = Mpeg4();
    // Durations are in microseconds, so this is ten seconds.
    o.Duration = 10 * 1000000LL;
    const TTerminateInfo end = RunOne("two_minutes.mp4", "ten.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const FileSummary s = Summarize(Out("ten.mp4"));
    EXPECT_NEAR(s.Duration, 10.0, 0.6);
    const TProgressInfo last = record_.LastProgress(0);
    EXPECT_EQ(last.FileIndex, -1);
    // The reported total is the ten-second limit, not the two-minute length of the input.
    EXPECT_EQ(last.TotalDuration, 10000000);
    EXPECT_NEAR(double(last.CurrentDuration), 10e6, 0.6e6);
}

TEST_F(Pipeline, InputStartAndOutputStartBothBeginTheOutputAtZero)
{
    TInputOptions in;
    // Starting the input 60 s into a two-minute file and starting the output there must both give
    // a file of about 60 s that begins at 0.
    in.StartTime = 60 * 1000000LL;
    const TTerminateInfo a = RunOne("two_minutes.mp4", "input_ss.mp4", Mpeg4(), &in);
    ASSERT_TRUE(a.Finished) << a.ExceptionMsg.toStdString();
    Reset();
    TOutputOptions o = Mpeg4();
    o.StartTime = 60 * 1000000LL;
    const TTerminateInfo b = RunOne("two_minutes.mp4", "output_ss.mp4", o);
    ASSERT_TRUE(b.Finished) << b.ExceptionMsg.toStdString();
    for (const char *name : {"input_ss.mp4", "output_ss.mp4"}) {
        const FileSummary s = Summarize(Out(name));
        const StreamSummary *v = s.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_NEAR(v->FirstPts, 0.0, 0.05) << name;
        EXPECT_NEAR(s.Duration, 60.0, 1.0) << name;
    }
}

TEST_F(Pipeline, JoinedInputsGiveOneContinuousFile)
{
    const int t = engine_.AddTask(Fixture("join_5s.mp4"), nullptr);
    // The second input is added to the same task. JoinInputs then makes the two inputs play one
    // after the other into one output.
    ASSERT_TRUE(engine_.AddInputFile(t, Fixture("join_7s.mp4"), nullptr)) << engine_.LastErrMsg.toStdString();
    TOutputOptions o = Mpeg4();
    o.JoinInputs = true;
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("joined.mp4"), &o)) << engine_.LastErrMsg.toStdString();
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_TRUE(record_.Ends[0].Finished) << record_.Ends[0].ExceptionMsg.toStdString();
    EXPECT_EQ(record_.LastProgress(0).TotalDuration, engine_.Task(0)->TotalDuration);
    // The total is the sum of both inputs: 5 s + 7 s = 12 s.
    EXPECT_NEAR(double(engine_.Task(0)->TotalDuration), 12e6, 0.1e6);

    const FileSummary s = Summarize(Out("joined.mp4"));
    EXPECT_NEAR(s.Duration, 12.0, 0.15);
    for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const StreamSummary *st = s.Find(kind);
        ASSERT_NE(st, nullptr);
        std::vector<double> pts = st->Pts;
        // The times are sorted because presentation order can differ from packet order. The
        // largest step between neighbours then reveals any hole at the seam.
        std::sort(pts.begin(), pts.end());
        double gap = 0;
        for (size_t i = 1; i < pts.size(); ++i)
            gap = std::max(gap, pts[i] - pts[i - 1]);
        EXPECT_LT(gap, 0.1) << "a hole in the timestamps of " << av_get_media_type_string(kind);
        EXPECT_NEAR(pts.back(), 12.0, 0.15);
    }
    // One header and one trailer: one file type box and one movie box.
    QFile f(Out("joined.mp4"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // A second header or trailer would add another "ftyp" or "moov" box. So each name occurs once
    // in the bytes.
    EXPECT_EQ(bytes.count("ftyp"), 1);
    EXPECT_EQ(bytes.count("moov"), 1);
}

// ---------------------------------------------------------------- audio

TEST_F(Pipeline, VolumeDoublesSamplesWithClipping)
{
    TOutputOptions o;
    o.AudioCodec = QStringLiteral("pcm_s16le");
    // The test expects 512 to double each sample.
    o.AudioVolume = 512;
    const TTerminateInfo end = RunOne("audio_only.wav", "loud.wav", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    auto samples = [](const QString &file) {
        std::vector<int16_t> v;
        DecodeAll(file, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *f) {
            const auto *s = reinterpret_cast<const int16_t *>(f->data[0]);
            v.insert(v.end(), s, s + f->nb_samples * f->ch_layout.nb_channels);
        });
        return v;
    };
    const std::vector<int16_t> in = samples(Fixture("audio_only.wav"));
    const std::vector<int16_t> out = samples(Out("loud.wav"));
    ASSERT_EQ(in.size(), out.size());
    ASSERT_FALSE(in.empty());
    size_t mismatches = 0;
    for (size_t i = 0; i < in.size(); ++i)
        mismatches += out[i] != std::clamp(2 * int(in[i]), -32768, 32767);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(Pipeline, StreamCopyKeepsEveryPacket)
{
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("copy");
    o.AudioCodec = QStringLiteral("copy");
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "copy.mkv", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const FileSummary in = Summarize(Fixture("mp4_h264_aac.mp4")), out = Summarize(Out("copy.mkv"));
    ASSERT_NE(out.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_EQ(out.Find(AVMEDIA_TYPE_VIDEO)->Packets, in.Find(AVMEDIA_TYPE_VIDEO)->Packets);
    EXPECT_EQ(out.Find(AVMEDIA_TYPE_AUDIO)->Packets, in.Find(AVMEDIA_TYPE_AUDIO)->Packets);
    EXPECT_NEAR(out.Duration, in.Duration, 0.1);
}

// ---------------------------------------------------------------- the hook

TEST_F(Pipeline, HookSeesTheDecodedPictureBottomRowFirst)
{
    int calls = 0;
    bool orientationOk = true;
    engine_.OnCustomHook = [&](void *, PHookInfo info) {
        ++calls;
        // FrameNumber counts from 1 and matches the number of calls so far.
        EXPECT_EQ(info->FrameNumber, calls);
        EXPECT_EQ(info->TaskIndex, 0);
        // BitmapChanged arrives set, and StopHook arrives cleared.
        EXPECT_TRUE(info->BitmapChanged);
        EXPECT_FALSE(info->StopHook);
        const TFastDIB &b = *info->Bitmap;
        EXPECT_EQ(b.Width(), 160);
        EXPECT_EQ(b.Height(), 120);
        // Top: R=200 G=80 B=32; bottom: R=32 G=128 B=224 (BGR bytes).
        const uint8_t *top = b.Line(10) + 80 * 3, *bottom = b.Row(10) + 80 * 3;
        // The bytes are B, G, R, so the top colour R=200 G=80 B=32 reads 32, 80, 200. Both sides
        // allow a difference of 12 from coding.
        orientationOk &= std::abs(top[0] - 32) < 12 && std::abs(top[1] - 80) < 12 && std::abs(top[2] - 200) < 12;
        orientationOk &= std::abs(bottom[0] - 224) < 12 && std::abs(bottom[1] - 128) < 12 && std::abs(bottom[2] - 32) < 12;
        info->BitmapChanged = false;
    };
    TOutputOptions o = Mpeg4();
    o.Hook = true;
    const TTerminateInfo end = RunOne("colour_split.mp4", "hooked.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    EXPECT_EQ(calls, 25);
    EXPECT_TRUE(orientationOk);
}

struct HookCase {
    const char *Name;
    bool Paint;        // paint the bitmap white
    bool Keep;         // leave BitmapChanged set
    bool Throw;        // raise after painting
    bool WhiteOutput;  // the output shows the painted picture
};

class HookWriteBack : public Pipeline, public ::testing::WithParamInterface<HookCase> {};

TEST_P(HookWriteBack, BitmapChangedDecidesWhatIsEncoded)
{
    const HookCase c = GetParam();
    // The lambda copies the case, so it does not depend on the loop variable's lifetime.
    engine_.OnCustomHook = [c](void *, PHookInfo info) {
        TFastDIB &b = *info->Bitmap;
        if (c.Paint)
            for (int y = 0; y < b.Height(); ++y)
                memset(b.Row(y), 255, size_t(b.Width()) * 3);
        info->BitmapChanged = c.Keep;
        // The picture is painted and BitmapChanged is left set before the throw. The case still
        // expects the unpainted picture and a logged error, and the run must still finish.
        if (c.Throw)
            throw std::runtime_error("boom");
    };
    LogRecorder log;
    TOutputOptions o = Mpeg4();
    o.Hook = true;
    const TTerminateInfo end = RunOne("solid_colour.mp4", "written.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const std::vector<double> luma = MeanLuma(Out("written.mp4"));
    ASSERT_EQ(luma.size(), 25u);
    // White is 235; the fixture's colour about 111.
    EXPECT_NEAR(luma[12], c.WhiteOutput ? 235.0 : 111.0, 8.0) << c.Name;
    EXPECT_EQ(log.Contains("Error occurs OnCustomHook: boom", llError), c.Throw) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HookWriteBack,
                         ::testing::Values(HookCase{"written back", true, true, false, true},
                                           HookCase{"BitmapChanged cleared", true, false, false, false},
                                           HookCase{"handler raised", true, true, true, false}));

// ---------------------------------------------------------------- bars

struct BarCase {
    const char *Name;
    const char *Output;
    const char *VideoCodec;
    const char *Ext;   // more options
    double BarY;       // the bars' luma in the output's range
};

class BlackBars : public Pipeline, public ::testing::WithParamInterface<BarCase> {};

// Black bars are the output's black: Y 16 in a limited-range output (an
// encoder spends bits on a sub-black edge otherwise), Y 0 in a full-range
// one (MJPEG's "j" formats).
TEST_P(BlackBars, SitAtTheOutputsBlack)
{
    const BarCase c = GetParam();
    TOutputOptions o;
    o.VideoCodec = QString::fromLatin1(c.VideoCodec);
    o.AudioCodec = QStringLiteral("aac");
    // Twenty-four rows above and below a 96-row picture make the 144-row output checked below.
    o.FrameSize = QStringLiteral("160x96");
    o.PadTop = o.PadBottom = 24;
    o.PadColor = 0;
    if (c.Ext)
        o.ExtOptions = QString::fromLatin1(c.Ext);
    const TTerminateInfo end = RunOne("solid_colour.mp4", QString::fromLatin1(c.Output), o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    int pictures = 0;
    DecodeAll(Out(QString::fromLatin1(c.Output)), AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f) {
        ASSERT_EQ(f->height, 144);
        // Rows well inside each bar, away from the picture's edge.
        double sum = 0;
        int n = 0;
        // Rows 2, 8 and 14 lie in the top bar (rows 0 to 23), and rows 129, 135 and 141 lie in the
        // bottom bar (rows 120 to 143). All are at least 9 rows from the picture.
        for (int y : {2, 8, 14, 129, 135, 141})
            for (int x = 0; x < f->width; ++x, ++n)
                sum += f->data[0][y * f->linesize[0] + x];
        EXPECT_NEAR(sum / n, c.BarY, 1.5) << c.Output << " picture " << pictures;
        ++pictures;
    });
    EXPECT_EQ(pictures, 25);
}

INSTANTIATE_TEST_SUITE_P(Ranges, BlackBars,
                         ::testing::Values(BarCase{"Flv", "bars.flv", "flv", nullptr, 16.0},
                                           BarCase{"Mpeg4", "bars.mp4", "mpeg4", nullptr, 16.0},
                                           BarCase{"FullRangeMjpeg", "bars.avi", "mjpeg", "pix_fmt=yuvj420p", 0.0}),
                         [](const ::testing::TestParamInfo<BarCase> &info) { return std::string(info.param.Name); });

// A hook that changes a band of rows: only that band goes back into the
// picture, so every other row keeps the decoder's pixels exactly (a lossless
// encoder shows them); a hook that changes nothing leaves the pictures as
// decoded although BitmapChanged stays set.
struct BandCase {
    const char *Name;
    int Top, Rows; // image rows painted white
};

class HookBand : public Pipeline, public ::testing::WithParamInterface<BandCase> {};

// The planes of every picture of a file's video, one byte array per plane.
std::vector<std::array<QByteArray, 3>> Planes(const QString &file)
{
    std::vector<std::array<QByteArray, 3>> all;
    DecodeAll(file, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f) {
        EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
        std::array<QByteArray, 3> planes;
        for (int p = 0; p < 3; ++p) {
            const int w = p ? (f->width + 1) / 2 : f->width, h = p ? (f->height + 1) / 2 : f->height;
            for (int y = 0; y < h; ++y)
                planes[size_t(p)].append(reinterpret_cast<const char *>(f->data[p] + y * f->linesize[p]), w);
        }
        all.push_back(planes);
    });
    return all;
}

TEST_P(HookBand, OnlyTheChangedRowsAreWrittenBack)
{
    const BandCase c = GetParam();
    engine_.OnCustomHook = [c](void *, PHookInfo info) {
        TFastDIB &b = *info->Bitmap;
        // Line counts image rows from the top. The handler leaves BitmapChanged as it arrived,
        // that is, set.
        for (int y = c.Top; y < c.Top + c.Rows; ++y)
            memset(b.Line(y), 255, size_t(b.Width()) * 3);
    };
    TOutputOptions o;
    // ffv1 is lossless, so every row the hook did not touch must come out byte for byte as
    // decoded.
    o.VideoCodec = QStringLiteral("ffv1");
    o.DisableAudio = true;
    o.Hook = true;
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "band.mkv", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const auto written = Planes(Out("band.mkv")), decoded = Planes(Fixture("mp4_h264_aac.mp4"));
    ASSERT_EQ(written.size(), 50u);
    ASSERT_EQ(decoded.size(), written.size());
    // The fixture's width of 320 is fixed here; the row length of each plane follows from it.
    const int width = 320;
    for (size_t i = 0; i < written.size(); ++i) {
        for (int p = 0; p < 3; ++p) {
            const int w = p ? width / 2 : width, shift = p ? 1 : 0;
            const QByteArray &out = written[i][size_t(p)], &in = decoded[i][size_t(p)];
            ASSERT_EQ(out.size(), in.size());
            // Chroma rows are halved. For example, the band from 100 to 140 covers chroma rows 50
            // to 69, and the top two rows cover chroma row 0. For "nothing", top equals bottom, so
            // every row is compared exactly.
            const int rows = int(out.size()) / w, top = c.Top >> shift, bottom = (c.Top + c.Rows) >> shift;
            for (int y = 0; y < rows; ++y) {
                const QByteArray a = out.mid(y * w, w), b = in.mid(y * w, w);
                if (y < top || y >= bottom) {
                    ASSERT_EQ(a, b) << c.Name << ": picture " << i << " plane " << p << " row " << y;
                } else if (p == 0) {
                    for (char v : a)
                        ASSERT_NEAR(uint8_t(v), 235, 2) << c.Name << ": picture " << i << " row " << y;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HookBand,
                         ::testing::Values(BandCase{"band", 100, 40}, BandCase{"top rows", 0, 2},
                                           BandCase{"nothing", 0, 0}),
                         [](const auto &info) {
                             std::string n = info.param.Name;
                             // Test names may not contain spaces, so they become underscores.
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

TEST_F(Pipeline, StopHookEndsTheCalls)
{
    int calls = 0;
    engine_.OnCustomHook = [&](void *, PHookInfo info) {
        // Setting StopHook on the third call must end the calls. All 25 pictures are still encoded
        // afterwards.
        if (++calls == 3)
            info->StopHook = true;
    };
    TOutputOptions o = Mpeg4();
    o.Hook = true;
    const TTerminateInfo end = RunOne("solid_colour.mp4", "stopped_hook.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(MeanLuma(Out("stopped_hook.mp4")).size(), 25u);
}

// ---------------------------------------------------------------- preview

TEST_F(Pipeline, PreviewBitmapsHaveTheOutputSize)
{
    int pictures = 0;
    bool mainThread = true;
    engine_.OnPreviewBitmap = [&](void *, const TPreviewInfo &info) {
        ++pictures;
        // Every preview call must arrive on the application's main thread, not on the task's
        // thread.
        mainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        EXPECT_EQ(info.Bitmap->Width(), 80);
        EXPECT_EQ(info.Bitmap->Height(), 60);
        EXPECT_EQ(info.Bitmap->Bpp(), 24);
        EXPECT_GE(info.FrameNumber, 1);
    };
    engine_.SetPreviewBitmap(true);
    TOutputOptions o = Mpeg4();
    o.FrameSize = QStringLiteral("80x60");
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "preview.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    // At least one preview must arrive and at most one per picture, so previews may be skipped.
    EXPECT_GE(pictures, 1);
    EXPECT_LE(pictures, 50);
    EXPECT_TRUE(mainThread);
    const FileSummary written = Summarize(Out("preview.mp4"));
    EXPECT_EQ(written.Find(AVMEDIA_TYPE_VIDEO)->Width, 80);
}

TEST_F(Pipeline, PreviewWithVideoCopyFailsAtStart)
{
    // A preview needs decoded pictures, which copying the video never produces. The task must
    // therefore fail at its start with the message below.
    engine_.SetPreview(true);
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("copy");
    o.AudioCodec = QStringLiteral("copy");
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "copy_preview.mkv", o);
    EXPECT_TRUE(end.Exception);
    EXPECT_FALSE(end.Finished);
    EXPECT_EQ(end.ExceptionMsg, "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
}

// ---------------------------------------------------------------- modules

TEST_F(Pipeline, FrameHookModuleProcessesEveryPicture)
{
    TOutputOptions o = Mpeg4();
    // The module's path and its argument are separated by "|". The test expects the argument 200
    // to become a mean luma of 200 in every picture.
    o.ExtOptions = QStringLiteral("vhook=%1|200").arg(QStringLiteral(VHOOK_FILL));
    const TTerminateInfo end = RunOne("solid_colour.mp4", "module.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const std::vector<double> luma = MeanLuma(Out("module.mp4"));
    ASSERT_EQ(luma.size(), 25u);
    for (double l : luma)
        EXPECT_NEAR(l, 200.0, 3.0);
}

// The decoders run with the libraries' own thread count: the pictures they
// give are the ones a single-threaded decoding gives, in the same order.
TEST_F(Pipeline, ThreadedDecodingGivesTheSinglethreadPictures)
{
    for (const char *fixture : {"mp4_h264_aac.mp4", "ts_h264_mp2.ts", "avi_mpeg4_mp3.avi"}) {
        SCOPED_TRACE(fixture);
        // Reset between fixtures, so that Task(0) and the recorded ends belong to the current run.
        Reset();
        const QString digests = Out("digests.txt");
        TOutputOptions o = Mpeg4();
        // The digest module writes one line per picture into the given file. The second field of
        // each line is that picture's hash.
        o.ExtOptions = QStringLiteral("vhook=%1|%2").arg(QStringLiteral(VHOOK_DIGEST), digests);
        const TTerminateInfo end = RunOne(fixture, "digest.mp4", o);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        QFile f(digests);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList engineHashes;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                engineHashes << QString::fromLatin1(line.split(' ').value(1));
        QStringList plainHashes;
        DecodeAll(Fixture(fixture), AVMEDIA_TYPE_VIDEO, [&](const AVFrame *fr) {
            // These are the 64-bit FNV-1a offset basis and prime. Each byte is XORed in, then the
            // hash is multiplied.
            uint64_t h = 0xcbf29ce484222325ULL;
            auto rows = [&](int plane, int w, int rowsCount) {
                for (int y = 0; y < rowsCount; ++y)
                    for (int x = 0; x < w; ++x)
                        h = (h ^ fr->data[plane][y * fr->linesize[plane] + x]) * 0x100000001b3ULL;
            };
            rows(0, fr->width, fr->height);
            // Chroma is hashed only for yuv420p, where it has half the size in each direction,
            // rounded up.
            if (fr->format == AV_PIX_FMT_YUV420P)
                for (int i = 1; i < 3; ++i)
                    rows(i, (fr->width + 1) / 2, (fr->height + 1) / 2);
            plainHashes << QString::asprintf("%016llx", static_cast<unsigned long long>(h));
        });
        ASSERT_GT(plainHashes.size(), 10);
        // The same hashes in the same order: threaded decoding neither changes nor reorders
        // pictures.
        EXPECT_EQ(engineHashes, plainHashes);
    }
}

TEST_F(Pipeline, FrameHookModuleFailures)
{
    // All cases reuse the one task, because every SetOutputFile below is expected to fail.
    const int t = engine_.AddTask(Fixture("solid_colour.mp4"), nullptr);
    struct Case {
        QString Value;
        QString Logged;  // empty: the loader's own message
    } cases[] = {
        {QStringLiteral(VHOOK_NOPROCESS), QStringLiteral("Failed to find Process entrypoint in %1").arg(QStringLiteral(VHOOK_NOPROCESS))},
        {QStringLiteral(VHOOK_FILL), QStringLiteral("Failed to Configure %1").arg(QStringLiteral(VHOOK_FILL))},
        {dir_.filePath("missing.so"), QString()},
    };
    for (const Case &c : cases) {
        LogRecorder log;
        TOutputOptions o = Mpeg4();
        o.ExtOptions = QStringLiteral("vhook=") + c.Value;
        EXPECT_FALSE(engine_.SetOutputFile(t, Out("never.mp4"), &o));
        EXPECT_EQ(engine_.LastErrMsg, QStringLiteral("Failed to add video hook function: ") + c.Value);
        if (!c.Logged.isEmpty()) {
            bool seen = false;
            for (const QString &l : log.Lines())
                seen |= l.trimmed() == c.Logged;
            EXPECT_TRUE(seen) << c.Logged.toStdString();
        }
    }
}

// ---------------------------------------------------------------- statistics

TEST_F(Pipeline, VstatsLinesAndTwoPassLogs)
{
    const QString stats = Out("stats.txt"), passlog = Out("pass");
    TOutputOptions first = Mpeg4();
    first.DisableAudio = true;
    // Pass 1 writes the vstats file and the first-pass log. The log name is passlogfile with
    // "-0.log" appended, as checked below.
    first.ExtOptions = QStringLiteral("vstats_file=%1\npass=1\npasslogfile=%2").arg(stats, passlog);
    const TTerminateInfo a = RunOne("mp4_h264_aac.mp4", "pass1.mp4", first);
    ASSERT_TRUE(a.Finished) << a.ExceptionMsg.toStdString();
    QFile f(stats);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    int frameLines = 0;
    for (const QByteArray &l : lines)
        if (l.startsWith("frame= ")) {
            ++frameLines;
            EXPECT_TRUE(l.contains(" q= ") && l.contains("f_size= ") && l.contains("avg_br= ") && l.contains("type= "))
                << l.toStdString();
        }
    // There is one vstats line per picture: 50 for the 50-picture fixture.
    EXPECT_EQ(frameLines, 50);
    ASSERT_GT(QFileInfo(passlog + "-0.log").size(), 0);

    Reset();
    TOutputOptions second = Mpeg4();
    second.DisableAudio = true;
    second.ExtOptions = QStringLiteral("pass=2\npasslogfile=%1").arg(passlog);
    const TTerminateInfo b = RunOne("mp4_h264_aac.mp4", "pass2.mp4", second);
    ASSERT_TRUE(b.Finished) << b.ExceptionMsg.toStdString();

    // A second pass without its log says so.
    Reset();
    // No pass-1 log exists under this name, so pass 2 must fail with the message naming the log it
    // looked for.
    second.ExtOptions = QStringLiteral("pass=2\npasslogfile=%1").arg(Out("nolog"));
    const TTerminateInfo c = RunOne("mp4_h264_aac.mp4", "pass2b.mp4", second);
    EXPECT_TRUE(c.Exception);
    EXPECT_EQ(c.ExceptionMsg, QStringLiteral("Cannot read log file %1-0.log for pass-2 encoding").arg(Out("nolog")));
}

} // namespace

// ---------------------------------------------------------------- video workers

namespace {

// Every packet of a file in reading order: stream, times, flags and an FNV
// hash of its bytes.
QStringList PacketDigests(const QString &file)
{
    QStringList lines;
    AVFormatContext *ic = nullptr;
    // A file that cannot be opened gives an empty list.
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
        return lines;
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        uint64_t h = 0xcbf29ce484222325ULL;
        for (int i = 0; i < pkt->size; ++i)
            h = (h ^ pkt->data[i]) * 0x100000001b3ULL;
        // There are seven fields per packet: stream, pts, dts, duration, flags, size and hash.
        // Non-bit-exact cases compare only the first six.
        lines << QString::asprintf("%d %lld %lld %lld %d %d %016llx", pkt->stream_index, (long long)pkt->pts,
                                   (long long)pkt->dts, (long long)pkt->duration, pkt->flags, pkt->size,
                                   static_cast<unsigned long long>(h));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return lines;
}

struct WorkerCase {
    const char *Name;
    const char *Input;
    const char *Joined;     // a second input joined after the first, or nullptr
    const char *Output;
    const char *VideoCodec;
    const char *AudioCodec;
    const char *FrameSize;
    const char *Filters;    // "vfilters", or nullptr
    const char *Ext;        // extra options, or nullptr
    bool Pad;
    bool Hook;              // a hook that writes into every picture
    // libx264 is not byte-reproducible from run to run within one process
    // (its first picture's bytes vary now and then, with or without
    // workers): its packets are compared by times, flags and sizes.
    bool BitExact = true;
};

class VideoWorkers : public PipelineTest, public ::testing::WithParamInterface<WorkerCase> {
protected:
    // Runs the case with the video in workers or all in the task's thread;
    // the packets of the output and how many workers ran.
    QStringList Convert(const WorkerCase &c, bool workers, const QString &out, int &workerCount)
    {
        Reset();
        // "1" runs the video in workers and "0" keeps everything in the task's thread. The
        // variable is cleared after the run so later tests get the default.
        qputenv("FFW_ENGINE_PIPELINE", workers ? "1" : "0");
        const int t = engine_.AddTask(Fixture(c.Input), nullptr);
        EXPECT_GE(t, 0) << engine_.LastErrMsg.toStdString();
        if (c.Joined) {
            EXPECT_TRUE(engine_.AddInputFile(t, Fixture(c.Joined), nullptr)) << engine_.LastErrMsg.toStdString();
        }
        TOutputOptions o;
        o.VideoCodec = QString::fromLatin1(c.VideoCodec);
        o.AudioCodec = QString::fromLatin1(c.AudioCodec);
        o.FrameSize = QString::fromLatin1(c.FrameSize);
        o.JoinInputs = c.Joined != nullptr;
        if (c.Filters)
            o.VideoFilters = QString::fromLatin1(c.Filters);
        if (c.Ext)
            o.ExtOptions = QString::fromLatin1(c.Ext);
        if (c.Pad) {
            o.PadTop = o.PadBottom = 16;
            o.CropLeft = o.CropRight = 8;
        }
        o.Hook = c.Hook;
        if (c.Hook)
            engine_.OnCustomHook = [](void *, PHookInfo info) {
                // A band that moves with the picture number.
                TFastDIB &b = *info->Bitmap;
                // The band starts at FrameNumber × 3 modulo the height less 8; for example,
                // picture 100 of a 240-row bitmap starts at 300 % 232 = 68. The max keeps the
                // modulus at 1 or more for bitmaps of 8 rows or fewer.
                const int y0 = (info->FrameNumber * 3) % std::max(1, b.Height() - 8);
                for (int y = y0; y < y0 + 8; ++y)
                    memset(b.Line(y), info->FrameNumber & 0xff, size_t(b.Width()) * 3);
                info->BitmapChanged = true;
            };
        EXPECT_TRUE(engine_.SetOutputFile(t, Out(out), &o)) << engine_.LastErrMsg.toStdString();
        engine_.StartTask(1);
        EXPECT_TRUE(record_.WaitForFinal());
        qunsetenv("FFW_ENGINE_PIPELINE");
        // The hook is removed so it cannot run in the next Convert or test.
        engine_.OnCustomHook = nullptr;
        EXPECT_FALSE(record_.Ends.empty() || record_.Ends.front().Exception)
            << (record_.Ends.empty() ? std::string() : record_.Ends.front().ExceptionMsg.toStdString());
        // The worker count is read after the run. It is compared below: 0 without workers, 2 with
        // them.
        workerCount = engine_.Task(t)->StreamWorkers();
        return PacketDigests(Out(out));
    }
};

TEST_P(VideoWorkers, GiveTheSamePacketsAsTheTasksOwnThread)
{
    const WorkerCase c = GetParam();
    int plainWorkers = -1, workers = -1;
    const QString plainName = QStringLiteral("plain") + QLatin1String(c.Output);
    const QString workerName = QStringLiteral("workers") + QLatin1String(c.Output);
    const QStringList plain = Convert(c, false, plainName, plainWorkers);
    const QStringList piped = Convert(c, true, workerName, workers);
    EXPECT_EQ(plainWorkers, 0);
    EXPECT_EQ(workers, 2); // the pictures' and the sound's
    ASSERT_GT(plain.size(), 20);
    EXPECT_EQ(piped.size(), plain.size());
    // For non-bit-exact cases, the hash (the seventh field) is dropped and only times, flags and
    // sizes are compared.
    auto comparable = [&](const QString &line) { return c.BitExact ? line : line.section(QLatin1Char(' '), 0, 5); };
    for (qsizetype i = 0; i < std::min(piped.size(), plain.size()); ++i)
        if (comparable(piped[i]) != comparable(plain[i])) {
            ADD_FAILURE() << "packet " << i << ": " << piped[i].toStdString() << " instead of " << plain[i].toStdString();
            break;
        }
    if (!c.BitExact)
        return;
    // Same packets in the same places: the files are the same byte for byte.
    QFile a(Out(plainName)), b(Out(workerName));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Bit-exact cases must also produce the same bytes overall, headers and trailers included.
    EXPECT_TRUE(a.readAll() == b.readAll());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, VideoWorkers,
    ::testing::Values(
        WorkerCase{"Flv", "mp4_h264_aac.mp4", nullptr, ".flv", "flv", "libmp3lame", "320x240", nullptr, nullptr, false, false},
        WorkerCase{"Mpeg4Avi", "mp4_h264_aac.mp4", nullptr, ".avi", "mpeg4", "libmp3lame", "320x240", nullptr, nullptr, true, false},
        WorkerCase{"X264Mp4", "mp4_h264_aac.mp4", nullptr, ".mp4", "libx264", "aac", "320x240", nullptr, "x264-params=threads=1", false, false,
                   false},
        WorkerCase{"FilterGraph", "mp4_h264_aac.mp4", nullptr, ".flv", "flv", "libmp3lame", "320x240", "hflip,fps=15",
                   nullptr, false, false},
        WorkerCase{"HookWritesBack", "mp4_h264_aac.mp4", nullptr, ".flv", "flv", "libmp3lame", "320x240", nullptr, nullptr,
                   false, true},
        WorkerCase{"Joined", "join_5s.mp4", "join_7s.mp4", ".flv", "flv", "libmp3lame", "320x240", nullptr, nullptr, false,
                   false}),
    [](const ::testing::TestParamInfo<WorkerCase> &info) { return std::string(info.param.Name); });

// One encoded sound and no picture converts in the task's thread (a worker
// would only add two wake-ups a frame); two sound tracks still get one each.
TEST_F(Pipeline, ASoundOnlyJobWithOneTrackNeedsNoWorker)
{
    struct Case {
        const char *Name;
        std::vector<TTrackSource> Tracks;
        int Workers;
    } const cases[] = {
        {"one track", {}, 0},
        {"two tracks", {{QString(), 0}, {QString(), 0}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        TOutputOptions o;
        o.AudioCodec = QStringLiteral("aac");
        o.AudioTracks = c.Tracks;
        const TTerminateInfo end = RunOne("audio_only.mp3", "sound.m4a", o);
        ASSERT_TRUE(end.Finished && !end.Exception) << end.ExceptionMsg.toStdString();
        EXPECT_EQ(engine_.Task(0)->StreamWorkers(), c.Workers);
        const FileSummary out = Summarize(Out("sound.m4a"));
        ASSERT_NE(out.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_NEAR(out.Duration, 2.0, 0.1);
        // The output is removed so the next case starts without a file under the same name.
        ASSERT_TRUE(QFile::remove(Out("sound.m4a")));
    }
}

TEST_F(Pipeline, WriteFailureEndsTheRunWithTheSameMessageWithWorkers)
{
    // A device that takes no byte: the run ends with the same text whether
    // the video was written by a worker or not.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString full = Out(QStringLiteral("full.flv"));
    // On Linux, /dev/full accepts writes but fails each one for lack of space. So writing the
    // output under this name fails partway through.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), full));
    QStringList messages;
    for (const char *mode : {"0", "1"}) {
        SCOPED_TRACE(mode);
        Reset();
        qputenv("FFW_ENGINE_PIPELINE", mode);
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("flv");
        o.AudioCodec = QStringLiteral("libmp3lame");
        const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", QStringLiteral("full.flv"), o);
        qunsetenv("FFW_ENGINE_PIPELINE");
        EXPECT_TRUE(end.Exception);
        EXPECT_FALSE(end.Finished);
        messages << end.ExceptionMsg;
    }
    EXPECT_FALSE(messages[0].isEmpty());
    // The failure text must be non-empty and the same whether or not the video was written by a
    // worker.
    EXPECT_EQ(messages[1], messages[0]);
}

} // namespace
