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
#include "ui/message_box.h"
#include "platform/native_names.h"

#include <QFileDialog>
#include <QListView>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <unistd.h>

using namespace ffw;

namespace {

class FileListPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe_.LibrariesLoaded() && !probe_.LoadLibraries(test::BuiltProgramFolder() + "LibAV")) {
            ASSERT_TRUE(probe_.LoadLibraries(QString())) << probe_.LastErrMsg.toStdString();
        }
        saved_ = Catalog().Formats;
        TFormat audio;
        audio.Name = "MP3 Audio";
        audio.Ext = ".mp3";
        audio.Audio_Bitrate = 128000;
        Catalog().Formats = {audio};
        Catalog().DefaultProfile = 0;
        panel_.SetProbe(&probe_);
        panel_.resize(640, 400);
        panel_.show();
        SetMessageHandler([this](const QString &text, TMessageKind, TMessageButtons) {
            messages_ << text;
            return answer_;
        });
    }
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        Catalog().Formats = saved_;
    }

    QWidget *Shown() const { return panel_.findChild<QStackedWidget *>()->currentWidget(); }

    TMediaProbe probe_;
    QList<TFormat> saved_;
    TFileListPanel panel_;
    QStringList messages_;
    bool answer_ = true;
};

TEST_F(FileListPanel, AddingShowsTheListAndSelectsTheLastFile)
{
    EXPECT_EQ(Shown(), test::Child<QWidget>(panel_, "MAIN_LOGO")) << "the welcome picture over an empty list";
    EXPECT_FALSE(test::Child<TYCLButton>(panel_, "YCLButton_remove")->isEnabled());
    QSignalSpy current(&panel_, &TFileListPanel::currentFileChanged);
    panel_.ChooseFiles = [](QWidget *) {
        return QStringList{test::Fixture("mp4_h264_aac.mp4"), test::Fixture("empty.flv"), test::Fixture("audio_only.mp3")};
    };
    test::Child<TYCLButton>(panel_, "YCLButton_add")->click();
    EXPECT_EQ(Shown(), test::Child<QTreeView>(panel_, "Tree1"));
    ASSERT_EQ(panel_.Model()->TaskCount(), 2);
    EXPECT_EQ(panel_.mmoLog().size(), 1);
    // The file left out is named once, with the reason, after the others are in.
    ASSERT_EQ(messages_.size(), 1) << messages_.join("|").toStdString();
    EXPECT_TRUE(messages_[0].startsWith("This file could not be added:")) << messages_[0].toStdString();
    EXPECT_TRUE(messages_[0].contains("\nempty.flv: ")) << messages_[0].toStdString();
    EXPECT_FALSE(messages_[0].contains(test::Fixture("empty.flv"))) << "the name once, not the path again";
    EXPECT_EQ(panel_.CurrentFileName(), test::Fixture("audio_only.mp3"));
    EXPECT_EQ(current.size(), 1) << "only the last file reaches the detail panel";
    EXPECT_TRUE(test::Child<TYCLButton>(panel_, "YCLButton_remove")->isEnabled());
    EXPECT_TRUE(panel_.Model()->CanStart());

    // Delete removes the selection; the last task is selected next.
    test::Child<QTreeView>(panel_, "Tree1")->setFocus();
    QTest::keyClick(test::Child<QTreeView>(panel_, "Tree1"), Qt::Key_Delete);
    ASSERT_EQ(panel_.Model()->TaskCount(), 1);
    EXPECT_EQ(panel_.CurrentFileName(), test::Fixture("mp4_h264_aac.mp4"));

    panel_.UncheckAll1Click();
    EXPECT_FALSE(panel_.Model()->CanStart());
    panel_.CheckAll1Click();
    EXPECT_TRUE(panel_.Model()->CanStart());

    panel_.Clear1Click();
    EXPECT_EQ(Shown(), test::Child<QWidget>(panel_, "MAIN_LOGO"));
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
    // One message for the whole folder, counting what was left out.
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith(QString("%1 files could not be added:").arg(panel_.mmoLog().size())))
        << messages_[0].toStdString();
    messages_.clear();
    panel_.ChooseFolder = [](QWidget *) { return QString(); }; // cancelled
    const int before = panel_.Model()->TaskCount();
    panel_.N34531Click();
    EXPECT_EQ(panel_.Model()->TaskCount(), before);
    EXPECT_TRUE(messages_.isEmpty());
}

// A file whose name is not UTF-8 (a Latin-1 letter) is added by a file
// manager's drop and by "Add Folder", under its own bytes, and reads as any
// other; Qt's own names for it would miss it.
TEST_F(FileListPanel, ANameThatIsNotUtf8IsAddedByDropAndByFolder)
{
    QTemporaryDir tmp;
    const QByteArray folder = QFile::encodeName(tmp.path());
    const QByteArray bytes = folder + "/chanson d'\xe9t\xe9.mp3";
    ASSERT_TRUE(QFile::copy(test::Fixture("audio_only.mp3"), tmp.filePath("plain.mp3")));
    ASSERT_EQ(::rename((folder + "/plain.mp3").constData(), bytes.constData()), 0);
    struct Cleanup {
        QByteArray name;
        ~Cleanup() { ::unlink(name.constData()); }
    } cleanup{bytes};

    // A drop gives the URL with the bytes percent-encoded.
    const QUrl url(QString::fromLatin1("file://" + folder.toPercentEncoding("/") + "/chanson%20d'%E9t%E9.mp3"));
    const QStringList dropped = DroppedMediaFiles({url});
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(NativeName(dropped[0]), bytes);
    panel_.AddFiles(dropped);
    ASSERT_EQ(panel_.Model()->TaskCount(), 1) << messages_.join("|").toStdString();
    const TTree *task = panel_.Model()->Record(panel_.Model()->TaskIndex(0));
    EXPECT_EQ(NativeName(task->FileName), bytes);
    EXPECT_TRUE(task->HasAudio);
    EXPECT_GT(task->Duration, 0);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();

    // The folder's listing has it too.
    panel_.Clear1Click();
    const QStringList listed = SupportedFilesInFolder(tmp.path());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(NativeName(listed[0]), bytes);
}

TEST_F(FileListPanel, AFileAlreadyListedIsAddedAgainOnlyWhenTheUserSaysSo)
{
    const QString mp4 = test::Fixture("mp4_h264_aac.mp4"), mp3 = test::Fixture("audio_only.mp3");
    panel_.AddFiles({mp4});
    ASSERT_EQ(panel_.Model()->TaskCount(), 1);
    ASSERT_TRUE(messages_.isEmpty());

    // "No": the file already there is left out, the new one still comes.
    answer_ = false;
    panel_.AddFiles({mp3, mp4});
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], "\"mp4_h264_aac.mp4\" is already in the list.\nAdd it again?");
    ASSERT_EQ(panel_.Model()->TaskCount(), 2);
    EXPECT_EQ(panel_.Model()->FileOfNode(panel_.Model()->TaskIndex(1)), mp3);

    // "Yes": both come again as tasks of their own, asked once for both;
    // the same file named through another path counts as the same.
    messages_.clear();
    answer_ = true;
    panel_.AddFiles({mp4, QFileInfo(mp3).absolutePath() + "/./audio_only.mp3"});
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith("2 of these files are already in the list:")) << messages_[0].toStdString();
    EXPECT_EQ(panel_.Model()->TaskCount(), 4);
    EXPECT_NE(panel_.Model()->Record(panel_.Model()->TaskIndex(0))->TaskID,
              panel_.Model()->Record(panel_.Model()->TaskIndex(2))->TaskID);
}

TEST_F(FileListPanel, TheOpenDialogShowsEveryMediaFileWhateverTheCaseOfItsExtension)
{
    const QStringList filters = OpenDialogFilters();
    ASSERT_EQ(filters.size(), 5);
    EXPECT_TRUE(filters.first().startsWith("All media files (")) << "chosen when the dialog opens";
    EXPECT_EQ(filters.last(), "All files (*)");
    for (const QString &f : filters) {
        const QString patterns = f.section('(', 1).chopped(1);
        const QStringList list = patterns.split(' ');
        EXPECT_EQ(QSet<QString>(list.begin(), list.end()).size(), list.size()) << "each once: " << f.toStdString();
    }
    for (const char *ext : {"webm", "m4v", "mkv", "flv", "mp3", "opus"})
        EXPECT_TRUE(filters.first().contains(QString(" *.%1 ").arg(ext)) || filters.first().contains(QString("*.%1)").arg(ext)) ||
                    filters.first().contains(QString("(*.%1 ").arg(ext)))
            << ext;

    // The real dialog, as the user sees it: a folder with files of both cases
    // and one that is no media file.
    QTemporaryDir dir;
    for (const char *name : {"a.webm", "B.M4V", "c.FLV", "d.mp3", "notes.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog(nullptr, "Add Files", dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
    dialog.show();
    auto *view = dialog.findChild<QListView *>("listView");
    ASSERT_NE(view, nullptr);
    const auto shown = [&] {
        QStringList names;
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            names << view->model()->index(r, 0, root).data().toString();
        names.sort();
        return names;
    };
    for (int i = 0; i < 200 && shown().size() < 4; ++i)
        QTest::qWait(10);
    EXPECT_EQ(shown(), (QStringList{"B.M4V", "a.webm", "c.FLV", "d.mp3"}));
    dialog.selectNameFilter(filters.last());
    for (int i = 0; i < 200 && shown().size() < 5; ++i)
        QTest::qWait(10);
    EXPECT_EQ(shown().size(), 5);
}

TEST_F(FileListPanel, TheContextMenuFollowsWhereItOpens)
{
    panel_.AddFiles({test::Fixture("mp4_h264_aac.mp4"), test::Fixture("audio_only.mp3")});
    ASSERT_EQ(panel_.Model()->TaskCount(), 2);
    const QModelIndex first = panel_.Model()->TaskIndex(0);
    test::Child<QTreeView>(panel_, "Tree1")->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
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
