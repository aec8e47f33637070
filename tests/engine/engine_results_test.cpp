// What a conversion leaves behind: an output that would hold nothing is a
// failure and no file; a sound file gets no picture stream unless asked; a
// "vfilters" graph gives out its last pictures.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_run_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

using Results = PipelineTest;

struct EmptyCase {
    const char *Name;
    int64_t StartTime; // output start, microseconds (NoMediaTime: none)
    int64_t Duration;  // microseconds (NoMediaTime: none)
};

class EmptyResult : public Results, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyResult, IsAFailureAndLeavesNoFile)
{
    const EmptyCase c = GetParam();
    TOutputOptions o = Mpeg4();
    o.StartTime = c.StartTime;
    o.Duration = c.Duration;
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "empty.mp4", o);
    EXPECT_FALSE(end.Finished);
    EXPECT_TRUE(end.Exception);
    EXPECT_TRUE(end.ExceptionMsg.contains(QLatin1String("is empty"))) << end.ExceptionMsg.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out("empty.mp4")));
    // The run itself still ends.
    EXPECT_TRUE(record_.Ends.back().Finished);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyResult,
                         ::testing::Values(EmptyCase{"StartPastTheEnd", 30 * 1000000LL, NoMediaTime},
                                           EmptyCase{"NoTime", NoMediaTime, 0}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(Results, DamagedPictureGivesNoDoneAndNoFile)
{
    // A PNG whose picture data is damaged: the file opens, nothing decodes.
    QFile in(Fixture("still.png"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const int idat = bytes.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    for (int i = idat + 8; i < bytes.size() - 16; ++i)
        bytes[i] = char(0x5a);
    QFile out(Out("damaged.png"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    TOutputOptions o;
    const int t = engine_.AddTask(Out("damaged.png"), nullptr);
    if (t < 0)
        GTEST_SKIP() << "refused when opened: " << engine_.LastErrMsg.toStdString();
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("damaged.flv"), &o)) << engine_.LastErrMsg.toStdString();
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_FALSE(record_.Ends[0].Finished);
    EXPECT_TRUE(record_.Ends[0].Exception);
    EXPECT_FALSE(record_.Ends[0].ExceptionMsg.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Out("damaged.flv")));
}

TEST_F(Results, StoppedBeforeAnythingWasWrittenLeavesNoFile)
{
    // Stopped while it still reads towards a late start.
    TOutputOptions o = Mpeg4();
    o.StartTime = 110 * 1000000LL;
    const int t = engine_.AddTask(Fixture("two_minutes.mp4"), nullptr);
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("stopped.mp4"), &o)) << engine_.LastErrMsg.toStdString();
    engine_.StartTask(1);
    engine_.Stop(false);
    ASSERT_TRUE(record_.WaitForFinal());
    const TTerminateInfo end = record_.Ends.front();
    EXPECT_FALSE(end.Finished);
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out("stopped.mp4")));
}

// ---------------------------------------------------------------- special files

// Adds a task on a thread of its own; an open still blocked after 5 s is
// released by opening the FIFO for writing, and counts as a failure.
bool AddsWithoutBlocking(TConvertEngine &engine, const QString &fifo, int *task)
{
    auto result = std::async(std::launch::async, [&engine, &fifo] { return engine.AddTask(fifo, nullptr); });
    const bool quick = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!quick) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    *task = result.get();
    return quick;
}

TEST_F(Results, FifoInputIsRefusedWithoutWaitingForAWriter)
{
    const QString fifo = Out("input.flv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    int t = -2;
    EXPECT_TRUE(AddsWithoutBlocking(engine_, fifo, &t)) << "opening a FIFO waited for a writer";
    EXPECT_EQ(t, -1);
    EXPECT_TRUE(engine_.LastErrMsg.contains(QLatin1String("not a regular file"))) << engine_.LastErrMsg.toStdString();
}

TEST_F(Results, OverlongPathIsReportedAsTooLong)
{
    // An existing file whose path is longer than the libraries take.
    QString folder = dir_.path();
    while (folder.toUtf8().size() < 2100) {
        folder += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    const QString file = folder + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(QFile::copy(Fixture("mp4_h264_aac.mp4"), file));
    EXPECT_EQ(engine_.AddTask(file, nullptr), -1);
    EXPECT_TRUE(engine_.LastErrMsg.contains(QLatin1String("the path is too long"))) << engine_.LastErrMsg.toStdString();
    EXPECT_LT(engine_.LastErrMsg.size(), 300);
}

TEST_F(Results, SizeChangeNamesTheInputStream)
{
    // Sound first, pictures second, and the picture size changes halfway:
    // the message names the input's stream (#0.1), not the output's (#0.0).
    QByteArray joined;
    for (const char *size : {"64x48", "96x64"}) {
        const QString part = MakeMedia(QStringLiteral("%1.ts").arg(QLatin1String(size)),
                                       {"-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i",
                                        QStringLiteral("testsrc=s=%1:r=25:d=1").arg(QLatin1String(size)), "-map",
                                        "0:a", "-map", "1:v", "-c:v", "mpeg2video", "-c:a", "mp2"});
        ASSERT_FALSE(part.isEmpty());
        QFile f(part);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        joined += f.readAll();
    }
    QFile both(Out("sizes.ts"));
    ASSERT_TRUE(both.open(QIODevice::WriteOnly));
    both.write(joined);
    both.close();
    LogRecorder log;
    const TTerminateInfo end = RunOne(Out("sizes.ts"), "sizes.mp4", Mpeg4());
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    EXPECT_TRUE(log.Contains(QStringLiteral("Input Stream #0.1 frame size changed to 96x64, yuv420p")))
        << log.Lines().filter(QStringLiteral("frame size")).join(QLatin1Char('|')).toStdString();
}

// ---------------------------------------------------------------- sound files

class SoundFile : public Results, public ::testing::WithParamInterface<const char *> {};

TEST_P(SoundFile, VideoInputGivesOnlySound)
{
    const QString name = QStringLiteral("sound.%1").arg(QLatin1String(GetParam()));
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", name, TOutputOptions());
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const FileSummary s = Summarize(Out(name));
    ASSERT_TRUE(s.Opened);
    EXPECT_EQ(s.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(s.Find(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_NEAR(s.Duration, 2.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SoundFile, ::testing::Values("mp3", "flac", "aiff", "m4a"));

TEST_F(Results, VideoFileStillGetsItsPicture)
{
    // The rule is about sound files only: an MP4 keeps its picture.
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "film.mp4", Mpeg4());
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const FileSummary written = Summarize(Out("film.mp4"));
    EXPECT_NE(written.Find(AVMEDIA_TYPE_VIDEO), nullptr);
}

// ---------------------------------------------------------------- filter graphs

// On the 2 s, 25 pictures/s fixture, into MP4 at the input's rate: the
// video lasts as long as the input, the last picture included.
struct GraphCase {
    const char *Filters;
    int Pictures;
    double LastTime; // seconds, the last picture's time
};

class FilterGraph : public Results, public ::testing::WithParamInterface<GraphCase> {};

TEST_P(FilterGraph, GivesOutItsLastPictures)
{
    const GraphCase c = GetParam();
    TOutputOptions o = Mpeg4();
    o.VideoFilters = QLatin1String(c.Filters);
    const TTerminateInfo end = RunOne("mp4_h264_aac.mp4", "graph.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const FileSummary written = Summarize(Out("graph.mp4"));
    const StreamSummary *v = written.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Packets, c.Pictures) << c.Filters;
    EXPECT_NEAR(v->LastPts, c.LastTime, 0.001) << c.Filters;
}

INSTANTIATE_TEST_SUITE_P(Graphs, FilterGraph,
                         ::testing::Values(GraphCase{"yadif", 50, 1.96}, GraphCase{"fps=5", 50, 1.96}));

} // namespace
