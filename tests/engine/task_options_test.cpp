// SetOption on tasks with real inputs: the option rows, their failure texts,
// the generic store, presets and target presets.
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "engine_test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace ffw;
using namespace ffw::test;

namespace {

// Loads the engine libraries and gives each test its own temporary directory for outputs and
// preset files.
class TaskOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadEngineLibraries();
        ASSERT_TRUE(dir_.isValid());
    }
    // A task with the 320x240, 25 fps H.264 + AAC input opened.
    std::unique_ptr<TConvertTask> TaskWithInput(const QString &fixture = QStringLiteral("mp4_h264_aac.mp4"))
    {
        // Built with 20 as its only argument.
        auto t = std::make_unique<TConvertTask>(20);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void. A failed open still returns the task.
        EXPECT_TRUE(t->OpenInput(Fixture(fixture))) << t->ErrorText.toStdString();
        return t;
    }
    // A path inside the test's temporary directory, which is removed with the fixture.
    QString Out(const QString &name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

// The settings a failing option must leave alone, as one text.
QString Fingerprint(const TOptionState &o)
{
    // Joins the settings a failing option might touch into one comparable string. Crops appear as
    // their sum, and metadata, bitstream filters and the intra matrix as their sizes, so a partial
    // change to any of them alters the text.
    return QStringLiteral("%1|%2x%3|%4|%5/%6|%7|%8|%9|%10|%11")
        .arg(o.FormatName)
        .arg(o.FrameWidth)
        .arg(o.FrameHeight)
        .arg(o.FrameAspectRatio)
        .arg(o.FrameRate.num)
        .arg(o.FrameRate.den)
        .arg(o.PixelFormat)
        .arg(o.FixedQuality)
        .arg(o.CropTop + o.CropBottom + o.CropLeft + o.CropRight)
        .arg(o.VideoTag)
        .arg(o.Pass) +
           QStringLiteral("|%1|%2|%3|%4|%5|%6|%7")
               .arg(o.Metadata.size())
               .arg(qlonglong(o.StartTime))
               .arg(o.VideoBsfs.size())
               .arg(o.IntraMatrix.size())
               .arg(o.VideoCodecName)
               .arg(o.AudioTag)
               .arg(o.InputTsScale[1][0]);
}

// Each case needs the exact exception text, and an unchanged fingerprint afterwards, so an option
// either applies whole or not at all.
TEST_F(TaskOptions, MalformedValuesRaiseTheirTextAndChangeNothing)
{
    struct {
        const char *Name, *Value, *Text;
    } cases[] = {
        {"r", "abc", "Incorrect frame rate"},
        {"r", "-25", "Incorrect frame rate"},
        {"s", "640", "Incorrect frame size"},
        {"s", "0x0", "Incorrect frame size"},
        {"aspect", "0", "Incorrect aspect ratio value."},
        {"aspect", "4:0", "Incorrect aspect ratio value."},
        {"aspect", "wide", "Incorrect aspect ratio value."},
        {"pix_fmt", "yuv999", "Unknown pixel format requested: yuv999"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"qscale", "high", "'high' is not a valid floating point value"},
        {"vtag", "DIV", "video tag parameter must be 4 chars"},
        {"atag", "", "audio tag parameter must be 4 chars"},
        {"stag", "abcde", "subtitle tag parameter must be 4 chars"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"pass", "x", "'x' is not a valid integer value"},
        {"metadata", "title", "Missing ="},
        {"itsscale", "25:2", "stream index over MAX_STREAMS(20)"},
        {"itsscale", "-1:2", "stream index over MAX_STREAMS(20)"},
        {"ss", "soon", "Invalid duration value for ss: soon"},
        {"t", "1:2:3:4", "Invalid duration value for t: 1:2:3:4"},
        {"itsoffset", "x", "Invalid duration value for itsoffset: x"},
        {"timestamp", "yesterday", "Invalid date value for timestamp: yesterday"},
        {"vbsf", "no_such_filter", "Unknown bitstream filter no_such_filter"},
        {"target", "laserdisc", "Unknown target type"},
        {"threads", "2", "TODO: option - threads"},
        {"croptop", "ten", "'ten' is not a valid integer value"},
        {"fs", "1GB", "'1GB' is not a valid integer value"},
        {"apre", "/no/such/preset.ffpreset", "Preset \"/no/such/preset.ffpreset\" not found"},
        {"vpre", "default", "Preset \"default\" not found"},
        {"fpre", "libx264-default", "Preset \"libx264-default\" not found"},
        {"newvideo", "1", "At least one output file must be specified"},
        {"loglevel", "chatty", "'chatty' is not a valid integer value"},
    };
    // One task serves all cases, so a case that changed state would also show up in every later
    // case's fingerprint.
    auto task = TaskWithInput();
    for (const auto &c : cases) {
        // Taken before each call, so the comparison covers only this case's effect.
        const QString before = Fingerprint(task->Options());
        EXPECT_EQ(RaisedText([&] { task->SetOption(QLatin1String(c.Name), QString::fromUtf8(c.Value)); }),
                  QString::fromUtf8(c.Text))
            << c.Name << "=" << c.Value;
        EXPECT_EQ(Fingerprint(task->Options()), before) << c.Name << "=" << c.Value;
    }
}

// A matrix needs 64 comma-separated values. With 63 values (8 to 70) the text names coefficient
// 62, and nothing is stored.
TEST_F(TaskOptions, MatrixWith63ValuesNamesCoefficient62)
{
    auto task = TaskWithInput();
    QStringList v;
    for (int i = 0; i < 63; ++i)
        v << QString::number(8 + i);
    const QString text = v.join(',');
    EXPECT_EQ(RaisedText([&] { task->SetOption("intra_matrix", text); }),
              QStringLiteral("Syntax error in matrix \"%1\" at coeff 62").arg(text));
    EXPECT_TRUE(task->Options().IntraMatrix.empty());
    // Appending 99 makes 64 values, which are accepted: entry 0 is 8 and entry 63 is 99.
    v << "99";
    task->SetOption("inter_matrix", v.join(','));
    ASSERT_EQ(task->Options().InterMatrix.size(), 64u);
    EXPECT_EQ(task->Options().InterMatrix[0], 8);
    EXPECT_EQ(task->Options().InterMatrix[63], 99);
    // The matrix reaches the encoder.
    task->SetOption("vcodec", "mpeg2video");
    ASSERT_GE(task->OpenOutput(Out("m.mpg"), false), 0) << task->ErrorText.toStdString();
    const AVCodecContext *c = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO)->EncoderCtx.get();
    ASSERT_NE(c->inter_matrix, nullptr);
    EXPECT_EQ(c->inter_matrix[63], 99);
    // The intra matrix stays unset because the failed intra_matrix call above stored nothing.
    EXPECT_EQ(c->intra_matrix, nullptr);
}

// Among these values only "0" leaves audio enabled; "1", "yes" and the empty string all disable
// it.
TEST_F(TaskOptions, AudioDisableFlagValues)
{
    struct {
        const char *Value;
        bool Disabled;
    } cases[] = {{"0", false}, {"1", true}, {"yes", true}, {"", true}};
    for (const auto &c : cases) {
        auto task = TaskWithInput();
        task->SetOption("an", QLatin1String(c.Value));
        EXPECT_EQ(task->Options().AudioDisable, c.Disabled) << c.Value;
        ASSERT_GE(task->OpenOutput(Out(QStringLiteral("an_%1.mp4").arg(c.Value)), false), 0);
        // The output has an audio stream exactly when audio was not disabled, while the video
        // stream is always there.
        EXPECT_EQ(FindStream(*task, 0, AVMEDIA_TYPE_AUDIO) == nullptr, c.Disabled) << c.Value;
        EXPECT_NE(FindStream(*task, 0, AVMEDIA_TYPE_VIDEO), nullptr);
    }
}

// Option-table names are case-sensitive. "VN" does not set VideoDisable, and as an unknown name it
// is not stored generically either.
TEST_F(TaskOptions, UpperCaseNameGivenDirectlyIsAnUnknownGenericName)
{
    auto task = TaskWithInput();
    task->SetOption("VN", "1");
    EXPECT_FALSE(task->Options().VideoDisable);
    EXPECT_TRUE(task->GenericOptions().Names().isEmpty());
    // SetGenericOption returns false for an unknown name, a blank name and a blank value.
    EXPECT_FALSE(task->SetGenericOption("no_such_option", "1"));
    EXPECT_FALSE(task->SetGenericOption("  ", "1"));
    EXPECT_FALSE(task->SetGenericOption("g", "  "));
}

// Crops are checked against the frame size as already reduced by earlier crops. A crop equal to
// the full height or width is rejected.
TEST_F(TaskOptions, CropReducesTheFrameAndIsCheckedAgainstIt)
{
    auto task = TaskWithInput();
    ASSERT_EQ(task->Options().FrameHeight, 240);
    EXPECT_EQ(RaisedText([&] { task->SetOption("croptop", "240"); }),
              "Vertical crop dimensions are outside the range of the original image.\n"
              "Remember to crop first and scale second.");
    EXPECT_EQ(RaisedText([&] { task->SetOption("cropleft", "320"); }),
              "Horizontal crop dimensions are outside the range of the original image.\n"
              "Remember to crop first and scale second.");
    // Negative crop values are dropped without a throw, so the next line still starts from 240.
    task->SetOption("croptop", "-5"); // ignored
    task->SetOption("croptop", "100");
    EXPECT_EQ(task->Options().FrameHeight, 140);
    // After croptop 100 the height is 140, so cropbottom 140 is now rejected although it would
    // have fit the original 240.
    EXPECT_EQ(RaisedText([&] { task->SetOption("cropbottom", "140"); }).left(8), "Vertical");
    // Scaling back to 320x240 after cropping: the encoder gets 320x240 and the stream keeps
    // CropTop 100.
    task->SetOption("s", "320x240");
    ASSERT_GE(task->OpenOutput(Out("crop.mp4"), false), 0) << task->ErrorText.toStdString();
    const TOutputStreamSetup *v = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->CropTop, 100);
    EXPECT_EQ(v->EncoderCtx->width, 320);
    EXPECT_EQ(v->EncoderCtx->height, 240);
}

// "b" at 64 logs the bits-per-second warning on the option path. The value is still used as given:
// the video encoder's bit_rate is 64.
TEST_F(TaskOptions, LowBitRateWarningOnlyOnTheOptionPath)
{
    const QString warning = "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    LogRecorder log;
    auto task = TaskWithInput();
    task->SetOption("b", "64");
    EXPECT_TRUE(log.Contains(warning, llWarning));
    task->SetOption("vcodec", "mpeg4");
    ASSERT_GE(task->OpenOutput(Out("low.avi"), false), 0);
    EXPECT_EQ(FindStream(*task, 0, AVMEDIA_TYPE_VIDEO)->EncoderCtx->bit_rate, 64);
    // The audio keeps its own rate: "b" is the video bit rate here.
    EXPECT_NE(FindStream(*task, 0, AVMEDIA_TYPE_AUDIO)->EncoderCtx->bit_rate, 64);

    log.Clear();
    // The audio rate option warns too when low (32), but not at 64000.
    task->SetOption("ab", "32");
    EXPECT_TRUE(log.Contains(warning, llWarning));
    log.Clear();
    task->SetOption("ab", "64000");
    EXPECT_FALSE(log.Contains(warning));
}

// The libx264 "default" preset fills the generic store with encoder settings before any output
// exists.
TEST_F(TaskOptions, PresetsByNameByCodecAndFromFile)
{
    auto task = TaskWithInput();
    task->SetOption("vcodec", "libx264");
    task->SetOption("vpre", "default");
    const QStringList names = task->GenericOptions().Names();
    for (const char *n : {"coder", "partitions", "me_method", "subq", "g", "mixed-refs", "weightp"})
        EXPECT_TRUE(names.contains(QLatin1String(n))) << n;

    QFile f(dir_.filePath("my.ffpreset"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // CR LF endings, blank lines and spaces around name and value must all be accepted. The vcodec
    // line is also honoured.
    f.write("\r\nvcodec=libx264\r\n  crf = 30  \r\n\r\nrc-lookahead=7\r\n");
    f.close();
    task->SetOption("vpre", f.fileName());
    ASSERT_GE(task->OpenOutput(Out("preset.mp4"), false), 0) << task->ErrorText.toStdString();
    const AVCodecContext *c = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO)->EncoderCtx.get();
    EXPECT_STREQ(c->codec->name, "libx264");
    // Read from the opened encoder after both presets have been applied; crf and rc-lookahead
    // below come from the file.
    EXPECT_EQ(c->gop_size, 250);
    EXPECT_EQ(c->max_b_frames, 3);
    EXPECT_EQ(PrivInt(c, "me_method"), 1); // hex
    EXPECT_EQ(PrivInt(c, "rc-lookahead"), 7);
    EXPECT_EQ(PrivString(c, "partitions"), "i8x8,i4x4,p8x8,b8x8");
    double crf = 0;
    av_opt_get_double(c->priv_data, "crf", 0, &crf);
    EXPECT_DOUBLE_EQ(crf, 30);

    // Four faults, each reported with the preset path as %1: no '=', an empty value, an unknown
    // name, and a value the option refuses.
    struct {
        const char *Text, *Error;
    } bad[] = {{"novalue\n", "%1: Invalid syntax: \"novalue\""},
               {"g=\n", "%1: Invalid syntax: \"g=\""},
               {"no_such=1\n", "%1: Invalid option or argument: \"no_such=1\", parsed as \"no_such\" = \"1\""},
               {"g=many\n", "%1: Invalid option or argument: \"g=many\", parsed as \"g\" = \"many\""}};
    for (const auto &b : bad) {
        QFile p(dir_.filePath("bad.ffpreset"));
        // Truncate, so each case's file holds only its own text.
        ASSERT_TRUE(p.open(QIODevice::WriteOnly | QIODevice::Truncate));
        p.write(b.Text);
        p.close();
        EXPECT_EQ(RaisedText([&] { task->SetOption("fpre", p.fileName()); }),
                  QString::fromLatin1(b.Error).arg(p.fileName()));
    }
}

// Every built-in preset must be accepted by the libx264 of the libraries
// and open a real encoder.
TEST_F(TaskOptions, EveryBuiltInPresetOpensLibx264)
{
    // An empty RaisedText means the preset applied without a throw. The encoder is then opened for
    // real, so every preset value must also be accepted by libx264 itself.
    for (const QString &name : BuiltinPresetNames()) {
        auto task = TaskWithInput();
        task->SetOption("vcodec", "libx264");
        EXPECT_EQ(RaisedText([&] { task->SetOption("vpre", name); }), QString()) << name.toStdString();
        ASSERT_GE(task->OpenOutput(Out(name + ".mp4"), false), 0) << task->ErrorText.toStdString();
        AVCodecContext *c = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO)->EncoderCtx.get();
        // Gives the encoder a time base matching the 25 fps input before opening it directly.
        c->time_base = AVRational{1, 25};
        EXPECT_EQ(avcodec_open2(c, c->codec, nullptr), 0) << name.toStdString();
    }
}

// Generic options can be set before the encoder is chosen; the store accepts a name that some
// encoder has.
TEST_F(TaskOptions, EncoderPrivateOptionsThroughTheGenericStore)
{
    auto task = TaskWithInput();
    // Set before the encoder is named: the store finds an encoder that has it.
    EXPECT_TRUE(task->SetGenericOption("x264-params", "keyint=77:min-keyint=7"));
    EXPECT_TRUE(task->SetGenericOption("preset", "veryfast"));
    LogRecorder log;
    // A value the option rejects returns false and logs the library's error text.
    EXPECT_FALSE(task->SetGenericOption("me_method", "sideways"));
    EXPECT_TRUE(log.Contains("Invalid value \"sideways\" for option \"me_method\"\n", llError));
    task->SetOption("vcodec", "libx264");
    ASSERT_GE(task->OpenOutput(Out("x264.mkv"), false), 0);
    const AVCodecContext *c = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO)->EncoderCtx.get();
    EXPECT_EQ(PrivString(c, "preset"), "veryfast");
    EXPECT_TRUE(PrivString(c, "x264-params").contains("keyint=77"));
}

// The default pad colour is {0,128,128}. Numeric values are stored as YUV triples: 255 gives
// {76,85,255} and 16777215 gives {255,128,128}.
TEST_F(TaskOptions, PadColourAndPads)
{
    auto task = TaskWithInput();
    EXPECT_EQ(task->Options().PadColor, (TYuvColor{0, 128, 128}));
    task->SetOption("padcolor", "255");
    EXPECT_EQ(task->Options().PadColor, (TYuvColor{76, 85, 255}));
    task->SetOption("padcolor", "16777215");
    EXPECT_EQ(task->Options().PadColor, (TYuvColor{255, 128, 128}));
    task->SetOption("padtop", "20");
    // Ignored as negative, so the height is 200 + 20 = 220 and the width 320 + 8 = 328.
    task->SetOption("padbottom", "-1");
    task->SetOption("padleft", "8");
    task->SetOption("s", "320x200");
    ASSERT_GE(task->OpenOutput(Out("pad.mp4"), false), 0);
    const TOutputStreamSetup *v = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(v->EncoderCtx->width, 328);
    EXPECT_EQ(v->EncoderCtx->height, 220);
    EXPECT_EQ(v->PadColor, (TYuvColor{255, 128, 128}));
}

// The pal-vcd target sets the container, codecs, frame size, rates and buffer all at once; each
// value is read back from the opened output.
TEST_F(TaskOptions, PalVcdTarget)
{
    auto task = TaskWithInput();
    task->SetOption("target", "pal-vcd");
    ASSERT_GE(task->OpenOutput(Out("vcd.mpg"), false), 0) << task->ErrorText.toStdString();
    const AVFormatContext *oc = task->Output(0).Container->Ctx;
    EXPECT_STREQ(oc->oformat->name, "vcd");
    EXPECT_EQ(oc->packet_size, 2324);
    int64_t muxrate = 0, preload = 0;
    av_opt_get_int(oc->priv_data, "muxrate", 0, &muxrate);
    av_opt_get_int(oc->priv_data, "preload", 0, &preload);
    EXPECT_EQ(muxrate, 1411200);
    EXPECT_EQ(preload, 440000);
    const AVCodecContext *v = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO)->EncoderCtx.get();
    EXPECT_STREQ(v->codec->name, "mpeg1video");
    EXPECT_EQ(v->width, 352);
    EXPECT_EQ(v->height, 288);
    EXPECT_EQ(av_cmp_q(v->framerate, AVRational{25, 1}), 0);
    EXPECT_EQ(v->gop_size, 15);
    EXPECT_EQ(v->bit_rate, 1150000);
    EXPECT_EQ(v->rc_max_rate, 1150000);
    EXPECT_EQ(v->rc_buffer_size, 327680);
    const AVCodecContext *a = FindStream(*task, 0, AVMEDIA_TYPE_AUDIO)->EncoderCtx.get();
    EXPECT_STREQ(a->codec->name, "mp2");
    EXPECT_EQ(a->bit_rate, 224000);
    EXPECT_EQ(a->sample_rate, 44100);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ(a->rc_max_rate, 0);
}

// Without a norm prefix, the target picks PAL or NTSC from the input's frame rate and logs which
// one it assumed.
TEST_F(TaskOptions, TargetNormDetectionAndFallback)
{
    LogRecorder log;
    // A 25 fps input decides PAL.
    auto pal = TaskWithInput();
    pal->SetOption("target", "dvd");
    EXPECT_EQ(pal->Options().FrameHeight, 576);
    EXPECT_TRUE(log.Contains("Assuming PAL for target."));
    // 30 fps decides nothing: the fallback of the option is NTSC.
    auto ntsc = TaskWithInput("rate_30fps.mp4");
    log.Clear();
    ntsc->SetOption("target", "svcd");
    EXPECT_EQ(ntsc->Options().FrameHeight, 480);
    EXPECT_EQ(av_cmp_q(ntsc->Options().FrameRate, AVRational{30000, 1001}), 0);
    EXPECT_TRUE(log.Contains("Assuming NTSC for target."));
    // The component's fallback norm, and a prefix that logs nothing.
    auto fb = TaskWithInput("rate_30fps.mp4");
    // The third argument is a fallback norm. With "pal" the same 30 fps input gets 288 lines
    // instead of NTSC.
    fb->ApplyTarget("vcd", QString(), "pal");
    EXPECT_EQ(fb->Options().FrameHeight, 288);
    log.Clear();
    // The "film-" prefix fixes 24000/1001 and 480 lines without logging an NTSC assumption.
    fb->SetOption("target", "film-dvd");
    EXPECT_EQ(av_cmp_q(fb->Options().FrameRate, AVRational{24000, 1001}), 0);
    EXPECT_EQ(fb->Options().FrameHeight, 480);
    EXPECT_FALSE(log.Contains("Assuming NTSC for target."));
    // Without an input the frame rate is unknown.
    TConvertTask empty(20);
    // With no input there is no frame rate to decide the norm, so a plain "vcd" throws. With an
    // explicit "ntsc-" prefix it succeeds and assumes 4:3.
    EXPECT_EQ(RaisedText([&] { empty.SetOption("target", "vcd"); }), "frame_rate is invalid.");
    empty.SetOption("target", "ntsc-vcd");
    EXPECT_TRUE(log.Contains("Assuming 4:3 for aspect ratio"));
}

TEST_F(TaskOptions, NoOpNamesLogAndOthersAreStored)
{
    LogRecorder log;
    auto task = TaskWithInput();
    for (const char *n : {"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i", "y", "benchmark"}) {
        task->SetOption(QLatin1String(n), "1");
        EXPECT_TRUE(log.Contains(QStringLiteral("Do nothing: option - ") + QLatin1String(n), llInfo)) << n;
    }
    task->SetOption("timelimit", "10");
    EXPECT_TRUE(log.Contains("Warning: -timelimit not implemented on Windows", llWarning));
    task->SetOption("f", "pgmyuv");
    EXPECT_TRUE(log.Contains("pgmyuv format is deprecated, use image2", llInfo));
    EXPECT_EQ(task->Options().FormatName, "image2");

    // Durations are stored in microseconds: 1:02.5 is 62.5 s, which is 62500000.
    task->SetOption("ss", "1:02.5");
    EXPECT_EQ(task->Options().StartTime, 62500000);
    task->SetOption("t", "10");
    EXPECT_EQ(task->Options().RecordingTime, 10000000);
    task->SetOption("timestamp", "2010-05-01T12:00:00Z");
    EXPECT_EQ(task->Options().RecordingTimestamp, 1272715200);
    // "1.2:3.4" fills file 1, stream 2, sync file 3, sync stream 4, which the digit weighting
    // below turns into 1234.
    task->SetOption("map", "1.2:3.4");
    task->SetOption("map", "0.1");
    task->SetOption("map", "7");
    ASSERT_EQ(task->Options().StreamMaps.size(), 3u);
    const TStreamMap &m = task->Options().StreamMaps[0];
    EXPECT_EQ(m.FileIndex * 1000 + m.StreamIndex * 100 + m.SyncFileIndex * 10 + m.SyncStreamIndex, 1234);
    // Without a sync part, "0.1" uses the mapped stream itself (1) as its sync stream.
    EXPECT_EQ(task->Options().StreamMaps[1].SyncStreamIndex, 1);
    EXPECT_EQ(task->Options().StreamMaps[2].FileIndex, 7);
    task->SetOption("itsscale", "1:2.5");
    EXPECT_DOUBLE_EQ(task->Options().InputTsScale[1][1], 2.5);
    task->SetOption("vbsf", "h264_mp4toannexb");
    // A value starting with '=' is not added to the audio filters.
    task->SetOption("absf", "=ignored");
    EXPECT_EQ(task->Options().VideoBsfs.size(), 1u);
    EXPECT_TRUE(task->Options().AudioBsfs.empty());
    task->SetOption("vol", "512");
    task->SetOption("async", "2");
    task->SetOption("vsync", "0");
    task->SetOption("isync", "0");
    task->SetOption("deinterlace", "1");
    task->SetOption("sws_flags", "bilinear");
    EXPECT_EQ(task->Options().AudioVolume, 512);
    EXPECT_EQ(task->Options().AudioSync, 2);
    EXPECT_EQ(task->Options().VideoSync, 0);
    EXPECT_FALSE(task->Options().InputSync);
    EXPECT_TRUE(task->Options().Deinterlace);
    // The scaler flag name "bilinear" is stored as the flag value 2.
    EXPECT_EQ(task->GenericOptions().ScalerFlags(), 2);
    // This option changes the process-wide logger, not just the task.
    task->SetOption("loglevel", "error");
    EXPECT_EQ(TheLogger().LogLevel(), llError);
}

// The option table: each name once, the plain rows setting their field by
// the kind of its value, and no name of the table reaching the generic store
// (the bit rates excepted: they are the generic "b" on purpose).
TEST_F(TaskOptions, TheOptionTableHandlesItsNamesItself)
{
    // A set built from the names must be as large as the list, so no name appears twice.
    const QStringList names = TCustomConvertTask::OptionNames();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    for (const char *n : {"L", "loglevel", "threads", "f", "ss", "vcodec", "padtop", "vol", "xerror", "tvstd"})
        EXPECT_TRUE(names.contains(QLatin1String(n))) << n;

    struct Case {
        const char *name, *value;
        std::function<bool(const TOptionState &)> holds;
    };
    // Each case checks that the plain row sets its field by the value's kind. It also covers the
    // special cases: a negative pad reads as 0, rate 0 leaves 44100, and copyts set to "0" is
    // still expected to give true.
    const Case cases[] = {
        {"vframes", "7", [](const TOptionState &o) { return o.MaxFramesVideo == 7; }},
        {"adrift_threshold", "0.25", [](const TOptionState &o) { return o.AudioDriftThreshold == 0.25; }},
        {"shortest", "1", [](const TOptionState &o) { return o.Shortest; }},
        {"xerror", "0", [](const TOptionState &o) { return !o.ExitOnError; }},
        {"tvstd", "pal", [](const TOptionState &o) { return o.TvStandard == "pal"; }},
        {"padleft", "-4", [](const TOptionState &o) { return o.PadLeft == 0; }},
        {"ar", "0", [](const TOptionState &o) { return o.AudioSampleRate == 44100; }},
        {"copyts", "0", [](const TOptionState &o) { return o.CopyTimestamps; }},
        {"rc_override", "2,10,-4", [](const TOptionState &o) { return o.HasRcOverride && o.RcOverride == "2,10,-4"; }},
    };
    for (const Case &c : cases) {
        // Made with 2 and no input, so these rows are checked without anything opened.
        auto task = std::make_unique<TConvertTask>(2);
        task->SetOption(QLatin1String(c.name), QLatin1String(c.value));
        EXPECT_TRUE(c.holds(task->Options())) << c.name << "=" << c.value;
    }
    EXPECT_THROW(TConvertTask(2).SetOption("vframes", "x"), ConvertException);

    // Saved because setting "loglevel" (or "v") to "1" may change the process-wide level.
    const TLogLevel level = TheLogger().LogLevel();
    auto task = TaskWithInput();
    for (const QString &name : names) {
        // Skipped because the bit rates are stored under the generic "b" on purpose.
        if (name == "b" || name == "vb" || name == "ab")
            continue;
        // Throws are ignored; only whether the name ended up in the generic store matters here.
        try {
            task->SetOption(name, "1");
        } catch (const ConvertException &) {
        }
        EXPECT_FALSE(task->GenericOptions().Names().contains(name)) << name.toStdString();
    }
    TheLogger().SetLogLevel(level);
}

TEST_F(TaskOptions, DecodingOptionsReachTheDecoders)
{
    auto task = std::make_unique<TConvertTask>(20);
    // Set before OpenInput so the decoders are opened with it.
    task->SetOption("lowres", "1");
    ASSERT_TRUE(task->OpenInput(Fixture("mpg_mpeg1_mp2.mpg")));
    const TInputStreamSetup *video = nullptr;
    for (const TInputStreamSetup &s : task->Input(0).Streams)
        if (s.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = &s;
    ASSERT_NE(video, nullptr);
    ASSERT_NE(video->DecoderCtx, nullptr);
    EXPECT_EQ(video->DecoderCtx->lowres, 1);
    // The libraries choose the thread count, with frame and slice threads.
    EXPECT_EQ(video->DecoderCtx->thread_count, 0);
    EXPECT_EQ(video->DecoderCtx->thread_type, FF_THREAD_FRAME | FF_THREAD_SLICE);
    // With lowres 1, the frame size read from the input is 160x120.
    EXPECT_EQ(task->Options().FrameWidth, 160);
    EXPECT_EQ(task->Options().FrameHeight, 120);
}

} // namespace
