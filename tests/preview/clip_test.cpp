// The clip: the track's arithmetic at a few durations, typed times, writing
// the clip into the list, and the dialog with the real player (play the
// selection pauses at its end; OK lists the clip).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include "media/media_player.h"
#include "platform/program_folder.h"
#include "preview/clip_dialog.h"
#include "preview/clip_logic.h"
#include "preview/player_controls.h"
#include "support/test_support.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"

using namespace ffw;
using ffw::test::WaitFor;

namespace {

TEST(ClipTimes, TextAndParsing)
{
    // 3723004000 µs is 1 h, 2 min, 3 s and 4 ms, written as hh:mm:ss.mmm.
    EXPECT_EQ(TimeText(3723004000LL), "01:02:03.004");
    EXPECT_EQ(TimeText(400LL * 3600 * 1000000), "400:00:00.000") << "hours are not cut to two digits";
    // A time needs exactly three parts, split by colons or spaces. A part may carry a fraction, so
    // "0:1.5:0" is 1.5 minutes, or 90 s. Two parts, four parts, letters, a negative part or an
    // empty text each give -1.
    const std::pair<const char *, int64_t> cases[] = {
        {"1:2:3", 3723000000LL}, {"0:1.5:0", 90000000LL}, {"00:00:02.500", 2500000LL}, {"0 0 7", 7000000LL},
        {"1:2", -1},             {"1:2:3:4", -1},          {"a:b:c", -1},            {"-1:0:0", -1},
        {"", -1}};
    for (auto [text, us] : cases)
        EXPECT_EQ(ParseTime(text), us) << text;
}

TEST(ClipTrack, MarkersAtAFewDurations)
{
    TClipSelection s;
    s.SetDuration(399000000); // 399 s: one second a pixel
    // Step is the time of one pixel of the track.
    EXPECT_EQ(s.Step(), 1000000);
    EXPECT_EQ(s.EndTime, 399000000);
    // Dragging the start 10 pixels moves it from 22, the track's left end, to 32. Its time becomes
    // 10 pixels times one second.
    s.DragStart(10);
    EXPECT_EQ(s.StartLeft, 32);
    EXPECT_EQ(s.StartTime, 10000000);
    // The bar starts 6 pixels right of the start marker (32 + 6) and ends 5 pixels before the end
    // marker at 421, so it is 384 pixels wide.
    EXPECT_EQ(s.BarLeft(), 38);
    EXPECT_EQ(s.BarWidth(), 421 - 32 - 5);
    EXPECT_TRUE(s.PlaySelectionOffered());
    // The markers never pass each other: 7 pixels apart at least.
    s.DragEnd(-1000);
    // The end, dragged far left, stops 7 pixels right of the start at 32.
    EXPECT_EQ(s.EndLeft, 39);
    // The start, dragged far right, cannot move at all, because the end is only 7 pixels away.
    s.DragStart(+1000);
    EXPECT_EQ(s.StartLeft, 32) << "the start stays left of the end";
    s.Reset();
    EXPECT_FALSE(s.PlaySelectionOffered());

    // The whole file ends at 399 whole steps, up to 199 microseconds off.
    s.SetDuration(10000123);
    // 10000123 / 399 is about 25063.47, so the step is 25063. 399 steps give 10000137, which is 14
    // µs past the duration and inside the half-step bound of 199.
    EXPECT_EQ(s.Step(), 25063);
    EXPECT_EQ(s.EndTime, 399 * 25063);
    EXPECT_LE(std::abs(s.EndTime - 10000123), 199);

    // A reported duration of 0: every step is 0.
    s.SetDuration(0);
    // The end is 399 times a zero step.
    EXPECT_EQ(s.EndTime, 0);
}

TEST(ClipTrack, TypedTimes)
{
    TClipSelection s;
    // 60 s over 399 pixels gives a step of about 150376 µs, so 10 s falls at 66.5 pixels.
    s.SetDuration(60000000);
    EXPECT_TRUE(s.TypeStart("0:0:10"));
    EXPECT_EQ(s.StartTime, 10000000);
    EXPECT_EQ(s.StartLeft, 22 + 66) << "round(66.5) + 22, halves to even";
    EXPECT_FALSE(s.TypeStart("0:1")) << "two parts";
    // 2 minutes is past this 60 s file. A refused time leaves StartTime as it was, as the next
    // check shows.
    EXPECT_FALSE(s.TypeStart("0:2:00")) << "at or after the end";
    EXPECT_EQ(s.StartTime, 10000000);
    EXPECT_TRUE(s.TypeEnd("9:0:0")) << "past the end of the file: the end of the file";
    // The end is held at 399 whole steps, not at 60000000 itself.
    EXPECT_EQ(s.EndTime, 399 * s.Step());
    EXPECT_FALSE(s.TypeEnd("0:0:5")) << "before the start";
    EXPECT_TRUE(s.TypeStart("-5:0:0")) << "before the file: its start";
    EXPECT_EQ(s.StartTime, 0);
    // EndHere takes the player's current time, and the end marker stands 6 pixels right of that
    // time's pixel.
    EXPECT_TRUE(s.EndHere(30000000));
    EXPECT_EQ(s.EndLeft, s.LeftOfTime(30000000) + 6);
    // A start at 30 s, the end's own time, is refused, because the start must stay before the end.
    EXPECT_FALSE(s.StartHere(30000000));
}

TEST(ClipList, ConfirmedClipIsListedWithItsLines)
{
    // The model holds one task with 128000 bit/s audio and 800000 bit/s video.
    TTaskListModel model;
    TTree t;
    t.Caption = "a.mp4";
    t.FileName = "/v/a.mp4";
    t.Audio_Bitrate = 128000;
    t.Video_Bitrate = 800000;
    const QModelIndex task = model.AppendTask(t);
    // Start and end both at 0 add no entry and leave ClipOn unset.
    EXPECT_FALSE(ApplyClip(model, task, 0, 0).isValid()) << "0 ... 0 is no clip";
    EXPECT_FALSE(model.Record(task)->ClipOn);
    QModelIndex entry = ApplyClip(model, task, 2000000, 62000000);
    ASSERT_TRUE(entry.isValid());
    EXPECT_TRUE(model.Record(task)->ClipOn);
    // 60 s at 928000 bit/s is 6960000 bytes, shown as 6.96 MB.
    EXPECT_EQ(model.Record(task)->EstimatedSize, "6.96 MB");
    ASSERT_EQ(model.rowCount(entry), 3);
    EXPECT_EQ(model.index(0, 0, entry).data().toString(), "StartTime = 00:00:02.000");
    EXPECT_EQ(model.index(1, 0, entry).data().toString(), "EndTime   = 00:01:02.000");
    EXPECT_EQ(model.index(2, 0, entry).data().toString(), "TotalTime = 00:01:00.000");
    // Confirming again rebuilds the one entry.
    entry = ApplyClip(model, task, 0, 1000000);
    // The task still has a single child, the rebuilt clip entry.
    EXPECT_EQ(model.rowCount(task), 1);
    EXPECT_EQ(model.index(2, 0, entry).data().toString(), "TotalTime = 00:00:01.000");
}

class ClipDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The player loads the LibAV libraries from the built program folder, and only when they
        // are not loaded already.
        if (!player.LibrariesLoaded()) {
            ASSERT_TRUE(player.LoadLibraries(test::BuiltProgramFolder() + "LibAV"));
        }
        // Each message text is recorded instead of shown, and the handler answers true, so no box
        // waits for a click.
        SetMessageHandler([this](const QString &text, TMessageKind, TMessageButtons) {
            messages << text;
            return true;
        });
    }
    // The handler captures this fixture, so it is removed before the fixture goes away.
    void TearDown() override { SetMessageHandler(nullptr); }
    TMediaPlayer player;
    QStringList messages;
};

TEST_F(ClipDialog, PlayingTheSelectionPausesAtItsEnd)
{
    TForm_clip dlg(&player);
    dlg.ClipFileName = test::Fixture("two_minutes.mp4");
    bool checked = false;
    // exec() below runs its own event loop. A zero timer bound to the dialog runs these checks
    // inside that loop, once the dialog is up.
    QTimer::singleShot(0, &dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.FileDuration() > 0; })) << "the file opened paused";
        // Once the file is open, the start field reads zero and the two markers stand at the
        // track's ends, 22 and 421.
        EXPECT_EQ(test::Child<QLineEdit>(dlg, "Edit1")->text(), "00:00:00.000");
        EXPECT_EQ(test::Child<TYCLButton>(dlg, "YCLButton_start")->x(), 22);
        EXPECT_EQ(test::Child<TYCLButton>(dlg, "YCLButoon_end")->x(), 421);
        test::Child<QLineEdit>(dlg, "Edit1")->setText("0:0:1");
        // bsSkinButton1 takes Edit1's text as the start, and bsSkinButton2 takes Edit2's text as
        // the end.
        test::Child<QPushButton>(dlg, "bsSkinButton1")->click();
        test::Child<QLineEdit>(dlg, "Edit2")->setText("0:0:2");
        test::Child<QPushButton>(dlg, "bsSkinButton2")->click();
        // Label3 shows the length of the selection: 2 s minus 1 s.
        EXPECT_EQ(test::Child<QLabel>(dlg, "Label3")->text(), "00:00:01.000");
        ASSERT_TRUE(test::Child<TYCLButton>(dlg, "YCLButton_play1")->isEnabled());
        test::Child<TYCLButton>(dlg, "YCLButton_play1")->click();
        EXPECT_TRUE(dlg.PlayingSelection);
        // The player has up to 15 s to reach the end of the selection, where the dialog pauses it
        // and leaves selection mode.
        ASSERT_TRUE(WaitFor([&] { return !dlg.PlayingSelection && player.Paused(); }, 15000));
        const int64_t at = player.CurrentPosition();
        // The player stops at or after the 2 s end, less than 0.6 s past it.
        EXPECT_GE(at, 2000000);
        EXPECT_LT(at, 2600000) << "paused right after the end time";
        // Plain play leaves the selection mode: it does not stop there again.
        test::Child<TYCLButton>(dlg, "YCLButton_play")->click();
        EXPECT_FALSE(dlg.PlayingSelection);
        checked = true;
        // OK closes the dialog, so exec returns Accepted and the times below are the typed ones.
        test::Child<QPushButton>(dlg, "Button_OK")->click();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(checked);
    EXPECT_EQ(dlg.StartTime(), 1000000);
    EXPECT_EQ(dlg.EndTime(), 2000000);
}

// Drags a slider's handle with the mouse, as a user does, to `fraction` of
// its track.
void DragHandle(QSlider *slider, double fraction)
{
    // The handle and groove rectangles come from the slider's own style, so the press lands on the
    // handle.
    const QStyleOptionSlider opt = SliderOption(slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider);
    const QPoint from = handle.center();
    // The target x is the groove's left edge plus the given fraction of its width. The y stays at
    // the handle's centre, so the move runs along the track.
    const QPoint to(groove.left() + int(fraction * groove.width()), from.y());
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    // The handle moves in ten moves, 20 ms apart, each a tenth nearer the target. Every move
    // carries the left button as held, so the slider treats it as a drag.
    for (int step = 1; step <= 10; ++step) {
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 10, slider->mapToGlobal(from + (to - from) * step / 10),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QTest::qWait(20);
    }
    // Releasing at the target ends the drag.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, to);
}

// two_minutes.mp4 has one key picture, at the start, as files made with an
// encoder's defaults often have for their first seconds: the place shown must
// be the one asked for, not the key picture before it.
TEST_F(ClipDialog, TheSliderMovesThePlayerBeforePlayingAndStartHereTakesThatPlace)
{
    TForm_clip dlg(&player);
    dlg.ClipFileName = test::Fixture("two_minutes.mp4");
    dlg.resize(560, 480);
    bool checked = false;
    QTimer::singleShot(0, &dlg, [&] {
        // Closed whatever happens below, so a failure cannot hang the test.
        const auto close = qScopeGuard([&] { test::Child<QPushButton>(dlg, "button_cancel")->click(); });
        ASSERT_TRUE(WaitFor([&] { return dlg.FileDuration() > 0; })) << "the file opened paused";
        ASSERT_TRUE(test::Child<QSlider>(dlg, "bsSkinSlider2")->isEnabled());
        // Half the track of a two-minute file is about one minute, hence the window of 45 s to 75
        // s below.
        DragHandle(test::Child<QSlider>(dlg, "bsSkinSlider2"), 0.5);
        // The place is shown: the time, and the player is there.
        // The pictures of the opening may still report their times first.
        ASSERT_TRUE(WaitFor([&] { return ParseTime(test::Child<QLabel>(dlg, "Label8")->text()) > 45000000; }, 10000))
            << "the time stayed at " << test::Child<QLabel>(dlg, "Label8")->text().toStdString();
        const int64_t shown = ParseTime(test::Child<QLabel>(dlg, "Label8")->text());
        EXPECT_LT(shown, 75000000) << test::Child<QLabel>(dlg, "Label8")->text().toStdString();
        // The player's own position is within one second of the time shown.
        EXPECT_NEAR(double(player.CurrentPosition()), double(shown), 1000000.0);
        EXPECT_TRUE(player.Paused()) << "a drag before playing does not start the playing";
        ASSERT_TRUE(test::Child<TYCLButton>(dlg, "YCLButton1")->isEnabled()) << "\"Start here\" is offered";
        // "Start here" copies the shown time into Edit1 as text.
        test::Child<TYCLButton>(dlg, "YCLButton1")->click();
        EXPECT_EQ(test::Child<QLineEdit>(dlg, "Edit1")->text(), test::Child<QLabel>(dlg, "Label8")->text());
        checked = true;
    });
    // The scope guard's cancel click ends exec with Rejected.
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_TRUE(checked);
}

TEST_F(ClipDialog, AFileThePlayerCannotOpenEndsAsCancel)
{
    TForm_clip dlg(&player);
    dlg.ClipFileName = test::Fixture("text_as_video.flv");
    bool stayedOpen = false;
    // The timer runs only if exec is still going after 5 s. A dialog that closed itself when the
    // open failed has already returned from exec, so stayedOpen stays false.
    QTimer::singleShot(5000, &dlg, [&] {
        stayedOpen = dlg.isVisible();
        test::Child<QPushButton>(dlg, "button_cancel")->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_FALSE(stayedOpen);
}

TEST_F(ClipDialog, AClipShorterThanAFrameIsRefused)
{
    TForm_clip dlg(&player);
    dlg.ClipFileName = test::Fixture("mp4_h264_aac.mp4");
    // At 25 frames a second one frame is 40 ms, while 1000000 to 1010000 is only 10 ms.
    dlg.FrameRate = 25;
    // The dialog opens with this clip already set.
    dlg.ClipOn = true;
    dlg.ClipStart = 1000000;
    dlg.ClipEnd = 1010000;
    QTimer::singleShot(0, &dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.FileDuration() > 0; }));
        test::Child<QPushButton>(dlg, "Button_OK")->click();
        // OK gives exactly this one message, and the dialog stays open.
        EXPECT_EQ(messages, QStringList{"The clip is shorter than one frame. Please choose a longer part."});
        EXPECT_TRUE(dlg.isVisible());
        test::Child<QPushButton>(dlg, "button_cancel")->click();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
}

} // namespace
