// The preview panel in the real main window with the real player: play,
// pause, the end of the file, the slider's seek, snapshots and the folder
// check.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeView>

#include "app/main_window.h"
#include "media/media_player.h"
#include "platform/program_folder.h"
#include "preview/preview_panel.h"
#include "preview/snapshot_writer.h"
#include "preview/clip_dialog.h"
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include "services/preferences_window.h"
#include "support/main_window_fixture.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"
#include "support/test_support.h"

using namespace ffw;
using ffw::test::WaitFor;

namespace {

class PreviewPanel : public test::MainWindowTest {
protected:
    void SetUp() override
    {
        test::MainWindowTest::SetUp();
        // The base SetUp may fail fatally, and then form and Model are not ready for the steps
        // below.
        if (HasFatalFailure())
            return;
        // Row 0 is mp4_h264_aac.mp4 and row 1 is colour_split.mp4.
        form->FileList->AddFiles({test::Fixture("mp4_h264_aac.mp4"), test::Fixture("colour_split.mp4")});
        ASSERT_EQ(Model()->TaskCount(), 2);
        p = form->Preview;
    }
    void Select(int row) { test::MainWindowTest::Select({row}); }
    void PlayFirst()
    {
        Select(0);
        EXPECT_TRUE(test::Child<TYCLButton>(*p, "YCLButton_play")->isEnabled());
        // Before anything plays there is no picture to save, so no snapshot is offered.
        EXPECT_FALSE(test::Child<TYCLButton>(*p, "YCLButton_shot")->isEnabled());
        test::Child<TYCLButton>(*p, "YCLButton_play")->click();
        // The helper waits for a reported duration and for the position label to leave zero, so
        // the file is really playing.
        ASSERT_TRUE(WaitFor([&] { return p->PlayerDuration > 0; })) << "the player reported the opened file";
        ASSERT_TRUE(WaitFor([&] { return test::Child<QLabel>(*p, "Label8")->text() != "00:00:00.000"; })) << "positions arrive";
    }

    TPreviewPanel *p = nullptr;
};

TEST_F(PreviewPanel, PlayPauseAndTheEndOfTheFile)
{
    PlayFirst();
    // Label7, the file's length, begins with 00:00:02, so the file is two seconds and a bit.
    EXPECT_EQ(test::Child<QLabel>(*p, "Label7")->text().left(8), "00:00:02");
    EXPECT_FALSE(test::Child<TYCLButton>(*p, "YCLButton_play")->isEnabled());
    EXPECT_TRUE(test::Child<TYCLButton>(*p, "YCLButton_pause")->isEnabled());
    test::Child<TYCLButton>(*p, "YCLButton_pause")->click();
    ASSERT_TRUE(WaitFor([&] { return test::Child<TYCLButton>(*p, "YCLButton_play")->isEnabled(); }));
    EXPECT_TRUE(test::Child<TYCLButton>(*p, "YCLButton_shot")->isEnabled()) << "a picture is on screen while paused";
    // Play again on the same file resumes where it was.
    const QString at = test::Child<QLabel>(*p, "Label8")->text();
    test::Child<TYCLButton>(*p, "YCLButton_play")->click();
    // The player still has the same file open, so play resumed it instead of reopening.
    EXPECT_EQ(form->PreviewPlayer->FileName(), test::Fixture("mp4_h264_aac.mp4"));
    // It plays on to the end, then waits at the start, paused, with play
    // offered.
    QString furthest = at;
    // The labels are fixed-width hh:mm:ss.mmm, so comparing the strings compares the times.
    // furthest keeps the largest time seen, because the label drops back once the file ends.
    ASSERT_TRUE(WaitFor(
        [&] {
            furthest = qMax(furthest, test::Child<QLabel>(*p, "Label8")->text());
            // The wait ends when playing got past 1.5 s and the panel is back near the start,
            // paused, with play offered. It allows up to 30 s.
            return furthest >= QStringLiteral("00:00:01.500") && form->PreviewPlayer->Paused()
                   && test::Child<TYCLButton>(*p, "YCLButton_play")->isEnabled() && test::Child<QLabel>(*p, "Label8")->text() < QStringLiteral("00:00:00.500");
        },
        30000))
        << test::Child<QLabel>(*p, "Label8")->text().toStdString() << " furthest " << furthest.toStdString() << " paused "
        << form->PreviewPlayer->Paused() << " play offered " << test::Child<TYCLButton>(*p, "YCLButton_play")->isEnabled();
}

TEST_F(PreviewPanel, SliderSeeksAndStopResets)
{
    PlayFirst();
    // setSliderDown(true) stands for pressing the handle, so the value set next counts as a drag
    // while held.
    test::Child<QSlider>(*p, "bsSkinSlider2")->setSliderDown(true);
    test::Child<QSlider>(*p, "bsSkinSlider2")->setValue(270);
    EXPECT_EQ(p->PlayBarWidth(), 240) << "round(270 - 270 * 0.11)";
    // The played part lies in the slider's groove and ends at the handle: one
    // bar, not a second line under the first.
    const QRect played = test::Child<QWidget>(*p, "PLAY_BAR")->geometry();
    // 270 is the end of this slider: the bar runs up to the handle there.
    EXPECT_GT(played.width(), test::Child<QSlider>(*p, "bsSkinSlider2")->width() * 3 / 4);
    EXPECT_LT(played.right(), test::Child<QSlider>(*p, "bsSkinSlider2")->width() - 4) << "the handle stays visible";
    EXPECT_LE(std::abs(played.center().y() - test::Child<QSlider>(*p, "bsSkinSlider2")->rect().center().y()), 3)
        << played.y() << " of " << test::Child<QSlider>(*p, "bsSkinSlider2")->height();
    // Held during playing, the seek waits, and playing is marked to resume after it.
    EXPECT_TRUE(p->SeekPending);
    EXPECT_TRUE(p->ResumeAfterSeek);
    test::Child<QSlider>(*p, "bsSkinSlider2")->setSliderDown(false); // the release
    // The release clears both flags.
    EXPECT_FALSE(p->SeekPending);
    EXPECT_FALSE(p->ResumeAfterSeek);
    test::Child<TYCLButton>(*p, "YCLButton_stop")->click();
    // Stop disables the slider and sets the time and the slider back to zero.
    ASSERT_TRUE(WaitFor([&] { return !test::Child<QSlider>(*p, "bsSkinSlider2")->isEnabled(); }));
    EXPECT_EQ(test::Child<QLabel>(*p, "Label8")->text(), "00:00:00.000");
    EXPECT_EQ(test::Child<QSlider>(*p, "bsSkinSlider2")->value(), 0);
    EXPECT_FALSE(test::Child<TYCLButton>(*p, "YCLButton_shot")->isEnabled());
    // Another file reopens from the start.
    Select(1);
    test::Child<TYCLButton>(*p, "YCLButton_play")->click();
    // Play on row 1 opens colour_split.mp4 in the player.
    ASSERT_TRUE(WaitFor([&] { return form->PreviewPlayer->FileName() == test::Fixture("colour_split.mp4"); }));
}

TEST_F(PreviewPanel, SnapshotsCountOnAndAMissingFolderSavesNothing)
{
    QTemporaryDir shots;
    PlayFirst();
    test::Child<TYCLButton>(*p, "YCLButton_pause")->click();
    ASSERT_TRUE(WaitFor([&] { return test::Child<TYCLButton>(*p, "YCLButton_play")->isEnabled(); }));
    // SnapshotFolder is a callable, so the test points it at the temporary folder.
    p->SnapshotFolder = [&] { return shots.path(); };
    // With the count at 4, the two shots are named _5 and _6, and the count ends at 6.
    form->Preferences()->SetSnapshotCount(4);
    test::Child<TYCLButton>(*p, "YCLButton_shot")->click();
    test::Child<TYCLButton>(*p, "YCLButton_shot")->click();
    EXPECT_TRUE(QFile::exists(shots.filePath(QStringLiteral("mp4_h264_aac_5") + SnapshotExtension(form->Preferences()->SnapshotFormat()))));
    EXPECT_TRUE(QFile::exists(shots.filePath(QStringLiteral("mp4_h264_aac_6") + SnapshotExtension(form->Preferences()->SnapshotFormat()))));
    EXPECT_EQ(form->Preferences()->SnapshotCount(), 6);
    // Saving into a folder that exists shows no message box.
    EXPECT_TRUE(messages.isEmpty());
    // Where it went is said, briefly, in the status area.
    EXPECT_EQ(form->statusBar()->currentMessage(),
              "Snapshot saved: " + shots.filePath("mp4_h264_aac_6" + SnapshotExtension(form->Preferences()->SnapshotFormat())));

    // Pointing at a folder that does not exist gives one message and no file, and the count stays
    // at 6.
    p->SnapshotFolder = [&] { return shots.filePath("gone"); };
    test::Child<TYCLButton>(*p, "YCLButton_shot")->click();
    EXPECT_EQ(messages, QStringList{"Can not found specified folder, picture has not been saved."});
    EXPECT_EQ(form->Preferences()->SnapshotCount(), 6);
}

TEST_F(PreviewPanel, MutingShowsTheMutedPictureAlone)
{
    PlayFirst();
    ASSERT_TRUE(test::Child<TYCLButton>(*p, "SOUND_ON")->isVisible());
    ASSERT_FALSE(test::Child<TYCLButton>(*p, "SOUND_OFF")->isVisible());
    // Grabbing the parent captures whichever button pictures show, so the look can be compared.
    const QImage loud = test::Child<TYCLButton>(*p, "SOUND_ON")->parentWidget()->grab().toImage();
    test::Child<TYCLButton>(*p, "SOUND_ON")->click();
    // processEvents lets the visibility changes take effect before the checks.
    QApplication::processEvents();
    EXPECT_TRUE(form->PreviewPlayer->Mute());
    EXPECT_FALSE(test::Child<TYCLButton>(*p, "SOUND_ON")->isVisible()) << "the sound picture would show through the muted one";
    EXPECT_TRUE(test::Child<TYCLButton>(*p, "SOUND_OFF")->isVisible());
    const QImage muted = test::Child<TYCLButton>(*p, "SOUND_ON")->parentWidget()->grab().toImage();
    EXPECT_NE(loud, muted) << "the button looks different when muted";
    test::Child<TYCLButton>(*p, "SOUND_OFF")->click();
    QApplication::processEvents();
    EXPECT_FALSE(form->PreviewPlayer->Mute());
    EXPECT_TRUE(test::Child<TYCLButton>(*p, "SOUND_ON")->isVisible());
    EXPECT_FALSE(test::Child<TYCLButton>(*p, "SOUND_OFF")->isVisible());
    // Unmuted, the button looks exactly as it did before muting.
    EXPECT_EQ(test::Child<TYCLButton>(*p, "SOUND_ON")->parentWidget()->grab().toImage(), loud);
}

TEST_F(PreviewPanel, TheClipButtonTrimsTheSelectedTask)
{
    Select(0);
    ASSERT_TRUE(form->button_clip->isEnabled());
    // The timer is bound to the main window's clip dialog and runs while button_clipClick has that
    // dialog open.
    TForm_clip *dlg = form->Form_clip;
    QTimer::singleShot(0, dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg->FileDuration() > 0; }));
        test::Child<QLineEdit>(*dlg, "Edit2")->setText("0:0:1");
        test::Child<QPushButton>(*dlg, "bsSkinButton2")->click();
        test::Child<QPushButton>(*dlg, "Button_OK")->click();
    });
    // This call returns only after OK has closed the dialog.
    form->button_clipClick();
    const QModelIndex task = form->FileList->Model()->TaskIndex(0);
    const TTree *t = form->FileList->Model()->Record(task);
    EXPECT_TRUE(t->ClipOn);
    EXPECT_EQ(t->ClipStart, 0);
    EXPECT_EQ(t->ClipEnd, 1000000);
    const QModelIndex entry = form->FileList->Model()->FindEntry(task, "Clip");
    ASSERT_TRUE(entry.isValid());
    EXPECT_EQ(form->FileList->Model()->rowCount(entry), 3);
    EXPECT_EQ(form->PreviewPlayer->OnFileOpen != nullptr, true);
    // The preview panel has the player's events again, and shows the clip.
    Select(0);
    // A task with a clip shows the ClipRange widget in the panel.
    EXPECT_TRUE(test::Child<QWidget>(*p, "ClipRange")->isVisible());
    test::Child<TYCLButton>(*p, "YCLButton_play")->click();
    ASSERT_TRUE(WaitFor([&] { return p->PlayerDuration > 0; }));
}

} // namespace
