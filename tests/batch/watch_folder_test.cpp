// The watched folder's file detection and its journal, on real folders with
// real writers: files still growing, thousands arriving at once, a folder
// that goes away, a journal cut short by a crash.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "batch/watch_folder.h"
#include "support/test_support.h"

using namespace ffw;
using ffw::test::WaitFor;

namespace {

void Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct Handed {
    QString Path;
    TFileIdentity Id;
};

} // namespace

TEST(WatchFolder, AGrowingFileIsHandedOutOnceAfterItStopsGrowing)
{
    QTemporaryDir dir;
    TFolderWatcher watcher(dir.path(), 1500);
    std::vector<Handed> handed;
    QObject::connect(&watcher, &TFolderWatcher::FileReady,
                     [&](const QString &p, const TFileIdentity &id) { handed.push_back({p, id}); });
    QString error;
    ASSERT_TRUE(watcher.Start(&error)) << error.toStdString();

    // A slow copy: a chunk every 100 ms from a thread of its own, so that a
    // busy event loop does not pause the writer along with the watcher.
    const QString file = dir.path() + "/clip.avi";
    std::atomic<bool> writing{true};
    std::atomic<qint64> written{0};
    std::thread writer([&] {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return;
        for (int i = 0; i < 30; ++i) {
            f.write(QByteArray(4096, char('a' + i % 26)));
            f.flush();
            written += 4096;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        writing = false;
    });
    while (writing) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(handed.empty()) << "handed out after " << written.load() << " bytes";
    }
    writer.join();
    ASSERT_TRUE(WaitFor([&] { return !handed.empty(); }, 30000));
    EXPECT_EQ(handed.front().Path, file);
    EXPECT_EQ(handed.front().Id.Size, 30 * 4096);
    // Nothing changes: never handed out again.
    WaitFor([] { return false; }, 2500);
    EXPECT_EQ(handed.size(), 1u);
    // A new version of the file is a new file.
    watcher.Forget(file);
    Write(file, "new");
    ASSERT_TRUE(WaitFor([&] { return handed.size() == 2; }, 30000));
    EXPECT_EQ(handed.back().Id.Size, 3);
}

TEST(WatchFolder, ThousandsArrivingAtOnceAreEachHandedOutOnce)
{
    QTemporaryDir dir;
    TFolderWatcher watcher(dir.path(), 300);
    QHash<QString, int> seen;
    QObject::connect(&watcher, &TFolderWatcher::FileReady, [&](const QString &p, const TFileIdentity &) { ++seen[p]; });
    QString error;
    ASSERT_TRUE(watcher.Start(&error));
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        Write(dir.path() + QStringLiteral("/f%1.avi").arg(i, 5, 10, QLatin1Char('0')), "x");
    // Hidden files are partial copies by convention: never handed out.
    Write(dir.path() + "/.f1.avi.part", "partial");
    ASSERT_TRUE(WaitFor([&] { return seen.size() == kFiles; }, 120000)) << seen.size();
    WaitFor([] { return false; }, 1000);
    EXPECT_EQ(seen.size(), kFiles);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_FALSE(seen.contains(dir.path() + "/.f1.avi.part"));
}

TEST(WatchFolder, AFolderThatGoesAwayIsWatchedAgainWhenItComesBack)
{
    QTemporaryDir parent;
    const QString folder = parent.path() + "/in";
    QDir().mkpath(folder);
    TFolderWatcher watcher(folder, 300);
    QStringList handed;
    int gone = 0, back = 0;
    QObject::connect(&watcher, &TFolderWatcher::FileReady, [&](const QString &p, const TFileIdentity &) { handed << p; });
    QObject::connect(&watcher, &TFolderWatcher::FolderGone, [&] { ++gone; });
    QObject::connect(&watcher, &TFolderWatcher::FolderBack, [&] { ++back; });
    QString error;
    ASSERT_TRUE(watcher.Start(&error));
    // A file half copied when the folder goes: not handed out.
    Write(folder + "/half.avi", "half");
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(WaitFor([&] { return gone == 1; }, 30000));
    WaitFor([] { return false; }, 800);
    EXPECT_TRUE(handed.isEmpty());
    QDir().mkpath(folder);
    Write(folder + "/whole.avi", "whole");
    ASSERT_TRUE(WaitFor([&] { return !handed.isEmpty(); }, 30000));
    EXPECT_EQ(back, 1);
    EXPECT_EQ(handed, QStringList{folder + "/whole.avi"});
}

TEST(WatchFolder, KnownVersionsAreNotHandedOut)
{
    QTemporaryDir dir;
    Write(dir.path() + "/done.avi", "done");
    Write(dir.path() + "/new.avi", "new");
    const TFileIdentity doneId = FileIdentity(dir.path() + "/done.avi");
    TFolderWatcher watcher(dir.path(), 200);
    watcher.Known = [&](const QString &p, const TFileIdentity &id) {
        return p == dir.path() + "/done.avi" && id == doneId;
    };
    QStringList handed;
    QObject::connect(&watcher, &TFolderWatcher::FileReady, [&](const QString &p, const TFileIdentity &) { handed << p; });
    QString error;
    ASSERT_TRUE(watcher.Start(&error));
    ASSERT_TRUE(WaitFor([&] { return !handed.isEmpty(); }, 30000));
    WaitFor([] { return false; }, 600);
    EXPECT_EQ(handed, QStringList{dir.path() + "/new.avi"});
}

TEST(WatchState, ResultsSurviveAReopenAndACutLastLine)
{
    QTemporaryDir dir;
    const QString journal = dir.path() + "/state";
    const QString a = dir.path() + "/a\tb\nc.avi"; // names with the journal's separators
    const QString b = dir.path() + "/b.avi";
    const TFileIdentity idA{100, 5}, idB{200, 6};
    {
        TWatchState state;
        QString error;
        ASSERT_TRUE(state.Open(journal, &error)) << error.toStdString();
        ASSERT_TRUE(state.Record(a, idA, TWatchState::TResult::Done, &error));
        ASSERT_TRUE(state.Record(b, idB, TWatchState::TResult::Failed, &error));
    }
    // A crash in the middle of the next line.
    {
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("/x/c.avi\t300\t7\tdo");
    }
    TWatchState state;
    QString error;
    ASSERT_TRUE(state.Open(journal, &error));
    EXPECT_TRUE(state.Has(a, idA));
    EXPECT_TRUE(state.Has(b, idB));
    EXPECT_FALSE(state.Has(a, {100, 6})); // another version of the file
    EXPECT_FALSE(state.Has(dir.path() + "/x/c.avi", {300, 7}));
    EXPECT_EQ(state.Size(), 2);
    // What is noted after the cut line is read back whole.
    const QString c = dir.path() + "/c.avi";
    ASSERT_TRUE(state.Record(c, {1, 1}, TWatchState::TResult::Done, &error));
    TWatchState again;
    ASSERT_TRUE(again.Open(journal, &error));
    EXPECT_TRUE(again.Has(c, {1, 1}));
    EXPECT_TRUE(again.Has(a, idA));
    EXPECT_EQ(again.Size(), 3);
}
