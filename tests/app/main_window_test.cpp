/*
 * Builds TForm1 on a program folder that each test makes for itself in a temporary directory, and
 * checks how the window starts and stops. Without the libraries or the catalog it ends with one
 * warning, and a damaged catalog is reported while the program goes on. Further tests cover the
 * window's size and its output folder kept in Setup.ini, closing with and without a running batch,
 * and the offer to bring back the list an unfinished run left behind. The local fixture points the
 * program folder at the temporary directory and records each message instead of showing it. It
 * answers Yes unless a test puts in its own handler. A test that needs a working window calls
 * LinkLibAV before it builds TForm1.
 */
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QTest>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "base/settings.h"
#include "tasks/file_list_panel.h"
#include "engine/convert_engine.h"
#include "media/media_probe.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "tasks/task_session.h"
#include "base/media_loader.h"
#include "platform/program_folder.h"
#include "support/test_support.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"

using namespace ffw;

namespace {
// A program folder of the test's own, with or without the media libraries.
class MainWindowTest : public ::testing::Test {
protected:
    // The folder is set before any TForm1 exists, so the window reads Setup.ini, format.dat and
    // LibAV from the temporary directory. The handler returns true, which answers Yes to any
    // question.
    void SetUp() override
    {
        SetProgramFolder(dir.path());
        SetMessageHandler([this](const QString &text, TMessageKind kind, TMessageButtons) {
            messages << text;
            kinds.push_back(kind);
            return true;
        });
    }
    // Puts back both hooks that SetUp changed, and unloads the player library set so that
    // libraries one test loaded are not still loaded for the next.
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        SetProgramFolder(QString());
        TMediaLoader::Instance().UnloadLibrarySet(PlayerLibrarySet);
    }
    // A complete program folder: the libraries and the catalog.
    void LinkLibAV()
    {
        // LibAV is only linked, but format.dat is copied, so a test may rewrite its catalog (see
        // the damaged-catalog test) without writing through to the built one.
        QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
        QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
    }
    // Counts the top-level widgets on screen; a start that fails must leave this at 0.
    int VisibleTopLevels() const
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->isVisible();
        return n;
    }
    QTemporaryDir dir;
    QStringList messages;
    std::vector<TMessageKind> kinds;
};
} // namespace

TEST_F(MainWindowTest, WithoutLibAVOneWarningAndTermination)
{
    {
        // The window is built and destroyed in its own scope, so the checks below see every
        // message it gave, including any given on destruction.
        TForm1 form;
        EXPECT_TRUE(form.TerminationRequested());
    }
    EXPECT_EQ(messages, QStringList{"Can not find required files, please reinstall!"});
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0], TMessageKind::Warning);
    EXPECT_EQ(VisibleTopLevels(), 0);
}

TEST_F(MainWindowTest, EmptyLibAVFolderFailsTheSameWay)
{
    // A LibAV folder that exists but holds no libraries counts as missing.
    QDir().mkpath(dir.filePath("LibAV"));
    TForm1 form;
    EXPECT_TRUE(form.TerminationRequested());
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(MainWindowTest, MissingCatalogWarnsAndTerminates)
{
    // LibAV is present but format.dat is not, so only the catalog is missing.
    QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
    TForm1 form;
    EXPECT_TRUE(form.TerminationRequested());
    EXPECT_EQ(messages, QStringList{"Can not find required files, please reinstall!"});
}

TEST_F(MainWindowTest, DamagedCatalogIsReportedAndTheProgramGoesOn)
{
    LinkLibAV();
    QFile f(dir.filePath("format.dat"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray content = f.readAll();
    // The first integer line of the catalog made unreadable.
    const int pos = content.indexOf("<Width>");
    ASSERT_GE(pos, 0);
    content.insert(pos + 7, "x");
    // Truncated first, so the longer content replaces the old bytes in full.
    f.resize(0);
    f.write(content);
    f.close();
    TForm1 form;
    // A bad value is shown as an Error but does not stop the program, unlike the missing files
    // above.
    EXPECT_FALSE(form.TerminationRequested());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].endsWith("is not a valid integer value")) << messages[0].toStdString();
    EXPECT_EQ(kinds[0], TMessageKind::Error);
}

TEST_F(MainWindowTest, CaptionSizeAndDefaultOutputFolder)
{
    LinkLibAV();
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested()) << messages.join("; ").toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(form.windowTitle(), "FLV Framewell Pro");
    // The client area below the menu bar.
    form.layout()->activate();
    // Activating the layout gives the central widget its size without the window being shown.
    EXPECT_EQ(form.centralWidget()->size(), QSize(824, 528));
    // It starts at that size and may grow: the list and the preview take the room.
    form.show();
    QApplication::processEvents();
    const QSize listBefore = form.FileList->size();
    form.resize(form.width() + 200, form.height() + 100);
    QApplication::processEvents();
    EXPECT_GT(form.FileList->width(), listBefore.width());
    EXPECT_GT(form.FileList->height(), listBefore.height());
    auto *out = form.findChild<QLineEdit *>("video_name1");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->isReadOnly());
    // With no Setup.ini the default output folder is "Output" inside the program folder.
    EXPECT_EQ(out->text(), dir.path() + "/Output");
    // Centring 824x528 on 1280x1024 gives x = (1280-824)/2 = 228 and y = (1024-528)/2 = 248.
    EXPECT_EQ(TForm1::CentredPosition(QSize(1280, 1024), QSize(824, 528)), QPoint(640 - 412, 512 - 264));
}

TEST_F(MainWindowTest, PickedOutputFolderSurvivesARestart)
{
    LinkLibAV();
    {
        TForm1 form;
        // BrowseForFolder is replaced, so no folder picker opens; clicking YCLButton5 calls it and
        // takes the returned path.
        form.BrowseForFolder = [](QWidget *, const QString &) { return QStringLiteral("/media/videos/out"); };
        form.findChild<QAbstractButton *>("YCLButton5")->click();
        EXPECT_EQ(form.video_name1->text(), "/media/videos/out");
        // Cancelling the picker changes nothing.
        form.BrowseForFolder = [](QWidget *, const QString &) { return QString(); };
        form.YCLButton5Click();
        EXPECT_EQ(form.video_name1->text(), "/media/videos/out");
    }
    // A new window reads the folder back from Setup.ini, which the first window wrote.
    TForm1 again;
    EXPECT_EQ(again.video_name1->text(), "/media/videos/out");
}

TEST_F(MainWindowTest, ReadOnlySetupShowsTheErrorAndGoesOn)
{
    LinkLibAV();
    TIniFile(dir.filePath("Setup.ini")).WriteString("Setup", "OutputDir", "/old");
    // Setup.ini is made read-only after OutputDir is written, so reading still works but saving
    // fails.
    QFile::setPermissions(dir.filePath("Setup.ini"), QFile::ReadOwner | QFile::ReadGroup);
    TForm1 form;
    EXPECT_EQ(form.video_name1->text(), "/old");
    form.BrowseForFolder = [](QWidget *, const QString &) { return QStringLiteral("/new"); };
    form.YCLButton5Click();
    // The failed write gives exactly one Error message naming the file.
    EXPECT_EQ(messages, QStringList{"Unable to write to " + dir.filePath("Setup.ini")});
    EXPECT_EQ(kinds.back(), TMessageKind::Error);
    EXPECT_EQ(form.video_name1->text(), "/new") << "the field shows the choice for this run";
}

TEST_F(MainWindowTest, MinimisedWindowIsRestoredByBringToFront)
{
    LinkLibAV();
    TForm1 form;
    form.show();
    form.showMinimized();
    QApplication::processEvents();
    form.BringToFront();
    QApplication::processEvents();
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
}

TEST_F(MainWindowTest, ClosingBeforeAnyBatchLeavesTheEngineAlone)
{
    LinkLibAV();
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested());
    // Tag -1 means that no batch is running (a running batch is marked with Tag 1 below).
    EXPECT_EQ(form.Engine->Tag, -1);
    bool terminated = false;
    form.Engine->OnTerminate = [&](void *, const TTerminateInfo &) { terminated = true; };
    form.show();
    form.close();
    EXPECT_EQ(form.Engine->Tag, -1);
    // Closing without a batch leaves OnTerminate attached and keeps the probe.
    EXPECT_TRUE(form.Engine->OnTerminate) << "handlers stay attached";
    EXPECT_NE(form.Probe(), nullptr) << "the probe is kept";
    EXPECT_FALSE(terminated);
}

TEST_F(MainWindowTest, ClosingDuringABatchStopsAndWaitsForTheTasks)
{
    LinkLibAV();
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested());
    const QString out = dir.filePath("Output/closing.mp4");
    QDir().mkpath(dir.filePath("Output"));
    TConvertEngine &engine = *form.Engine;
    const int index = engine.AddTask(test::Fixture("bench_640x480_10s.mp4"), nullptr);
    ASSERT_GE(index, 0) << engine.LastErrMsg.toStdString();
    ASSERT_TRUE(engine.SetOutputFile(index, out, nullptr)) << engine.LastErrMsg.toStdString();
    int reports = 0;
    engine.OnTerminate = [&](void *, const TTerminateInfo &) { ++reports; };
    engine.Tag = 1; // a batch runs
    // A real conversion of a 10 s clip, started directly on the engine and not through the window.
    engine.StartTask(1);
    QElapsedTimer t;
    t.start();
    // Waits until the output passes 4096 bytes, up to 30 s, handling events in 20 ms slices so the
    // engine can report back.
    while (QFileInfo(out).size() < 4096 && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GT(QFileInfo(out).size(), 0) << "the conversion started";
    form.show();
    form.close();
    // Closing during a batch resets Tag to -1 and waits until every task is done.
    EXPECT_EQ(engine.Tag, -1);
    EXPECT_TRUE(engine.AllDone()) << "Stop waited for the task";
    EXPECT_FALSE(engine.OnTerminate) << "the handlers were detached first";
    // The handler was detached before the task stopped, so no termination was reported.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(form.Probe(), nullptr) << "the main probe is released";
    // The stopped output got its trailer and opens.
    TMediaProbe probe;
    // Proof that the stopped file was finished properly: it opens and has its one video stream.
    EXPECT_TRUE(probe.LoadFile(out)) << probe.LastErrMsg.toStdString();
    EXPECT_EQ(probe.VideoStreamCount(), 1);
}

// A list the last run left unfinished is offered back once, when the window
// first shows: Yes brings it back ready to run and removes the output the
// crash cut off (never a file of the user's); No discards it.
TEST_F(MainWindowTest, TheLastRunsUnfinishedListIsOfferedOnceAtStart)
{
    LinkLibAV();
    // The time the test began; output records taken at this time are compared with the files'
    // modification times.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    const QString source = dir.filePath("clip.mp4");
    ASSERT_TRUE(QFile::copy(test::Fixture("mp4_h264_aac.mp4"), source));
    QDir(dir.path()).mkpath("Output");
    const auto write = [](const QString &file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("part of a file");
        return file;
    };
    const QString half = write(dir.filePath("Output/clip_(new).flv"));
    const QString users = write(dir.filePath("Output/clip_(new_1).flv"));
    {
        QFile f(users);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The user's file is dated one hour (3,600,000 ms) before the run began, so it existed
        // before the batch and is not the batch's output.
        ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(started - 3'600'000), QFileDevice::FileModificationTime));
    }
    {
        // As a run cut off in its first task leaves the list.
        TTaskListModel cut;
        // Task 4 was being converted when the run was cut off and task 5 was already done; 4 is
        // the only unfinished one, hence "1 file" in the question.
        TTree converting = NewTask(source, 4);
        converting.State = StateConverting;
        converting.ProfileName = "FLV";
        TTree done = NewTask(source, 5);
        done.State = StateDone;
        cut.AppendTask(converting);
        cut.AppendTask(done);
        // The batch took its own file as it ran; the user's older file was
        // never taken.
        TOutputRecord halfRecord{half, started}, usersRecord{users, started};
        // SeeOutput accepts the file written after the record's time and refuses the older one.
        ASSERT_TRUE(SeeOutput(halfRecord));
        EXPECT_FALSE(SeeOutput(usersRecord));
        TOutputRecords outputs;
        // Both paths are recorded against task 4, so only the file times decide which one is
        // removed.
        outputs[4] = {halfRecord, usersRecord};
        QFile f(dir.filePath("TaskList.jsonl"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(WriteTaskList(cut, outputs));
    }
    bool answer = true;
    QList<TMessageButtons> buttons;
    // This handler replaces the fixture's so the test can record the buttons asked for and choose
    // the answer.
    SetMessageHandler([&](const QString &text, TMessageKind kind, TMessageButtons b) {
        messages << text;
        kinds.push_back(kind);
        buttons << b;
        return answer;
    });
    {
        TForm1 form;
        ASSERT_FALSE(form.TerminationRequested());
        EXPECT_TRUE(messages.isEmpty()) << "nothing is asked before the window shows";
        form.show();
        ASSERT_TRUE(test::WaitFor([&] { return !messages.isEmpty(); }, 5000));
        // The two lines of the question are joined by "\r".
        EXPECT_EQ(messages.first(), "The last session ended with 1 file not yet converted.\rRestore the file list?");
        EXPECT_EQ(kinds[0], TMessageKind::Confirmation);
        EXPECT_EQ(buttons[0], TMessageButtons::YesNo);
        TTaskListModel *list = form.FileList->Model();
        ASSERT_EQ(list->TaskCount(), 2);
        EXPECT_EQ(list->Record(list->TaskIndex(0))->State, StateReady);
        // The cut-off task comes back as Ready and keeps its ID 4, while the done task stays Done.
        EXPECT_EQ(list->Record(list->TaskIndex(0))->TaskID, 4);
        EXPECT_EQ(list->Record(list->TaskIndex(1))->State, StateDone);
        // NextTaskID continues after the highest restored ID: 5 + 1 = 6.
        EXPECT_EQ(NextTaskID, 6);
        EXPECT_TRUE(form.YCLButton_RUN->isEnabled());
        EXPECT_FALSE(QFileInfo::exists(half)) << "the cut-off output goes";
        EXPECT_TRUE(QFileInfo::exists(users)) << "an older file at a recorded name is the user's";
        // Hiding and showing again must not ask a second time.
        form.hide();
        form.show();
        QTest::qWait(100);
        EXPECT_EQ(messages.size(), 1) << "asked once";
        form.close();
    }
    // The restored task is still to convert, so the next start asks again.
    answer = false;
    {
        TForm1 form;
        form.show();
        // The restored task was never converted, so the list still holds an unfinished task and
        // the question comes again; this time it is answered No.
        ASSERT_TRUE(test::WaitFor([&] { return messages.size() == 2; }, 5000));
        EXPECT_EQ(form.FileList->Model()->TaskCount(), 0);
        form.close();
    }
    {
        TForm1 form;
        form.show();
        QTest::qWait(200);
        // After No, the third window asks nothing and the saved list is empty.
        EXPECT_EQ(messages.size(), 2) << "No discarded the list";
        QFile f(dir.filePath("TaskList.jsonl"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ReadTaskList(f.readAll()).Tasks.isEmpty());
    }
}
