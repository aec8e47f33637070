// The option builder: each task field and container rule as the engine
// receives it, the picture fitting, the output names and the engine hand-over.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "convert/option_builder.h"
#include "engine/convert_engine.h"
#include "support/test_support.h"
#include "tasks/task_globals.h"

using namespace ffw;

namespace {

// A task with a profile applied: 640x480 source with sound, output 320x240.
TTree ReadyTask(const QString &ext = QStringLiteral(".mp4"))
{
    // The 7 given here is what the built outputs carry as Tag and what the batch records in
    // RunTaskIDs; tests that need a second task set TaskID to 8 instead.
    TTree t = NewTask(QStringLiteral("/in/clip.flv"), 7);
    // A profile name is required: a task whose ProfileName is StateNone gets no output options at
    // all.
    t.ProfileName = QStringLiteral("Test Profile");
    t.ProfileIndex = 0;
    // Only a task that is not yet done is built; StateDone gives no options.
    t.State = StateReady;
    t.HasAudio = t.HasVideo = true;
    // 640x480 has the same 4:3 shape as the 320x240 output, so by default the fitting adds no
    // bars.
    t.SourceWidth = 640;
    t.SourceHeight = 480;
    t.Ext = ext;
    t.Width = 320;
    t.Height = 240;
    t.Channels = 2;
    t.Sample_Rate = 44100;
    // These bitrates reach the output options unchanged when they are non-zero; a zero becomes -1.
    t.Audio_Bitrate = 128000;
    t.Video_Bitrate = 768000;
    t.Frame_Rate = 25;
    return t;
}

// Each test gets its own output folder, so the numbered-name checks see only files the test made,
// and a fresh batch run.
class OptionBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        settings_.OutputFolder = dir_.path();
        // The merge folder is only named here; tests that need it on disk create it themselves.
        settings_.MergeFolder = dir_.filePath(QStringLiteral("Merge"));
    }
    // A missing result fails the current test but still returns default options, so the remaining
    // expectations run instead of crashing on an empty optional.
    TOutputOptions Output(TTree &t)
    {
        const auto o = BuildOutputOptions(t, TBuildContext{settings_, batch_});
        EXPECT_TRUE(o.has_value());
        return o.value_or(TOutputOptions{});
    }
    TInputOptions Input(TTree &t)
    {
        return BuildInputOptions(t, settings_);
    }
    // Expected output paths are always inside the test's own folder.
    QString Out(const QString &name) const { return dir_.filePath(name); }
    // Creates an empty file so the builder has to number past that name.
    static void Touch(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir_;
    TBuilderSettings settings_;
    TBatchRun batch_;
};

TEST_F(OptionBuilder, NoRecordsForATaskWithoutProfileOrAlreadyDone)
{
    TTree none = ReadyTask();
    none.ProfileName = StateNone;
    TTree done = ReadyTask();
    done.State = StateDone;
    for (TTree *t : {&none, &done}) {
        // Both a task without a profile and a finished one give no options.
        EXPECT_FALSE(BuildOutputOptions(*t, TBuildContext{settings_, batch_}).has_value());
    }
    // Refusing a task must leave no file behind in the output folder.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(OptionBuilder, OutputNamesAreNumberedAfterExistingFiles)
{
    TTree t = ReadyTask();
    // The name is the source base plus "_(new)" and the profile extension; later ones use
    // "_(new_N)".
    EXPECT_EQ(Output(t).FileName, Out("clip_(new).mp4"));
    Touch(Out("clip_(new).mp4"));
    EXPECT_EQ(Output(t).FileName, Out("clip_(new_1).mp4"));
    Touch(Out("clip_(new_1).mp4"));
    Touch(Out("clip_(new_3).mp4"));
    // The lowest free number is taken: with _1 and _3 present, the gap at _2 is filled rather than
    // counting past the highest.
    EXPECT_EQ(Output(t).FileName, Out("clip_(new_2).mp4"));

    // A trailing "/" is not doubled; the base is OutputName less its last extension.
    settings_.OutputFolder = dir_.path() + "/";
    // The folder of OutputName is ignored in favour of OutputFolder; only ".avi" is dropped, so
    // "my.holiday" keeps its inner dot.
    t.OutputName = QStringLiteral("/elsewhere/my.holiday.avi");
    EXPECT_EQ(Output(t).FileName, Out("my.holiday_(new).mp4"));
}

TEST_F(OptionBuilder, RealMediaPseudoExtensionsChooseTheCodecAndTheName)
{
    struct Case {
        const char *ext, *codec, *name;
    } cases[] = {{".rm10", "rv10", "clip_(new)_rv10.rm"}, {".RM20", "rv20", "clip_(new)_rv20.rm"}};
    for (const Case &c : cases) {
        TTree t = ReadyTask(c.ext);
        const TOutputOptions o = Output(t);
        EXPECT_EQ(o.VideoCodec, c.codec) << c.ext;
        EXPECT_EQ(o.FileName, Out(c.name)) << c.ext;
    }
}

// Only the file's own extension decides: "/m.mp3/film" has ".mp3" in a folder name and still reads
// its picture, and so does a file with no extension.
TEST_F(OptionBuilder, AudioFileInputsNeverReadTheirPictures)
{
    struct Case {
        const char *file;
        bool vn;
    } cases[] = {{"/m/song.mp3", true}, {"/m/a.wav", true}, {"/m/LOUD.FLAC", true}, {"/m/x.aiff", true},
                 {"/m/film.avi", false}, {"/m/film.flv", false}, {"/m/noextension", false}, {"/m.mp3/film", false}};
    for (const Case &c : cases) {
        TTree t = ReadyTask();
        t.FileName = c.file;
        const TInputOptions in = Input(t);
        EXPECT_EQ(in.FileName, c.file);
        // "vn=1" is the only input option written, and only for audio files; the match ignores
        // case, as ".FLAC" shows.
        EXPECT_EQ(in.ExtOptions, c.vn ? QStringLiteral("vn=1") : QString()) << c.file;
        // With no clip the input format stays empty and the start time stays NoMediaTime.
        EXPECT_TRUE(in.FileFormat.isEmpty());
        EXPECT_EQ(in.StartTime, NoMediaTime);
    }
}

TEST_F(OptionBuilder, PicturesAreFittedWithEvenBars)
{
    struct Case {
        int sw, sh, W, H;
        const char *frameSize;
        int top, bottom, left, right;
    } cases[] = {
        {640, 480, 320, 240, "320x240", 0, 0, 0, 0},   // same proportions
        {720, 404, 320, 240, "320x180", 30, 30, 0, 0}, // wide: bars top and bottom
        {480, 640, 320, 240, "180x240", 0, 0, 70, 70}, // portrait: bars left and right
        {640, 480, 462, 240, "322x240", 0, 0, 70, 70}, // 142 surplus: 70 each, 2 pixels more picture
        {640, 361, 320, 240, "320x180", 30, 30, 0, 0}, // h = 180.5 rounds to even 180
        {400, 400, 320, 240, "240x240", 0, 0, 40, 40}, // square counts as portrait
        {1000, 200, 320, 240, "320x64", 88, 88, 0, 0}, // surplus 176: 88 is even
        {200, 1000, 320, 240, "48x240", 0, 0, 136, 136},
    };
    // Worked example: 640x480 into 462x240 fills the height at 240 and the width at 320; the 142
    // left over halves to 71, which is odd, so each bar is 70 and the picture grows to 322.
    for (const Case &c : cases) {
        TTree t = ReadyTask();
        t.SourceWidth = c.sw;
        t.SourceHeight = c.sh;
        t.Width = c.W;
        t.Height = c.H;
        const TOutputOptions o = Output(t);
        const QString what = QStringLiteral("%1x%2 into %3x%4").arg(c.sw).arg(c.sh).arg(c.W).arg(c.H);
        EXPECT_EQ(o.FrameSize, c.frameSize) << what.toStdString();
        EXPECT_EQ(o.PadTop, c.top) << what.toStdString();
        EXPECT_EQ(o.PadBottom, c.bottom) << what.toStdString();
        EXPECT_EQ(o.PadLeft, c.left) << what.toStdString();
        EXPECT_EQ(o.PadRight, c.right) << what.toStdString();
        EXPECT_EQ(o.PadColor, 0);
        // The ratio written is that of the output frame W/H, not of the source, printed with 15
        // significant digits.
        EXPECT_EQ(o.AspectRatio, QString::number(double(c.W) / c.H, 'g', 15)) << what.toStdString();
    }
    TTree t = ReadyTask();
    // 320/240 comes out as 1.33333333333333 with the 15-digit format.
    EXPECT_EQ(Output(t).AspectRatio, QStringLiteral("1.33333333333333"));
}

TEST_F(OptionBuilder, AFixedAspectRatioAddsNoBarsAndAnAudioProfileNoPicture)
{
    TTree wide = ReadyTask();
    wide.SourceWidth = 720;
    wide.SourceHeight = 404;
    // A task ratio is passed through as written, and the frame is then the task's own size with no
    // fitting.
    wide.AspectRatio = QStringLiteral("16:9");
    TOutputOptions o = Output(wide);
    EXPECT_EQ(o.FrameSize, "320x240");
    EXPECT_EQ(o.AspectRatio, "16:9");
    // -1 means no bar at all, as against 0, which is a bar of no width.
    EXPECT_EQ(o.PadTop, -1);
    EXPECT_EQ(o.PadLeft, -1);
    EXPECT_FALSE(o.DisableVideo);

    TTree audio = ReadyTask(".mp3");
    // A task with zero size and no video encoder is treated as audio only: no frame size, no
    // ratio, and the picture switched off.
    audio.Width = audio.Height = 0;
    audio.VideoEncoder.clear();
    audio.AudioEncoder = QStringLiteral("mp3");
    o = Output(audio);
    EXPECT_TRUE(o.DisableVideo);
    EXPECT_TRUE(o.FrameSize.isEmpty());
    EXPECT_TRUE(o.AspectRatio.isEmpty());
    EXPECT_EQ(o.PadTop, -1);
    // The profile name "mp3" maps to the library encoder libmp3lame.
    EXPECT_EQ(o.AudioCodec, "libmp3lame");
}

TEST_F(OptionBuilder, FlashOutputsTakeOnlyTheSampleRatesFlashPlays)
{
    struct Case {
        const char *ext;
        int64_t rate;
        int expected;
    } cases[] = {{".flv", 48000, 22050}, {".flv", 44100, 44100}, {".flv", 11025, 11025}, {".FLV", 22050, 22050},
                 {".flv", 0, 22050},     {".swf", 32000, 22050}, {".mp4", 48000, 48000}};
    for (const Case &c : cases) {
        TTree t = ReadyTask(c.ext);
        t.Sample_Rate = c.rate;
        EXPECT_EQ(Output(t).AudioSampleRate, c.expected) << c.ext << " " << c.rate;
    }
}

TEST_F(OptionBuilder, PhoneOutputsKeepH263OnlyAtItsSizes)
{
    // H.263 at a size it has: mono 8000 Hz at most 12200 bit/s.
    TTree h263 = ReadyTask(".3gp");
    // 176x144 is a size the H.263 path keeps, so the codec stays h263.
    h263.Width = 176;
    h263.Height = 144;
    h263.VideoEncoder = QStringLiteral("h263");
    h263.AudioEncoder = QStringLiteral("aac");
    h263.Audio_Bitrate = 64000;
    TOutputOptions o = Output(h263);
    EXPECT_EQ(o.VideoCodec, "h263");
    EXPECT_EQ(o.AudioCodec, "aac");
    EXPECT_EQ(o.AudioChannels, 1);
    EXPECT_EQ(o.AudioSampleRate, 8000);
    // The task's 64000 is capped at 12200, while a lower rate such as 10000 is kept as it is.
    EXPECT_EQ(o.AudioBitrate, 12200);
    h263.Audio_Bitrate = 10000;
    EXPECT_EQ(Output(h263).AudioBitrate, 10000);

    // Any other size switches to MPEG-4 with AAC at 128 kbit/s, 44100 Hz.
    TTree big = ReadyTask(".3g2");
    // The task keeps the 320x240 from ReadyTask, which is not kept as an H.263 size, so the whole
    // set of audio and video choices is replaced, overriding the task's 8000 Hz and 12200 bit/s.
    big.VideoEncoder = QStringLiteral("h263");
    big.Sample_Rate = 8000;
    big.Audio_Bitrate = 12200;
    o = Output(big);
    EXPECT_EQ(o.VideoCodec, "mpeg4");
    EXPECT_EQ(o.AudioCodec, "aac");
    EXPECT_EQ(o.AudioBitrate, 128000);
    EXPECT_EQ(o.AudioSampleRate, 44100);
    EXPECT_EQ(o.AudioChannels, 2);
}

TEST_F(OptionBuilder, EncoderNamesMapToLibraryEncoders)
{
    struct Case {
        const char *video, *audio;
        const char *videoCodec, *videoTag, *videoPreset, *audioCodec;
        const char *taskVideo, *taskAudio;
    } cases[] = {
        {"divx", "mp3", "mpeg4", "DIVX", "", "libmp3lame", "divx", "mp3"},
        {"xvid", "mp2a", "libxvid", "", "", "mp2", "xvid", "mp2a"},
        {"X264", "AAC", "libx264", "", "libx264-default", "aac", "x264", "aac"},
        {"h264", "wma7", "libx264", "", "libx264-default", "wmav2", "h264", "wma7"},
        {"wmv3", "ac3", "wmv2", "", "", "ac3", "wmv3", "ac3"},
        // A library name is used as it is, without the preset of the profile names.
        {"libx264", "flac", "libx264", "", "", "flac", "libx264", "flac"},
        {"mpeg4", "libvorbis", "mpeg4", "", "", "libvorbis", "mpeg4", "libvorbis"},
        {"Default", "Default", "", "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        TTree t = ReadyTask(".avi");
        t.VideoEncoder = c.video;
        t.AudioEncoder = c.audio;
        const TOutputOptions o = Output(t);
        EXPECT_EQ(o.VideoCodec, c.videoCodec) << c.video;
        EXPECT_EQ(o.VideoTag, c.videoTag) << c.video;
        EXPECT_EQ(o.VideoPreset, c.videoPreset) << c.video;
        EXPECT_EQ(o.AudioCodec, c.audioCodec) << c.audio;
        // The task keeps the normalised names.
        EXPECT_EQ(t.VideoEncoder, c.taskVideo);
        EXPECT_EQ(t.AudioEncoder, c.taskAudio);
    }
}

TEST_F(OptionBuilder, ContainerRulesApplyInOrderAndOnlyTheFirstMatch)
{
    struct Case {
        const char *name, *ext, *typeCode, *video, *audio;
        const char *format, *videoCodec, *audioCodec;
        bool noVideo;
    } cases[] = {
        // An FLV profile named like a console stays FLV.
        {"PSP Flash", ".flv", "", "flv", "mp3", "", "flv", "libmp3lame", false},
        {"PSP Video", ".mp4", "", "x264", "", "psp", "libx264", "", false},
        {"My PS3 Video", ".avi", "", "divx", "mp3", "psp", "mpeg4", "libmp3lame", false},
        {"Console", ".mp4", "PS3 ", "", "", "psp", "", "", false},
        // An MP4 without video encoder never reaches the AAC rule.
        {"Plain", ".mp4", "", "", "", "", "", "", false},
        {"Plain", ".mp4", "", "mpeg4", "", "", "mpeg4", "aac", false},
        {"Plain", ".mp4", "", "mpeg4", "mp3", "", "mpeg4", "libmp3lame", false},
        {"WMV", ".wmv", "", "wmv3", "", "", "wmv3", "wmav2", false},
        {"WMV", ".wmv", "", "", "wma7", "", "wmv2", "wma7", false},
        {"MKV", ".mkv", "", "mpeg4", "aac", "", "libx264", "aac", false},
        {"WMA", ".wma", "", "", "mp3", "", "", "wmav2", true},
        {"MPEG-1", ".mpg", "MPG1", "mpeg2video", "mp2a", "", "mpeg1video", "mp2", false},
        {"MPEG-2", ".mpg", "mpg2", "", "", "", "mpeg2video", "", false},
        {"MPEG", ".mpg", "other", "mpeg4", "", "", "mpeg4", "", false},
        {"Ogg", ".ogg", "", "libtheora", "libvorbis", "", "libtheora", "libvorbis", false},
    };
    for (const Case &c : cases) {
        TTree t = ReadyTask(c.ext);
        t.ProfileName = c.name;
        t.TypeCode = c.typeCode;
        t.VideoEncoder = c.video;
        t.AudioEncoder = c.audio;
        const TOutputOptions o = Output(t);
        const std::string what = std::string(c.name) + " " + c.ext + " " + c.video + "/" + c.audio;
        EXPECT_EQ(o.FileFormat, c.format) << what;
        EXPECT_EQ(o.VideoCodec, c.videoCodec) << what;
        EXPECT_EQ(o.AudioCodec, c.audioCodec) << what;
        EXPECT_EQ(o.DisableVideo, c.noVideo) << what;
        // However libx264 was reached, through the name mapping or a container rule, the default
        // preset comes with it.
        if (QString(c.videoCodec) == "libx264") {
            EXPECT_EQ(o.VideoPreset, "libx264-default") << what;
        }
    }
}

TEST_F(OptionBuilder, CropBecomesEngineLinesAndTheFittingUsesTheKeptPart)
{
    TTree t = ReadyTask();
    t.CropOn = true;
    t.CropLeft = 10;
    t.CropTop = 20;
    // CropRight and CropBottom are edge positions, not amounts: 640-630 gives 10 cut on the right
    // and 480-460 gives 20 at the bottom, leaving 620x440.
    t.CropRight = 630;
    t.CropBottom = 460;
    const TOutputOptions o = Output(t);
    // An MP4 also gets its index at the front.
    EXPECT_EQ(o.ExtOptions,
              "croptop=20\r\ncropbottom=20\r\ncropleft=10\r\ncropright=10\r\nmovflags=+faststart\r\n");
    // 620x440 into 320x240: h = round(227.1) = 227, bars of 6.
    EXPECT_EQ(o.FrameSize, "320x228");
    // The 13 pixels left over halve to 6.5, so each bar is the even 6 and the picture takes the
    // 228 that remain.
    EXPECT_EQ(o.PadTop, 6);
    EXPECT_EQ(o.PadBottom, 6);
    // Cropping changes only the options; the task's recorded source size is left as it was.
    EXPECT_EQ(t.SourceWidth, 640);
    EXPECT_EQ(t.SourceHeight, 480);

    // The engine reads the lines as they are written.
    const QList<TExtOption> ext = ParseExtOptions(o.ExtOptions);
    ASSERT_EQ(ext.size(), 5);
    EXPECT_EQ(ext[1].Name, "cropbottom");
    EXPECT_EQ(ext[1].Value, "20");
}

TEST_F(OptionBuilder, ClipModesPlaceTheStartOnTheInputOrTheOutput)
{
    TTree t = ReadyTask();
    t.ClipOn = true;
    t.ClipStart = 5000000;
    // Duration is ClipEnd minus ClipStart, 15000000 - 5000000 = 10000000, whichever mode is used.
    t.ClipEnd = 15000000;

    settings_.ClipMode = TClipMode::Speed;
    // Speed mode moves the start to the input, so the output has a duration but no start.
    EXPECT_EQ(Input(t).StartTime, 5000000);
    TOutputOptions o = Output(t);
    EXPECT_EQ(o.StartTime, NoMediaTime);
    EXPECT_EQ(o.Duration, 10000000);

    settings_.ClipMode = TClipMode::Accuracy;
    // Accuracy mode leaves the input reading from the beginning and puts the start on the output
    // instead.
    EXPECT_EQ(Input(t).StartTime, NoMediaTime);
    o = Output(t);
    EXPECT_EQ(o.StartTime, 5000000);
    EXPECT_EQ(o.Duration, 10000000);

    t.ClipOn = false;
    o = Output(t);
    // With ClipOn false the stored start and end are ignored and both times are unset.
    EXPECT_EQ(o.StartTime, NoMediaTime);
    EXPECT_EQ(o.Duration, NoMediaTime);
}

TEST_F(OptionBuilder, TaskFieldsAreCopiedOnlyUnderTheirConditions)
{
    TTree t = ReadyTask(".avi");
    t.Norm = 2;
    t.Volume = 0;
    t.Frame_Rate = 29.97;
    t.EffectOn = true;
    TOutputOptions o = Output(t);
    // A norm of 2 is copied, while 3 comes out as 0, so only some norm values pass through.
    EXPECT_EQ(o.TargetNorm, 2);
    // A volume of 0 is copied as 0 rather than treated as unset.
    EXPECT_EQ(o.AudioVolume, 0);
    EXPECT_EQ(o.FrameRate, "29.97");
    EXPECT_EQ(o.AudioChannels, 2);
    EXPECT_EQ(o.AudioBitrate, 128000);
    EXPECT_EQ(o.VideoBitrate, 768000);
    EXPECT_EQ(o.Tag, 7);
    // EffectOn turns the hook on, subtitles are switched off in both of these builds, and joining
    // stays off outside a merge.
    EXPECT_TRUE(o.Hook);
    EXPECT_TRUE(o.DisableSubtitle);
    EXPECT_FALSE(o.JoinInputs);
    EXPECT_TRUE(o.Extension.isEmpty());

    TTree unset = ReadyTask(".avi");
    unset.Norm = 3;
    unset.Volume = -1;
    unset.Channels = 0;
    unset.Sample_Rate = 0;
    unset.Frame_Rate = 0;
    unset.Video_Bitrate = 0;
    unset.Audio_Bitrate = 0;
    o = Output(unset);
    // Zero counts, rates and bitrates all come out as -1 or an empty frame rate, meaning the
    // engine keeps its own choice.
    EXPECT_EQ(o.TargetNorm, 0);
    EXPECT_EQ(o.AudioVolume, -1);
    EXPECT_EQ(o.AudioChannels, -1);
    EXPECT_EQ(o.AudioSampleRate, -1);
    EXPECT_TRUE(o.FrameRate.isEmpty());
    EXPECT_EQ(o.VideoBitrate, -1);
    EXPECT_EQ(o.AudioBitrate, -1);
    EXPECT_FALSE(o.Hook);

    unset.Frame_Rate = 25;
    // A whole frame rate is written with no decimal part.
    EXPECT_EQ(Output(unset).FrameRate, "25");
}

// Copying profiles: every container rule and picture setting gives way, the
// crop and effects do not apply, "Same as Source" takes the source's
// extension, and a clip starts on the input at the key picture before it.
TEST_F(OptionBuilder, CopiedStreamsTakeNoPictureOrSoundSettings)
{
    // ext is the profile extension, source the input path, and name the expected output file in
    // the test's folder.
    struct Case {
        const char *ext, *source, *name;
    };
    // ".*" means Same as Source: the output takes the source's extension in lower case, so
    // clip.FLV gives .flv.
    for (const Case c : {Case{".mkv", "/in/clip.flv", "clip_(new).mkv"}, Case{".flv", "/in/clip.flv", "clip_(new).flv"},
                         Case{".*", "/in/clip.FLV", "clip_(new).flv"}, Case{".*", "/in/show.webm", "show_(new).webm"}}) {
        SCOPED_TRACE(c.ext);
        TTree t = ReadyTask(c.ext);
        t.FileName = c.source;
        t.OutputName = QFileInfo(c.source).fileName();
        t.VideoEncoder = t.AudioEncoder = QStringLiteral("copy");
        t.CropOn = true;
        t.CropLeft = 10;
        t.CropRight = 600;
        t.CropTop = 4;
        t.CropBottom = 470;
        t.EffectOn = true;
        // A volume of 200 and the crop below are set only to show that copying ignores them.
        t.Volume = 200;
        const TOutputOptions o = Output(t);
        EXPECT_EQ(o.FileName, Out(c.name));
        EXPECT_EQ(o.VideoCodec, "copy");
        EXPECT_EQ(o.AudioCodec, "copy");
        EXPECT_TRUE(o.FrameSize.isEmpty() && o.FrameRate.isEmpty() && o.AspectRatio.isEmpty());
        EXPECT_TRUE(o.VideoPreset.isEmpty() && o.VideoTag.isEmpty());
        EXPECT_EQ(o.VideoBitrate, -1);
        EXPECT_EQ(o.AudioBitrate, -1);
        EXPECT_EQ(o.AudioSampleRate, -1);
        EXPECT_EQ(o.AudioChannels, -1);
        EXPECT_EQ(o.AudioVolume, -1);
        EXPECT_FALSE(o.DisableVideo);
        // All four bars are -1, so their sum is -4 when no bar is set.
        EXPECT_EQ(o.PadLeft + o.PadRight + o.PadTop + o.PadBottom, -4) << "no bars";
        EXPECT_TRUE(o.ExtOptions.isEmpty()) << "no crop";
        EXPECT_FALSE(o.Hook) << "no effects";
    }

    // A clip on a file with a key picture every second, in either mode.
    for (TClipMode mode : {TClipMode::Accuracy, TClipMode::Speed}) {
        // The clip start is moved the same way in both modes when streams are copied.
        settings_.ClipMode = mode;
        TTree t = ReadyTask(QStringLiteral(".mp4"));
        t.FileName = test::Fixture("keys_every_1s.mp4");
        t.VideoEncoder = t.AudioEncoder = QStringLiteral("copy");
        t.ClipOn = true;
        t.ClipStart = 2500000;
        t.ClipEnd = 3500000;
        // 2500000 falls between key pictures at 2000000 and 3000000, so the input starts at the
        // earlier one.
        EXPECT_EQ(Input(t).StartTime, 2000000);
        const TOutputOptions o = Output(t);
        EXPECT_EQ(o.StartTime, NoMediaTime);
        // 3500000 - 2000000 = 1500000: the end stays where asked and the duration grows to cover
        // the earlier start.
        EXPECT_EQ(o.Duration, 1500000);
    }
}

TEST_F(OptionBuilder, NumbersUseAPointWhateverTheLocale)
{
    const QLocale before;
    // The German locale writes decimals with a comma; restoring the default straight after the
    // build keeps it from reaching later tests even if an expectation below fails.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TTree t = ReadyTask();
    t.Frame_Rate = 23.976;
    const TOutputOptions o = Output(t);
    QLocale::setDefault(before);
    EXPECT_EQ(o.FrameRate, "23.976");
    EXPECT_EQ(o.AspectRatio, "1.33333333333333");
}

TEST_F(OptionBuilder, TheJoinedOutputOfAMergeTakesTheFrameRatioAndNoHook)
{
    TTree t = ReadyTask();
    t.EffectOn = true;
    t.IsMerge = true;
    // Joining requires the task to be a merge member and the batch to be running a merge with its
    // join flag set.
    batch_.MergeRunning = true;
    batch_.JoinFlag = true;
    t.SourceWidth = 720;
    t.SourceHeight = 404;
    const TOutputOptions o = Output(t);
    EXPECT_TRUE(o.JoinInputs);
    EXPECT_FALSE(o.Hook);
    // While joining no fixed ratio is taken from the task; the ratio is the frame's 320/240, and
    // the effects hook is off even with EffectOn set.
    EXPECT_EQ(o.AspectRatio, "1.33333333333333");
    EXPECT_EQ(o.FrameSize, "320x180"); // still fitted
    // The joined file is named after Merge_Temp in the merge folder rather than after the source
    // in the output folder.
    EXPECT_EQ(o.FileName, settings_.MergeFolder + "/Merge_Temp_(new).mp4");
}

// The engine hand-over: naming depends on the engine creating each output
// at once, and a failed output takes its engine task with it.
class OptionBuilderEngine : public OptionBuilder {
protected:
    void SetUp() override
    {
        OptionBuilder::SetUp();
        // Libraries are loaded only once per engine; the built LibAV folder is tried first, then
        // an empty folder, and the test fails with the engine's message only if both fail.
        if (!engine_.LibrariesLoaded()) {
            const QString folder = ffw::test::BuiltProgramFolder() + "LibAV";
            if (!engine_.LoadLibraries(folder)) {
                ASSERT_TRUE(engine_.LoadLibraries(QString())) << engine_.LastErrMsg.toStdString();
            }
        }
    }
    // Builds and adds one task as the run controller does.
    bool AddOne(TTree &t)
    {
        // The new task is appended at index TaskCount; a negative result means the input could not
        // be opened and nothing was added.
        const int index = AddTaskInput(engine_, engine_.TaskCount(), BuildInputOptions(t, settings_), true);
        if (index < 0)
            return false;
        const auto o = BuildOutputOptions(t, TBuildContext{settings_, batch_});
        // Output options are built only after the input succeeded, and a failed hand-over returns
        // false.
        return o && AddTaskOutput(engine_, index, *o, t, batch_);
    }
    TConvertEngine engine_;
};

TEST_F(OptionBuilderEngine, TwoTasksOfOneFileInOneBatchGetDistinctNames)
{
    TTree a = ReadyTask(), b = ReadyTask();
    a.FileName = a.OutputName = ffw::test::Fixture("mp4_h264_aac.mp4");
    b.FileName = b.OutputName = a.FileName;
    b.TaskID = 8;
    ASSERT_TRUE(AddOne(a)) << engine_.LastErrMsg.toStdString();
    ASSERT_TRUE(AddOne(b)) << engine_.LastErrMsg.toStdString();
    TOutputOptions first, second;
    engine_.GetOutputOptions(0, 0, first);
    engine_.GetOutputOptions(1, 0, second);
    // The second task gets "_(new_1)" because the first output already exists on disk when its
    // name is chosen.
    EXPECT_EQ(first.FileName, Out("mp4_h264_aac_(new).mp4"));
    EXPECT_EQ(second.FileName, Out("mp4_h264_aac_(new_1).mp4"));
    EXPECT_EQ(first.Tag, 7);
    EXPECT_EQ(second.Tag, 8);
    // Each task added records its ID once in the batch, in the order added; a task that is not a
    // merge adds no merge temporary.
    EXPECT_EQ(batch_.RunTaskIDs, QStringList({"7", "8"}));
    EXPECT_TRUE(batch_.MergeTemp.isEmpty());
    engine_.ClearTasks();
}

TEST_F(OptionBuilderEngine, MergeMembersGetNumberedTemporariesAndNoRunEntryWhileJoining)
{
    // The merge folder must exist before members can claim numbered temporaries in it.
    QDir().mkpath(settings_.MergeFolder);
    TTree m = ReadyTask();
    m.IsMerge = true;
    m.FileName = ffw::test::Fixture("join_5s.mp4");
    ASSERT_TRUE(AddOne(m)) << engine_.LastErrMsg.toStdString();
    ASSERT_TRUE(AddOne(m)) << engine_.LastErrMsg.toStdString();
    EXPECT_EQ(batch_.MergeTemp, QStringList({settings_.MergeFolder + "/Merge_Temp_(new).mp4",
                                      settings_.MergeFolder + "/Merge_Temp_(new_1).mp4"}));
    // Adding the same member twice records its ID twice, once per engine task.
    EXPECT_EQ(batch_.RunTaskIDs, QStringList({"7", "7"}));

    batch_.MergeRunning = true;
    ASSERT_TRUE(AddOne(m));
    EXPECT_EQ(batch_.RunTaskIDs.size(), 2);
    // While the merge is running, a member still claims a temporary but adds no run entry.
    EXPECT_EQ(batch_.MergeTemp.size(), 3);
    engine_.ClearTasks();
}

// The merge folder is shared by the program and the command-line tool: four
// processes taking member names at once must each get names of their own
// (two writers on one temporary would corrupt both merges).
TEST_F(OptionBuilder, ProcessesTakingMergeNamesAtOnceNeverShareOne)
{
    const QString folder = settings_.MergeFolder;
    ASSERT_TRUE(QDir().mkpath(folder));
    // Four processes each claim 40 names, so 160 distinct files are expected.
    constexpr int kProcesses = 4, kNames = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves with _exit so that atexit handlers and the parent's test machinery do
        // not run a second time in it; exit code 2 reports a name that could not be opened.
        if (pid == 0) {
            for (int n = 0; n < kNames; ++n) {
                QFile f(ClaimNumberedName(folder, QStringLiteral("Merge_Temp"), QStringLiteral(".flv")));
                if (!f.open(QIODevice::Append))
                    _exit(2);
                f.write(QByteArray::number(p) + '\n');
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const QStringList names = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(names.size(), kProcesses * kNames);
    for (const QString &name : names) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Each child appends one line per claim, so a file holding two lines was given to two
        // claims.
        EXPECT_EQ(f.readAll().count('\n'), 1) << name.toStdString() << " was taken twice";
    }
}

TEST_F(OptionBuilderEngine, AnOutputThatCannotBeOpenedRemovesItsEngineTask)
{
    TTree t = ReadyTask();
    t.FileName = ffw::test::Fixture("mp4_h264_aac.mp4");
    settings_.OutputFolder = dir_.filePath("missing/folder");
    // The output folder does not exist, so the output cannot be opened and the input task already
    // added is removed again.
    EXPECT_FALSE(AddOne(t));
    EXPECT_EQ(engine_.TaskCount(), 0);
    EXPECT_TRUE(batch_.RunTaskIDs.isEmpty());
    EXPECT_FALSE(engine_.LastErrMsg.isEmpty());

    // A merge whose "Merge" folder cannot be made (a file is in the way)
    // fails the same way; a merely missing folder is created.
    TTree m = ReadyTask();
    m.IsMerge = true;
    m.FileName = t.FileName;
    settings_.OutputFolder = dir_.path();
    {
        // An ordinary file named "blocker" makes "blocker/Merge" impossible to create.
        QFile blocker(dir_.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    settings_.MergeFolder = dir_.filePath("blocker/Merge");
    EXPECT_FALSE(AddOne(m));
    EXPECT_EQ(engine_.TaskCount(), 0);
    // The failed member leaves no claimed temporary in the batch.
    EXPECT_TRUE(batch_.MergeTemp.isEmpty());

    // An input that cannot be opened gives no engine task at all.
    TTree bad = ReadyTask();
    bad.FileName = ffw::test::Fixture("text_as_video.flv");
    // A text file named as .flv cannot be opened as media, so AddTaskInput returns -1 and adds
    // nothing.
    EXPECT_EQ(AddTaskInput(engine_, 0, BuildInputOptions(bad, settings_), true), -1);
    EXPECT_EQ(engine_.TaskCount(), 0);
}

} // namespace
