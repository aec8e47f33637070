// The run controller and the progress window: the batch arithmetic as
// tables, and whole batches through the real engine, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "services/after_done.h"
#include "convert/option_builder.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "convert/run_logic.h"
#include "engine/convert_engine.h"
#include "media/media_probe.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "support/batch_fixture.h"
#include "tasks/add_files.h"
#include "tasks/task_fill.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"

using namespace ffw;

namespace {

// Each overall value counts finished tasks plus the current one's share. For example, 50 % of task
// index 1 of 3 is (1 + 0.5) / 3 = 50 %, and a full task at index 2 is (2 + 1) / 3 = 100 %.
TEST(RunLogic, BarsClocksAndEstimates)
{
    // 50 % of the second of three tasks.
    EXPECT_EQ(TaskPercent(500, 1000), 50);
    EXPECT_EQ(OverallPercent(50, 1, 3), 50);
    EXPECT_EQ(OverallPercent(50, 1, 3) / 10, 5) << "tray picture";
    EXPECT_EQ(OverallPercent(100, 2, 3), 100);
    // A zero length gives -1 rather than 0 %, so an unknown length is not shown as a bar that has
    // not moved.
    EXPECT_EQ(TaskPercent(5, 0), -1) << "unknown length";
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, where an ordinary round would
    // give 3 and 4.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    // 40 s with the batch at 20 %: 160 s left.
    EXPECT_EQ(FormatClock(RemainingTime(20, 100, 40000000, 0)), "00:02:40");
    // Times are in microseconds. With nothing done yet there is no rate to go by, so the result is
    // negative.
    EXPECT_LT(RemainingTime(0, 100, 40000000, 0), 0) << "shown as ??:??:??";
    // The fourth argument is the previous estimate, and it comes back unchanged once the bar is
    // full.
    EXPECT_EQ(RemainingTime(100, 100, 40000000, 1234), 1234) << "a full bar keeps the last estimate";
    // The hours do not wrap at a day: 25 hours reads 25:00:00.
    EXPECT_EQ(FormatClock(int64_t(25) * 3600 * 1000000), "25:00:00");
    // Parts of a second are dropped, not rounded: 59.999999 s still reads 00:00:59.
    EXPECT_EQ(FormatClock(59999999), "00:00:59");
}

TEST(RunLogic, CaptionsGiveWayFolderByFolder)
{
    // The folders nearest the file name go first, behind one "…", which no
    // folder is named (a ".." would read as the parent folder).
    const struct {
        // In the first case, dropping only "Converted" still leaves the caption too long, so
        // "Family" goes as well. The third name is two characters longer than the second, and that
        // is enough to lose the leading "/" in front of the "…".
        const char *in, *out;
    } cases[] = {
        {"Current Clip [1/2]: /media/Work/Projects/2010/Family/Converted/clip_(new).mp4",
         "Current Clip [1/2]: /media/Work/Projects/2010/…/clip_(new).mp4"},
        {"Current Clip [1/2]: /home/ann/Videos/Converted/holiday trip to the mountains_(new).mp4",
         "Current Clip [1/2]: /…/holiday trip to the mountains_(new).mp4"},
        {"Current Clip [1/2]: /home/ann/Videos/Converted/a holiday trip to the mountains_(new).mp4",
         "Current Clip [1/2]: …/a holiday trip to the mountains_(new).mp4"},
        {"Current Clip [1/1]: /short.mp4", "Current Clip [1/1]: /short.mp4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShortenClipCaption(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // When the file name alone cannot fit, no folder-dropping helps: the caption is cut to 64
    // characters, the last of which is the single ellipsis character U+2026.
    const QString longName = "Current Clip [1/1]: /" + QString(100, 'x') + ".mp4";
    const QString cut = ShortenClipCaption(longName);
    EXPECT_EQ(cut.size(), 64);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}

// Each file's own fraction is weighted by its length in microseconds.
TEST(RunLogic, TheBatchCountsEachFileByItsLength)
{
    // 80 % of a 10 s file before a 2 s one: two thirds of the batch.
    EXPECT_NEAR(BatchFraction({0.8, 0.0}, {10000000, 2000000}), 8.0 / 12.0, 1e-9);
    // 1.0 × 10 s + 0.5 × 2 s = 11 s of 12.
    EXPECT_NEAR(BatchFraction({1.0, 0.5}, {10000000, 2000000}), 11.0 / 12.0, 1e-9);
    // A length unknown: every file counts the same.
    EXPECT_NEAR(BatchFraction({0.8, 0.0}, {10000000, 0}), 0.4, 1e-9);
    // An empty batch gives 0 rather than a division by a zero total.
    EXPECT_EQ(BatchFraction({}, {}), 0.0);
}

// 278 / 640 scales 480 to 208.5, which rounds half-even to 208 lines. The spare 1.5 lines halve to
// 0.75, which rounds to a top of 1, so the rectangle spans rows 1 to 208.
TEST(RunLogic, PicturesFitTheirBoxWithBars)
{
    // 640 x 480 is a little wider than the box: full width, one line of bar
    // above and below.
    EXPECT_EQ(FitRect(640, 480, 278, 210), QRect(QPoint(0, 1), QPoint(277, 208)));
    const QRect wide = FitRect(1280, 720, 278, 210);
    EXPECT_EQ(wide.width(), 278);
    EXPECT_EQ(wide.top(), RoundHalfEven((210 - 720 / (1280.0 / 278)) / 2));
    // A QRect's bottom is inclusive, so 210 - 1 - bottom is the bar below, and it must equal the
    // bar above.
    EXPECT_EQ(wide.top(), 210 - 1 - wide.bottom()) << "centred";
    const QRect tall = FitRect(480, 640, 278, 210);
    EXPECT_EQ(tall.height(), 210);
    // 480 scaled by 210 / 640 is 157.5 wide. (278 - 157.5) / 2 = 60.25, which rounds to a left
    // edge of 60.
    EXPECT_EQ(tall.left(), RoundHalfEven((278 - 480 / (640.0 / 210)) / 2));
    // A zero source side gives a null rectangle instead of dividing by zero.
    EXPECT_TRUE(FitRect(0, 10, 278, 210).isNull());
}

// Adds an output folder to the shared batch fixture. Run blocks until the batch ends and hands the
// shown progress window to the optional callback.
class RunBatch : public test::BatchTest {
protected:
    void Run(TRunController &runner, const std::function<void(TForm_Convert &)> &whileShown = {})
    {
        test::RunToFinish(runner, whileShown);
    }

    // A fresh folder for each test, removed with the fixture, so output listings start empty.
    QTemporaryDir out_;
};

TEST_F(RunBatch, ConvertsCheckedReadyTasksAndEndsWithTheAfterDoneAction)
{
    const QModelIndex a = Add("mp4_h264_aac.mp4");
    const QModelIndex done = Add("flv_sorenson_mp3.flv");
    // Already done, so it is not converted again: only two outputs appear below.
    list_.Record(done)->State = StateDone;
    const QModelIndex unchecked = Add("rate_25fps.mp4");
    // Unchecked tasks are skipped and keep their Ready state.
    list_.setData(unchecked, Qt::Unchecked, Qt::CheckStateRole);
    const QModelIndex b = Add("clip_720x404.mp4");

    TRunController runner(engine_, list_, afterDone_, nullptr);

    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [this] { return out_.path(); };
    runner.AfterDoneChoice = [] { return int(TAfterDone::OpenFolder); };
    // PlaySound is replaced so that each call records the file it would play, instead of making a
    // sound.
    QStringList sounds;
    runner.CompletionSound = [] { return QStringLiteral("/chime.wav"); };
    runner.PlaySound = [&](const QString &f) { sounds << f; };
    int lastOverall = -1;
    // Keeps only the overall percent of the latest progress signal, which must end at 100.
    QObject::connect(&runner, &TRunController::progressText, [&](const QString &, int overall) { lastOverall = overall; });
    Run(runner);

    EXPECT_EQ(list_.Record(a)->State, StateDone);
    EXPECT_EQ(list_.Record(b)->State, StateDone);
    EXPECT_EQ(list_.Record(unchecked)->State, StateReady);
    const QStringList outputs = QDir(out_.path()).entryList(QDir::Files);
    // QDir sorts by name by default, so clip_ comes before mp4_. Every output gets "_(new)" and
    // the profile's .flv extension.
    EXPECT_EQ(outputs, (QStringList{"clip_720x404_(new).flv", "mp4_h264_aac_(new).flv"}));
    for (const char *name : {"clip_720x404", "mp4_h264_aac"}) {
        // The output's modification time must equal its source fixture's.
        EXPECT_EQ(QFileInfo(QDir(out_.path()).filePath(QString(name) + "_(new).flv")).lastModified(),
                  QFileInfo(test::Fixture(QString(name) + ".mp4")).lastModified())
            << name << ": the output takes its source's time";
    }
    EXPECT_EQ(sounds.size(), 2) << "the sound after every finished task";
    // The after-done action runs exactly once, and only after the whole batch.
    EXPECT_EQ(afterDone_.calls, QStringList{"open"});
    EXPECT_EQ(lastOverall, 100);
    EXPECT_EQ(engine_.Tag, 0);
    EXPECT_EQ(test::Child<QProgressBar>(*runner.Progress(), "Main_Gauge")->value(), 100);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("; ").toStdString();
}

// The preview is on by default, and the engine refuses to copy pictures
// with a preview: tasks that copy their pictures are left out of it, and
// convert beside those that show theirs.  A task that fails before writing
// anything leaves no empty file behind.
TEST_F(RunBatch, CopiedPicturesConvertWithThePreviewOnAndAFailureLeavesNoEmptyFile)
{
    // Looks the copy profile up by its name in the catalogue. -1 is left if it is absent, which
    // the assert stops at.
    int copyMp4 = -1;
    for (int i = 0; i < Catalog().Formats.size(); ++i)
        if (Catalog().Formats[i].Name == QLatin1String("Copy Streams - MP4"))
            copyMp4 = i;
    ASSERT_GE(copyMp4, 0);
    const QModelIndex converted = Add("mp4_h264_aac.mp4");
    const QModelIndex copied = Add("phone_rot90.mp4");
    ASSERT_TRUE(ApplyProfileToTask(*list_.Record(copied), copyMp4));
    const QModelIndex refused = Add("wmv_wmv2_wmav2.wmv"); // WMV pictures do not go into MP4 as they are
    ASSERT_TRUE(ApplyProfileToTask(*list_.Record(refused), copyMp4));

    TRunController runner(engine_, list_, afterDone_, nullptr);

    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [this] { return out_.path(); };
    // Ticking the preview is what puts copying tasks and previewed tasks into one batch.
    test::Child<QCheckBox>(*runner.Progress(), "PREVIEW_CHECK")->setChecked(true);
    Run(runner);

    EXPECT_EQ(list_.Record(converted)->State, StateDone);
    EXPECT_EQ(list_.Record(copied)->State, StateDone);
    EXPECT_NE(list_.Record(refused)->State, StateDone);
    // The refused WMV task is the only failure, and it yields exactly one message.
    EXPECT_EQ(messages_.size(), 1) << messages_.join("; ").toStdString();
    // Only two files: the refused task leaves nothing, not even an empty file.
    EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files),
              (QStringList{"mp4_h264_aac_(new).flv", "phone_rot90_(new).mp4"}));
    // The copied file must hold real data, not just a header.
    EXPECT_GT(QFileInfo(QDir(out_.path()).filePath("phone_rot90_(new).mp4")).size(), 4000);
}

TEST_F(RunBatch, StoppingLeavesTheCutTaskReadyAndSkipsTheAfterDoneAction)
{
    const QModelIndex first = Add("bench_640x480_10s.mp4");
    const QModelIndex second = Add("mp4_h264_aac.mp4");
    TRunController runner(engine_, list_, afterDone_, nullptr);
    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [this] { return out_.path(); };
    runner.AfterDoneChoice = [] { return int(TAfterDone::ShutDown); };
    // Stopping always confirms here, so no dialog blocks the offscreen run.
    runner.Progress()->ConfirmStop = [](QWidget *, const QString &) { return true; };
    bool paused = false;
    Run(runner, [&](TForm_Convert &w) {
        // Pause at once: nothing may finish while paused; then stop.
        test::Child<QPushButton>(w, "Button_SP")->click();
        EXPECT_EQ(w.State(), TConvertState::Resume);
        EXPECT_EQ(test::Child<QPushButton>(w, "Button_SP")->text(), "Resume");
        // After 600 ms paused, neither task may be Done.
        QTest::qWait(600);
        paused = list_.Record(first)->State != StateDone && list_.Record(second)->State != StateDone;
        const QString elapsed = test::Child<QLabel>(w, "Label5")->text();
        // Over 1.1 s a running clock would have moved at least one second, so an unchanged Label5
        // shows the pause is not counted.
        QTest::qWait(1100);
        EXPECT_EQ(test::Child<QLabel>(w, "Label5")->text(), elapsed) << "paused time is not counted";
        // Button_cancel stops the paused batch.
        test::Child<QPushButton>(w, "Button_cancel")->click();
    });
    EXPECT_TRUE(paused);
    // The interrupted task returns to Ready, so a later run converts it again.
    EXPECT_EQ(list_.Record(first)->State, StateReady);
    EXPECT_EQ(list_.Record(second)->State, StateReady);
    // ShutDown was chosen, yet no after-done call is made.
    EXPECT_TRUE(afterDone_.calls.isEmpty()) << "a stopped batch does not shut down";
    EXPECT_EQ(engine_.Tag, 0);
}

TEST_F(RunBatch, AMergeConvertsItsMembersThenJoinsThem)
{
    // A merge task as the merge dialog makes it: members moved under it.
    TTree a, b;
    // Each member is added normally, copied out, then taken off the top level, so it exists only
    // under the merge task.
    for (auto [rec, name] : {std::pair{&a, "join_5s.mp4"}, std::pair{&b, "join_7s.mp4"}}) {
        const QModelIndex i = Add(name);
        *rec = *list_.Record(i);
        list_.RemoveNodes({i});
    }
    TTree merge = NewTask(QStringLiteral("Merged Item 1"), NextTaskID++);
    merge.Caption = merge.FileName;
    merge.IsMerge = true;
    merge.HasVideo = true;
    merge.SourceWidth = a.SourceWidth;
    merge.SourceHeight = a.SourceHeight;
    // The merge's length is the sum of its members', 5 s + 7 s.
    merge.Duration = a.Duration + b.Duration;
    ASSERT_TRUE(ApplyProfileToTask(merge, flv_));
    const QModelIndex m = list_.AppendTask(merge);
    list_.AddEntry(m, a, false);
    list_.AddEntry(m, b, false);

    QTemporaryDir mergeDir;
    TRunController runner(engine_, list_, afterDone_, nullptr);
    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [this] { return out_.path(); };
    QStringList states;
    // Records each change of the merge task's state, without repeats, so the Waiting stage seen
    // mid-batch can be checked afterwards.
    QObject::connect(&list_, &QAbstractItemModel::dataChanged, [&] {
        const QString s = list_.Record(m)->State;
        if (states.isEmpty() || states.last() != s)
            states << s;
    });
    QStringList temporaries;
    // MergeTemp is captured while the merge timer runs, because it is empty again once the batch
    // ends.
    QObject::connect(runner.Timer_merge, &QTimer::timeout, [&] { temporaries = runner.Batch().MergeTemp; });
    Run(runner);

    EXPECT_EQ(list_.Record(m)->State, StateDone);
    EXPECT_TRUE(states.contains(StateWaiting)) << states.join(",").toStdString();
    const QStringList outputs = QDir(out_.path()).entryList(QDir::Files);
    ASSERT_EQ(outputs, QStringList{"Merged Item 1_(new).flv"});
    ASSERT_EQ(temporaries.size(), 3) << "two members and the group's end";
    for (const QString &t : temporaries) {
        // Entries that are a single space name no file and are skipped.
        if (t != " ") {
            EXPECT_FALSE(QFileInfo::exists(t)) << "temporaries go with the progress window";
        }
    }
    // The joined file lasts as long as both members.
    TMediaProbe check;
    // Tries the built program's LibAV folder first, then the default library search.
    ASSERT_TRUE(check.LoadLibraries(test::BuiltProgramFolder() + "LibAV") || check.LoadLibraries(QString()));
    ASSERT_TRUE(check.LoadFile(QDir(out_.path()).filePath(outputs[0])));
    TFileStreamInfo info;
    ASSERT_TRUE(check.GetFileStreamInfo(info));
    // 12 s within half a second: both members are in the joined file.
    EXPECT_NEAR(double(info.Duration) / 1e6, 12.0, 0.5);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("; ").toStdString();
    EXPECT_FALSE(runner.Batch().MergeRunning);

    // The joining step's state ends with its batch: the next batch's file is
    // converted on its own, not joined, and nothing of the merge is noted.
    const QModelIndex plain = Add("mp4_h264_aac.mp4");
    // The same runner runs a second batch, to show that nothing of the merge carries over.
    Run(runner);
    EXPECT_EQ(list_.Record(plain)->State, StateDone);
    ASSERT_EQ(engine_.TaskCount(), 1);
    TOutputOptions next;
    engine_.GetOutputOptions(0, 0, next);
    EXPECT_FALSE(next.JoinInputs);
    EXPECT_FALSE(runner.Batch().JoinFlag);
    EXPECT_TRUE(runner.Batch().MergeTemp.isEmpty());
    // Only the plain task's ID is in this batch.
    EXPECT_EQ(runner.Batch().RunTaskIDs, QStringList{QString::number(list_.Record(plain)->TaskID)});
}

TEST_F(RunBatch, TwoAtOnceGiveTheSameFilesAsOneAtATime)
{
    const char *files[] = {"mp4_h264_aac.mp4", "flv_sorenson_mp3.flv", "clip_720x404.mp4"};
    QList<QByteArray> results[2];
    for (int round = 0; round < 2; ++round) {
        // Each round starts from an empty list with the same three files.
        list_.Clear();
        for (const char *f : files)
            Add(f);
        QTemporaryDir out;
        TRunController runner(engine_, list_, afterDone_, nullptr);
        runner.SetOverlayProbe(&probe_);
        runner.OutputFolder = [&] { return out.path(); };
        // Round 0 converts one task at a time, round 1 converts two at once.
        runner.ConvertAtOnce = [round] { return round + 1; };
        Run(runner);
        for (int row = 0; row < list_.TaskCount(); ++row)
            EXPECT_EQ(list_.Record(list_.TaskIndex(row))->State, StateDone);
        // Sorted by name so that the two rounds' byte lists pair up file by file.
        for (const QString &name : QDir(out.path()).entryList(QDir::Files, QDir::Name)) {
            QFile f(out.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            results[round] << f.readAll();
        }
        EXPECT_EQ(test::Child<QProgressBar>(*runner.Progress(), "Main_Gauge")->value(), 100);
    }
    ASSERT_EQ(results[0].size(), 3);
    EXPECT_TRUE(results[0] == results[1]) << "the same bytes, one at a time or two at once";
}

TEST_F(RunBatch, AnInputThatNoLongerOpensStopsTheStartWithErrorId01)
{
    // The file is damaged after it was added: the engine cannot open it, so
    // the start is refused with the one message and nothing converts.
    QTemporaryDir in;
    const QString damaged = in.filePath("damaged.mp4");
    // The copy is added while still readable, then truncated to 2048 bytes, so the probe accepted
    // it but the engine cannot open it.
    ASSERT_TRUE(QFile::copy(test::Fixture("mp4_h264_aac.mp4"), damaged));
    const QModelIndex kept = Add("flv_sorenson_mp3.flv");
    const TAddedFile added = AddFileToList(list_, probe_, damaged, flv_);
    ASSERT_TRUE(added.Task.isValid());
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(2048));
    f.close();

    TRunController runner(engine_, list_, afterDone_, nullptr);

    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [this] { return out_.path(); };
    // Starts the batch directly: the refusal happens at start, before any window is shown.
    runner.YCLButton_RUNClick();
    // The message text is checked exactly, padding spaces included.
    EXPECT_EQ(messages_, QStringList{"                    Error ID=01                    "});
    EXPECT_EQ(list_.Record(kept)->State, StateReady);
    EXPECT_EQ(list_.Record(added.Task)->State, StateReady);
    EXPECT_EQ(engine_.Tag, 0);
    EXPECT_TRUE(afterDone_.calls.isEmpty());
    // A refused start never shows the progress window.
    EXPECT_FALSE(runner.Progress()->isVisible());

    // Removed from the list, the rest converts.
    list_.RemoveNodes({added.Task});
    messages_.clear();
    Run(runner);
    EXPECT_EQ(list_.Record(kept)->State, StateDone);
    EXPECT_TRUE(messages_.isEmpty());
}

// A queued file holds nothing open until its turn; one gone by then fails
// alone with the reason, and the batch goes on to the next.
TEST_F(RunBatch, AFileGoneBeforeItsTurnFailsAloneAndTheBatchGoesOn)
{
    QTemporaryDir in;
    const QString doomed = in.filePath("doomed.mp4");
    ASSERT_TRUE(QFile::copy(test::Fixture("mp4_h264_aac.mp4"), doomed));
    const QModelIndex first = Add("flv_sorenson_mp3.flv");
    const TAddedFile added = AddFileToList(list_, probe_, doomed, flv_);
    ASSERT_TRUE(added.Task.isValid());
    const QModelIndex last = Add("mp4_h264_aac.mp4");

    TRunController runner(engine_, list_, afterDone_, nullptr);
    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [this] { return out_.path(); };
    bool gone = false;
    // Removes the middle file once the first task is converting, so it is already gone when its
    // turn comes. A failed removal is retried on the next change.
    QObject::connect(&list_, &QAbstractItemModel::dataChanged, [&] {
        if (!gone && list_.Record(first)->State == StateConverting)
            gone = QFile::remove(doomed);
    });
    Run(runner);
    ASSERT_TRUE(gone);
    EXPECT_EQ(list_.Record(first)->State, StateDone);
    EXPECT_NE(list_.Record(added.Task)->State, StateDone);
    EXPECT_EQ(list_.Record(last)->State, StateDone);
    // Two files, the first and the last: the vanished task writes no partial output.
    EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files).size(), 2) << "no half file of the lost one";
}

TEST_F(RunBatch, NothingToConvertStartsNothing)
{
    const QModelIndex t = Add("mp4_h264_aac.mp4");
    list_.SetAllTasksChecked(false);
    // With every task unchecked, the list itself reports that nothing can start.
    EXPECT_FALSE(list_.CanStart());
    TRunController runner(engine_, list_, afterDone_, nullptr);
    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [this] { return out_.path(); };
    runner.YCLButton_RUNClick();
    // A start with nothing checked hands the engine no task and writes nothing.
    EXPECT_EQ(engine_.TaskCount(), 0);
    EXPECT_EQ(list_.Record(t)->State, StateReady);
    EXPECT_TRUE(QDir(out_.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
