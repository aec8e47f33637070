/*
 * Tests the process-wide media logger: the mapping between its levels and the library's numeric
 * levels, level filtering, level names, and the joining of the library's message pieces into whole
 * lines per thread. It also checks delivery to the main thread, including while a worker holds the
 * media library lock. The fixture points OnLog at a mutex-guarded vector, so each test reads back
 * exactly the lines that passed the filter. The logger is one object for the whole process, so
 * SetUp and TearDown must reset its callback and delivery mode around every test.
 */
#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/media_common.h"
#include "base/media_logger.h"
#include "base/library_lock.h"

using namespace ffw;

// Each row must map in both directions, so the two functions are exact inverses on the library's
// multiples of 8.
TEST(LogLevels, MapBothWays)
{
    const struct { TLogLevel Level; int Library; } table[] = {
        {llQuiet, -8}, {llPanic, 0}, {llFatal, 8}, {llError, 16},
        {llWarning, 24}, {llInfo, 32}, {llVerbose, 40}, {llDebug, 48}};
    for (const auto &row : table) {
        EXPECT_EQ(LogLevelToLibrary(row.Level), row.Library);
        EXPECT_EQ(LibraryToLogLevel(row.Library), row.Level);
    }
    // In between, and outside: floor division, clamped at both ends.
    EXPECT_EQ(LibraryToLogLevel(-9), llQuiet);
    // Floor division sends -1 to -1, one step below llPanic's 0, so the result is llQuiet. -9
    // floors to -2 and is clamped up to llQuiet.
    EXPECT_EQ(LibraryToLogLevel(-1), llQuiet);
    EXPECT_EQ(LibraryToLogLevel(7), llPanic);
    // 31 floors to 3, the step of 24, so the result is llWarning. 56 floors to 7, past llDebug's
    // 6, and is clamped down to llDebug.
    EXPECT_EQ(LibraryToLogLevel(31), llWarning);
    EXPECT_EQ(LibraryToLogLevel(56), llDebug);
}

namespace {
// One line as OnLog received it: the sending thread's id, the level and the text.
struct Captured {
    uint64_t Thread;
    TLogLevel Level;
    QString Msg;
};

// The logger returned by TheLogger() lives across all tests, so every setting changed here is put
// back or overwritten in SetUp.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger = &TheLogger();
        // With this false, OnLog runs in the thread that logs. The multi-threaded test needs that,
        // and so does reading lines right after a call.
        logger->TriggerEventInMainThread = false;
        // Resets the level, since tests change it and the logger outlives each test.
        logger->SetLogLevel(llInfo);
        // The lock is needed because lines is filled from several threads at once in
        // ThreadsNeverMixTheirLines.
        logger->OnLog = [this](void *, uint64_t tid, TLogLevel level, const QString &msg) {
            QMutexLocker g(&lock);
            lines.push_back({tid, level, msg});
        };
    }
    void TearDown() override
    {
        // Clears the callback so that no later test, or the logger after this fixture is gone,
        // calls into a destroyed fixture.
        logger->OnLog = nullptr;
        logger->TriggerEventInMainThread = true;
    }
    TMediaLogger *logger = nullptr;
    QMutex lock;
    std::vector<Captured> lines;
};
} // namespace

TEST_F(LoggerTest, OnlyOneLoggerPerProcess)
{
    EXPECT_EQ(&TheLogger(), logger);
    // A second TMediaLogger must throw std::logic_error while the first exists.
    EXPECT_THROW({ TMediaLogger second; }, std::logic_error);
}

// Messages below the level are dropped, except that llVerbose still passes unless the level is
// llQuiet. Messages sent at llQuiet always pass, even at llQuiet, so engine failures are never
// lost.
TEST_F(LoggerTest, LevelFilterLetsVerbosePassUnlessQuiet)
{
    logger->SetLogLevel(llWarning);
    logger->Log(nullptr, llInfo, "dropped");
    logger->Log(nullptr, llError, "kept error");
    logger->Log(nullptr, llVerbose, "kept verbose");
    logger->Log(nullptr, llQuiet, "kept engine failure");
    logger->SetLogLevel(llQuiet);
    logger->Log(nullptr, llVerbose, "dropped verbose");
    logger->LogFmt(nullptr, llQuiet, "failure %d", 7);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Msg, "kept error");
    EXPECT_EQ(lines[1].Msg, "kept verbose");
    EXPECT_EQ(lines[2].Msg, "kept engine failure");
    EXPECT_EQ(lines[3].Msg, "failure 7");
}

// Names match regardless of case. Numbers go through LibraryToLogLevel: "24" gives llWarning,
// "-20" clamps to llQuiet and "99" to llDebug. An unknown word returns false.
TEST_F(LoggerTest, LogLevelByName)
{
    const struct { const char *Name; TLogLevel Level; } table[] = {
        {"QUIET", llQuiet}, {"panic", llPanic}, {"Fatal", llFatal}, {"error", llError},
        {"warning", llWarning}, {"info", llInfo}, {"verbose", llVerbose}, {"debug", llDebug},
        {"24", llWarning}, {"-20", llQuiet}, {"99", llDebug}};
    for (const auto &row : table) {
        ASSERT_TRUE(logger->SetLogLevelByName(row.Name)) << row.Name;
        EXPECT_EQ(logger->LogLevel(), row.Level) << row.Name;
    }
    EXPECT_FALSE(logger->SetLogLevelByName("loud"));
}

// The library sends a line in pieces. They are buffered per thread until a piece holds a line
// feed, and the feed itself is stripped.
TEST_F(LoggerTest, LibraryPiecesOfOneThreadMakeOneLine)
{
    TMediaLogger::LibraryMessage(AV_LOG_WARNING, "[ctx] ", "first half, ");
    EXPECT_TRUE(lines.empty()) << "nothing until the line feed";
    TMediaLogger::LibraryMessage(AV_LOG_WARNING, "[ctx] ", "second half\nnext ");
    TMediaLogger::LibraryMessage(AV_LOG_ERROR, "", "line\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Msg, "[ctx] first half, second half") << "prefix only at the start of a line";
    EXPECT_EQ(lines[0].Level, llWarning);
    // The second line carries llError, the level of the piece that ended it, although its first
    // piece "next " came in at warning level.
    EXPECT_EQ(lines[1].Msg, "next line");
    EXPECT_EQ(lines[1].Level, llError);
}

// Four threads each send 200 lines, each line in two pieces. Lines of different threads may
// interleave, but no line may take a piece from another thread.
TEST_F(LoggerTest, ThreadsNeverMixTheirLines)
{
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                TMediaLogger::LibraryMessage(AV_LOG_INFO, "", QString("thread %1 ").arg(t));
                TMediaLogger::LibraryMessage(AV_LOG_INFO, "", QString("line %1\n").arg(i));
            }
        });
    for (auto &th : threads)
        th.join();
    // 4 × 200 = 800 whole lines, with no piece lost or merged into another line.
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::map<uint64_t, QString> firstOfThread;
    std::map<QString, int> nextLine;
    for (const auto &c : lines) {
        const QStringList w = c.Msg.split(' ');
        ASSERT_EQ(w.size(), 4) << c.Msg.toStdString();
        EXPECT_EQ(w[0], "thread");
        EXPECT_EQ(w[2], "line");
        // Lines of one thread come in order and carry that thread's id.
        EXPECT_EQ(w[3].toInt(), nextLine[w[1]]++) << c.Msg.toStdString();
        // Maps each thread id to the "thread N" text it first carried. A later line under the same
        // id with another N would mean two writers shared one id.
        auto [it, fresh] = firstOfThread.emplace(c.Thread, w[1]);
        EXPECT_EQ(it->second, w[1]) << "one thread id, one writer";
    }
}

TEST_F(LoggerTest, RealLibraryMessagesArriveThroughTheCallback)
{
    // Routes the real av_log through LibraryMessage, so this checks the installed callback rather
    // than direct calls.
    TMediaLogger::InstallLibraryCallback();
    logger->SetLogLevel(llInfo);
    // The library's own threshold drops the AV_LOG_DEBUG call before it reaches the callback, so
    // only the error line is expected.
    av_log_set_level(AV_LOG_INFO);
    av_log(nullptr, AV_LOG_ERROR, "from the library %d\n", 42);
    av_log(nullptr, AV_LOG_DEBUG, "too detailed\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Msg, "from the library 42");
}

// With TriggerEventInMainThread set, a line logged in a worker must reach OnLog in the
// application's main thread.
TEST_F(LoggerTest, DeliveryInTheMainThreadFromAWorker)
{
    logger->TriggerEventInMainThread = true;
    std::atomic<bool> sameThreadAsMain{false};
    QThread *mainThread = QCoreApplication::instance()->thread();
    // No lock is taken here because this callback only runs in the main thread.
    logger->OnLog = [&](void *, uint64_t, TLogLevel, const QString &msg) {
        sameThreadAsMain = QThread::currentThread() == mainThread;
        lines.push_back({0, llInfo, msg});
    };
    std::atomic<bool> done{false};
    std::thread worker([&] {
        logger->Log(nullptr, llError, "from the worker");
        done = true;
    });
    // The main thread keeps serving queued calls while it waits.
    while (!done)
        ProcessWaitingMessages();
    worker.join();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(sameThreadAsMain);
}

// Without serving queued calls, the main thread only polls for the lock. If the worker's logging
// waited for the main thread, the worker would keep the lock and the poll would time out.
TEST_F(LoggerTest, LineLoggedInsideTheLibraryLockDoesNotWaitForTheMainThread)
{
    // A worker opening a codec logs a library line while it holds the
    // library lock, and the main thread is waiting for that lock (a probe of
    // another file): the worker must not wait for the main thread.
    logger->TriggerEventInMainThread = true;
    QThread *mainThread = QCoreApplication::instance()->thread();
    std::atomic<bool> inMain{false};
    logger->OnLog = [&](void *, uint64_t, TLogLevel, const QString &msg) {
        inMain = QThread::currentThread() == mainThread;
        QMutexLocker g(&lock);
        lines.push_back({0, llError, msg});
    };
    // Set once the worker owns the lock, so the main thread's polling starts only while the lock
    // is held.
    std::atomic<bool> holding{false};
    std::thread worker([&] {
        std::lock_guard g(MediaLibraryLock());
        holding = true;
        // Level 16 is the library's error level, which maps to llError in the table above.
        TMediaLogger::LibraryMessage(16, QString(), QStringLiteral("from inside the lock\n"));
        logger->Log(nullptr, llError, QStringLiteral("engine line inside the lock"));
    });
    while (!holding)
        std::this_thread::yield();
    // Wait for the lock without serving queued calls, up to 5 s.
    bool got = false;
    // 500 tries 10 ms apart, about 5 s in all. got becomes true only after the worker has finished
    // both log calls and released the lock.
    for (int i = 0; i < 500 && !got; ++i) {
        got = MediaLibraryLock().try_lock();
        if (!got)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (got)
        MediaLibraryLock().unlock();
    EXPECT_TRUE(got) << "the worker held the library lock while waiting for the main thread";
    // Still delivered, in order, in the main thread.
    for (int i = 0; i < 500 && lines.size() < 2; ++i)
        ProcessWaitingMessages();
    worker.join();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Msg, QStringLiteral("from inside the lock"));
    EXPECT_EQ(lines[1].Msg, QStringLiteral("engine line inside the lock"));
    EXPECT_TRUE(inMain);
}
