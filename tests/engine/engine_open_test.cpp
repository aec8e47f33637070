// The engine component's task list and the opening of inputs and outputs
// on real files.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "engine/output_files.h"
#include <unistd.h>

#include "engine_test_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

// Each test gets a fresh engine and its own temporary folder. Out builds paths inside that folder,
// so whatever a test writes is removed with dir_.
class EngineOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine libraries are loaded before any test body runs; PropertiesAndDefaults relies
        // on this when it checks LibrariesLoaded.
        LoadEngineLibraries();
        // An ASSERT in SetUp stops the test before its body runs when the temporary folder could
        // not be made.
        ASSERT_TRUE(dir_.isValid());
    }
    QString Out(const QString &name) const { return dir_.filePath(name); }
    // Adds the standard fixture as a new task and checks that it took the last index, which shows
    // that new tasks are appended. On failure the LastErrMsg text is printed and -1 is returned,
    // so later calls on that index fail too.
    int AddMp4Task()
    {
        const int t = engine_.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr);
        EXPECT_EQ(t, engine_.TaskCount() - 1) << engine_.LastErrMsg.toStdString();
        return t;
    }

    TConvertEngine engine_;
    QTemporaryDir dir_;
};

// A progress interval of 50 reads back as 100, while 101 is kept as given, so the setter has a
// lower bound. A new engine starts with no tasks.
TEST_F(EngineOpen, PropertiesAndDefaults)
{
    EXPECT_EQ(TConvertEngine::Version(), "3.2");
    EXPECT_EQ(engine_.MaxFilesPerTask, 20);
    EXPECT_EQ(engine_.ProgressInterval(), 500);
    engine_.SetProgressInterval(50);
    EXPECT_EQ(engine_.ProgressInterval(), 100);
    engine_.SetProgressInterval(101);
    EXPECT_EQ(engine_.ProgressInterval(), 101);
    EXPECT_TRUE(engine_.LibrariesLoaded());
    EXPECT_EQ(engine_.TaskCount(), 0);
}

TEST_F(EngineOpen, BusyOperationsRaiseWhileWorking)
{
    // This test builds a local engine for the run it starts. OnTerminate sets final once a report
    // arrives with TaskIndex -1; the test treats that report as the end of the whole run.
    TConvertEngine e;
    e.Verbosity = 0;
    bool final = false;
    // The flag is captured by reference and combined with |=, so a later report for a single task
    // cannot reset it once it is set.
    e.OnTerminate = [&final](void *, const TTerminateInfo &info) { final |= info.TaskIndex == -1; };
    // A two-minute input keeps the run busy for the whole time the refused operations are tried.
    const int t = e.AddTask(Fixture("two_minutes.mp4"), nullptr);
    ASSERT_EQ(t, 0);
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    ASSERT_TRUE(e.SetOutputFile(t, Out("busy.mp4"), &o));
    // A real run, held in pause while the operations are tried.
    e.StartTask(1);
    e.Pause();
    // Each call that would change the task list throws while a run is active. RaisedText turns
    // each throw into its message, so the exact texts can be compared.
    EXPECT_EQ(RaisedText([&] { e.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr); }), "Cannot AddTask while working.");
    EXPECT_EQ(RaisedText([&] { e.AddInputFile(0, Fixture("join_5s.mp4"), nullptr); }),
              "Cannot AddInputFile while working.");
    EXPECT_EQ(RaisedText([&] { e.SetOutputFile(0, Out("x.mp4"), nullptr); }), "Cannot SetOutputFile while working.");
    EXPECT_EQ(RaisedText([&] { e.RemoveTask(0); }), "Cannot RemoveTask while working.");
    // StartTask is refused as well, even though the run is paused.
    EXPECT_EQ(RaisedText([&] { e.StartTask(1); }), "Cannot StartTask while working.");
    EXPECT_EQ(RaisedText([&] { e.ClearTasks(); }), "Cannot ClearTasks while working.");
    // None of the refused calls changed the list: the one task is still there.
    EXPECT_EQ(e.TaskCount(), 1);
    e.Stop(true);
    // The final report comes from a thread of its own; wait for it by the
    // clock (processEvents returns at once when nothing is queued yet).
    QElapsedTimer clock;
    clock.start();
    // The loop polls for at most 60 s, in 10 ms event slices with a 2 ms sleep. A lost report
    // therefore fails the ASSERT below instead of hanging the test.
    while (!final && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    ASSERT_TRUE(final);
    // After the final report only ClearTasks is allowed, and it ends the run.
    EXPECT_TRUE(e.AllDone());
    EXPECT_EQ(RaisedText([&] { e.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr); }), "Cannot AddTask while working.");
    // LastErrMsg is set beforehand so the test can show that ClearTasks empties it.
    e.LastErrMsg = "old";
    e.ClearTasks();
    EXPECT_EQ(e.TaskCount(), 0);
    EXPECT_FALSE(e.Working());
    EXPECT_TRUE(e.LastErrMsg.isEmpty());
    // After ClearTasks, task indices start again at 0.
    EXPECT_EQ(e.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr), 0);
}

// The cases are a missing file, an empty file, a text file with a video extension, and a folder.
// Only the missing file has a fixed full message; for the others, only the "<path>: " prefix is
// checked.
TEST_F(EngineOpen, UnreadableInputsFailAddTaskWithTheOpenText)
{
    struct {
        QString File, Error;
    } cases[] = {
        {Out("missing.flv"), Out("missing.flv") + ": no such file or directory"},
        {Fixture("empty.flv"), ""},
        {Fixture("text_as_video.flv"), ""},
        {dir_.path(), ""},
    };
    for (const auto &c : cases) {
        // Each failure returns -1 and leaves no task behind.
        EXPECT_EQ(engine_.AddTask(c.File, nullptr), -1) << c.File.toStdString();
        EXPECT_EQ(engine_.TaskCount(), 0);
        EXPECT_TRUE(engine_.LastErrMsg.startsWith(c.File + ": ")) << engine_.LastErrMsg.toStdString();
        if (!c.Error.isEmpty()) {
            EXPECT_EQ(engine_.LastErrMsg, c.Error);
        }
    }
    // Forcing a demuxer name that does not exist fails with the quoted name in the message.
    TInputOptions forced;
    forced.FileFormat = "no_such_demuxer";
    EXPECT_EQ(engine_.AddTask(Fixture("mp4_h264_aac.mp4"), &forced), -1);
    EXPECT_EQ(engine_.LastErrMsg, "Unknown input format: \"no_such_demuxer\"");
    // The threads ext option is refused at AddTask with its own message, and again no task is
    // added.
    TInputOptions threads;
    threads.ExtOptions = "threads=4";
    EXPECT_EQ(engine_.AddTask(Fixture("mp4_h264_aac.mp4"), &threads), -1);
    EXPECT_EQ(engine_.LastErrMsg, "TODO: option - threads");
    EXPECT_EQ(engine_.TaskCount(), 0);
}

// StartTime and itsoffset are applied to the input, not kept in the task options. Worked example:
// if the container's start_time is 0, StartTimestamp is 1000000 and TsOffset is 500000 - 1000000 =
// -500000.
TEST_F(EngineOpen, InputOptionsAreStoredAndApplied)
{
    TInputOptions in;
    in.StartTime = 1000000;
    // The literal "<CRLF>" splits the two options. vn=1 discards the video at the input.
    in.ExtOptions = "itsoffset=0.5<CRLF>vn=1";
    const int t = engine_.AddTask(Fixture("mp4_h264_aac.mp4"), &in);
    ASSERT_EQ(t, 0) << engine_.LastErrMsg.toStdString();
    const TConvertTask *task = engine_.Task(t);
    EXPECT_EQ(task->InputOptions[0].FileName, Fixture("mp4_h264_aac.mp4"));
    EXPECT_EQ(task->Options().StartTime, 0);
    const TInputFile &f = task->Input(0);
    EXPECT_EQ(f.StartTimestamp, 1000000 + (f.Ctx->start_time == AV_NOPTS_VALUE ? 0 : f.Ctx->start_time));
    EXPECT_EQ(f.TsOffset, 500000 - f.StartTimestamp);
    // Each stream is discarded exactly when it is video; the audio streams stay readable.
    for (const TInputStreamSetup &s : f.Streams)
        EXPECT_EQ(s.Stream->discard == AVDISCARD_ALL, s.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO);
    // The video the input discards makes no video stream in the output.
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("novideo.mp4"), nullptr)) << engine_.LastErrMsg.toStdString();
    EXPECT_EQ(FindStream(*task, 0, AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NE(FindStream(*task, 0, AVMEDIA_TYPE_AUDIO), nullptr);
    // The total is the input container's full duration; the start time given above does not
    // shorten it.
    EXPECT_EQ(task->TotalDuration, task->Input(0).Ctx->duration);
}

TEST_F(EngineOpen, ProgramIdOfAMultiProgramInput)
{
    TInputOptions in;
    in.ProgramID = 77;
    EXPECT_EQ(engine_.AddTask(Fixture("ts_h264_mp2.ts"), &in), -1);
    EXPECT_EQ(engine_.LastErrMsg, "Specified program id not found");
    in.ProgramID = 1;
    const int t = engine_.AddTask(Fixture("ts_h264_mp2.ts"), &in);
    ASSERT_EQ(t, 0) << engine_.LastErrMsg.toStdString();
    for (const TInputStreamSetup &s : engine_.Task(t)->Input(0).Streams)
        EXPECT_NE(s.Stream->discard, AVDISCARD_ALL);
    EXPECT_EQ(engine_.Task(t)->Options().ProgramId, 0);
}

// Option names are lower-cased, so "VN" works like "vn". acodec picks the audio encoder by name.
TEST_F(EngineOpen, ExtOptionsLowerCasedAndGrouped)
{
    const int t = AddMp4Task();
    TOutputOptions o;
    o.ExtOptions = "VN=1<CRLF>acodec=libmp3lame";
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("ext.mkv"), &o)) << engine_.LastErrMsg.toStdString();
    const TConvertTask *task = engine_.Task(t);
    EXPECT_EQ(FindStream(*task, 0, AVMEDIA_TYPE_VIDEO), nullptr);
    const TOutputStreamSetup *a = FindStream(*task, 0, AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->Encoder->name, "libmp3lame");

    // The codec group comes before the record's own codec, which wins.
    TConvertTask direct(20);
    ASSERT_TRUE(direct.OpenInput(Fixture("mp4_h264_aac.mp4")));
    const QList<TExtOption> ext = ParseExtOptions("VN=1<CRLF>acodec=mp3");
    // Applying only the codec group sets the audio codec but leaves vn unapplied; vn takes effect
    // only when the other group is applied next.
    ApplyExtOptionGroup(direct, ext, egCodec);
    EXPECT_EQ(direct.Options().AudioCodecName, "mp3");
    EXPECT_FALSE(direct.Options().VideoDisable);
    ApplyExtOptionGroup(direct, ext, egOther);
    EXPECT_TRUE(direct.Options().VideoDisable);
}

// A non-empty FrameSize wins over the "s=" line. An empty FrameSize lets the line's 640x480
// through.
TEST_F(EngineOpen, FrameSizeFieldOverridesTheExtOptionsLine)
{
    struct {
        const char *FrameSize;
        int Width, Height;
    } cases[] = {{"320x240", 320, 240}, {"", 640, 480}};
    for (const auto &c : cases) {
        const int t = AddMp4Task();
        TOutputOptions o;
        o.FrameSize = c.FrameSize;
        o.ExtOptions = "s=640x480";
        // Each iteration adds a new task, so t makes each output name distinct (fs0.mp4, fs1.mp4).
        ASSERT_TRUE(engine_.SetOutputFile(t, Out(QStringLiteral("fs%1.mp4").arg(t)), &o));
        const AVCodecContext *v = FindStream(*engine_.Task(t), 0, AVMEDIA_TYPE_VIDEO)->EncoderCtx.get();
        EXPECT_EQ(v->width, c.Width);
        EXPECT_EQ(v->height, c.Height);
    }
}

TEST_F(EngineOpen, RecordFieldsReachTheStreams)
{
    // VideoBitrate is set to only 64 below, yet this bitrate warning must not appear in the log.
    const QString warning = "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    LogRecorder log;
    const int t = AddMp4Task();
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.VideoTag = "DIVX";
    o.VideoBitrate = 64;
    o.GOPSize = 12;
    o.MaxRate = 900000;
    o.BufferSize = 400000;
    o.AudioCodec = "libfaac";
    o.AudioBitrate = 96000;
    o.AudioChannels = 1;
    o.AudioSampleRate = 22050;
    o.AspectRatio = "16:9";
    o.FrameSize = "320x180";
    o.PadTop = o.PadBottom = 30;
    o.VideoLanguage = "eng";
    o.Info.Title = "A title";
    o.Info.Year = 2010;
    o.Info.Timestamp = 40299.5; // 2010-05-01 12:00 local
    o.Tag = 1234;
    // The asserts that follow read the encoder settings back and compare them with the fields that
    // were set.
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("fields.avi"), &o)) << engine_.LastErrMsg.toStdString();
    EXPECT_FALSE(log.Contains(warning));
    const TConvertTask *task = engine_.Task(t);
    const TOutputStreamSetup *v = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO);
    EXPECT_STREQ(v->Encoder->name, "mpeg4");
    // The bitrate reaches the encoder as given, without any scaling.
    EXPECT_EQ(v->EncoderCtx->bit_rate, 64);
    EXPECT_EQ(v->EncoderCtx->gop_size, 12);
    EXPECT_EQ(v->EncoderCtx->rc_max_rate, 900000);
    // The initial buffer occupancy is three quarters of BufferSize: 400000 × 3 / 4 = 300000.
    EXPECT_EQ(v->EncoderCtx->rc_initial_buffer_occupancy, 300000);
    EXPECT_EQ(v->EncoderCtx->codec_tag, MKTAG('D', 'I', 'V', 'X'));
    // Padding adds to the frame height: 180 + 30 + 30 = 240.
    EXPECT_EQ(v->EncoderCtx->height, 240);
    // 16:9 over 320x240 (bars included): pixels 4:3 wide.
    EXPECT_EQ(av_cmp_q(v->EncoderCtx->sample_aspect_ratio, AVRational{4, 3}), 0);
    // PadColor is left at 0, which gives full-range black.
    EXPECT_EQ(v->PadColor, (TYuvColor{0, 128, 128}));
    const AVDictionaryEntry *lang = av_dict_get(v->Stream->metadata, "language", nullptr, 0);
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang->value, "eng");
    const TOutputStreamSetup *a = FindStream(*task, 0, AVMEDIA_TYPE_AUDIO);
    // Asking for libfaac yields the encoder named "aac".
    EXPECT_STREQ(a->Encoder->name, "aac");
    EXPECT_EQ(a->EncoderCtx->bit_rate, 96000);
    EXPECT_EQ(a->EncoderCtx->ch_layout.nb_channels, 1);
    EXPECT_EQ(a->EncoderCtx->sample_rate, 22050);
    // MaxRate is applied only to the video encoder; the audio encoder has no maximum rate.
    EXPECT_EQ(a->EncoderCtx->rc_max_rate, 0);
    const AVFormatContext *oc = task->Output(0).Container->Ctx;
    EXPECT_STREQ(av_dict_get(oc->metadata, "title", nullptr, 0)->value, "A title");
    EXPECT_STREQ(av_dict_get(oc->metadata, "year", nullptr, 0)->value, "2010");
    EXPECT_EQ(task->Output(0).Container->RecordingTimestamp, DateTimeToUnix(40299.5));
    ASSERT_NE(av_dict_get(oc->metadata, "creation_time", nullptr, 0), nullptr);

    TOutputOptions back;
    // GetOutputOptions returns the stored record, including the caller's Tag and the file name.
    engine_.GetOutputOptions(t, 0, back);
    EXPECT_EQ(back.Tag, 1234);
    EXPECT_EQ(back.FileName, Out("fields.avi"));
    // The same record is reused for an index with no output. It comes back cleared, not left as it
    // was.
    engine_.GetOutputOptions(t, 5, back);
    EXPECT_EQ(back.Tag, 0);
    EXPECT_TRUE(back.FileName.isEmpty());
}

// In every failing case SetOutputFile returns false with the exact text, adds no output, creates
// no file, and stores no ExtOptions. An empty Error means the case must succeed.
TEST_F(EngineOpen, OutputFailuresGiveTheirTextsAndCreateNothing)
{
    struct {
        QString File;
        const char *Ext;
        QString Error;
    } cases[] = {
        {Out("no_dir/out.mp4"), "", "Could not open '" + Out("no_dir/out.mp4") + "'"},
        {Out("out.unknownext"), "", "Unable to find a suitable output format for '" + Out("out.unknownext") + "'"},
        {Out("f.mp4"), "f=no_such_muxer", "Requested output format 'no_such_muxer' is not a suitable output format"},
        {Out("e.mp4"), "vcodec=no_such_encoder", "new_video_stream fail: Unknown encoder 'no_such_encoder'"},
        {Out("e.mp4"), "vcodec=mp2", "new_video_stream fail: Invalid encoder type 'mp2'"},
        {Out("e.mp4"), "acodec=mpeg4", "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
        {Out("e.mp4"), "rc_override=1,2", "new_video_stream fail: error parsing rc_override"},
        {Out("e.mp4"), "padleft=2147483647", "new_video_stream fail: Incorrect frame size"},
        {Out("e.mp4"), "croptop=480", "Vertical crop dimensions are outside the range of the original image.\n"
                                      "Remember to crop first and scale second."},
        {Out("img.jpg"), "f=image2", ""},
    };
    for (const auto &c : cases) {
        // Each case gets a new task, so a failure cannot affect the cases after it.
        const int t = AddMp4Task();
        TOutputOptions o;
        o.ExtOptions = c.Ext;
        const bool ok = engine_.SetOutputFile(t, c.File, &o);
        if (c.Error.isEmpty()) {
            EXPECT_TRUE(ok) << engine_.LastErrMsg.toStdString();
            continue;
        }
        EXPECT_FALSE(ok) << c.File.toStdString();
        EXPECT_EQ(engine_.LastErrMsg, c.Error);
        EXPECT_EQ(engine_.Task(t)->OutputCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(c.File));
        TOutputOptions stored;
        // With no output added, index 0 reads back as a cleared record.
        engine_.GetOutputOptions(t, 0, stored);
        EXPECT_TRUE(stored.ExtOptions.isEmpty());
    }
    // The image2 muxer accepts a numbered file pattern together with an mjpeg video codec.
    const int t = AddMp4Task();
    TOutputOptions o;
    o.FileFormat = "image2";
    o.VideoCodec = "mjpeg";
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("frame%03d.jpg"), &o)) << engine_.LastErrMsg.toStdString();
}

TEST_F(EngineOpen, ReadOnlyFolderCannotTakeTheOutput)
{
    // The superuser can write into the folder despite its mode, so the expected failure would not
    // happen.
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into read-only folders";
    const QString ro = Out("ro");
    QDir().mkpath(ro);
    // Owner read and execute only: the folder can be listed but no file can be created in it.
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const int t = AddMp4Task();
    EXPECT_FALSE(engine_.SetOutputFile(t, ro + "/out.mp4", nullptr));
    EXPECT_EQ(engine_.LastErrMsg, "Could not open '" + ro + "/out.mp4'");
    // Write permission is given back so QTemporaryDir can delete the folder afterwards.
    QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(EngineOpen, TwentyFilesPerTaskAtMost)
{
    // The first input plus 19 more makes 20, the MaxFilesPerTask limit, so the 21st input is
    // refused.
    const int t = AddMp4Task();
    for (int i = 1; i < 20; ++i)
        ASSERT_TRUE(engine_.AddInputFile(t, Fixture("audio_only.wav"), nullptr)) << i;
    EXPECT_FALSE(engine_.AddInputFile(t, Fixture("audio_only.wav"), nullptr));
    EXPECT_EQ(engine_.LastErrMsg, "max input files 20 reached");
    EXPECT_EQ(engine_.Task(t)->InputCount(), 20);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(engine_.SetOutputFile(t, Out(QStringLiteral("o%1.wav").arg(i)), nullptr)) << i;
    EXPECT_FALSE(engine_.SetOutputFile(t, Out("o20.wav"), nullptr));
    EXPECT_EQ(engine_.LastErrMsg, "max output files 20 reached");
    EXPECT_FALSE(QFileInfo::exists(Out("o20.wav")));
    // A failing further input leaves the task as it was.
    const int u = AddMp4Task();
    EXPECT_FALSE(engine_.AddInputFile(u, Out("gone.mp4"), nullptr));
    EXPECT_EQ(engine_.LastErrMsg, Out("gone.mp4") + ": no such file or directory");
    EXPECT_EQ(engine_.Task(u)->InputCount(), 1);
    // Removing task t moves u to index 0.
    engine_.RemoveTask(t);
    EXPECT_EQ(engine_.TaskCount(), 1);
    EXPECT_EQ(engine_.Task(0)->InputCount(), 1);
}

// Two inputs of 5 s and 7 s are joined. Each input gets its own output entry, both sharing one
// container; the second entry has JoinGroup 1. TotalDuration is the sum, about 12e6 µs.
TEST_F(EngineOpen, JoinedInputsShareOneOutput)
{
    const int t = engine_.AddTask(Fixture("join_5s.mp4"), nullptr);
    ASSERT_EQ(t, 0);
    ASSERT_TRUE(engine_.AddInputFile(t, Fixture("join_7s.mp4"), nullptr));
    TOutputOptions o;
    o.JoinInputs = true;
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("joined.mp4"), &o)) << engine_.LastErrMsg.toStdString();
    const TConvertTask *task = engine_.Task(t);
    EXPECT_TRUE(task->Joining());
    ASSERT_EQ(task->OutputCount(), 2);
    EXPECT_EQ(task->Output(0).Container, task->Output(1).Container);
    EXPECT_EQ(task->Output(1).JoinGroup, 1);
    EXPECT_NEAR(double(task->TotalDuration), 12e6, 0.1e6);
    EXPECT_EQ(task->Output(0).Container->Streams.size(), 2u);
    // A joining task takes no second output file.
    EXPECT_FALSE(engine_.SetOutputFile(t, Out("second.mp4"), nullptr));
    EXPECT_EQ(engine_.LastErrMsg, "Cannot join more than one output file.");
    // Not joined: the longest input is the total.
    const int u = engine_.AddTask(Fixture("join_7s.mp4"), nullptr);
    ASSERT_TRUE(engine_.AddInputFile(u, Fixture("join_5s.mp4"), nullptr));
    // Without joining the total is about 7e6 µs, not 12e6.
    EXPECT_NEAR(double(engine_.Task(u)->TotalDuration), 7e6, 0.1e6);
}

TEST_F(EngineOpen, NewStreamOptionsNeedTheOpenedOutput)
{
    const int t = AddMp4Task();
    TOutputOptions o;
    // A plain "\n" splits the lines here.
    o.ExtOptions = "newaudio=1\nalang=fre";
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("two_audio.mkv"), &o)) << engine_.LastErrMsg.toStdString();
    const auto &streams = engine_.Task(t)->Output(0).Container->Streams;
    // The container ends up with three streams; entries 1 and 2 are both audio.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[1].Kind, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(streams[2].Kind, AVMEDIA_TYPE_AUDIO);
    // "alang" was applied (group 5) before the output's own audio stream.
    const AVDictionaryEntry *lang = av_dict_get(streams[1].Stream->metadata, "language", nullptr, 0);
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang->value, "fre");
    EXPECT_EQ(av_dict_get(streams[2].Stream->metadata, "language", nullptr, 0), nullptr);
}

TEST_F(EngineOpen, NonAsciiFileNames)
{
    // The non-ASCII input path must open like any other.
    const int t = engine_.AddTask(Fixture("Видео_пример.mp4"), nullptr);
    ASSERT_EQ(t, 0) << engine_.LastErrMsg.toStdString();
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("Выход.flv"), nullptr)) << engine_.LastErrMsg.toStdString();
    // The file is made when the task runs; until then its name is held.
    EXPECT_FALSE(QFileInfo::exists(Out("Выход.flv")));
    EXPECT_TRUE(OutputNameTaken(Out("Выход.flv")));
}

// The containers of the program's catalog, with the codecs the option
// builder gives them, open with the streams they should have.
TEST_F(EngineOpen, EveryCatalogContainerOpensItsOutput)
{
    // Each row gives the requested format, codecs, frame size and sample rate, followed by the
    // encoders and muxer expected. An empty Video entry means video is disabled and only one
    // stream is expected.
    struct {
        const char *Ext, *Format, *VideoCodec, *AudioCodec, *FrameSize;
        int SampleRate;
        const char *Video, *Audio; // expected encoder names; "" none
        const char *Muxer;
    } cases[] = {
        {"avi", "", "mpeg4", "libmp3lame", "", 0, "mpeg4", "libmp3lame", "avi"},
        {"mp4", "", "libx264", "libfaac", "", 0, "libx264", "aac", "mp4"},
        {"mp4", "psp", "mpeg4", "libfaac", "320x240", 0, "mpeg4", "aac", "psp"},
        {"wmv", "", "wmv2", "wmav2", "", 0, "wmv2", "wmav2", "asf"},
        {"asf", "", "", "", "", 0, "msmpeg4", "wmav2", "asf"},
        {"mpg", "", "mpeg1video", "mp2", "", 0, "mpeg1video", "mp2", "mpeg"},
        {"mpg", "", "mpeg2video", "mp2", "", 0, "mpeg2video", "mp2", "mpeg"},
        // The library guesses its SVCD muxer from ".vob" (both write MPEG-2
        // program streams with that extension).
        {"vob", "", "mpeg2video", "ac3", "", 48000, "mpeg2video", "ac3", "svcd"},
        {"mov", "", "mpeg4", "libfaac", "", 0, "mpeg4", "aac", "mov"},
        {"mkv", "", "libx264", "libmp3lame", "", 0, "libx264", "libmp3lame", "matroska"},
        {"3gp", "", "mpeg4", "libfaac", "320x240", 44100, "mpeg4", "aac", "3gp"},
        {"3g2", "", "h263", "libfaac", "176x144", 8000, "h263", "aac", "3g2"},
        {"rm", "", "rv10", "ac3", "", 0, "rv10", "ac3", "rm"},
        {"rm", "", "rv20", "ac3", "", 0, "rv20", "ac3", "rm"},
        {"ogg", "", "libtheora", "libvorbis", "", 0, "libtheora", "libvorbis", "ogg"},
        {"webm", "", "libvpx", "libvorbis", "", 0, "libvpx", "libvorbis", "webm"},
        {"flv", "", "flv", "libmp3lame", "", 22050, "flv", "libmp3lame", "flv"},
        {"swf", "", "flv", "libmp3lame", "", 22050, "flv", "libmp3lame", "swf"},
        {"dv", "", "", "", "", 48000, "dvvideo", "pcm_s16le", "dv"},
        {"mp3", "", "", "libmp3lame", "", 0, "", "libmp3lame", "mp3"},
        {"aac", "", "", "libfaac", "", 0, "", "aac", "adts"},
        {"m4a", "", "", "libfaac", "", 0, "", "aac", "ipod"},
        {"wav", "", "", "", "", 0, "", "pcm_s16le", "wav"},
        {"wma", "", "", "wmav2", "", 0, "", "wmav2", "asf"},
        {"ac3", "", "", "ac3", "", 48000, "", "ac3", "ac3"},
        {"flac", "", "", "flac", "", 0, "", "flac", "flac"},
        {"mp2", "", "", "mp2", "", 0, "", "mp2", "mp2"},
        {"ogg", "", "", "libvorbis", "", 0, "", "libvorbis", "ogg"},
    };
    // n numbers the files, so extensions that appear twice (mpg, rm, ogg) still get distinct
    // names.
    int n = 0;
    for (const auto &c : cases) {
        const int t = AddMp4Task();
        TOutputOptions o;
        o.FileFormat = c.Format;
        o.VideoCodec = c.VideoCodec;
        o.AudioCodec = c.AudioCodec;
        o.FrameSize = c.FrameSize;
        // A sample rate of 0 in the table means "not given" and is passed on as -1.
        o.AudioSampleRate = c.SampleRate > 0 ? c.SampleRate : -1;
        o.DisableVideo = !*c.Video;
        // Subtitles are disabled, so the stream count is 2 with video and 1 without.
        o.DisableSubtitle = true;
        const QString file = Out(QStringLiteral("c%1.%2").arg(n++).arg(QLatin1String(c.Ext)));
        ASSERT_TRUE(engine_.SetOutputFile(t, file, &o)) << c.Ext << ": " << engine_.LastErrMsg.toStdString();
        const TConvertTask *task = engine_.Task(t);
        EXPECT_STREQ(task->Output(0).Container->Ctx->oformat->name, c.Muxer) << c.Ext;
        const TOutputStreamSetup *v = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO);
        const TOutputStreamSetup *a = FindStream(*task, 0, AVMEDIA_TYPE_AUDIO);
        if (*c.Video) {
            ASSERT_NE(v, nullptr) << c.Ext;
            EXPECT_STREQ(v->Encoder->name, c.Video) << c.Ext;
        } else {
            EXPECT_EQ(v, nullptr) << c.Ext;
        }
        ASSERT_NE(a, nullptr) << c.Ext;
        EXPECT_STREQ(a->Encoder->name, c.Audio) << c.Ext;
        EXPECT_EQ(task->Output(0).Container->Streams.size(), size_t(*c.Video ? 2 : 1)) << c.Ext;
        EXPECT_FALSE(QFileInfo::exists(file)) << c.Ext << ": made only when the task runs";
        EXPECT_TRUE(OutputNameTaken(file)) << c.Ext;
    }
}

} // namespace
