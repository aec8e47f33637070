// The file list panel with real files: the welcome picture, adding, the
// keyboard, removing and clearing, and the selection's file.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QPushButton>

#include "ui/picture_button.h"
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include "media/media_probe.h"
#include "profiles/profile_catalog.h"
#include "support/test_support.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"

using namespace ffw;

namespace {

class FileListPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe_.LibrariesLoaded() && !probe_.LoadLibraries(test::BuiltProgramFolder() + "LibAV")) {
            ASSERT_TRUE(probe_.LoadLibraries(QString())) << probe_.LastErrMsg.toStdString();
        }
        saved_ = Formats;
        TFormat audio;
        audio.Name = "MP3 Audio";
        audio.Ext = ".mp3";
        audio.Audio_Bitrate = 128000;
        Formats = {audio};
        DefaultProfile = 0;
        panel_.SetProbe(&probe_);
        panel_.resize(640, 400);
        panel_.show();
    }
    void TearDown() override { Formats = saved_; }

    QWidget *Shown() const { return panel_.findChild<QStackedWidget *>()->currentWidget(); }

    TMediaProbe probe_;
    QList<TFormat> saved_;
    TFileListPanel panel_;
};

TEST_F(FileListPanel, AddingShowsTheListAndSelectsTheLastFile)
{
    EXPECT_EQ(Shown(), panel_.MAIN_LOGO) << "the welcome picture over an empty list";
    EXPECT_FALSE(panel_.YCLButton_remove->isEnabled());
    QSignalSpy current(&panel_, &TFileListPanel::currentFileChanged);
    panel_.ChooseFiles = [](QWidget *) {
        return QStringList{test::Fixture("mp4_h264_aac.mp4"), test::Fixture("empty.flv"), test::Fixture("audio_only.mp3")};
    };
    panel_.YCLButton_add->click();
    EXPECT_EQ(Shown(), panel_.Tree1);
    ASSERT_EQ(panel_.Model()->TaskCount(), 2);
    EXPECT_EQ(panel_.mmoLog().size(), 1) << "the empty file is skipped quietly";
    EXPECT_EQ(panel_.CurrentFileName(), test::Fixture("audio_only.mp3"));
    EXPECT_EQ(current.size(), 1) << "only the last file reaches the detail panel";
    EXPECT_TRUE(panel_.YCLButton_remove->isEnabled());
    EXPECT_TRUE(panel_.Model()->CanStart());

    // Delete removes the selection; the last task is selected next.
    panel_.Tree1->setFocus();
    QTest::keyClick(panel_.Tree1, Qt::Key_Delete);
    ASSERT_EQ(panel_.Model()->TaskCount(), 1);
    EXPECT_EQ(panel_.CurrentFileName(), test::Fixture("mp4_h264_aac.mp4"));

    panel_.UncheckAll1Click();
    EXPECT_FALSE(panel_.Model()->CanStart());
    panel_.CheckAll1Click();
    EXPECT_TRUE(panel_.Model()->CanStart());

    panel_.Clear1Click();
    EXPECT_EQ(Shown(), panel_.MAIN_LOGO);
    EXPECT_TRUE(panel_.CurrentFileName().isEmpty());
}

TEST_F(FileListPanel, AddFolderTakesItsMediaFiles)
{
    panel_.ChooseFolder = [](QWidget *) { return test::FixturesDir(); };
    panel_.N34531Click();
    // Every supported name of the fixtures folder was tried; those the probe
    // reads became tasks, the rest went to the log.
    const int tried = SupportedFilesInFolder(test::FixturesDir()).size();
    EXPECT_GT(panel_.Model()->TaskCount(), 5);
    EXPECT_EQ(panel_.Model()->TaskCount() + panel_.mmoLog().size(), tried);
    panel_.ChooseFolder = [](QWidget *) { return QString(); }; // cancelled
    const int before = panel_.Model()->TaskCount();
    panel_.N34531Click();
    EXPECT_EQ(panel_.Model()->TaskCount(), before);
}

TEST_F(FileListPanel, TheContextMenuFollowsWhereItOpens)
{
    panel_.AddFiles({test::Fixture("mp4_h264_aac.mp4"), test::Fixture("audio_only.mp3")});
    ASSERT_EQ(panel_.Model()->TaskCount(), 2);
    const QModelIndex first = panel_.Model()->TaskIndex(0);
    panel_.Tree1->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    panel_.Tree1GetPopupMenu(first);
    EXPECT_TRUE(panel_.Remove1->isEnabled());
    EXPECT_TRUE(panel_.INFO1->isEnabled());
    QSignalSpy info(&panel_, &TFileListPanel::informationRequested);
    panel_.INFO1->trigger();
    EXPECT_EQ(info.size(), 1);
    // On empty space only the commands for the whole list.
    panel_.Tree1GetPopupMenu(QModelIndex());
    EXPECT_FALSE(panel_.Remove1->isEnabled());
    EXPECT_FALSE(panel_.INFO1->isEnabled());
    EXPECT_TRUE(panel_.Clear2->isEnabled());
    panel_.UncheckAll2->trigger();
    EXPECT_FALSE(panel_.Model()->CanStart());
    panel_.Remove1->trigger(); // disabled: nothing happens
    EXPECT_EQ(panel_.Model()->TaskCount(), 2);
    panel_.Tree1GetPopupMenu(first);
    panel_.Remove1->trigger();
    EXPECT_EQ(panel_.Model()->TaskCount(), 1);
}

} // namespace
