// Batches through the real main window, on real files.  "Background": with a
// tray on the desktop (tray_host, a StatusNotifierWatcher on a private
// session bus, under Xvfb; run by background_tray_test.sh) the batch goes on
// in the tray and the tray's menu brings the window back; without one the
// windows are minimised.  A failed file does not hold the batch behind its
// box and is marked "Failed".  The batch bar weighs files by their length,
// and the current-file line stays on one file.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>

#include "app/main_window.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "engine/convert_engine.h"
#include "media/media_probe.h"
#include "support/main_window_fixture.h"
#include "services/after_done.h"
#include "profiles/profile_catalog.h"
#include "services/file_info_window.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_fill.h"
#include "tasks/task_list_model.h"
#include "tasks/task_session.h"
#include "ui/picture_button.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

double DurationOf(const QString &file)
{
    TMediaProbe probe;
    if (!probe.LoadLibraries(test::BuiltProgramFolder() + "LibAV") && !probe.LoadLibraries(QString()))
        return -1;
    if (!probe.LoadFile(file))
        return -1;
    TFileStreamInfo info;
    return probe.GetFileStreamInfo(info) ? double(info.Duration) / 1e6 : -1;
}

// With FFW_SHOT_DIR set, the windows are saved there as pictures to be
// looked at.
void Shot(QWidget *w, const QString &name)
{
    if (qEnvironmentVariableIsSet("FFW_SHOT_DIR") && w)
        w->grab().save(qEnvironmentVariable("FFW_SHOT_DIR") + "/" + name + ".png");
}

class Background : public test::MainWindowTest {
protected:
    void SetUp() override
    {
        // The tray must be on the bus before the window makes its icon:
        // Qt asks once whether a tray exists.
        if (qEnvironmentVariableIsSet("FFW_TRAY_HOST")) {
            host_.setProgram(qEnvironmentVariable("FFW_TRAY_HOST"));
            host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            host_.start();
            ASSERT_TRUE(host_.waitForStarted(10000));
            ASSERT_TRUE(test::WaitFor([&] { return Said("ready"); }, 20000)) << hostLog_.toStdString();
        }
        test::MainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        QFile::link(test::BuiltProgramFolder() + "data", dir.filePath("data")); // the old-film overlay
        ASSERT_TRUE(out_.isValid());
        form->video_name1->setText(out_.path());
    }
    void TearDown() override
    {
        test::MainWindowTest::TearDown();
        if (host_.state() != QProcess::NotRunning) {
            host_.closeWriteChannel();
            if (!host_.waitForFinished(5000))
                host_.kill();
            host_.waitForFinished(5000);
        }
    }
    bool Said(const QString &prefix)
    {
        hostLog_ += QString::fromUtf8(host_.readAllStandardOutput());
        for (const QString &line : hostLog_.split('\n'))
            if (line.startsWith(prefix))
                return true;
        return false;
    }
    void Tell(const QByteArray &command) { host_.write(command + '\n'); }
    // Two files of 10 s and 7 s, started with the start button; `drive` runs
    // every 50 ms while the progress window's loop runs.
    void RunBatch(const std::function<void(TForm_Convert &)> &drive)
    {
        form->FileList->AddFiles({test::Fixture("bench_640x480_10s.mp4"), test::Fixture("join_7s.mp4")});
        ASSERT_EQ(Model()->TaskCount(), 2);
        Start(drive);
    }
    void Start(const std::function<void(TForm_Convert &)> &drive)
    {
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] { drive(*form->Runner->Progress()); });
        driver.start(50);
        form->YCLButton_RUN->click();
    }
    void ExpectWholeOutputs()
    {
        for (int row = 0; row < Model()->TaskCount(); ++row)
            EXPECT_EQ(Model()->Record(Model()->TaskIndex(row))->State, "Done") << "row " << row;
        const QStringList outputs = QDir(out_.path()).entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(outputs.size(), 2) << outputs.join(", ").toStdString();
        for (const QString &o : outputs) {
            const double expected = o.startsWith("bench") ? 10.0 : 7.0;
            EXPECT_NEAR(DurationOf(QDir(out_.path()).filePath(o)), expected, 0.3) << o.toStdString() << " is whole";
        }
    }

    QProcess host_;
    QString hostLog_;
    QTemporaryDir out_;
};

TEST_F(Background, WithATrayTheBatchGoesOnAndTheTrayMenuBringsTheWindowBack)
{
    if (!qEnvironmentVariableIsSet("FFW_TRAY_HOST"))
        GTEST_SKIP() << "needs the tray host (background_tray_test.sh)";
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the host is the desktop's tray";
    enum { Starting, InTheTray, Opening, Finishing } step = Starting;
    bool hiddenWhileConverting = false;
    bool iconStayed = true;
    RunBatch([&](TForm_Convert &p) {
        switch (step) {
        case Starting:
            if (p.State() == TConvertState::Pause && p.isVisible() && test::Child<QPushButton>(p, "Button2")->isEnabled()) {
                test::Child<QPushButton>(p, "Button2")->click();
                step = InTheTray;
            }
            break;
        case InTheTray: {
            if (!form->InTray())
                break;
            hiddenWhileConverting = hiddenWhileConverting || (!form->isVisible() && !p.isVisible() &&
                                                              form->Runner->Converting());
            if (Said("unregistered"))
                iconStayed = false;
            // Brought back through the tray's own menu once the batch is done.
            if (p.State() == TConvertState::Finish && Said("registered")) {
                Tell("menu Open Window");
                step = Opening;
            }
            break;
        }
        case Opening:
            if (!form->InTray() && form->isVisible() && p.isVisible()) {
                step = Finishing;
                test::Child<QPushButton>(p, "Button_SP")->click(); // "Finish"
            }
            break;
        case Finishing: break;
        }
    });
    EXPECT_EQ(step, Finishing) << "the window came back through the tray menu; host said: "
                               << hostLog_.toStdString();
    EXPECT_TRUE(hiddenWhileConverting) << "both windows hidden while the batch converted";
    EXPECT_TRUE(iconStayed) << "the icon stays in the tray while the batch runs: " << hostLog_.toStdString();
    EXPECT_TRUE(test::WaitFor([&] { return Said("unregistered"); }, 10000)) << "the icon goes with the window's return";
    EXPECT_FALSE(form->InTray());
    EXPECT_TRUE(form->isVisible());
    ExpectWholeOutputs();
    EXPECT_EQ(form->Engine->Tag, 0);
}

TEST_F(Background, WithoutATrayTheWindowsAreMinimisedAndTheBatchGoesOn)
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "a tray is present";
    bool minimised = false;
    RunBatch([&](TForm_Convert &p) {
        if (p.State() == TConvertState::Pause && test::Child<QPushButton>(p, "Button2")->isEnabled() && !form->isMinimized() && !minimised) {
            test::Child<QPushButton>(p, "Button2")->click();
            minimised = form->isMinimized() && !form->InTray();
        }
        if (p.State() == TConvertState::Finish)
            test::Child<QPushButton>(p, "Button_SP")->click();
    });
    EXPECT_TRUE(minimised);
    ExpectWholeOutputs();
}

using BatchWindow = Background;

QMessageBox *VisibleBox()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// A file that fails (WMV pictures cannot be copied into MP4) before one that
// converts, the window shown: the failure's box comes up, but the next file
// converts and the after-done action runs while it is still up; the failed
// file reads "Failed" and is offered to the next start.
TEST_F(BatchWindow, AFailedFileShowsItsBoxWithoutHoldingTheBatch)
{
    int copyMp4 = -1;
    for (int i = 0; i < Catalog().Formats.size(); ++i)
        if (Catalog().Formats[i].Name == QLatin1String("Copy Streams - MP4"))
            copyMp4 = i;
    ASSERT_GE(copyMp4, 0);
    form->FileList->AddFiles({test::Fixture("wmv_wmv2_wmav2.wmv"), test::Fixture("mp4_h264_aac.mp4")});
    ASSERT_EQ(Model()->TaskCount(), 2);
    ASSERT_TRUE(ApplyProfileToTask(*Model()->Record(Model()->TaskIndex(0)), copyMp4));
    Model()->TaskChanged(Model()->TaskIndex(0));
    form->Runner->AfterDoneChoice = [] { return int(TAfterDone::OpenFolder); };
    bool afterDoneWithBoxUp = false;
    form->OpenFolder = [&](const QString &) { afterDoneWithBoxUp = VisibleBox() != nullptr; };
    SetMessageHandler(nullptr); // the real boxes

    QString boxText;
    bool nextConvertedWithBoxUp = false;
    QElapsedTimer boxUp;
    Start([&](TForm_Convert &p) {
        QMessageBox *box = VisibleBox();
        if (box && boxText.isEmpty()) {
            boxText = box->text();
            boxUp.start();
        }
        if (box && Model()->Record(Model()->TaskIndex(1))->State == "Done" && !nextConvertedWithBoxUp) {
            nextConvertedWithBoxUp = true;
            Shot(&p, "failure_progress");
            Shot(box, "failure_box");
        }
        // The user reads the box once the batch is over (or, should it hold
        // the batch, after a long while).
        if (box && (p.State() == TConvertState::Finish || boxUp.elapsed() > 60000))
            box->button(QMessageBox::Ok)->click();
        if (!box && !boxText.isEmpty() && p.State() == TConvertState::Finish) {
            Shot(&p, "failure_finish");
            test::Child<QPushButton>(p, "Button_SP")->click();
        }
    });
    EXPECT_TRUE(boxText.startsWith("Current file can not be conversion! Please modify its profile settings."))
        << boxText.toStdString();
    EXPECT_TRUE(boxText.contains("wmv_wmv2_wmav2.wmv")) << "the box names the file: " << boxText.toStdString();
    EXPECT_TRUE(nextConvertedWithBoxUp) << "the next file converted while the box waited";
    EXPECT_TRUE(afterDoneWithBoxUp) << "the after-done action did not wait for the box";
    Shot(form.get(), "failure_main_window");
    EXPECT_EQ(Model()->Record(Model()->TaskIndex(0))->State, "Failed");
    EXPECT_EQ(Model()->Record(Model()->TaskIndex(1))->State, "Done");
    EXPECT_TRUE(form->YCLButton_RUN->isEnabled()) << "a failed file is converted again on the next start";
    // The list kept for the next start has it "Failed", an unconverted file
    // that the restore question counts.
    const TSavedList saved = ReadTaskList(WriteTaskList(*Model(), {}));
    ASSERT_EQ(saved.Tasks.size(), 2);
    EXPECT_EQ(saved.Tasks[0].Node.Data.State, "Failed");
    EXPECT_EQ(saved.DamagedValues, 0);
    EXPECT_EQ(saved.UnfinishedCount(), 1);
}

// A file whose sound ends long before its stated length (an M4A whose index,
// at the front, promises 10 s, cut to 30 % of its bytes) converts, and the window says so without
// holding the batch: the list marks its state and gives the line in the
// state's tip, the information window shows it under "Last conversion", and
// one box at the end of the batch names it.  A whole file beside it says
// nothing; the next start forgets the old lines.
TEST_F(BatchWindow, AFileThatEndsEarlyIsDoneAndItsWarningIsShown)
{
    const QString whole = dir.filePath("whole.m4a"), cut = dir.filePath("cut.m4a");
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=44100:d=10", "-c:a", "aac", "-b:a", "64k",
                                            "-movflags", "+faststart", whole}),
              0);
    ASSERT_TRUE(QFile::copy(whole, cut));
    ASSERT_TRUE(QFile::resize(cut, QFileInfo(whole).size() * 3 / 10)); // the index still says 10 s
    int mp3 = -1;
    for (int i = 0; i < Catalog().Formats.size(); ++i)
        if (Catalog().Formats[i].Name == QLatin1String("MP3 - MPEG Layer-3 Audio"))
            mp3 = i;
    ASSERT_GE(mp3, 0);
    form->FileList->AddFiles({cut, whole});
    ASSERT_EQ(Model()->TaskCount(), 2);
    for (int row = 0; row < 2; ++row) {
        ASSERT_TRUE(ApplyProfileToTask(*Model()->Record(Model()->TaskIndex(row)), mp3));
        Model()->TaskChanged(Model()->TaskIndex(row));
    }
    SetMessageHandler(nullptr); // the real boxes
    QString boxText;
    bool finishedBeforeBox = false;
    QElapsedTimer finished;
    Start([&](TForm_Convert &p) {
        if (QMessageBox *box = VisibleBox(); box && boxText.isEmpty()) {
            boxText = box->text();
            finishedBeforeBox = p.State() == TConvertState::Finish;
            Shot(box, "warning_box");
            box->button(QMessageBox::Ok)->click();
        }
        if (p.State() == TConvertState::Finish && !finished.isValid())
            finished.start();
        // The box comes at the end; should none come, the checks below say so.
        if (finished.isValid() && (!boxText.isEmpty() || finished.elapsed() > 5000) && !VisibleBox())
            test::Child<QPushButton>(p, "Button_SP")->click();
    });
    const TTree *cutTask = Model()->Record(Model()->TaskIndex(0));
    const TTree *wholeTask = Model()->Record(Model()->TaskIndex(1));
    EXPECT_EQ(cutTask->State, "Done");
    EXPECT_EQ(wholeTask->State, "Done");
    ASSERT_EQ(cutTask->Notes.size(), 1) << cutTask->FileName.toStdString() << " box: " << boxText.toStdString();
    EXPECT_TRUE(cutTask->Notes[0].startsWith("The input ended at 00:00:0")) << cutTask->Notes[0].toStdString();
    EXPECT_TRUE(cutTask->Notes[0].contains("of its 00:00:10")) << cutTask->Notes[0].toStdString();
    EXPECT_TRUE(wholeTask->Notes.isEmpty()) << wholeTask->Notes.join('|').toStdString();
    EXPECT_TRUE(finishedBeforeBox) << "the box came before the batch ended";
    EXPECT_TRUE(boxText.startsWith("Converted with warnings:")) << boxText.toStdString();
    EXPECT_TRUE(boxText.contains("cut.m4a: The input ended at")) << boxText.toStdString();
    EXPECT_FALSE(boxText.contains("whole.m4a")) << boxText.toStdString();

    // The list: a mark and the line where the state is; none on the other.
    const QModelIndex cutState = Model()->index(0, TTaskListModel::ColStates);
    const QModelIndex wholeState = Model()->index(1, TTaskListModel::ColStates);
    EXPECT_TRUE(cutState.data(TTaskListModel::HasNotesRole).toBool());
    EXPECT_EQ(cutState.data(Qt::ToolTipRole).toString(), cutTask->Notes[0]);
    EXPECT_FALSE(wholeState.data(TTaskListModel::HasNotesRole).toBool());
    EXPECT_FALSE(wholeState.data(Qt::ToolTipRole).isValid());
    Shot(form.get(), "warning_main_window");

    // The information window of that file, opened as a user does.
    test::Child<QTreeView>(*form->FileList, "Tree1")->setCurrentIndex(Model()->index(0, 0));
    QString notesShown;
    bool notesVisible = false;
    QTimer::singleShot(0, [&] {
        test::WaitFor([&] { return form->Form_info && form->Form_info->isVisible(); }, 20000);
        if (form->Form_info) {
            notesShown = test::Child<QLabel>(*form->Form_info, "NotesLabel")->text();
            notesVisible = test::Child<QLabel>(*form->Form_info, "NotesLabel")->isVisible();
            Shot(form->Form_info, "warning_information");
            form->Form_info->reject();
        }
    });
    form->Information1Click();
    EXPECT_TRUE(notesVisible);
    EXPECT_TRUE(notesShown.contains("Last conversion:")) << notesShown.toStdString();
    EXPECT_TRUE(notesShown.contains("The input ended at")) << notesShown.toStdString();

    // Converted again (made whole meanwhile), the old line goes.
    ASSERT_TRUE(QFile::remove(cut));
    ASSERT_TRUE(QFile::copy(whole, cut));
    for (int row = 0; row < 2; ++row) {
        Model()->Record(Model()->TaskIndex(row))->State = "Ready";
        Model()->TaskChanged(Model()->TaskIndex(row));
    }
    Start([&](TForm_Convert &p) {
        if (QMessageBox *box = VisibleBox())
            box->button(QMessageBox::Ok)->click();
        if (p.State() == TConvertState::Finish)
            test::Child<QPushButton>(p, "Button_SP")->click();
    });
    EXPECT_EQ(Model()->Record(Model()->TaskIndex(0))->State, "Done");
    EXPECT_TRUE(Model()->Record(Model()->TaskIndex(0))->Notes.isEmpty());
    EXPECT_FALSE(cutState.data(TTaskListModel::HasNotesRole).toBool());
}

// Caption line "Current Clip [n/N]: path" -> n.
int ClipNumber(const QString &caption)
{
    const auto m = QRegularExpression(R"(^Current Clip \[(\d+)/\d+\]: )").match(caption);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A 10 s file and a 2 s file, into an output folder deep enough for the
// line to be shortened.  One at a time, the batch bar follows the lengths
// (80 % of the 10 s file is 67 % of the batch, not 40 %); two at once, the
// line keeps to the first file until it ends.  The shortened path never
// reads as a parent folder.
TEST_F(BatchWindow, TheBatchBarWeighsFilesByLengthAndTheLineKeepsToOneFile)
{
    const QString deep = out_.path() + "/a folder with a long name for the converted files/and another one";
    ASSERT_TRUE(QDir().mkpath(deep));
    form->video_name1->setText(deep);
    form->FileList->AddFiles({test::Fixture("bench_640x480_10s.mp4"), test::Fixture("mp4_h264_aac.mp4")});
    ASSERT_EQ(Model()->TaskCount(), 2);
    const double lengths[2] = {double(Model()->Record(Model()->TaskIndex(0))->Duration),
                               double(Model()->Record(Model()->TaskIndex(1))->Duration)};
    ASSERT_GT(lengths[0], 4 * lengths[1]);

    struct Sample {
        int task;
        double fraction;
        int bar;
        QString line;
    };
    QList<Sample> samples;
    bool shot = false;
    // Reports every 100 ms: a few seconds of work give enough of them.
    form->Engine->SetProgressInterval(100);
    const auto original = form->Engine->OnProgress;
    form->Engine->OnProgress = [&](void *sender, PProgressInfo info) {
        original(sender, info);
        if (info && info->TotalDuration > 0 && info->TaskIndex == 0 && !shot &&
            info->CurrentDuration * 2 > info->TotalDuration) {
            shot = true;
            Shot(form->Runner->Progress(), QStringLiteral("progress_at_once_%1").arg(form->Runner->Progress()->StartParallel));
        }
        if (info && info->TotalDuration > 0)
            samples << Sample{info->TaskIndex, double(info->CurrentDuration) / double(info->TotalDuration),
                              test::Child<QProgressBar>(*form->Runner->Progress(), "Main_Gauge")->value(), test::Child<QLabel>(*form->Runner->Progress(), "Label1")->text()};
    };
    for (int atOnce : {1, 2}) {
        SCOPED_TRACE(atOnce);
        samples.clear();
        shot = false;
        form->Runner->ConvertAtOnce = [atOnce] { return atOnce; };
        for (int row = 0; row < 2; ++row) {
            Model()->Record(Model()->TaskIndex(row))->State = "Ready";
            Model()->TaskChanged(Model()->TaskIndex(row));
        }
        Start([&](TForm_Convert &p) {
            if (p.State() == TConvertState::Finish)
                test::Child<QPushButton>(p, "Button_SP")->click();
        });
        ASSERT_GT(samples.size(), 3);
        double done[2] = {0, 0};
        int measured = 0, lastLine = 0, lineChanges = 0;
        for (const Sample &s : samples) {
            done[s.task] = s.fraction;
            if (atOnce == 1 && s.task == 1)
                done[0] = 1.0;
            const double weighted = 100 * (lengths[0] * done[0] + lengths[1] * done[1]) / (lengths[0] + lengths[1]);
            EXPECT_NEAR(s.bar, weighted, 1.5) << "task " << s.task << " at " << s.fraction;
            if (atOnce == 1 && s.task == 0 && s.fraction > 0.2 && s.fraction < 0.9)
                ++measured; // where counting files would be far off
            const int n = ClipNumber(s.line);
            EXPECT_GT(n, 0) << s.line.toStdString();
            if (lastLine != 0 && n != lastLine)
                ++lineChanges;
            EXPECT_GE(n, lastLine) << "the line went back to an earlier file: " << s.line.toStdString();
            lastLine = n;
            EXPECT_FALSE(s.line.contains("/../")) << s.line.toStdString();
            EXPECT_LE(s.line.size(), 65);
            EXPECT_TRUE(s.line.contains(QString(QChar(0x2026)) + "/")) << "shortened: " << s.line.toStdString();
        }
        if (atOnce == 1) {
            EXPECT_GT(measured, 0) << "samples in the middle of the long file";
        }
        EXPECT_LE(lineChanges, 1);
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(Model()->Record(Model()->TaskIndex(row))->State, "Done");
    }
}

} // namespace
