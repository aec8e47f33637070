// The file list's rules, on the model alone: columns, pictures, entry check
// boxes, removing, checking all, the start rule, adding files and folders.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "media/media_probe.h"
#include "profiles/profile_catalog.h"
#include "support/test_support.h"
#include "tasks/add_files.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"

using namespace ffw;

namespace {

// A task as the list shows it: a record under /media/ with task number 0, Ready by default, and
// fixed duration and profile texts.
TTree Task(const QString &name, const QString &state = StateReady)
{
    TTree t = NewTask(QStringLiteral("/media/") + name, 0);
    t.Caption = name;
    t.State = state;
    t.DurationText = QStringLiteral("00:00:02");
    t.ProfileName = QStringLiteral("FLV");
    return t;
}

// A record with only a caption, the form used here for option entries such as Clip, Crop and
// Effect.
TTree Entry(const QString &caption)
{
    TTree e;
    e.Caption = caption;
    return e;
}

class TaskList : public ::testing::Test {
protected:
    // The tester is built after the model from this member and watches it from the first change.
    TTaskListModel model;
    // Checks the model's invariants after every change.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Each column shows one text of the record, in header order; only column 0 carries a check box.
TEST_F(TaskList, ColumnsShowTheRecord)
{
    EXPECT_EQ(TTaskListModel::Headers(),
              (QStringList{"File Name", "Duration", "Size", "Profile", "Estimated Size", "States"}));
    TTree t = Task("a.flv");
    t.SizeText = "1.47 MB";
    t.EstimatedSize = "0.52 MB";
    const QModelIndex i = model.AppendTask(t);
    const QStringList expected = {"a.flv", "00:00:02", "1.47 MB", "FLV", "0.52 MB", "Ready"};
    for (int c = 0; c < TTaskListModel::ColumnCount; ++c)
        EXPECT_EQ(model.data(i.siblingAtColumn(c)).toString(), expected[c]) << c;
    // The check state is read as an int because the role returns a Qt::CheckState value.
    EXPECT_EQ(model.data(i, Qt::CheckStateRole).toInt(), Qt::Checked) << "new tasks are checked";
    EXPECT_EQ(model.data(i, TTaskListModel::ImageIndexRole).toInt(), 0);
    EXPECT_EQ(model.data(i.siblingAtColumn(1), Qt::CheckStateRole), QVariant());
}

TEST_F(TaskList, PicturesOfTasksEntriesMembersAndDetailLines)
{
    TTree merge = Task("Merged Item 1");
    merge.IsMerge = true;
    const QModelIndex m = model.AppendTask(merge);
    TTree member = Task("b.mp4");
    const QModelIndex mem = model.AddEntry(m, member, false);
    const QModelIndex t = model.AppendTask(Task("a.flv"));
    const QModelIndex effect = model.AddEntry(t, Entry("Effect"), true);
    const QModelIndex clip = model.AddEntry(t, Entry("Clip"), true);
    const QModelIndex crop = model.AddEntry(t, Entry("Crop"), true);
    const QModelIndex line = model.AddDetail(clip, "StartTime = 00:00:01.000");
    const struct {
        QModelIndex index;
        int image;
    } cases[] = {{m, 1}, {mem, 0}, {t, 0}, {effect, 1}, {clip, 3}, {crop, 4}, {line, 5}};
    for (const auto &c : cases)
        EXPECT_EQ(model.data(c.index, TTaskListModel::ImageIndexRole).toInt(), c.image)
            << model.data(c.index).toString().toStdString();
    // A detail line sits under an entry under a task, so it is two levels below the top.
    EXPECT_EQ(TTaskListModel::Level(line), 2);
    EXPECT_FALSE(model.flags(line) & Qt::ItemIsSelectable) << "detail lines take no focus";
    EXPECT_TRUE(model.flags(clip) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(mem) & Qt::ItemIsUserCheckable);

    // The file a selection previews.
    EXPECT_EQ(model.FileOfNode(m), "/media/b.mp4");
    // The merge above gave its one member's file rather than its own; a member gives its own file,
    // and a detail line climbs to its task's file.
    EXPECT_EQ(model.FileOfNode(mem), "/media/b.mp4");
    EXPECT_EQ(model.FileOfNode(line), "/media/a.flv");
}

TEST_F(TaskList, EntryCheckBoxesSwitchTheTasksOptions)
{
    TTree t = Task("a.flv");
    t.ClipOn = true;
    t.EffectOn = true;
    const QModelIndex task = model.AppendTask(t);
    const QModelIndex clip = model.AddEntry(task, Entry("Clip"), true);
    const QModelIndex effect = model.AddEntry(task, Entry("Effect"), true);
    // An entry's box writes the matching option flag of its parent task; here Clip switches ClipOn
    // off and back on.
    ASSERT_TRUE(model.setData(clip, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model.Record(task)->ClipOn);
    EXPECT_TRUE(model.FindEntry(task, "Clip").isValid()) << "the entry stays";
    ASSERT_TRUE(model.setData(clip, Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(model.Record(task)->ClipOn);
    EXPECT_TRUE(model.Record(task)->EffectOn);
    // The task's own box decides only whether it runs.
    ASSERT_TRUE(model.setData(task, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model.Record(task)->ClipOn);
    // Column 2 has no check box, so setting a check state there is refused.
    EXPECT_FALSE(model.setData(effect.siblingAtColumn(2), Qt::Unchecked, Qt::CheckStateRole));
}

// Removing an entry clears its task's option; a detail line goes only together with its entry.
TEST_F(TaskList, RemovingEntriesClearsTheirOptionsAndKeepsDetailLinesWithThem)
{
    TTree t = Task("a.flv");
    t.ClipOn = t.EffectOn = t.CropOn = true;
    const QModelIndex task = model.AppendTask(t);
    const QModelIndex effect = model.AddEntry(task, Entry("Effect"), true);
    model.AddDetail(effect, "Brightness = 20");
    const QModelIndex clip = model.AddEntry(task, Entry("Clip"), true);
    const QModelIndex start = model.AddDetail(clip, "StartTime = 00:00:01.000");
    model.AddEntry(task, Entry("Crop"), true);

    // A detail line alone is not removed.
    ASSERT_TRUE(model.RemoveNodes({start}));
    // The removal reports success, yet the clip entry still holds its one detail line.
    EXPECT_EQ(model.rowCount(clip), 1);

    // Effect and Clip go with Clip's remaining detail line, so only Crop is left and only CropOn
    // stays set.
    ASSERT_TRUE(model.RemoveNodes({effect, clip, model.index(0, 0, clip)}));
    const TTree &after = *model.Record(model.TaskIndex(0));
    EXPECT_FALSE(after.EffectOn);
    EXPECT_FALSE(after.ClipOn);
    EXPECT_TRUE(after.CropOn);
    ASSERT_EQ(model.rowCount(model.TaskIndex(0)), 1);
    EXPECT_EQ(model.data(model.index(0, 0, model.TaskIndex(0))).toString(), "Crop");
}

// A merge of three may lose one member, but not a second, which would leave it with a single file.
TEST_F(TaskList, AMergeKeepsAtLeastTwoFiles)
{
    TTree merge = Task("Merged Item 1");
    merge.IsMerge = true;
    const QModelIndex m = model.AppendTask(merge);
    for (const char *f : {"a.mp4", "b.mp4", "c.mp4"})
        model.AddEntry(m, Task(f), false);
    // Row 1 is b.mp4, leaving a.mp4 and c.mp4.
    ASSERT_TRUE(model.RemoveNodes({model.index(1, 0, m)}));
    ASSERT_EQ(model.rowCount(m), 2);
    EXPECT_FALSE(model.RemoveNodes({model.index(0, 0, m)})) << "a merge of two keeps both";
    EXPECT_EQ(model.rowCount(m), 2);
    // The whole merge task goes, members with it.
    ASSERT_TRUE(model.RemoveNodes({m, model.index(0, 0, m)}));
    EXPECT_EQ(model.TaskCount(), 0);
}

// Start needs at least one checked task in the Ready state; None and Done never count.
TEST_F(TaskList, CheckAllAndTheStartRule)
{
    model.AppendTask(Task("a.flv", StateNone));
    model.AppendTask(Task("b.flv", StateDone));
    EXPECT_FALSE(model.CanStart()) << "nothing Ready";
    const QModelIndex c = model.AppendTask(Task("c.flv"));
    EXPECT_TRUE(model.CanStart());
    // Unchecking every task blocks the start even though c.flv is still Ready.
    model.SetAllTasksChecked(false);
    EXPECT_FALSE(model.CanStart()) << "unchecked tasks never start";
    model.setData(c, Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(model.CanStart());
    model.Clear();
    EXPECT_EQ(model.TaskCount(), 0);
    EXPECT_FALSE(model.CanStart());
}

// Only names with a supported extension count, in any case; hidden names, names without an
// extension and archives ending in another suffix do not, and subfolders are not entered.
TEST(AddFolder, TakesSupportedFilesOfTheFolderOnly)
{
    const struct {
        const char *name;
        bool taken;
    } cases[] = {
        {"movie.FLV", true}, {"song.mp3", true}, {"clip.dvr-ms", true}, {"a.rmvb", true},
        {".hidden.flv", false}, {"noext", false}, {"notes.txt", false}, {"photo.jpg", false},
        {"archive.flv.zip", false},
    };
    QTemporaryDir dir;
    QStringList expected;
    for (const auto &c : cases) {
        EXPECT_EQ(IsSupportedMediaName(c.name), c.taken) << c.name;
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        if (c.taken)
            expected << dir.filePath(c.name);
    }
    // A folder named like a media file must be neither listed nor searched.
    QDir(dir.path()).mkpath("sub.flv");
    QFile inner(dir.filePath("sub.flv/inside.flv"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    std::sort(expected.begin(), expected.end());
    QStringList found = SupportedFilesInFolder(dir.path());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// The catalog gets a video profile at index 0 and an audio profile at index 1, and numbering
// starts at 7 so the tasks' numbers can be checked.
class AddFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe_.LibrariesLoaded() && !probe_.LoadLibraries(test::BuiltProgramFolder() + "LibAV")) {
            ASSERT_TRUE(probe_.LoadLibraries(QString())) << probe_.LastErrMsg.toStdString();
        }
        saved_ = Catalog().Formats;
        TFormat video;
        video.Name = "FLV Video";
        video.Ext = ".flv";
        video.Width = 320;
        video.Height = 240;
        video.Video_Bitrate = 400000;
        video.Audio_Bitrate = 64000;
        TFormat audio;
        audio.Name = "MP3 Audio";
        audio.Ext = ".mp3";
        audio.Audio_Bitrate = 128000;
        Catalog().Formats = {video, audio};
        NextTaskID = 7;
    }
    void TearDown() override { Catalog().Formats = saved_; }

    TTaskListModel model_;
    TMediaProbe probe_;
    QList<TFormat> saved_;
};

TEST_F(AddFiles, FilesBecomeCheckedTasksWithTheDefaultProfile)
{
    const QString names[] = {"mp4_h264_aac.mp4", "audio_only.mp3", "text_as_video.flv", "flv_sorenson_mp3.flv"};
    QStringList errors;
    for (const QString &n : names) {
        // Profile 0, the video one, is asked for each file; a file the probe cannot read returns
        // an invalid index and an error text.
        const TAddedFile added = AddFileToList(model_, probe_, test::Fixture(n), 0);
        if (!added.Task.isValid())
            errors << added.Error;
    }
    // The damaged file is left out without a message; the others keep order
    // and take consecutive numbers.
    ASSERT_EQ(model_.TaskCount(), 3);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(errors[0].isEmpty());
    // Three tasks took 7, 8 and 9; the damaged file used no number.
    EXPECT_EQ(NextTaskID, 10);
    const TTree &video = *model_.Record(model_.TaskIndex(0));
    EXPECT_EQ(video.TaskID, 7);
    EXPECT_EQ(video.Caption, "mp4_h264_aac.mp4");
    EXPECT_EQ(video.DurationText, "00:00:02");
    EXPECT_EQ(video.ProfileName, "FLV Video");
    EXPECT_EQ(video.State, "Ready");
    EXPECT_TRUE(model_.IsChecked(model_.TaskIndex(0)));
    // A sound file keeps "---" under a video profile.
    const TTree &sound = *model_.Record(model_.TaskIndex(1));
    EXPECT_EQ(sound.TaskID, 8);
    EXPECT_EQ(sound.ProfileName, "---");
    EXPECT_EQ(sound.State, "---");
    EXPECT_EQ(model_.Record(model_.TaskIndex(2))->TaskID, 9);

    // The same file twice gives two independent tasks.
    const TAddedFile again = AddFileToList(model_, probe_, test::Fixture("mp4_h264_aac.mp4"), 1);
    ASSERT_TRUE(again.Task.isValid());
    EXPECT_EQ(again.TotalTimeText.left(8), "00:00:02");
    EXPECT_EQ(model_.Record(again.Task)->TaskID, 10);
    EXPECT_EQ(model_.Record(again.Task)->ProfileName, "MP3 Audio");
}

} // namespace
