// Running conversions on real files: the batch, its events, stop, pause.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>

#include "engine_run_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

class EngineRun : public EngineRunTest {
protected:
    // A task from one fixture to one output with the given options.
    int AddJob(const QString &fixture, const QString &output, TOutputOptions o = TOutputOptions(),
               const TInputOptions *in = nullptr)
    {
        const int t = engine_.AddTask(Fixture(fixture), in);
        EXPECT_GE(t, 0) << engine_.LastErrMsg.toStdString();
        if (t < 0)
            return t;
        EXPECT_TRUE(engine_.SetOutputFile(t, Out(output), &o)) << engine_.LastErrMsg.toStdString();
        return t;
    }
    static TOutputOptions Small()
    {
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("aac");
        return o;
    }
};

TEST_F(EngineRun, ConvertsOneFile)
{
    AddJob("mp4_h264_aac.mp4", "one.mp4", Small());
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_EQ(record_.EndOrder(), (std::vector<int>{0, -1}));
    EXPECT_TRUE(record_.Ends[0].Finished);
    EXPECT_FALSE(record_.Ends[0].Exception) << record_.Ends[0].ExceptionMsg.toStdString();
    const FileSummary s = Summarize(Out("one.mp4"));
    ASSERT_TRUE(s.Opened);
    ASSERT_NE(s.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(s.Find(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(s.Find(AVMEDIA_TYPE_VIDEO)->Packets, 50);
    EXPECT_NEAR(s.Duration, 2.0, 0.1);
}

TEST_F(EngineRun, ThreeTasksReportInOrderThenTheRun)
{
    for (int i = 0; i < 3; ++i)
        AddJob("mp4_h264_aac.mp4", QStringLiteral("t%1.mp4").arg(i), Small());
    engine_.StartTask(1);
    EXPECT_TRUE(engine_.Working());
    EXPECT_THROW(engine_.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr), ConvertException);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_TRUE(record_.MainThreadEnds);
    EXPECT_TRUE(record_.MainThreadProgress);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(record_.Ends[size_t(i)].Finished) << i;
    EXPECT_TRUE(record_.Ends[3].Finished);
    EXPECT_TRUE(engine_.AllDone());
    // Done, but still busy until the list is cleared.
    EXPECT_THROW(engine_.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr), ConvertException);
    engine_.ClearTasks();
    EXPECT_FALSE(engine_.Working());
}

TEST_F(EngineRun, ParallelTasksAndTheCallingThreadMode)
{
    // Three at once on workers, then the same batch in the calling thread.
    for (int parallel : {3, 0}) {
        engine_.ClearTasks();
        record_.Ends.clear();
        for (int i = 0; i < 3; ++i)
            AddJob("mp4_h264_aac.mp4", QStringLiteral("p%1_%2.mp4").arg(parallel).arg(i), Small());
        engine_.StartTask(parallel);
        if (parallel > 0) {
            // All three were started at once: none waits for another.
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(engine_.Task(i)->Running() || engine_.Task(i)->Ended()) << i;
        } else {
            // The calling thread ran the batch: every report, the final one
            // too, came before StartTask returned.
            EXPECT_TRUE(record_.FinalSeen());
            EXPECT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
        }
        ASSERT_TRUE(record_.WaitForFinal());
        std::vector<int> order = record_.EndOrder();
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.back(), -1);
        std::sort(order.begin(), order.end() - 1);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1})) << parallel;
        for (int i = 0; i < 3; ++i) {
            const FileSummary written = Summarize(Out(QStringLiteral("p%1_%2.mp4").arg(parallel).arg(i)));
            EXPECT_EQ(written.Find(AVMEDIA_TYPE_VIDEO)->Packets, 50);
        }
    }
}

TEST_F(EngineRun, FinalProgressReport)
{
    AddJob("mp4_h264_aac.mp4", "progress.mp4", Small());
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    std::lock_guard g(record_.Lock);
    ASSERT_FALSE(record_.Progress.empty());
    const TProgressInfo &last = record_.Progress.back();
    EXPECT_EQ(last.TaskIndex, 0);
    EXPECT_EQ(last.FileIndex, -1);
    EXPECT_EQ(last.FrameNumber, 50);
    EXPECT_GE(last.Quality, 1.0f);
    EXPECT_EQ(last.CurrentSize, QFileInfo(Out("progress.mp4")).size());
    EXPECT_NEAR(double(last.CurrentDuration), 2e6, 0.1e6);
    EXPECT_NEAR(double(last.TotalDuration), 2e6, 0.1e6);
    EXPECT_NEAR(last.BitRate, last.CurrentSize * 8.0 / (last.CurrentDuration / 1e6) / 1000, 0.5);
}

TEST_F(EngineRun, TaskWithoutOutputFailsAndTheBatchGoesOn)
{
    ASSERT_EQ(engine_.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr), 0);
    AddJob("mp4_h264_aac.mp4", "after.mp4", Small());
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, -1}));
    EXPECT_TRUE(record_.Ends[0].Exception);
    EXPECT_FALSE(record_.Ends[0].Finished);
    EXPECT_EQ(record_.Ends[0].ExceptionMsg, "At least one output file must be specified");
    EXPECT_TRUE(record_.Ends[1].Finished);
    EXPECT_FALSE(record_.Ends[1].Exception);
}

// Open descriptors of this process.
int OpenDescriptors() { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

// Tasks opened at their turn: a queued task holds no descriptor, a file that
// is gone by its turn fails its task alone with the reason, the others
// convert, and the output names are still numbered apart at once.
TEST_F(EngineRun, TasksOpenedAtTheirTurnHoldNothingQueuedAndFailAlone)
{
    engine_.OpenWhenStarted = true;
    const QString doomed = Out("doomed.mp4");
    ASSERT_TRUE(QFile::copy(Fixture("mp4_h264_aac.mp4"), doomed));
    const int before = OpenDescriptors();
    const QString folder = QFileInfo(doomed).absolutePath() + "/";
    TOutputOptions o = Small();
    for (int i = 0; i < 40; ++i) {
        const int t = engine_.AddTask(i == 20 ? doomed : Fixture("mp4_h264_aac.mp4"), nullptr);
        ASSERT_EQ(t, i);
        ASSERT_TRUE(engine_.SetOutputFile(t, NumberedOutputName(folder, "same", ".mp4"), &o));
    }
    EXPECT_LE(OpenDescriptors(), before + 2) << "queued tasks open nothing";
    TOutputOptions stored;
    engine_.GetOutputOptions(39, 0, stored);
    EXPECT_EQ(stored.FileName, Out("same_(new_39).mp4")) << "each planned name is held at once";
    // Gone between the adding and its turn.
    ASSERT_TRUE(QFile::remove(doomed));
    // Kept short: only the first, the doomed and the last run.
    for (int i = 39; i > 0; --i)
        if (i != 20 && i != 39)
            engine_.RemoveTask(i);
    ASSERT_EQ(engine_.TaskCount(), 3);
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_TRUE(record_.Ends[0].Finished);
    EXPECT_TRUE(record_.Ends[1].Exception);
    EXPECT_FALSE(record_.Ends[1].Finished);
    EXPECT_TRUE(record_.Ends[1].ExceptionMsg.contains("doomed.mp4")) << record_.Ends[1].ExceptionMsg.toStdString();
    EXPECT_TRUE(record_.Ends[2].Finished) << record_.Ends[2].ExceptionMsg.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out("same_(new_20).mp4")));
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList({"same_(new).mp4", "same_(new_39).mp4"})) << "no half file, no temporary";
    EXPECT_NEAR(Summarize(Out("same_(new_39).mp4")).Duration, 2.0, 0.1);
}

// Output failures end their task with an exception; the next task runs.
TEST_F(EngineRun, FullDiskAndRefusedEncoderEndTheTaskWithAnException)
{
    TOutputOptions full = Small();
    full.FileFormat = QStringLiteral("avi");
    AddJob("mp4_h264_aac.mp4", "unused.avi", full);
    // The same job, but its file is the device that is always full.
    engine_.ClearTasks();
    int t = engine_.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr);
    ASSERT_TRUE(engine_.SetOutputFile(t, QStringLiteral("/dev/full"), &full)) << engine_.LastErrMsg.toStdString();
    TOutputOptions refused;
    refused.FileFormat = QStringLiteral("mp2");
    refused.AudioCodec = QStringLiteral("mp2");
    refused.AudioSampleRate = 12345;
    AddJob("mp4_h264_aac.mp4", "refused.mp2", refused);
    AddJob("mp4_h264_aac.mp4", "fine.mp4", Small());
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_TRUE(record_.Ends[0].Exception);
    EXPECT_FALSE(record_.Ends[0].ExceptionMsg.isEmpty());
    EXPECT_TRUE(record_.Ends[1].Exception);
    EXPECT_EQ(record_.Ends[1].ExceptionMsg,
              "Error while opening encoder for output stream #0.0 (audio) - maybe incorrect parameters such as "
              "bit_rate, rate, width or height");
    EXPECT_TRUE(record_.Ends[2].Finished);
    EXPECT_FALSE(record_.Ends[2].Exception);
}

TEST_F(EngineRun, DamagedInputsEndWithoutCrash)
{
    for (const char *name : {"truncated.mp4", "truncated_faststart.mp4"}) {
        const int t = engine_.AddTask(Fixture(name), nullptr);
        if (t < 0)
            continue; // refused when opened: never started
        TOutputOptions o = Small();
        engine_.SetOutputFile(t, Out(QStringLiteral("%1.mp4").arg(name)), &o);
    }
    ASSERT_GT(engine_.TaskCount(), 0);
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    for (size_t i = 0; i + 1 < record_.Ends.size(); ++i)
        if (record_.Ends[i].Exception)
            EXPECT_FALSE(record_.Ends[i].ExceptionMsg.isEmpty());
        else
            EXPECT_TRUE(record_.Ends[i].Finished);
}

class EngineStop : public EngineRun {
protected:
    // Three long tasks (two minutes of small pictures each).
    void AddLongJobs()
    {
        for (int i = 0; i < 3; ++i) {
            TOutputOptions o = Small();
            o.FrameRate = QStringLiteral("25");
            AddJob("two_minutes.mp4", QStringLiteral("long%1.mp4").arg(i), o);
        }
        engine_.SetProgressInterval(100);
    }
    // Runs queued calls until task 0 has reported progress.
    bool WaitForFirstProgress()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            {
                std::lock_guard g(record_.Lock);
                if (!record_.Progress.empty())
                    return true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return false;
    }
};

TEST_F(EngineStop, StopWhileTheFirstOfThreeRuns)
{
    AddLongJobs();
    engine_.StartTask(1);
    ASSERT_TRUE(WaitForFirstProgress());
    engine_.Stop(true);
    EXPECT_FALSE(engine_.Task(0)->Running());
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(record_.Ends[size_t(i)].Finished) << i;
        EXPECT_FALSE(record_.Ends[size_t(i)].Exception) << record_.Ends[size_t(i)].ExceptionMsg.toStdString();
    }
    EXPECT_TRUE(record_.Ends[3].Finished);
    // The stopped output was closed properly: it opens and plays.
    const FileSummary s = Summarize(Out("long0.mp4"));
    ASSERT_TRUE(s.Opened);
    ASSERT_NE(s.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    const int frames = DecodeAll(Out("long0.mp4"), AVMEDIA_TYPE_VIDEO, [](const AVFrame *) {});
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 3000);
    EXPECT_FALSE(QFileInfo::exists(Out("long1.mp4")) && QFileInfo(Out("long1.mp4")).size() > 100000);
}

TEST_F(EngineStop, StopBeforeAnyStartReportsEveryTask)
{
    AddLongJobs();
    // Nothing has run: each task reports its end (not finished) from a
    // thread of its own, and the last of them brings the final report.
    engine_.Stop(true);
    ASSERT_TRUE(record_.WaitForFinal());
    std::vector<int> order = record_.EndOrder();
    ASSERT_EQ(order.size(), 4u);
    std::sort(order.begin(), order.end() - 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(record_.Ends[i].Finished);
        EXPECT_FALSE(record_.Ends[i].Exception);
    }
    EXPECT_TRUE(record_.MainThreadEnds);
}

TEST_F(EngineStop, PausedTaskMakesNoProgressUntilResumed)
{
    AddLongJobs();
    // Pictures decoded by the whole batch: on a fast machine the first task
    // may already be holding before its final flush when the pause comes.
    auto decoded = [this] {
        int n = 0;
        for (int i = 0; i < engine_.TaskCount(); ++i)
            n += engine_.Task(i)->FrameNumber();
        return n;
    };
    engine_.StartTask(1);
    ASSERT_TRUE(WaitForFirstProgress());
    engine_.Pause();
    // Let a picture in flight finish, then watch.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    const int frames = decoded();
    for (int i = 0; i < 15; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(20);
    }
    EXPECT_EQ(decoded(), frames);
    EXPECT_TRUE(engine_.Paused());
    // Resume sets the work going again.
    engine_.Resume();
    EXPECT_FALSE(engine_.Paused());
    QElapsedTimer t;
    t.start();
    while (decoded() <= frames && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GT(decoded(), frames);
    engine_.Stop(true);
    ASSERT_TRUE(record_.WaitForFinal());
    const std::vector<int> order = record_.EndOrder();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 0);
    EXPECT_FALSE(record_.Ends[0].Exception) << record_.Ends[0].ExceptionMsg.toStdString();
}

TEST_F(EngineStop, PauseHoldsTheWholeBatch)
{
    // Paused just as the first task ends (its final progress report): it may
    // end, but the next one must not start until Resume, and the run's
    // final report waits too.
    for (int i = 0; i < 3; ++i)
        AddJob("mp4_h264_aac.mp4", QStringLiteral("b%1.mp4").arg(i), Small());
    bool paused = false;
    engine_.OnProgress = [&](void *, PProgressInfo info) {
        if (info->TaskIndex == 0 && info->FileIndex == -1 && !paused) {
            engine_.Pause();
            paused = true;
        }
    };
    engine_.StartTask(1);
    QElapsedTimer t;
    t.start();
    while (!paused && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(paused);
    EXPECT_TRUE(engine_.Paused());
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    EXPECT_EQ(engine_.Task(1)->FrameNumber(), 0);
    EXPECT_FALSE(engine_.Task(1)->Running());
    EXPECT_FALSE(record_.FinalSeen());
    EXPECT_FALSE(engine_.AllDone());
    engine_.OnProgress = nullptr;
    engine_.Resume();
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(record_.Ends[size_t(i)].Finished) << i;
}

TEST_F(EngineStop, StopWhilePausedEndsTheRun)
{
    AddLongJobs();
    engine_.StartTask(1);
    ASSERT_TRUE(WaitForFirstProgress());
    engine_.Pause();
    engine_.Stop(true);
    EXPECT_FALSE(engine_.Paused());
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
}

// A handler that asks for a stop and waits for it: the worker whose event
// it serves is waiting for the handler, so the call returns at once and the
// run ends by itself.
TEST_F(EngineStop, StopAndWaitFromTheProgressHandlerReturns)
{
    AddLongJobs();
    bool returned = false;
    engine_.OnProgress = [&](void *, PProgressInfo) {
        if (!returned) {
            engine_.Stop(true);
            returned = true;
        }
    };
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_TRUE(returned);
    // The tasks that never started may report before the one that ran.
    std::vector<int> order = record_.EndOrder();
    ASSERT_EQ(order.size(), 4u);
    std::sort(order.begin(), order.end() - 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(record_.Ends[i].Finished);
    EXPECT_LT(engine_.Task(0)->FrameNumber(), 3000);
}

TEST_F(EngineStop, StopAndWaitFromThePreviewHandlerReturns)
{
    AddLongJobs();
    bool returned = false;
    engine_.SetPreviewBitmap(true);
    engine_.OnPreviewBitmap = [&](void *, const TPreviewInfo &) {
        if (!returned) {
            engine_.Stop(true);
            returned = true;
        }
    };
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_TRUE(returned);
    EXPECT_FALSE(record_.Ends[0].Finished);
}

TEST_F(EngineStop, StartAfterStopGivesEveryReportAndEnds)
{
    AddLongJobs();
    engine_.Stop(true);
    ASSERT_TRUE(record_.WaitForFinal());
    {
        std::lock_guard g(record_.Lock);
        record_.Ends.clear();
    }
    // The stopped tasks do not run again, but the run hears of each of them.
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_EQ(record_.EndOrder(), (std::vector<int>{0, 1, 2, -1}));
    EXPECT_TRUE(engine_.AllDone());
    EXPECT_NO_THROW(engine_.ClearTasks());
    EXPECT_FALSE(engine_.Working());
}

} // namespace

namespace {

// The main window's close path drops the handlers while workers run, and
// the preview flags change under them; under ThreadSanitizer this shows
// every read of a handler and of the flags is guarded.
class EngineDetach : public EngineRun {
protected:
    void RunAndDetach(bool mainThreadEvents)
    {
        engine_.TriggerEventInMainThread = mainThreadEvents;
        engine_.SetProgressInterval(100);
        std::atomic<int> previews{0};
        engine_.OnPreviewBitmap = [&](void *, const TPreviewInfo &) { ++previews; };
        for (int i = 0; i < 3; ++i)
            AddJob("mp4_h264_aac.mp4", QStringLiteral("d%1.mp4").arg(i), Small());
        engine_.StartTask(3);
        for (int i = 0; i < 20; ++i) {
            engine_.SetPreviewBitmap(i % 2 == 0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::msleep(2);
        }
        if (mainThreadEvents) {
            // The main thread detaches its own handlers directly.
            engine_.OnProgress = nullptr;
            engine_.OnPreviewBitmap = nullptr;
            engine_.OnTerminate = nullptr;
        } else {
            engine_.DetachHandlers();
        }
        QElapsedTimer t;
        t.start();
        while (!engine_.AllDone() && t.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        ASSERT_TRUE(engine_.AllDone());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(DecodeAll(Out(QStringLiteral("d%1.mp4").arg(i)), AVMEDIA_TYPE_VIDEO, [](const AVFrame *) {}), 50);
    }
};

TEST_F(EngineDetach, HandlersRunInTheMainThread) { RunAndDetach(true); }

TEST_F(EngineDetach, HandlersRunInTheWorkers) { RunAndDetach(false); }

} // namespace
