// The less travelled paths of the pipeline on real files: deinterlacing,
// audio sync ("async"), the quality statistics ("psnr", "qphist"), the packet
// dump ("dump", "hex") and reading at the native rate ("re").
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <cmath>

#include "engine_run_support.h"
#include "base/fastdib.h"

using namespace ffw;
using namespace ffw::test;

namespace {

using Paths = PipelineTest;

// ---------------------------------------------------------------- deinterlace

// Neighbouring lines of a combed picture come from two moments, so they
// differ more than lines two apart (the same field); in a progressive
// picture it is the other way round.  The meter sums both over pictures.
struct CombMeter {
    double Adjacent = 0, SameField = 0;
    // step is the byte distance between samples of a row: 1 for a luma plane, 3 for the packed BGR
    // bitmap the hook sees.
    void Add(const uint8_t *row0, const uint8_t *row1, const uint8_t *row2, int width, int step)
    {
        for (int x = 0; x < width; ++x) {
            // Rows y and y+1 come from opposite fields, while rows y and y+2 come from the same
            // field. For example, alternating rows of 10 and 50 add 40 to Adjacent and 0 to
            // SameField per column.
            Adjacent += std::abs(row0[x * step] - row1[x * step]);
            SameField += std::abs(row0[x * step] - row2[x * step]);
        }
    }
    void AddPlane(const uint8_t *data, ptrdiff_t stride, int width, int height, int step)
    {
        // The loop stops two rows short of the height, because each step reads the two rows below
        // y.
        for (int y = 0; y + 2 < height; ++y)
            Add(data + y * stride, data + (y + 1) * stride, data + (y + 2) * stride, width, step);
    }
    // A ratio above 1 means combing and one below means progressive-looking rows. A picture whose
    // same-field rows never differ gives 0 rather than a division by zero.
    double Ratio() const { return SameField > 0 ? Adjacent / SameField : 0; }
};

CombMeter LumaComb(const QString &file, int *pictures = nullptr)
{
    CombMeter m;
    // The meter sums over every decoded picture. The optional pointer receives how many there
    // were.
    const int n = DecodeAll(file, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f) {
        m.AddPlane(f->data[0], f->linesize[0], f->width, f->height, 1);
    });
    if (pictures)
        *pictures = n;
    return m;
}

struct DeinterlaceCase {
    const char *Name;
    bool Deinterlace;
    const char *Filters;  // "vfilters"
    bool Hook;            // the hook measures what it is given
};

class Deinterlacing : public Paths, public ::testing::WithParamInterface<DeinterlaceCase> {};

TEST_P(Deinterlacing, RemovesTheCombingOfInterlacedPictures)
{
    const DeinterlaceCase c = GetParam();
    // A picture moving sideways, two moments per picture: the top field from
    // one, the bottom from the next, coded as interlaced, top field first,
    // without loss.
    const QString input = MakeMedia("interlaced.mkv", {"-f", "lavfi", "-i",
                                                        "testsrc2=s=320x240:r=50:d=2,scroll=h=0.02,tinterlace=4",
                                                        "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-flags",
                                                        "+ilme+ildct", "-top", "1", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(input.isEmpty());
    const double inputRatio = LumaComb(input).Ratio();
    // Without clear combing in the input, a lower ratio in the output would prove nothing.
    ASSERT_GT(inputRatio, 2.0) << "the fixture is not combed";

    CombMeter hookMeter;
    int hookCalls = 0;
    engine_.OnCustomHook = [&](void *, PHookInfo info) {
        ++hookCalls;
        const TFastDIB &b = *info->Bitmap;
        // Row(0) + 1 is the green byte of the first pixel, and step 3 walks along the pixels. The
        // stride takes the meter from row to row.
        hookMeter.AddPlane(b.Row(0) + 1, b.Stride(), b.Width(), b.Height(), 3);  // green
        // Clearing BitmapChanged leaves the encoded pictures as the engine produced them. The hook
        // only observes.
        info->BitmapChanged = false;
    };
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("ffv1");
    o.VideoFilters = QString::fromLatin1(c.Filters);
    o.Hook = c.Hook;
    if (c.Deinterlace)
        o.ExtOptions = QStringLiteral("deinterlace=1");
    const TTerminateInfo end = RunOne(input, "out.mkv", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();

    int pictures = 0;
    const double ratio = LumaComb(Out("out.mkv"), &pictures).Ratio();
    // Fifty pictures in, fifty out: the deinterlacer must neither drop nor add pictures.
    EXPECT_EQ(pictures, 50) << c.Name;
    if (c.Deinterlace) {
        // Two bounds are used: an absolute one (progressive-looking) and one relative to the input
        // (at least 30 % less combing).
        EXPECT_LT(ratio, 1.0) << c.Name << " (interlaced input: " << inputRatio << ")";
        EXPECT_LT(ratio, inputRatio * 0.7) << c.Name;
    } else {
        // Without the option, the lossless ffv1 output keeps the input's combing to within 5 %.
        EXPECT_NEAR(ratio, inputRatio, inputRatio * 0.05) << c.Name;
    }
    if (c.Hook) {
        // One call per picture, and the hook already sees deinterlaced pictures. So deinterlacing
        // runs before the hook.
        EXPECT_EQ(hookCalls, 50);
        EXPECT_LT(hookMeter.Ratio(), 1.0) << "the hook saw combed pictures";
    }
    // One picture every 40 ms from 0, none lost to the deinterlacer's delay.
    const FileSummary written = Summarize(Out("out.mkv"));
    const StreamSummary *v = written.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->FirstPts, 0.0, 0.001);
    // The last of 50 pictures spaced 40 ms apart from zero falls at 49 × 0.04 = 1.96 s.
    EXPECT_NEAR(v->LastPts, 1.96, 0.001);
}

// hflip mirrors each row without mixing rows, so the comb ratio still shows whether deinterlacing
// came before the filter.
INSTANTIATE_TEST_SUITE_P(Cases, Deinterlacing,
                         ::testing::Values(DeinterlaceCase{"as decoded", false, "", false},
                                           DeinterlaceCase{"deinterlaced", true, "", false},
                                           DeinterlaceCase{"deinterlaced before vfilters", true, "hflip", false},
                                           DeinterlaceCase{"deinterlaced before the hook", true, "", true}));

// ---------------------------------------------------------------- audio sync

// The first channel of every decoded sample of a file, with the time of the
// first one.
struct Samples {
    std::vector<int16_t> Values;
    int Rate = 0;
    double FirstPts = 0;
};

Samples ReadSamples(const QString &file)
{
    Samples s;
    DecodeAll(file, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *f) {
        EXPECT_EQ(f->format, AV_SAMPLE_FMT_S16);
        const auto *d = reinterpret_cast<const int16_t *>(f->data[0]);
        // Samples are interleaved S16, so the first channel of sample i sits at index i ×
        // channels.
        for (int i = 0; i < f->nb_samples; ++i)
            s.Values.push_back(d[i * f->ch_layout.nb_channels]);
        // The rate is taken from each frame in turn; a file's frames are expected to share one
        // rate.
        s.Rate = f->sample_rate;
    });
    const FileSummary summary = Summarize(file);
    // FirstPts stays 0 when the file has no audio stream.
    if (const StreamSummary *a = summary.Find(AVMEDIA_TYPE_AUDIO))
        s.FirstPts = a->FirstPts;
    return s;
}

enum SyncFixture { LateAudio, AudioGap, StretchedTimes, EarlyAudio };

struct SyncCase {
    const char *Name;
    SyncFixture Fixture;
    int Async;
    double ExtraSeconds;     // output length minus input length
    double Tolerance;        // seconds
    double SilentFrom, SilentTo;  // seconds of the output that must be silent (none when equal)
    double FirstPts;         // time of the output's first sample
    const char *Logged;      // the start of a line the sync logs (verbosity 3), or nullptr
};

class AudioSync : public Paths, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(AudioSync, SamplesFollowTheTimestamps)
{
    const SyncCase c = GetParam();
    const QStringList sine{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};
    QString input, output = QStringLiteral("out.mkv");
    TInputOptions in;
    TOutputOptions o;
    o.AudioCodec = QStringLiteral("pcm_s16le");
    o.AudioSync = c.Async;
    switch (c.Fixture) {
    case LateAudio:  // pictures from 0 s, sound from 0.5 s
        // -itsoffset applies to the input that follows it, the sine. So the sound starts at 0.5 s
        // while the pictures start at 0.
        input = MakeMedia("late.mkv", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-itsoffset", "0.5", "-f",
                                       "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=2", "-c:v", "mpeg4",
                                       "-c:a", "pcm_s16le"});
        o.VideoCodec = QStringLiteral("mpeg4");
        break;
    case AudioGap:  // sound missing from 1 s to 1.5 s
        input = MakeMedia("gap.mkv", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=3", "-af",
                                      "aselect='not(between(t,1,1.5))'", "-c:a", "pcm_s16le"});
        break;
    case StretchedTimes:  // times run 1 % faster than the samples
        input = MakeMedia("drift.mkv", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:d=4", "-af",
                                        "asetpts=PTS*1.01", "-c:a", "pcm_s16le"});
        break;
    case EarlyAudio:  // the input moved 0.5 s before the start
        input = Fixture("audio_only.wav");
        // The negative offset moves the first half second of the file before zero.
        in.ExtOptions = QStringLiteral("itsoffset=-0.5");
        output = QStringLiteral("out.wav");
        break;
    }
    ASSERT_FALSE(input.isEmpty());
    // Verbosity 3 makes the sync's messages reach the log so they can be matched below.
    engine_.Verbosity = 3;
    LogRecorder log;
    const TTerminateInfo end = RunOne(input, output, o, &in);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();

    const Samples src = ReadSamples(input), out = ReadSamples(Out(output));
    ASSERT_EQ(out.Rate, 44100);
    ASSERT_FALSE(src.Values.empty());
    // The difference is measured in seconds of samples. For the late sound with async 1, 88200
    // source samples become 88200 + 22050, so extra is 22050 / 44100 = 0.5.
    const double extra = double(out.Values.size()) / out.Rate - double(src.Values.size()) / src.Rate;
    EXPECT_NEAR(extra, c.ExtraSeconds, c.Tolerance) << c.Name;
    // With async the added silence makes the sound start at 0. Without it, the late sound keeps
    // its 0.5 s start.
    EXPECT_NEAR(out.FirstPts, c.FirstPts, 0.03) << c.Name;
    if (c.SilentTo > c.SilentFrom) {
        // at converts a time to a sample index; for example, 1.05 s becomes 46305.
        const auto at = [&](double t) { return size_t(t * out.Rate); };
        // The window checked for sound after the silence must lie inside the output.
        ASSERT_GT(out.Values.size(), at(c.SilentTo + 0.2)) << c.Name;
        int loudest = 0;
        for (size_t i = at(c.SilentFrom); i < at(c.SilentTo); ++i)
            loudest = std::max(loudest, std::abs(int(out.Values[i])));
        EXPECT_EQ(loudest, 0) << c.Name << ": no silence where the sound was missing";
        loudest = 0;
        // The window from 0.1 s to 0.2 s after the silence must hold the sine again, well above
        // 1000 in amplitude.
        for (size_t i = at(c.SilentTo + 0.1); i < at(c.SilentTo + 0.2); ++i)
            loudest = std::max(loudest, std::abs(int(out.Values[i])));
        EXPECT_GT(loudest, 1000) << c.Name << ": no sound after the silence";
    }
    if (c.Fixture == EarlyAudio && c.Async) {
        // The half second before the start is dropped to the sample.
        const size_t cut = 22050;
        ASSERT_EQ(out.Values.size() + cut, src.Values.size());
        // The rest is the source shifted by exactly those samples. This shows that whole samples
        // were dropped, with nothing resampled.
        EXPECT_TRUE(std::equal(out.Values.begin(), out.Values.end(), src.Values.begin() + cut));
    }
    bool logged = false;
    for (const QString &l : log.Lines())
        logged |= c.Logged && l.startsWith(QLatin1String(c.Logged));
    EXPECT_EQ(logged, c.Logged != nullptr) << c.Name << ": " << (c.Logged ? c.Logged : "no sync message");
}

// For drift, four seconds of samples on times stretched by 1 % need about 0.04 s of samples added
// to fill 4.04 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSync,
    ::testing::Values(SyncCase{"late sound, async 1", LateAudio, 1, 0.5, 0.001, 0.0, 0.45, 0.0,
                               "adding 22050 audio samples of silence"},
                      SyncCase{"late sound, no async", LateAudio, 0, 0.0, 0.001, 0, 0, 0.5, nullptr},
                      SyncCase{"gap, async 1", AudioGap, 1, 0.5, 0.03, 1.05, 1.45, 0.0, "adding "},
                      SyncCase{"gap, no async", AudioGap, 0, 0.0, 0.001, 0, 0, 0.0, nullptr},
                      SyncCase{"drift, async 1000", StretchedTimes, 1000, 0.04, 0.012, 0, 0, 0.0,
                               "compensating audio timestamp drift:"},
                      SyncCase{"drift, no async", StretchedTimes, 0, 0.0, 0.001, 0, 0, 0.0, nullptr},
                      SyncCase{"early sound, async 1", EarlyAudio, 1, -0.5, 0.0001, 0, 0, 0.0, "discarding 22050"},
                      SyncCase{"early sound, no async", EarlyAudio, 0, 0.0, 0.001, 0, 0, 0.0, nullptr}));

// ---------------------------------------------------------------- statistics

// The squared error of the first plane, picture by picture, between two
// files of the same pictures.
std::vector<double> LumaErrors(const QString &a, const QString &b, int *width, int *height)
{
    std::vector<std::vector<uint8_t>> planes;
    DecodeAll(a, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f) {
        // The first plane is copied row by row without the linesize padding, giving width × height
        // bytes per picture.
        std::vector<uint8_t> p(size_t(f->width) * f->height);
        for (int y = 0; y < f->height; ++y)
            memcpy(p.data() + size_t(y) * f->width, f->data[0] + y * f->linesize[0], size_t(f->width));
        planes.push_back(std::move(p));
        *width = f->width;
        *height = f->height;
    });
    std::vector<double> errors;
    DecodeAll(b, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f) {
        // Pictures of b beyond those of a are ignored, so the result has at most as many entries
        // as a has pictures.
        if (errors.size() >= planes.size())
            return;
        const std::vector<uint8_t> &p = planes[errors.size()];
        double e = 0;
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x) {
                // The index assumes b's pictures have a's width and height.
                const int d = int(p[size_t(y) * f->width + x]) - f->data[0][y * f->linesize[0] + x];
                e += d * d;
            }
        errors.push_back(e);
    });
    return errors;
}

double Psnr(double squaredError, double samples)
{
    // PSNR is 10·log10(255² · samples / squared error). For example, 76800 samples with a squared
    // error of 76800 (an average error of 1) give 48.13 dB. An error of 0 gives infinity.
    return -10.0 * std::log10(squaredError / (samples * 255.0 * 255.0));
}

TEST_F(Paths, VstatsLinesCarryEachPicturesPsnrAndQuantiser)
{
    const QString stats = Out("stats.txt");
    TOutputOptions o = Mpeg4();
    o.DisableAudio = true;
    // ExtOptions holds one key=value per line. qscale=6 fixes the quantiser, so every line must
    // show q= 6.0.
    o.ExtOptions = QStringLiteral("qscale=6\npsnr=1\nvstats_file=%1").arg(stats);
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "psnr.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();

    int w = 0, h = 0;
    const std::vector<double> errors = LumaErrors(Fixture("mp4_h264_aac.mp4"), Out("psnr.mp4"), &w, &h);
    ASSERT_EQ(errors.size(), 50u);
    QFile f(stats);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The pattern captures the picture number, the quantiser and the PSNR from the start of each
    // vstats line.
    const QRegularExpression line(QStringLiteral(R"(^frame= +(\d+) q= (\d+\.\d) PSNR= +([\d.]+) f_size= )"));
    size_t seen = 0;
    for (const QByteArray &l : f.readAll().split('\n')) {
        if (l.isEmpty())
            continue;
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(l));
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        ASSERT_LT(seen, errors.size());
        // Lines number pictures from 1 in output order.
        EXPECT_EQ(m.captured(1).toInt(), int(seen) + 1);
        EXPECT_EQ(m.captured(2), QStringLiteral("6.0"));
        // The engine's value must match a PSNR computed from the decoded input and output luma to
        // within 0.01 dB.
        EXPECT_NEAR(m.captured(3).toDouble(), Psnr(errors[seen], double(w) * h), 0.01) << "picture " << seen + 1;
        ++seen;
    }
    EXPECT_EQ(seen, errors.size());
}

// The progress text reaches the log when nobody takes the progress values;
// the task runs here on its own, in this thread.
TEST_F(Paths, FinalProgressTextCarriesTheHistogramAndThePsnr)
{
    TCustomConvertTask task(20);
    task.SetOption("qscale", "6");
    task.SetOption("qphist", "1");
    task.SetOption("psnr", "1");
    ASSERT_TRUE(task.OpenInput(Fixture("mp4_h264_aac.mp4"))) << task.ErrorText.toStdString();
    task.SetOption("vcodec", "mpeg4");
    task.SetOption("an", "1");
    ASSERT_GE(task.OpenOutput(Out("hist.mp4"), false), 0) << task.ErrorText.toStdString();
    LogRecorder log;
    // The task runs in this thread, so it has ended when Start returns and can be checked
    // immediately.
    task.Start(false, tpNormal);
    ASSERT_TRUE(task.Finished()) << task.ExceptionMsg().toStdString();

    const QRegularExpression report(
        QStringLiteral(R"(^frame= +50 fps= *\d+ q=6\.0 L([0-9A-F]{32})PSNR=Y:([\d.]+) U:([\d.]+) V:([\d.]+) \*:([\d.]+) size=)"));
    QRegularExpressionMatch m;
    for (const QString &l : log.Lines())
        if (report.match(l).hasMatch())
            m = report.match(l);
    ASSERT_TRUE(m.hasMatch()) << log.Lines().join('\n').toStdString();
    // 50 pictures, all at quantiser 6: log2(51) rounds to 6 in column 6.
    QString histogram(32, QLatin1Char('0'));
    histogram[6] = QLatin1Char('6');
    EXPECT_EQ(m.captured(1), histogram);
    int w = 0, h = 0;
    const std::vector<double> errors = LumaErrors(Fixture("mp4_h264_aac.mp4"), Out("hist.mp4"), &w, &h);
    ASSERT_EQ(errors.size(), 50u);
    double sum = 0;
    for (double e : errors)
        sum += e;
    // The Y value covers all 50 pictures together: the summed error over w × h × 50 samples, not
    // the mean of the per-picture values.
    EXPECT_NEAR(m.captured(2).toDouble(), Psnr(sum, double(w) * h * 50), 0.01);
    // The overall value lies between the planes' values.
    const double y = m.captured(2).toDouble(), u = m.captured(3).toDouble(), v = m.captured(4).toDouble();
    const double all = m.captured(5).toDouble();
    EXPECT_GE(all, std::min({y, u, v}) - 0.01);
    EXPECT_LE(all, std::max({y, u, v}) + 0.01);
}

// ---------------------------------------------------------------- packet dump

struct DumpCase {
    const char *Name;
    const char *Options;
    bool Dump, Hex;
};

class PacketDump : public Paths, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(PacketDump, EveryPacketReachesTheLogger)
{
    const DumpCase c = GetParam();
    // Ten pictures per second for one second give the 10 packets expected below.
    const QString input = MakeMedia("tiny.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "mpeg4"});
    ASSERT_FALSE(input.isEmpty());
    // What the file holds, packet by packet.
    std::vector<QByteArray> packets;
    {
        // The packets are read straight through libavformat, so the dump can be compared with what
        // the file really holds.
        AVFormatContext *ic = nullptr;
        ASSERT_GE(avformat_open_input(&ic, input.toUtf8().constData(), nullptr, nullptr), 0);
        AVPacket *pkt = av_packet_alloc();
        while (av_read_frame(ic, pkt) >= 0) {
            packets.emplace_back(reinterpret_cast<const char *>(pkt->data), pkt->size);
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        avformat_close_input(&ic);
    }
    ASSERT_EQ(packets.size(), 10u);

    LogRecorder log;
    TOutputOptions o = Mpeg4();
    o.ExtOptions = QString::fromLatin1(c.Options);
    const TTerminateInfo end = RunOne(input, "dumped.mkv", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();

    const QStringList lines = log.Lines();
    std::vector<int> sizes;
    int hexLines = 0;
    QStringList firstHex;
    // A hex line is an 8-digit offset followed by 16 columns. Each column is " xx" or three spaces
    // (the padding on a packet's last line), and a space comes after them.
    const QRegularExpression hexLine(QStringLiteral("^[0-9a-f]{8} ( [0-9a-f]{2}| {3}){16} "));
    for (const QString &l : lines) {
        // Each "  size=" line gives one packet's size, in packet order.
        if (l.startsWith(QLatin1String("  size=")))
            sizes.push_back(l.mid(7).toInt());
        if (hexLine.match(l).hasMatch()) {
            ++hexLines;
            // Hex lines seen while only the first size has been read belong to the first packet.
            if (sizes.size() == 1)
                firstHex << l;
        }
    }
    // A dump writes one exact "stream #0:" line per packet.
    EXPECT_EQ(int(lines.count(QStringLiteral("stream #0:"))), c.Dump ? 10 : 0) << c.Name;
    int expectedHex = 0;
    std::vector<int> expectedSizes;
    for (const QByteArray &p : packets) {
        expectedSizes.push_back(int(p.size()));
        // Each packet takes one hex line per started 16 bytes; for example, 100 bytes need 7
        // lines.
        expectedHex += int((p.size() + 15) / 16);
    }
    EXPECT_EQ(sizes, c.Dump ? expectedSizes : std::vector<int>()) << c.Name;
    // Hex output appears only together with the dump. "hex alone" must give no hex lines.
    EXPECT_EQ(hexLines, c.Dump && c.Hex ? expectedHex : 0) << c.Name;
    if (c.Dump && c.Hex) {
        // The first line shows the first 16 bytes of the first packet.
        ASSERT_FALSE(firstHex.isEmpty());
        QString expected = QStringLiteral("00000000 ");
        for (int i = 0; i < 16; ++i)
            expected += QString::asprintf(" %02x", uint8_t(packets[0][i]));
        EXPECT_TRUE(firstHex[0].startsWith(expected)) << firstHex[0].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketDump,
                         ::testing::Values(DumpCase{"dump", "dump=1", true, false},
                                           DumpCase{"dump with hex", "dump=1\nhex=1", true, true},
                                           DumpCase{"hex alone", "hex=1", false, false}));

// ---------------------------------------------------------------- rate emulation

TEST_F(Paths, NativeRateReadingTakesAsLongAsTheInputLasts)
{
    TOutputOptions o = Mpeg4();
    o.ExtOptions = QStringLiteral("re=1");
    QElapsedTimer clock;
    clock.start();
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "native.mp4", o);
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    // The input lasts 2 s; its last picture is due at 1.96 s.
    EXPECT_GE(elapsed, 1850);
    const FileSummary written = Summarize(Out("native.mp4"));
    const StreamSummary *v = written.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    // Reading at the native rate must not lose pictures: all 50 are written.
    EXPECT_EQ(v->Packets, 50);
}

} // namespace
