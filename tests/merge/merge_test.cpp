// Merge: the dialog's lists without a view, the list changes on real
// fixtures (into merge tasks and back with the old TaskIDs), the dialog
// offscreen, and real joins through the run controller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "services/after_done.h"
#include "app/main_window.h"
#include "convert/option_builder.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "engine/convert_engine.h"
#include "media/media_probe.h"
#include "merge/merge_apply.h"
#include "merge/merge_dialog.h"
#include "merge/merge_logic.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "support/batch_fixture.h"
#include "support/main_window_fixture.h"
#include "tasks/add_files.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_fill.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"
#include "preview/clip_logic.h"

using namespace ffw;

namespace {

// A state with three listed files whose TaskIDs are 10, 11 and 12, and no merge items yet.
TMergeState ThreeFiles()
{
    TMergeState s;
    s.Files = {"/m/A.mp4", "/m/B.mp4", "/m/C.mp4"};
    s.FileIDs = {10, 11, 12};
    return s;
}

// NextTaskID and MergeItemCounter are process-wide counters, so the test reads them first instead
// of assuming fixed numbers.
TEST(MergeState, MergingTakesTheSelectedFilesInListOrderWithTheirIds)
{
    TMergeState s = ThreeFiles();
    const int before = NextTaskID;
    const int n = MergeItemCounter;
    // The rows are given as {2, 0}, but the members follow list order, A then C, and B stays in
    // the file list; the return value is the new item's index.
    ASSERT_EQ(s.Merge({2, 0}), 0);
    EXPECT_EQ(s.Files, QStringList{"/m/B.mp4"});
    EXPECT_EQ(s.FileIDs, QList<int>{11});
    ASSERT_EQ(s.Items.size(), 1);
    // The item is named with the counter's value at the moment of merging.
    EXPECT_EQ(s.Items[0].Name, QStringLiteral("Merged Item %1").arg(n));
    EXPECT_EQ(s.Items[0].Members, (QStringList{"/m/A.mp4", "/m/C.mp4"}));
    EXPECT_EQ(s.Items[0].MemberIDs, (QList<int>{10, 12}));
    EXPECT_EQ(s.Items[0].TaskID, before) << "the item takes the next TaskID";
    EXPECT_EQ(NextTaskID, before + 1);
    EXPECT_EQ(s.SelectedMergeItem, 0);
    // One file, or rows that are not there, make no item.
    EXPECT_EQ(s.Merge({0}), -1);
    // Rows 7 and -1 are out of range, which leaves row 0 alone, and that is too few for an item.
    EXPECT_EQ(s.Merge({0, 7, -1}), -1);
    EXPECT_EQ(s.Items.size(), 1);
}

// Trace: the first merge takes n, and the counter goes to n + 1; after the split, C and D take n +
// 1; the rename claims n + 2, so A and B skip it and take n + 3, leaving the counter at n + 4.
TEST(MergeState, NumbersAreNeverGivenTwiceAndSkipTakenNames)
{
    TMergeState s = ThreeFiles();
    s.Files << "/m/D.mp4";
    s.FileIDs << 13;
    const int n = MergeItemCounter;
    ASSERT_EQ(s.Merge({0, 1}), 0);
    ASSERT_TRUE(s.Split(0));
    EXPECT_TRUE(s.Items.isEmpty());
    // Split appends the members after the files that remained, in member order.
    EXPECT_EQ(s.Files, (QStringList{"/m/C.mp4", "/m/D.mp4", "/m/A.mp4", "/m/B.mp4"})) << "members go to the end";
    EXPECT_EQ(s.FileIDs, (QList<int>{12, 13, 10, 11}));
    ASSERT_EQ(s.Merge({0, 1}), 0);
    EXPECT_EQ(s.Items[0].Name, QStringLiteral("Merged Item %1").arg(n + 1)) << "a split item's number stays used";
    // A name the user gave that matches the next number is skipped over.
    ASSERT_TRUE(s.Rename(0, QStringLiteral("Merged Item %1").arg(n + 2)));
    ASSERT_EQ(s.Merge({0, 1}), 1);
    EXPECT_EQ(s.Items[1].Name, QStringLiteral("Merged Item %1").arg(n + 3));
    EXPECT_EQ(MergeItemCounter, n + 4);
}

// Trace of member order: A, B, then C, D added, giving A B C D; moving member 3 up gives A B D C,
// and moving member 0 down gives B A D C, which is IDs 11 10 13 12.
TEST(MergeState, MembersMoveInAndOutAndChangeOrderWithinTheirLimits)
{
    TMergeState s = ThreeFiles();
    s.Files << "/m/D.mp4";
    s.FileIDs << 13;
    ASSERT_EQ(s.Merge({0, 1}), 0);
    EXPECT_FALSE(s.TakeOut(0, 0)) << "an item keeps two members";
    // The selected rows {1, 0} are added in list order, C then D.
    ASSERT_TRUE(s.AddToItem(0, {1, 0}));
    EXPECT_EQ(s.Items[0].Members, (QStringList{"/m/A.mp4", "/m/B.mp4", "/m/C.mp4", "/m/D.mp4"}));
    EXPECT_TRUE(s.Files.isEmpty());
    ASSERT_TRUE(s.MoveMember(0, 3, -1));
    ASSERT_TRUE(s.MoveMember(0, 0, +1));
    EXPECT_EQ(s.Items[0].MemberIDs, (QList<int>{11, 10, 13, 12}));
    EXPECT_FALSE(s.MoveMember(0, 0, -1));
    EXPECT_FALSE(s.MoveMember(0, 3, +1));
    // Taking out A and then B returns them to the empty file list in that order, which gives
    // FileIDs {10, 11}.
    ASSERT_TRUE(s.TakeOut(0, 1));
    ASSERT_TRUE(s.TakeOut(0, 0));
    EXPECT_FALSE(s.TakeOut(0, 0));
    EXPECT_EQ(s.Items[0].MemberIDs, (QList<int>{13, 12}));
    EXPECT_EQ(s.FileIDs, (QList<int>{10, 11}));
    EXPECT_FALSE(s.AddToItem(5, {0}));
    EXPECT_FALSE(s.Split(5));
}

TEST(MergeState, NamesAreMadeSafeForTheOutputFolder)
{
    const struct {
        const char *given, *safe;
    } cases[] = {
        {"Holiday", "Holiday"},
        {"  Trip 2024  ", "Trip 2024"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/tmp/x", "_tmp_x"},
        {"a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i"},
        {"tab\there", "tab_here"},
        {".hidden", "hidden"},
        {"..", ""},
        {"   ", ""},
        {"Привет", "Привет"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafeMergeName(QString::fromUtf8(c.given)), QString::fromUtf8(c.safe)) << c.given;
    // 300 copies of 'é' are 600 UTF-8 bytes, and the name is cut to at most 200 bytes.
    EXPECT_LE(SafeMergeName(QString(300, u'é')).toUtf8().size(), 200);

    TMergeState s = ThreeFiles();
    ASSERT_EQ(s.Merge({0, 1}), 0);
    const QString before = s.Items[0].Name;
    // " ... " becomes empty after trimming and dropping the leading dots, so Rename returns false.
    EXPECT_FALSE(s.Rename(0, QStringLiteral(" ... ")));
    EXPECT_EQ(s.Items[0].Name, before) << "an unusable name changes nothing";
    EXPECT_TRUE(s.Rename(0, QStringLiteral("../out")));
    // "../out": the leading dots are dropped and the slash becomes an underscore.
    EXPECT_EQ(s.Items[0].Name, QStringLiteral("_out"));
}

// The list on real fixtures, with the catalog's FLV profile.
class MergeList : public test::BatchTest {
protected:
    // Each test its own program folder: the member temporaries go to its
    // "Merge" folder, and a test that takes one away must not take another
    // test's file of the same name, in a process running beside it.
    void SetUp() override
    {
        BatchTest::SetUp();
        if (HasFatalFailure())
            return;
        // SetProgramFolder points the program at this private folder for the rest of the test.
        ASSERT_TRUE(folder_.isValid());
        SetProgramFolder(folder_.path());
        // The large shared parts are linked from the built program folder, while format.dat is
        // copied, so the folder has its own file.
        for (const char *shared : {"LibAV", "data", "Complete.wav"})
            QFile::link(test::BuiltProgramFolder() + shared, folder_.filePath(shared));
        QFile::copy(test::BuiltProgramFolder() + "format.dat", folder_.filePath("format.dat"));
    }
    QTemporaryDir folder_;
    // Writes the dialog's result back into list_ through probe_; the callback gives every task
    // node it is handed the FLV profile, flv_.
    TMergeApplied Apply(const TMergeOpening &o, const TMergeState &s)
    {
        return ApplyMergeState(list_, probe_, o, s, flv_,
                               [this](const QModelIndex &node) { ApplyProfileToTask(*list_.Record(node), flv_); });
    }
    int RowOfId(int id) const
    {
        for (int r = 0; r < list_.TaskCount(); ++r)
            if (list_.Record(list_.TaskIndex(r))->TaskID == id)
                return r;
        return -1;
    }
    // The files in the list made into one merge task of two members for
    // each of `names`, in order.
    void PairsMerged(const QStringList &files, const QStringList &names)
    {
        // The files are added to the list first, and the opening state is then read from it.
        for (const QString &f : files)
            Add(f);
        TMergeOpening o = ReadMergeState(list_);
        TMergeState s = o.State;
        for (int i = 0; i < names.size(); ++i) {
            // Each merge of rows 0 and 1 takes the first two files still listed, so the files pair
            // up in order: (0, 1), (2, 3) and so on.
            ASSERT_EQ(s.Merge({0, 1}), i);
            ASSERT_TRUE(s.Rename(i, names[i]));
        }
        Apply(o, s);
        // Expects exactly two files for each name, so that every file ends up in a merge task.
        ASSERT_EQ(list_.TaskCount(), names.size());
    }
    // Opens each file with a probe of its own, trying the built LibAV folder first and then the
    // default library search.
    double DurationOf(const QString &file)
    {
        TMediaProbe check;
        EXPECT_TRUE(check.LoadLibraries(test::BuiltProgramFolder() + "LibAV") || check.LoadLibraries(QString()));
        EXPECT_TRUE(check.LoadFile(file));
        TFileStreamInfo info;
        EXPECT_TRUE(check.GetFileStreamInfo(info));
        // Duration is counted in microseconds; the result is in seconds.
        return double(info.Duration) / 1e6;
    }

};

TEST_F(MergeList, MembersGoIntoAMergeTaskAndComeBackWithTheirOldIds)
{
    const QModelIndex a = Add("mp4_h264_aac.mp4");
    const QModelIndex b = Add("flv_sorenson_mp3.flv");
    const QModelIndex c = Add("join_5s.mp4");
    const int idA = list_.Record(a)->TaskID, idB = list_.Record(b)->TaskID, idC = list_.Record(c)->TaskID;
    // The durations and the record pointer are taken before the change, to compare against the
    // merge task and B's node afterwards.
    const int64_t durA = list_.Record(a)->Duration, durC = list_.Record(c)->Duration;
    const TTree *recordB = list_.Record(b);

    TMergeOpening o = ReadMergeState(list_);
    TMergeState s = o.State;
    ASSERT_EQ(s.Merge({0, 2}), 0);
    const QString name = s.Items[0].Name;
    // The item's TaskID is handed out at Merge time and must carry over to the task node.
    const int mergeId = s.Items[0].TaskID;
    const TMergeApplied done = Apply(o, s);
    EXPECT_TRUE(done.Unreadable.isEmpty());

    ASSERT_EQ(list_.TaskCount(), 2);
    EXPECT_EQ(list_.Record(list_.TaskIndex(0)), recordB) << "B keeps its node";
    EXPECT_EQ(list_.Record(list_.TaskIndex(0))->TaskID, idB);
    const QModelIndex m = list_.TaskIndex(1);
    const TTree *merge = list_.Record(m);
    EXPECT_TRUE(merge->IsMerge);
    EXPECT_EQ(merge->TaskID, mergeId);
    EXPECT_EQ(merge->FileName, name);
    EXPECT_EQ(merge->OutputName, name);
    EXPECT_EQ(merge->Caption, name);
    EXPECT_EQ(merge->Duration, durA + durC);
    // 5 s plus the short fixture is shown in whole seconds as hh:mm:ss.
    EXPECT_EQ(merge->DurationText, "00:00:07");
    EXPECT_TRUE(merge->HasVideo);
    EXPECT_EQ(merge->SourceWidth, 320);
    EXPECT_EQ(merge->SourceHeight, 240);
    EXPECT_EQ(merge->ProfileIndex, flv_);
    EXPECT_EQ(merge->State, StateReady);
    // Bitrates in bit/s divided by 8000 give kB/s; multiplied by the seconds and divided by 1000,
    // that gives MB over both members together.
    const double mb = double(durA + durC) / 1e6 *
                      (double(merge->Audio_Bitrate) / 8000 + double(merge->Video_Bitrate) / 8000) / 1000;
    EXPECT_EQ(merge->EstimatedSize, EstimatedSizeText(mb)) << "the estimate counts both members";
    EXPECT_TRUE(list_.IsChecked(m));
    ASSERT_EQ(list_.rowCount(m), 2);
    const TTree *m0 = list_.Record(list_.index(0, 0, m));
    const TTree *m1 = list_.Record(list_.index(1, 0, m));
    EXPECT_EQ(QFileInfo(m0->FileName).fileName(), "mp4_h264_aac.mp4");
    EXPECT_EQ(QFileInfo(m1->FileName).fileName(), "join_5s.mp4");
    // A member node's Volume is -1.
    EXPECT_EQ(m0->Volume, -1);
    EXPECT_EQ(m0->TaskID, idA) << "members keep their files' TaskIDs";
    EXPECT_EQ(m1->TaskID, idC);

    // Opened again, the dialog shows the item with its members; split and OK
    // bring A and C back with their old TaskIDs and the profile.
    o = ReadMergeState(list_);
    ASSERT_EQ(o.State.Items.size(), 1);
    EXPECT_EQ(o.State.Items[0].Name, name);
    EXPECT_EQ(o.State.Items[0].Members, (QStringList{test::Fixture("mp4_h264_aac.mp4"), test::Fixture("join_5s.mp4")}));
    s = o.State;
    ASSERT_TRUE(s.Split(0));
    // Split puts A and C after B, which is the order the list then gets.
    EXPECT_EQ(s.FileIDs, (QList<int>{idB, idA, idC}));
    Apply(o, s);
    ASSERT_EQ(list_.TaskCount(), 3);
    EXPECT_EQ(list_.Record(list_.TaskIndex(0)), recordB);
    for (int row : {1, 2}) {
        const TTree *t = list_.Record(list_.TaskIndex(row));
        EXPECT_FALSE(t->IsMerge);
        EXPECT_EQ(t->ProfileIndex, flv_);
        EXPECT_EQ(t->State, StateReady);
    }
    EXPECT_EQ(list_.Record(list_.TaskIndex(1))->TaskID, idA);
    EXPECT_EQ(list_.Record(list_.TaskIndex(2))->TaskID, idC);
    EXPECT_EQ(list_.Record(list_.TaskIndex(1))->Duration, durA);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(MergeList, ANameGivenBeforeTheTaskIsTheOutputNameALaterOneIsNot)
{
    Add("mp4_h264_aac.mp4");
    Add("join_5s.mp4");
    TMergeOpening o = ReadMergeState(list_);
    TMergeState s = o.State;
    ASSERT_EQ(s.Merge({0, 1}), 0);
    ASSERT_TRUE(s.Rename(0, QStringLiteral("Holiday")));
    Apply(o, s);
    ASSERT_EQ(list_.TaskCount(), 1);
    TTree *merge = list_.Record(list_.TaskIndex(0));
    EXPECT_EQ(merge->OutputName, "Holiday");
    // Settings of the existing task survive a rename through the dialog.
    merge->Video_Bitrate = 123000;
    // These are set by hand to show that applying keeps the task's settings but puts its state
    // back to Ready.
    merge->State = StateDone;
    o = ReadMergeState(list_);
    s = o.State;
    ASSERT_TRUE(s.Rename(0, QStringLiteral("Summer")));
    Apply(o, s);
    ASSERT_EQ(list_.TaskCount(), 1);
    merge = list_.Record(list_.TaskIndex(0));
    EXPECT_EQ(merge->FileName, "Summer");
    EXPECT_EQ(merge->Caption, "Summer");
    EXPECT_EQ(merge->OutputName, "Holiday");
    EXPECT_EQ(merge->Video_Bitrate, 123000);
    EXPECT_EQ(merge->State, StateReady);
    EXPECT_EQ(list_.rowCount(list_.TaskIndex(0)), 2);
}

TEST_F(MergeList, AnAudioOnlyFirstMemberLeavesThePictureToTheVideoMember)
{
    Add("audio_only.mp3");
    Add("clip_720x404.mp4");
    TMergeOpening o = ReadMergeState(list_);
    TMergeState s = o.State;
    ASSERT_EQ(s.Merge({0, 1}), 0);
    Apply(o, s);
    ASSERT_EQ(list_.TaskCount(), 1);
    const TTree *merge = list_.Record(list_.TaskIndex(0));
    EXPECT_TRUE(merge->HasVideo);
    EXPECT_EQ(merge->SourceWidth, 720);
    EXPECT_EQ(merge->SourceHeight, 404);
    EXPECT_EQ(merge->ProfileIndex, flv_) << "with video the merge takes a video profile";
}

TEST_F(MergeList, AMemberThatCanNoLongerBeReadIsLeftOutAndReported)
{
    // A copy in a temporary folder, so that it can be deleted after the state is made and before
    // it is applied.
    QTemporaryDir dir;
    const QString gone = dir.filePath("gone.mp4");
    ASSERT_TRUE(QFile::copy(test::Fixture("mp4_h264_aac.mp4"), gone));
    ASSERT_TRUE(AddFileToList(list_, probe_, gone, flv_).Task.isValid());
    Add("join_5s.mp4");
    Add("flv_sorenson_mp3.flv");
    TMergeOpening o = ReadMergeState(list_);
    TMergeState s = o.State;
    ASSERT_EQ(s.Merge({0, 1, 2}), 0);
    // The state still names the deleted file; Apply reports it in Unreadable and builds the merge
    // from the other two.
    ASSERT_TRUE(QFile::remove(gone));
    const TMergeApplied done = Apply(o, s);
    EXPECT_EQ(done.Unreadable, QStringList{gone});
    ASSERT_EQ(list_.TaskCount(), 1);
    EXPECT_EQ(list_.rowCount(list_.TaskIndex(0)), 2);
}

TEST_F(MergeList, TheDialogMergesRenamesAndSplitsThroughItsButtons)
{
    TForm_Merge dialog;
    dialog.SetState(ThreeFiles());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Merge");
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "button_merge")->isEnabled());
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "button_split")->isEnabled());
    test::Child<QListWidget>(dialog, "ListBox1")->item(0)->setSelected(true);
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "button_merge")->isEnabled()) << "one file is not a merge";
    test::Child<QListWidget>(dialog, "ListBox1")->item(2)->setSelected(true);
    EXPECT_TRUE(test::Child<QPushButton>(dialog, "button_merge")->isEnabled());
    test::Child<QPushButton>(dialog, "button_merge")->click();
    ASSERT_EQ(test::Child<QListWidget>(dialog, "ListBox2")->count(), 1);
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox1")->count(), 1);
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox3")->count(), 2);
    // The member order follows list order, so C, selected second, is listed second.
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox3")->item(1)->text(), "/m/C.mp4");
    EXPECT_TRUE(test::Child<QPushButton>(dialog, "button_split")->isEnabled());

    // Member order: the buttons follow the selected member's place.
    test::Child<QListWidget>(dialog, "ListBox3")->setCurrentRow(1);
    EXPECT_TRUE(test::Child<QPushButton>(dialog, "Button_up")->isEnabled());
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "button_down")->isEnabled());
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "YCLButton2")->isEnabled()) << "two members stay";
    test::Child<QPushButton>(dialog, "Button_up")->click();
    // Moving C up swaps the IDs to {12, 10}, and the current row goes with C.
    EXPECT_EQ(dialog.State().Items[0].MemberIDs, (QList<int>{12, 10}));
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox3")->currentRow(), 0);
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "Button_up")->isEnabled());

    // Rename in place: "/" cannot reach the file name.
    test::Child<QListWidget>(dialog, "ListBox2")->setCurrentRow(0);
    test::Child<QListWidget>(dialog, "ListBox2")->setFocus();
    // F2 opens the in-place editor Edit1, and Return commits the text through the same name
    // sanitizing as Rename.
    QTest::keyClick(test::Child<QListWidget>(dialog, "ListBox2"), Qt::Key_F2);
    ASSERT_TRUE(test::Child<QLineEdit>(dialog, "Edit1")->isVisible());
    test::Child<QLineEdit>(dialog, "Edit1")->setText("Trip/2024");
    QTest::keyClick(test::Child<QLineEdit>(dialog, "Edit1"), Qt::Key_Return);
    EXPECT_FALSE(test::Child<QLineEdit>(dialog, "Edit1")->isVisible());
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox2")->item(0)->text(), "Trip_2024");
    EXPECT_EQ(dialog.State().Items[0].Name, "Trip_2024");

    // A third member, then split: all back in the file list.
    test::Child<QListWidget>(dialog, "ListBox1")->item(0)->setSelected(true);
    EXPECT_TRUE(test::Child<QPushButton>(dialog, "YCLButton_1")->isEnabled());
    // Adding B leaves the file list empty and the item with C, A and B.
    test::Child<QPushButton>(dialog, "YCLButton_1")->click();
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox3")->count(), 3);
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox1")->count(), 0);
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "button_split")->isEnabled()) << "a member was selected last";
    // A click at the centre of the item's row selects the item again, which turns Split back on.
    QTest::mouseClick(test::Child<QListWidget>(dialog, "ListBox2")->viewport(), Qt::LeftButton, {},
                      test::Child<QListWidget>(dialog, "ListBox2")->visualItemRect(test::Child<QListWidget>(dialog, "ListBox2")->item(0)).center());
    ASSERT_TRUE(test::Child<QPushButton>(dialog, "button_split")->isEnabled());
    test::Child<QPushButton>(dialog, "button_split")->click();
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox2")->count(), 0);
    EXPECT_EQ(test::Child<QListWidget>(dialog, "ListBox3")->count(), 0);
    // The split members go back in member order C, A, B, which is IDs {12, 10, 11}.
    EXPECT_EQ(dialog.State().FileIDs, (QList<int>{12, 10, 11}));
    EXPECT_FALSE(test::Child<QPushButton>(dialog, "button_split")->isEnabled());
    dialog.close();
}

TEST_F(MergeList, AMissingMergeFolderIsCreated)
{
    QTemporaryDir dir;
    TBuilderSettings settings;
    settings.OutputFolder = dir.path();
    // The Merge folder does not exist yet; building the options creates it and puts the output
    // there.
    settings.MergeFolder = dir.filePath("Merge");
    TTree task = NewTask(QStringLiteral("Merged Item 1"), 1);
    task.IsMerge = true;
    task.HasVideo = true;
    task.SourceWidth = 320;
    task.SourceHeight = 240;
    ASSERT_TRUE(ApplyProfileToTask(task, flv_));
    // An empty batch is enough for building the options.
    const TBatchRun batch;
    const auto out = BuildOutputOptions(task, TBuildContext{settings, batch});
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(QFileInfo(dir.filePath("Merge")).isDir());
    EXPECT_EQ(QFileInfo(out->FileName).absolutePath(), QFileInfo(dir.filePath("Merge")).absoluteFilePath());
}

// Two merge tasks in one batch: members of different picture sizes, frame
// rates, sample rates and channels are converted to the profile and joined.
TEST_F(MergeList, TwoMergesJoinIntoOneOutputEachLastingTheirMembersSum)
{
    // "Sizes" joins 5 s and 3 s files of different picture sizes; "Formats" joins an MP4 and an
    // FLV of 2 s each.
    PairsMerged({"join_5s.mp4", "join_3s_640x360.mp4", "mp4_h264_aac.mp4", "flv_sorenson_mp3.flv"},
                {"Sizes", "Formats"});
    if (HasFatalFailure())
        return;

    QTemporaryDir out;
    TRunController runner(engine_, list_, afterDone_, nullptr);
    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [&] { return out.path(); };
    int memberConversions = 0;
    QStringList temporaries;
    // Each group's converted members, measured before the join.
    QList<double> convertedSums{0.0};
    // A " " entry in MergeTemp separates groups, so every " " starts a new sum, and the other
    // entries are converted member files, measured at that moment.
    QObject::connect(runner.Timer_merge, &QTimer::timeout, [&] {
        temporaries = runner.Batch().MergeTemp;
        for (const QString &t : temporaries) {
            if (t == " ") {
                convertedSums << 0.0;
                continue;
            }
            ++memberConversions;
            convertedSums.last() += DurationOf(t);
        }
    });
    test::RunToFinish(runner);

    EXPECT_EQ(memberConversions, 4);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(list_.Record(list_.TaskIndex(row))->State, StateDone);
    const QStringList outputs = QDir(out.path()).entryList(QDir::Files, QDir::Name);
    // The output names are the merge names with "_(new).flv", listed in name order.
    ASSERT_EQ(outputs, (QStringList{"Formats_(new).flv", "Sizes_(new).flv"}));
    // The length of one frame at the FLV profile's frame rate.
    const double frame = 1.0 / Catalog().Formats[flv_].Frame_Rate;
    EXPECT_EQ(QFileInfo(out.filePath("Sizes_(new).flv")).lastModified(),
              QFileInfo(test::Fixture("join_5s.mp4")).lastModified())
        << "a joined output takes its first member's time";
    const double sizes = DurationOf(out.filePath("Sizes_(new).flv"));
    const double formats = DurationOf(out.filePath("Formats_(new).flv"));
    std::printf("joined durations: 5 s + 3 s -> %.3f s (members converted: %.3f s), "
                "2 s + 2 s -> %.3f s (members converted: %.3f s)\n",
                sizes, convertedSums.value(0), formats, convertedSums.value(1));
    // The join adds nothing and loses at most a frame where the members
    // meet: the output lasts as long as the converted members together (FLV
    // timestamps are whole milliseconds).
    EXPECT_NEAR(sizes, convertedSums.value(0), frame + 0.002);
    EXPECT_NEAR(formats, convertedSums.value(1), frame + 0.002);
    // Against the sources, each converted member may carry the audio
    // encoder's start padding (MP3: 1105 samples, 50 ms at 22050 Hz) and one
    // frame of rounding to the profile's frame rate.
    const double perMember = frame + 0.06;
    // The range is 8 s up to 8 s plus one allowance for each of the two members.
    EXPECT_NEAR(sizes, 8.0 + perMember, perMember);
    EXPECT_NEAR(formats, 4.0 + perMember, perMember);
    for (const QString &t : temporaries) {
        if (t != " ") {
            EXPECT_FALSE(QFileInfo::exists(t)) << "temporaries go with the progress window";
        }
    }
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("; ").toStdString();
}

// A merge whose member output is lost before the join gives "Merge Error!";
// the other merge of the batch is still joined and no temporary is left.
TEST_F(MergeList, ALostMemberFailsOnlyItsOwnMerge)
{
    // "Lost" pairs join_5s and mp4_h264_aac; "Kept" pairs the FLV and rate_25fps.
    PairsMerged({"join_5s.mp4", "mp4_h264_aac.mp4", "flv_sorenson_mp3.flv", "rate_25fps.mp4"}, {"Lost", "Kept"});
    if (HasFatalFailure())
        return;
    const QModelIndex lost = list_.TaskIndex(0);

    QTemporaryDir out;
    TRunController runner(engine_, list_, afterDone_, nullptr);
    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [&] { return out.path(); };
    QString removed;
    // Once only, guarded by removed being empty: as soon as the first merge is Waiting and member
    // outputs exist, the first temporary listed is deleted, before its join.
    QObject::connect(&list_, &QAbstractItemModel::dataChanged, [&] {
        if (removed.isEmpty() && list_.Record(lost)->State == StateWaiting && !runner.Batch().MergeTemp.isEmpty()) {
            removed = runner.Batch().MergeTemp.first();
            QFile::remove(removed);
        }
    });
    QStringList temporaries;
    QObject::connect(runner.Timer_merge, &QTimer::timeout, [&] { temporaries = runner.Batch().MergeTemp; });
    test::RunToFinish(runner);

    ASSERT_FALSE(removed.isEmpty());
    EXPECT_TRUE(messages_.filter("Merge Error!").size() == 1) << messages_.join("; ").toStdString();
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"Kept_(new).flv"});
    EXPECT_EQ(list_.Record(list_.TaskIndex(1))->State, StateDone);
    EXPECT_NE(list_.Record(lost)->State, StateDone);
    // Four member outputs and two " " separators.
    ASSERT_EQ(temporaries.size(), 6);
    for (const QString &t : temporaries) {
        if (t != " ") {
            EXPECT_FALSE(QFileInfo::exists(t)) << "temporaries go with the progress window";
        }
    }
}

namespace {
// The first and the last time (start, end of the last packet) of one kind of
// stream in a file, as the ffprobe command reads its packets.
std::pair<double, double> PacketSpan(const QString &file, const char *kind)
{
    // Runs ffprobe from the search path, which prints one "pts,duration" line per packet of the
    // chosen kind.
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", kind, "-show_entries", "packet=pts_time,duration_time",
                        "-of", "csv=p=0", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    double first = -1, last = -1;
    // First is the smallest start and last the largest start plus duration; for packets at 0.000
    // lasting 0.040 and at 0.040 lasting 0.040 that gives {0, 0.08}; with no packets both stay -1.
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        if (f.size() < 2)
            continue;
        const double pts = f[0].toDouble(), end = pts + f[1].toDouble();
        if (first < 0 || pts < first)
            first = pts;
        last = qMax(last, end);
    }
    return {first, last};
}
} // namespace

// A member without sound joined with one that has it: silence stands in for
// the missing sound, so the sound of the second member starts with its
// picture and the sound lasts as long as the pictures.
TEST_F(MergeList, AMemberWithoutSoundGetsSilenceSoTheSoundStaysInStep)
{
    // The 720x404 clip lasts 1 s and has no sound; mp4_h264_aac lasts 2 s and has sound.
    PairsMerged({"clip_720x404.mp4", "mp4_h264_aac.mp4"}, {"Mixed.Trip"});
    if (HasFatalFailure())
        return;

    QTemporaryDir out;
    TRunController runner(engine_, list_, afterDone_, nullptr);
    runner.SetOverlayProbe(&probe_);
    runner.OutputFolder = [&] { return out.path(); };
    test::RunToFinish(runner);

    EXPECT_EQ(list_.Record(list_.TaskIndex(0))->State, StateDone) << messages_.join("; ").toStdString();
    // A dot in the merge's name is part of the name.
    const QString joined = out.filePath("Mixed.Trip_(new).flv");
    ASSERT_TRUE(QFileInfo::exists(joined));
    const auto video = PacketSpan(joined, "v");
    const auto audio = PacketSpan(joined, "a");
    std::printf("joined 1 s without sound + 2 s with sound: video %.3f-%.3f s, audio %.3f-%.3f s\n", video.first,
                video.second, audio.first, audio.second);
    const double frame = 1.0 / Catalog().Formats[flv_].Frame_Rate;
    // 1 s plus 2 s of pictures, within two frames.
    EXPECT_NEAR(video.second - video.first, 3.0, 2 * frame);
    // A start of -1 would mean that PacketSpan found no audio packets.
    ASSERT_GE(audio.first, 0.0) << "the joined file has sound";
    // Sound from the start (the silence), to the end of the pictures, give or
    // take the encoder's padding.
    EXPECT_NEAR(audio.first, video.first, 0.06);
    EXPECT_NEAR(audio.second, video.second, 0.1);
}

// The main window's command: enabled by the list's rules, the dialog filled
// from the list, Cancel changing nothing and OK making the merge task.
TEST_F(MergeList, TheMainWindowsMergeCommandMovesFilesIntoAMergeTask)
{
    TForm1 form;
    // The window must start without asking to quit; any message raised while starting is printed.
    ASSERT_FALSE(form.TerminationRequested()) << messages_.join("; ").toStdString();
    EXPECT_FALSE(form.button_merge->isEnabled()) << "an empty list";
    form.FileList->AddFiles({test::Fixture("join_5s.mp4"), test::Fixture("mp4_h264_aac.mp4"),
                             test::Fixture("flv_sorenson_mp3.flv")});
    TTaskListModel &model = *form.FileList->Model();
    ASSERT_EQ(model.TaskCount(), 3);
    EXPECT_TRUE(form.button_merge->isEnabled());
    EXPECT_TRUE(form.Merge1->isEnabled());
    const int idB = model.Record(model.TaskIndex(1))->TaskID;

    QStringList shown;
    // WhenShown runs the handler when the dialog appears, so the click below returns only after
    // the handler has pressed Cancel.
    test::WhenShown<TForm_Merge>([&](TForm_Merge &d) {
        for (int i = 0; i < test::Child<QListWidget>(d, "ListBox1")->count(); ++i)
            shown << QFileInfo(test::Child<QListWidget>(d, "ListBox1")->item(i)->text()).fileName();
        test::Child<QListWidget>(d, "ListBox1")->item(0)->setSelected(true);
        test::Child<QListWidget>(d, "ListBox1")->item(2)->setSelected(true);
        test::Child<QPushButton>(d, "button_merge")->click();
        test::Child<QPushButton>(d, "button_cancel")->click();
    });
    form.button_merge->click();
    // The dialog lists the files in the order of the main window's list.
    EXPECT_EQ(shown, (QStringList{"join_5s.mp4", "mp4_h264_aac.mp4", "flv_sorenson_mp3.flv"}));
    EXPECT_EQ(model.TaskCount(), 3) << "Cancel leaves the list alone";

    test::WhenShown<TForm_Merge>([&](TForm_Merge &d) {
        test::Child<QListWidget>(d, "ListBox1")->item(0)->setSelected(true);
        test::Child<QListWidget>(d, "ListBox1")->item(2)->setSelected(true);
        test::Child<QPushButton>(d, "button_merge")->click();
        test::Child<QPushButton>(d, "Button_OK")->click();
    });
    // The menu action opens the same dialog as the button.
    form.Merge1->trigger();
    ASSERT_EQ(model.TaskCount(), 2);
    // B stays at row 0, and the merge task is added after it.
    EXPECT_EQ(model.Record(model.TaskIndex(0))->TaskID, idB);
    const QModelIndex m = model.TaskIndex(1);
    const TTree *merge = model.Record(m);
    EXPECT_TRUE(merge->IsMerge);
    EXPECT_EQ(model.rowCount(m), 2);
    EXPECT_EQ(merge->ProfileIndex, Catalog().DefaultProfile) << "the merge task takes the current profile";
    EXPECT_EQ(merge->State, StateReady);
    EXPECT_EQ(test::Child<QTreeView>(*form.FileList, "Tree1")->currentIndex(), m) << "the merge task is selected";
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("; ").toStdString();
}

// A merge made in the window, as a user makes it: two files with sound, a
// clip on one of them, the profile bar on a sound-only profile; "Merge",
// "OK", "Start".  The joined file holds both members with their sound, the
// item ends "Done", the merge keeps the members' profile, and the dropped
// clip is told.
TEST_F(MergeList, AMergeMadeInTheWindowConvertsWithItsSoundAndTheMembersProfile)
{
    // A sound-only profile is one with no width that writes .mp3.
    int audioProfile = -1;
    for (int i = 0; i < Catalog().Formats.size() && audioProfile < 0; ++i)
        if (Catalog().Formats[i].Width == 0 && Catalog().Formats[i].Ext == ".mp3")
            audioProfile = i;
    ASSERT_GE(audioProfile, 0);
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested()) << messages_.join("; ").toStdString();
    QTemporaryDir out;
    // The output folder is taken from this text box.
    form.video_name1->setText(out.path());
    // The members get the program's default profile, as a new user's files do.
    const int memberProfile = Catalog().DefaultProfile;
    ASSERT_NE(memberProfile, audioProfile);
    form.FileList->AddFiles({test::Fixture("join_5s.mp4"), test::Fixture("mp4_h264_aac.mp4")});
    TTaskListModel &model = *form.FileList->Model();
    ASSERT_EQ(model.TaskCount(), 2);
    // A clip from 1 s to 3 s (microseconds) on the first file, which the merge then drops.
    ASSERT_TRUE(ApplyClip(model, model.TaskIndex(0), 1000000, 3000000).isValid());
    // The bar now shows a sound-only profile: a new file would get it.
    Catalog().DefaultProfile = audioProfile;

    test::WhenShown<TForm_Merge>([&](TForm_Merge &d) {
        test::Child<QListWidget>(d, "ListBox1")->item(0)->setSelected(true);
        test::Child<QListWidget>(d, "ListBox1")->item(1)->setSelected(true);
        test::Child<QPushButton>(d, "button_merge")->click();
        test::Child<QPushButton>(d, "Button_OK")->click();
    });
    form.button_merge->click();
    ASSERT_EQ(model.TaskCount(), 1);
    const QModelIndex m = model.TaskIndex(0);
    const TTree *merge = model.Record(m);
    ASSERT_TRUE(merge->IsMerge);
    EXPECT_TRUE(merge->HasAudio) << "its members have sound";
    EXPECT_EQ(merge->ProfileIndex, memberProfile) << "the members' profile, not the bar's sound-only one";
    Catalog().DefaultProfile = memberProfile;
    // The single message names the file whose clip was dropped.
    EXPECT_EQ(messages_.size(), 1) << messages_.join("; ").toStdString();
    EXPECT_TRUE(messages_.value(0).contains("join_5s.mp4")) << "the clip that the merge drops is told";
    messages_.clear();

    ASSERT_TRUE(form.YCLButton_RUN->isEnabled());
    // Polls every 50 ms and presses Button_SP once the progress window reports Finish, so the
    // run's click can end.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (form.Runner->Progress()->State() == TConvertState::Finish)
            test::Child<QPushButton>(*form.Runner->Progress(), "Button_SP")->click();
    });
    closer.start(50);
    form.YCLButton_RUN->click();
    EXPECT_EQ(model.Record(m)->State, StateDone) << messages_.join("; ").toStdString();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("; ").toStdString();
    const QStringList outputs = QDir(out.path()).entryList(QDir::Files);
    ASSERT_EQ(outputs.size(), 1);
    const QString joined = out.filePath(outputs[0]);
    const auto video = PacketSpan(joined, "v");
    const auto audio = PacketSpan(joined, "a");
    // 5 s plus 2 s, without the dropped clip, for both the picture and the sound.
    EXPECT_NEAR(video.second - video.first, 7.0, 0.2) << "both members, whole";
    EXPECT_NEAR(audio.second - audio.first, 7.0, 0.2) << "with their sound";
}

} // namespace
