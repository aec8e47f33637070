// The crop and effects dialogs offscreen on real fixtures: the band and the
// boxes, OK and Cancel, files that give no pictures, black bars, the preview
// against the conversion's own effects routine, the main window's commands,
// and a conversion of a task cropped and dressed through the dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/main_window.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "edit/crop_dialog.h"
#include "edit/edit_entries.h"
#include "edit/effect_dialog.h"
#include "edit/picture_view.h"
#include "edit/selection_band.h"
#include "engine/convert_engine.h"
#include "media/media_probe.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "support/batch_fixture.h"
#include "support/main_window_fixture.h"
#include "services/after_done.h"
#include "tasks/add_files.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "tools/apply_effects.h"
#include "tools/effect_random.h"
#include "tools/old_film.h"
#include "ui/message_box.h"

using namespace ffw;

namespace {

// The effects dialog's controls of one effect, found by the names the
// effects' table gives them.
QSlider *SliderAt(const QDialog &d, int i) { return test::Child<QSlider>(d, EffectSpec(i).SliderName); }
// Each helper looks a control up by the object name that EffectSpec gives for the effect at index
// i, so the tests reach the same widgets the dialog wires to the effect table.
QSpinBox *EditAt(const QDialog &d, int i) { return test::Child<QSpinBox>(d, EffectSpec(i).EditName); }
QPushButton *RestoreAt(const QDialog &d, int i) { return test::Child<QPushButton>(d, EffectSpec(i).RestoreName); }
// Turns a TTree field pointer into its index in the effect table first, so a test can name an
// effect by its field, such as &TTree::Blur, instead of by a bare index.
QSlider *SliderOf(const QDialog &d, int TTree::*field) { return SliderAt(d, EffectIndexOf(field)); }

// Shared fixture: every test runs against the built program folder and collects each message the
// code would show, instead of letting a modal box block the offscreen run.
class EditDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dialogs and the main window look for their data and libraries under this folder;
        // MainWindowEdit later points it at a temporary copy.
        SetProgramFolder(test::BuiltProgramFolder());
        // Every shown message is recorded in `messages` and answered with true; tests then compare
        // the list, for example two texts for two refused dialogs.
        SetMessageHandler([this](const QString &t, TMessageKind, TMessageButtons) {
            messages << t;
            return true;
        });
    }
    void TearDown() override
    {
        // Both global hooks are reset so one test's handler and folder never leak into the next.
        SetMessageHandler(nullptr);
        SetProgramFolder(QString());
    }
    static TTree Task(const QString &fixture)
    {
        // HasVideo is forced on for every fixture, so a refusal in the tests comes from the dialog
        // failing to read pictures and not from the task saying it has no video.
        TTree t = NewTask(test::Fixture(fixture), 1);
        t.HasVideo = true;
        return t;
    }
    // Opens a dialog on `fixture` with the preview standing still, so the
    // picture does not change under the test.
    static void Open(TPicturePreviewDialog &d, const TTree &task)
    {
        // SetTask must come before Prepare: Prepare reads the task's file and returns false when
        // no picture can be read.
        d.SetTask(task);
        // Unchecking the preview stops the playback timer, so the frame and band tested below stay
        // fixed.
        test::Child<QCheckBox>(d, "PREVIEW_CHECK")->setChecked(false);
        ASSERT_TRUE(d.Prepare());
    }
    static void WaitShown(TForm_effect &d)
    {
        // A render is done only when the worker is idle and the shown serial has caught up with
        // the last requested one; several slider changes in a row each raise the requested serial,
        // so this waits for the last of them, up to 10 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.PreviewIdle() && d.ShownSerial() == d.RequestedSerial(); }, 10000))
            << "requested " << d.RequestedSerial() << " shown " << d.ShownSerial();
    }
    static void Drag(QWidget *w, QPointF from, QPointF to)
    {
        const auto send = [w](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            // Qt move events carry NoButton as the event's button while `buttons` still holds the
            // left button; press and release carry LeftButton.
            QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        // A middle move is sent so the band sees a real drag path and not a jump from press
        // straight to release.
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    static std::vector<int> Edges(const TForm_crop &d)
    {
        // The crop boxes in the order left, right, top, bottom, which is the order every expected
        // vector below uses.
        return {test::Child<QSpinBox>(d, "edit1")->value(), test::Child<QSpinBox>(d, "edit2")->value(), test::Child<QSpinBox>(d, "edit3")->value(), test::Child<QSpinBox>(d, "edit4")->value()};
    }
    // Filled by the message handler set in SetUp and read by the assertions.
    QStringList messages;
};

TEST_F(EditDialogs, CropOpensWithTheBandOverExactlyTheDisplayedPicture)
{
    TForm_crop d;
    Open(d, Task("clip_720x404.mp4"));
    EXPECT_EQ(d.windowTitle(), "Crop");
    // The 720x404 picture scaled to 280 view pixels wide is about 157 high, so it is centred
    // between rows 26 and 183 of the 209-row view and the band starts on exactly that part.
    EXPECT_EQ(d.ViewScale().PictureRect, (TEdges{0, 26, 280, 183}));
    EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band(), QRectF(QPointF(0, 26), QPointF(280, 183)));
    EXPECT_EQ(Edges(d), (std::vector<int>{0, 720, 0, 404}));
    EXPECT_EQ(test::Child<QLineEdit>(d, "edit_x")->text(), "720");
    EXPECT_EQ(test::Child<QLineEdit>(d, "edit_y")->text(), "404");
    EXPECT_TRUE(test::Child<QPushButton>(d, "Button_OK")->isEnabled());
    // With no crop set, the kept image holds the whole 720x404 source.
    EXPECT_EQ(test::Child<TPictureView>(d, "Image")->Image().size(), QSize(720, 404)) << "the kept part is the whole picture";
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(EditDialogs, CropBandDraggedOutsideIsClippedAndDefaultRestoresIt)
{
    TForm_crop d;
    Open(d, Task("clip_720x404.mp4"));
    d.show();
    // Setting the band directly gives the drags below a known starting rectangle inside the
    // picture.
    test::Child<TSelectionBand>(d, "SelectionBand")->SetBand(QRectF(QPointF(60, 60), QPointF(160, 140)));
    // The bottom-right corner into the black bar below the picture, the
    // top-left corner beyond the view's corner.
    Drag(test::Child<TSelectionBand>(d, "SelectionBand"), {160, 140}, {279, 208});
    Drag(test::Child<TSelectionBand>(d, "SelectionBand"), {60, 60}, {-30, -30});
    EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band().topLeft(), QPointF(0, 0)) << "the band stays inside the view";
    EXPECT_EQ(test::Child<QSpinBox>(d, "edit1")->value(), 0);
    EXPECT_EQ(test::Child<QSpinBox>(d, "edit3")->value(), 0);
    // The drag end at row 208 lies in the black bar under the picture, yet the bottom box is
    // clipped to the picture's last row, 404.
    EXPECT_EQ(test::Child<QSpinBox>(d, "edit4")->value(), 404) << "never below the picture";
    EXPECT_LE(test::Child<QSpinBox>(d, "edit2")->value(), 720);
    EXPECT_EQ(test::Child<QLineEdit>(d, "edit_y")->text(), "404");

    // Moving the band by its inside keeps its size.
    test::Child<TSelectionBand>(d, "SelectionBand")->SetBand(QRectF(QPointF(100, 60), QPointF(200, 140)));
    Drag(test::Child<TSelectionBand>(d, "SelectionBand"), {150, 100}, {120, 110});
    // A drag from inside the band moves it by (-30, +10) and keeps its 100x80 size.
    EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band(), QRectF(QPointF(70, 70), QPointF(170, 150)));
    // The left edge at view 70 maps to 70 * 720/280 = 180 picture pixels, the right at 170 to
    // about 437, so the kept width is about 257.
    EXPECT_EQ(test::Child<QSpinBox>(d, "edit2")->value() - test::Child<QSpinBox>(d, "edit1")->value(), RoundHalfEven(170 * d.ViewScale().ScaleX) - 180);

    // This button restores the default crop: the whole picture and the band over its displayed
    // part.
    test::Child<QPushButton>(d, "bsSkinButton14")->click();
    EXPECT_EQ(Edges(d), (std::vector<int>{0, 720, 0, 404}));
    EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band(), QRectF(QPointF(0, 26), QPointF(280, 183)));
}

TEST_F(EditDialogs, CropBandFollowsTheArrowKeys)
{
    TForm_crop d;
    Open(d, Task("clip_720x404.mp4"));
    d.show();
    test::Child<TSelectionBand>(d, "SelectionBand")->SetBand(QRectF(QPointF(100, 60), QPointF(200, 140)));
    // A plain arrow moves the band by one view pixel; with Ctrl the step here is ten, from 60 to
    // 70.
    QTest::keyClick(test::Child<TSelectionBand>(d, "SelectionBand"), Qt::Key_Right);
    QTest::keyClick(test::Child<TSelectionBand>(d, "SelectionBand"), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band(), QRectF(QPointF(101, 70), QPointF(201, 150)));
    QTest::keyClick(test::Child<TSelectionBand>(d, "SelectionBand"), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band(), QRectF(QPointF(101, 70), QPointF(200, 150))) << "Shift resizes";
    // The right edge at view 200 maps to 200 * 720/280, about 514 picture pixels, so the box is
    // recomputed after each key.
    EXPECT_EQ(test::Child<QSpinBox>(d, "edit2")->value(), RoundHalfEven(200 * d.ViewScale().ScaleX)) << "the boxes follow";
}

TEST_F(EditDialogs, CropTypedEdgesAreCorrectedAndWrittenOnlyOnOk)
{
    TTree task = Task("clip_720x404.mp4");
    {
        TForm_crop d;
        Open(d, task);
        // Right is set before left so that the left value 300 meets a right edge already at 305.
        test::Child<QSpinBox>(d, "edit2")->setValue(305);
        test::Child<QSpinBox>(d, "edit1")->setValue(300);
        // Left 300 against right 305 is moved back to 285, so the kept width shown in edit_x is
        // 20.
        EXPECT_EQ(Edges(d), (std::vector<int>{285, 305, 0, 404})) << "left 300 with right 305";
        EXPECT_EQ(test::Child<QLineEdit>(d, "edit_x")->text(), "20");
        // Rejecting must leave the task as it was given, with every crop field still zero.
        d.reject();
        EXPECT_EQ(d.Task().CropLeft, 0) << "Cancel writes nothing";
        EXPECT_EQ(d.Task().CropRight, 0);
        EXPECT_EQ(d.Task().CropAreaRight, 0);
    }
    TForm_crop d;
    Open(d, task);
    test::Child<QSpinBox>(d, "edit3")->setValue(40);
    test::Child<QSpinBox>(d, "edit4")->setValue(300);
    test::Child<QSpinBox>(d, "edit1")->setValue(100);
    test::Child<QSpinBox>(d, "edit2")->setValue(500);
    d.accept();
    const TTree t = d.Task();
    // Accept writes the four crop edges and the crop-area edges with the same values typed in the
    // boxes.
    EXPECT_EQ((std::vector<int>{t.CropLeft, t.CropRight, t.CropTop, t.CropBottom}),
              (std::vector<int>{100, 500, 40, 300}));
    EXPECT_EQ((std::vector<int>{t.CropAreaLeft, t.CropAreaRight, t.CropAreaTop, t.CropAreaBottom}),
              (std::vector<int>{100, 500, 40, 300}));
    // The scale stored is the picture width over the 280-pixel view width.
    EXPECT_DOUBLE_EQ(t.CropScaleX, 720.0 / 280);
    // The expected view edges come from mapping the picture area back to band coordinates and
    // rounding, the same route the dialog takes.
    const TEdges view = RoundBand(PictureAreaToBand({100, 40, 500, 300}, d.ViewScale()));
    EXPECT_EQ((TEdges{t.CropViewLeft, t.CropViewTop, t.CropViewRight, t.CropViewBottom}), view);
    // Accept writes the edges but leaves CropOn false; turning the crop on is the caller's step,
    // as done just below by hand.
    EXPECT_FALSE(t.CropOn) << "the caller turns the crop on";

    // Reopened, the band and the boxes are where they were confirmed.
    TTree again = t;
    // The saved crop is used only when CropOn is set, so the reopened dialog is given it on.
    again.CropOn = true;
    TForm_crop d2;
    Open(d2, again);
    EXPECT_EQ(Edges(d2), (std::vector<int>{100, 500, 40, 300}));
    EXPECT_EQ(RoundBand(test::Child<TSelectionBand>(d2, "SelectionBand")->Band()), view);
}

TEST_F(EditDialogs, CropOfNoWidthCannotBeConfirmed)
{
    TForm_crop d;
    Open(d, Task("clip_720x404.mp4"));
    d.show();
    test::Child<TSelectionBand>(d, "SelectionBand")->SetBand(QRectF(QPointF(100, 60), QPointF(200, 140)));
    // The right edge is dragged past the left one, to view 40, and the band collapses to zero
    // width rather than flipping over.
    Drag(test::Child<TSelectionBand>(d, "SelectionBand"), {200, 100}, {40, 100}); // the right edge onto the left one
    EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band().width(), 0);
    EXPECT_EQ(test::Child<QLineEdit>(d, "edit_x")->text(), "0");
    // With zero width the OK button is disabled, so no empty crop can be accepted.
    EXPECT_FALSE(test::Child<QPushButton>(d, "Button_OK")->isEnabled());
    // Shift with Ctrl widens the band again from the keyboard, and OK comes back.
    QTest::keyClick(test::Child<TSelectionBand>(d, "SelectionBand"), Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_TRUE(test::Child<QPushButton>(d, "Button_OK")->isEnabled()) << "pulled open again";
}

TEST_F(EditDialogs, FilesWithoutPicturesAreRefusedAndChangeNothing)
{
    // A file whose data is text, an audio-only file and an empty file: none yields a picture.
    for (const char *name : {"text_as_video.flv", "audio_only.mp3", "empty.flv"}) {
        messages.clear();
        TTree task = Task(name);
        // Non-default values set before opening prove that the refused dialogs write nothing back.
        task.CropLeft = 7;
        task.Brightness = 9;
        TForm_crop crop;
        crop.SetTask(task);
        // exec returns Rejected at once, without the dialog being shown, when no picture can be
        // read.
        EXPECT_EQ(crop.exec(), QDialog::Rejected) << name;
        EXPECT_EQ(crop.Task().CropLeft, 7);
        TForm_effect effect;
        effect.SetTask(task);
        EXPECT_EQ(effect.exec(), QDialog::Rejected) << name;
        EXPECT_EQ(effect.Task().Brightness, 9);
        // One unreadable-file message per refused dialog, two per fixture.
        EXPECT_EQ(messages, QStringList(2, TPicturePreviewDialog::UnreadableText())) << name;
    }
}

TEST_F(EditDialogs, AutoFindsThePictureBetweenBlackBars)
{
    TForm_crop d;
    Open(d, Task("letterbox_320x240.mp4"));
    // Bar detection runs in the background and reports through barsDetected, so the test waits on
    // the signal.
    QSignalSpy done(&d, &TForm_crop::barsDetected);
    test::Child<QPushButton>(d, "AutoButton")->click();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(done.first().first().toBool());
    // The letterboxed 320x240 fixture keeps rows 30 to 210, a picture 180 rows high, and all
    // columns.
    EXPECT_EQ(Edges(d), (std::vector<int>{0, 320, 30, 210}));
    EXPECT_EQ(test::Child<QLineEdit>(d, "edit_y")->text(), "180");
    // The Auto button is enabled again once detection has finished.
    EXPECT_TRUE(test::Child<QPushButton>(d, "AutoButton")->isEnabled());
    // A picture without bars keeps everything.
    TForm_crop plain;
    Open(plain, Task("mp4_h264_aac.mp4"));
    QSignalSpy plainDone(&plain, &TForm_crop::barsDetected);
    test::Child<QPushButton>(plain, "AutoButton")->click();
    ASSERT_TRUE(plainDone.wait(10000));
    // Without bars the whole 320x240 picture is kept.
    EXPECT_EQ(Edges(plain), (std::vector<int>{0, 320, 0, 240}));
}

TEST_F(EditDialogs, PreviewPlaysAndTheTimelinePicksThePicture)
{
    TForm_effect d;
    d.SetTask(Task("seek_keys_8s.mp4"));
    // Here the preview check is left on, so the timer plays the video and sourceShown fires on its
    // own.
    ASSERT_TRUE(d.Prepare());
    QSignalSpy shown(&d, &TPicturePreviewDialog::sourceShown);
    ASSERT_TRUE(shown.wait(5000)) << "the timer plays the video";
    // Clicking the check turns the preview off and must stop Timer1 at once.
    test::Child<QCheckBox>(d, "PREVIEW_CHECK")->click();
    EXPECT_FALSE(test::Child<QTimer>(d, "Timer1")->isActive());
    // Any decode still running is let finish and its events delivered before `shown` is cleared,
    // so the next signal comes from the seek.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.PreviewIdle(); }, 5000));
    QCoreApplication::processEvents();
    shown.clear();
    // Moving the timeline seeks; the label then shows 4 seconds and the slider may settle within
    // 10 steps of 500 on the picture found.
    test::Child<QSlider>(d, "Timeline")->setValue(500);
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(test::Child<QLabel>(d, "TimeLabel")->text(), "00:00:04");
    EXPECT_NEAR(test::Child<QSlider>(d, "Timeline")->value(), 500, 10);
}

TEST_F(EditDialogs, EffectsPreviewIsWhatTheConversionRoutineGives)
{
    TForm_effect d;
    Open(d, Task("mp4_h264_aac.mp4"));
    EXPECT_EQ(d.windowTitle(), "Effect");
    // Twelve tabs, with Old Film at index 8.
    ASSERT_EQ(test::Child<QTabWidget>(d, "PageControl")->count(), 12);
    EXPECT_EQ(test::Child<QTabWidget>(d, "PageControl")->tabText(8), "Old Film");
    d.show();
    test::Child<TSelectionBand>(d, "SelectionBand")->SetBand(QRectF(QPointF(30, 20), QPointF(200, 150)));
    // The band change alone does not request a render here, so one is asked for directly.
    d.RenderPreview();
    const std::pair<int TTree::*, int> settings[] = {{&TTree::Brightness, 40}, {&TTree::Contrast, 30},
                                                     {&TTree::Mosaic, 3},      {&TTree::Blur, 2},
                                                     {&TTree::Sharpen, 1},     {&TTree::Saturation, -90},
                                                     {&TTree::Red, -20},       {&TTree::Blue, 15}};
    // Each slider change requests a render; WaitShown below waits for the last one.
    for (const auto &[field, value] : settings)
        SliderOf(d, field)->setValue(value);
    WaitShown(d);
    const TFastDIB shown = d.ShownResult();
    d.accept();
    const TTree t = d.Task();
    EXPECT_EQ(t.Brightness, 40);
    EXPECT_EQ(t.Blue, 15);
    // The region written on OK is the picture area the dialog worked from when rendering.
    EXPECT_EQ((TEdges{t.EffectLeft, t.EffectTop, t.EffectRight, t.EffectBottom}), d.Region());
    EXPECT_FALSE(t.EffectWholeFrame);
    TFastDIB frame = d.PreviewFrame();
    // Guards the comparison below: if the effects did nothing, equal pictures would prove nothing.
    ASSERT_FALSE(frame.SameContent(shown)) << "the effects changed the picture";
    TTree hooked = t;
    // The conversion's own effects routine on an unchanged copy of the source frame must give the
    // preview byte for byte.
    ApplyEffects(frame, hooked);
    EXPECT_TRUE(frame.SameContent(shown)) << "byte for byte what the frame hook gives";
}

TEST_F(EditDialogs, EffectsBoxesSlidersAndButtonsMoveTogether)
{
    TForm_effect d;
    TTree task = Task("mp4_h264_aac.mp4");
    task.Contrast = -50;
    task.Noise = 12;
    Open(d, task);
    EXPECT_EQ(SliderOf(d, &TTree::Contrast)->value(), -50) << "the sliders start at the task's values";
    // Index 1 of the effect table is Contrast, so its box shows the same -50.
    EXPECT_EQ(EditAt(d, 1)->value(), -50);
    for (int i = 0; i < EffectCount; ++i) {
        const TEffectSpec &spec = EffectSpec(i);
        EXPECT_EQ(SliderAt(d, i)->minimum(), spec.Minimum) << spec.Caption;
        EXPECT_EQ(SliderAt(d, i)->maximum(), spec.Maximum) << spec.Caption;
        // Each name leads to its one control.
        EXPECT_EQ(d.findChildren<QSlider *>(spec.SliderName).size(), 1) << spec.Caption;
        EXPECT_EQ(d.findChildren<QSpinBox *>(spec.EditName).size(), 1) << spec.Caption;
        EXPECT_EQ(d.findChildren<QPushButton *>(spec.RestoreName).size(), 1) << spec.Caption;
    }
    // Typing in Mosaic's box moves its slider, and moving Blur's slider fills its box.
    EditAt(d, 3)->setValue(12); // Mosaic
    EXPECT_EQ(SliderOf(d, &TTree::Mosaic)->value(), 12);
    SliderOf(d, &TTree::Blur)->setValue(7);
    EXPECT_EQ(EditAt(d, 4)->value(), 7);
    // Each effect's restore button sets only that effect back to zero.
    RestoreAt(d, 4)->click();
    EXPECT_EQ(SliderOf(d, &TTree::Blur)->value(), 0);
    // The dialog-wide default button sets every effect's slider back to zero.
    test::Child<QPushButton>(d, "bsSkinButton14")->click();
    for (int i = 0; i < EffectCount; ++i)
        EXPECT_EQ(SliderAt(d, i)->value(), 0);
    d.reject();
    // Cancel leaves the task values from before the dialog, not the zeros set in it.
    EXPECT_EQ(d.Task().Contrast, -50) << "Cancel writes nothing";
    EXPECT_EQ(d.Task().Noise, 12);
}

TEST_F(EditDialogs, CollapsedEffectsBandRendersOnePixel)
{
    TForm_effect d;
    Open(d, Task("solid_colour.mp4"));
    // Brightness -255 turns the chosen pixel black on this solid-colour fixture, so one changed
    // pixel is easy to find.
    SliderOf(d, &TTree::Brightness)->setValue(-255);
    // A band of zero width and height at (100, 80) still gives a region of one picture pixel.
    test::Child<TSelectionBand>(d, "SelectionBand")->SetBand(QRectF(QPointF(100, 80), QPointF(100, 80)));
    d.RenderPreview();
    WaitShown(d);
    EXPECT_EQ(d.Region().Width(), 1);
    EXPECT_EQ(d.Region().Height(), 1);
    const TFastDIB &src = d.PreviewFrame(), &out = d.ShownResult();
    ASSERT_EQ(out.Width(), src.Width());
    int changed = 0;
    for (int y = 0; y < src.Height(); ++y)
        changed += std::memcmp(src.Line(y), out.Line(y), size_t(src.Width()) * 3) != 0;
    EXPECT_EQ(changed, 1) << "one line holds the one black pixel";
    // The only black pixel sits at the region's top-left picture coordinate.
    const uint8_t *px = out.Line(d.Region().Top) + 3 * d.Region().Left;
    EXPECT_EQ(px[0] + px[1] + px[2], 0);
}

TEST_F(EditDialogs, EffectsRegionReopensWhereItWasConfirmed)
{
    TTree task = Task("mp4_h264_aac.mp4");
    {
        TForm_effect d;
        Open(d, task);
        // The 320x240 picture fills the whole 280x209 view, so with no region set the band covers
        // the view.
        EXPECT_EQ(test::Child<TSelectionBand>(d, "SelectionBand")->Band(), QRectF(0, 0, 280, 209)) << "no region: the whole view";
        d.accept();
        // A band over the whole view is stored as the whole frame, with the right edge at 320.
        EXPECT_TRUE(d.Task().EffectWholeFrame);
        EXPECT_EQ(d.Task().EffectRight, 320);
    }
    TForm_effect d;
    Open(d, task);
    test::Child<TSelectionBand>(d, "SelectionBand")->SetBand(QRectF(QPointF(0, 0), QPointF(150, 209)));
    d.RenderPreview();
    d.accept();
    TTree t = d.Task();
    // Starting at the corner is not enough: the band must reach every edge to count as the whole
    // frame.
    EXPECT_FALSE(t.EffectWholeFrame) << "from the corner, but not to the right edge";
    EXPECT_EQ((TEdges{t.EffectViewLeft, t.EffectViewTop, t.EffectViewRight, t.EffectViewBottom}),
              (TEdges{0, 0, 150, 209}));
    TForm_effect again;
    Open(again, t);
    // The saved view edges bring the band back exactly, and the region is recomputed to the same
    // picture edges.
    EXPECT_EQ(test::Child<TSelectionBand>(again, "SelectionBand")->Band(), QRectF(QPointF(0, 0), QPointF(150, 209)));
    EXPECT_EQ(again.Region(), (TEdges{t.EffectLeft, t.EffectTop, t.EffectRight, t.EffectBottom}));
}

// Adds the overlay film probe and a fixed random seed, so the Old Film scratch lines are the same
// on every run.
class EffectsWithOldFilm : public EditDialogs {
protected:
    void SetUp() override
    {
        EditDialogs::SetUp();
        // The probe's libraries may already be loaded, so they are loaded only when missing.
        if (!overlay.LibrariesLoaded()) {
            ASSERT_TRUE(overlay.LoadLibraries(test::BuiltProgramFolder() + "LibAV"));
        }
        ASSERT_TRUE(overlay.LoadFile(OldFilmFileName())) << overlay.LastErrMsg.toStdString();
        // Every seed read gives 12345, making the scratch line positions repeatable.
        SetSeedClock([]() -> uint32_t { return 12345; });
    }
    void TearDown() override
    {
        SetSeedClock(nullptr);
        // The scratch lines are shared state, cleared so the next test starts without any.
        ClearOldLines();
        EditDialogs::TearDown();
    }
    TMediaProbe overlay;
};

TEST_F(EffectsWithOldFilm, OldFilmValueSetsTheNumberOfScratchLines)
{
    TForm_effect d;
    // The dialog renders Old Film through this probe; it has to be set before Prepare.
    d.SetOverlayProbe(&overlay);
    Open(d, Task("mp4_h264_aac.mp4"));
    const struct {
        int value;
        size_t lines;
    } cases[] = {{3, 1}, {4, 1}, {5, 2}, {27, 6}, {30, 7}, {1, 1}};
    for (const auto &c : cases) {
        SliderOf(d, &TTree::OldFilm)->setValue(c.value);
        WaitShown(d);
        EXPECT_EQ(OldLines().size(), c.lines) << "Old Film " << c.value;
    }
    d.reject();
    // Rejecting the dialog closes the overlay file it used.
    EXPECT_FALSE(overlay.Loaded()) << "the overlay is closed with the dialog";
}

TEST_F(EffectsWithOldFilm, SaturationIsIgnoredUnderOldFilm)
{
    TForm_effect d;
    d.SetOverlayProbe(&overlay);
    Open(d, Task("mp4_h264_aac.mp4"));
    // The band width in view pixels, used to reset the scratch lines for the view being rendered.
    const int width = RoundHalfEven(test::Child<TSelectionBand>(d, "SelectionBand")->Band().width());
    // Renders with the scratches and the overlay film back at a fixed start.
    const auto render = [&](int saturation) {
        // Exactly one render per call: the slider's own request would
        // otherwise race this one and advance the film a picture further.
        {
            const QSignalBlocker quiet(SliderOf(d, &TTree::Saturation));
            SliderOf(d, &TTree::Saturation)->setValue(saturation);
        }
        WaitShown(d);
        // Scratch lines and the overlay film are reset to the same start before the render, so two
        // renders differ only in saturation.
        ResetOldLines(SliderOf(d, &TTree::OldFilm)->value(), width);
        overlay.Seek(0, 0);
        d.RenderPreview();
        WaitShown(d);
        return d.ShownResult();
    };
    const TFastDIB plainLow = render(-200), plainHigh = render(150);
    // Checks first that the two saturation values give different pictures when Old Film is off.
    EXPECT_FALSE(plainLow.SameContent(plainHigh)) << "without Old Film saturation shows";
    SliderOf(d, &TTree::OldFilm)->setValue(6);
    WaitShown(d);
    const TFastDIB oldLow = render(-200), oldHigh = render(150);
    EXPECT_FALSE(oldLow.SameContent(plainLow));
    // With Old Film on, the two saturation values give the same picture.
    EXPECT_TRUE(oldLow.SameContent(oldHigh));
}

// The main window's commands on a program folder of the test's own.
class MainWindowEdit : public EditDialogs {
protected:
    void SetUp() override
    {
        EditDialogs::SetUp();
        SetProgramFolder(dir.path());
        // LibAV is linked rather than copied.
        QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
        QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
        QDir().mkpath(dir.filePath("data"));
        // The overlay film file is needed by the effects command; one test removes it to see the
        // refusal.
        QFile::copy(test::BuiltProgramFolder() + "data/oldfilm.dat", dir.filePath("data/oldfilm.dat"));
    }
    QModelIndex AddAndSelect(TForm1 &form, const QString &fixture)
    {
        form.FileList->AddFiles({test::Fixture(fixture)});
        // The new task is the last one in the list; selecting it enables or disables the edit
        // commands.
        const QModelIndex task = form.FileList->Model()->TaskIndex(form.FileList->Model()->TaskCount() - 1);
        test::Child<QTreeView>(*form.FileList, "Tree1")->selectionModel()->select(task, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
        return task;
    }
    QTemporaryDir dir;
};

TEST_F(MainWindowEdit, CommandsFollowTheSelectionAndWriteTheTaskOnOk)
{
    TForm1 form;
    // The main window can ask to terminate at startup; the collected messages tell why.
    ASSERT_FALSE(form.TerminationRequested()) << messages.join("; ").toStdString();
    const auto enabled = [&] {
        return std::vector<bool>{form.Button_Crop->isEnabled(), form.button_effect->isEnabled(),
                                 form.Crop1->isEnabled(), form.Effects1->isEnabled()};
    };
    EXPECT_EQ(enabled(), std::vector<bool>(4, false)) << "nothing selected";
    // An audio-only task keeps all four commands off.
    AddAndSelect(form, "audio_only.mp3");
    EXPECT_EQ(enabled(), std::vector<bool>(4, false)) << "no video";
    const QModelIndex task = AddAndSelect(form, "clip_720x404.mp4");
    EXPECT_EQ(enabled(), std::vector<bool>(4, true));
    // The popup menu is built and aboutToShow is emitted so its actions take their enabled state
    // as when shown to a user.
    form.FileList->Tree1GetPopupMenu(task);
    emit test::Child<QMenu>(*form.FileList, "TreePopupMenu")->aboutToShow();
    EXPECT_TRUE(form.FileList->AddCrop1->isEnabled());
    EXPECT_TRUE(form.FileList->Effect1->isEnabled());

    TTaskListModel &model = *form.FileList->Model();
    // Cancel leaves the task and the list alone.
    test::WhenShown<QDialog>([](QDialog &d) { d.reject(); });
    form.Crop1->trigger();
    EXPECT_FALSE(model.Record(task)->CropOn);
    // After Cancel the task gets no child entries.
    EXPECT_EQ(model.rowCount(task), 0);

    test::WhenShown<QDialog>([](QDialog &d) {
        auto &crop = static_cast<TForm_crop &>(d);
        test::Child<QSpinBox>(crop, "edit1")->setValue(20);
        test::Child<QSpinBox>(crop, "edit4")->setValue(300);
        test::Child<QPushButton>(crop, "Button_OK")->click();
    });
    // The toolbar button and the menu action open the same crop dialog.
    form.Button_Crop->click();
    ASSERT_TRUE(model.Record(task)->CropOn);
    const QModelIndex cropEntry = model.FindEntry(task, "Crop");
    ASSERT_TRUE(cropEntry.isValid());
    EXPECT_EQ(model.rowCount(cropEntry), 5);
    // Left 20 and bottom 300 on the 720-wide picture give 720 - 20 = 700 by 300 - 0 = 300.
    EXPECT_EQ(model.data(model.index(4, 0, cropEntry)).toString(), "Cropped area size = 700 X 300");
    EXPECT_EQ(test::Child<QTreeView>(*form.FileList, "Tree1")->currentIndex(), cropEntry) << "the new entry is selected";

    test::WhenShown<QDialog>([](QDialog &d) {
        auto &effect = static_cast<TForm_effect &>(d);
        SliderOf(effect, &TTree::Emboss)->setValue(3);
        test::Child<QPushButton>(effect, "Button_OK")->click();
    });
    form.FileList->Effect1->trigger();
    ASSERT_TRUE(model.Record(task)->EffectOn);
    const QModelIndex effectEntry = model.FindEntry(task, "Effect");
    ASSERT_EQ(model.rowCount(effectEntry), 1);
    EXPECT_EQ(model.data(model.index(0, 0, effectEntry)).toString(), "Emboss = 3");
    EXPECT_EQ(model.Record(task)->Emboss, 3);
    // The main window's probe holds the overlay film only while the effects dialog is open.
    EXPECT_FALSE(form.Probe()->Loaded()) << "the overlay film is closed after the dialog";
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

TEST_F(MainWindowEdit, EffectsRefuseToOpenWithoutTheOverlayFilm)
{
    // Without the overlay film file the effects command refuses before any dialog opens.
    QFile::remove(dir.filePath("data/oldfilm.dat"));
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested());
    const QModelIndex task = AddAndSelect(form, "clip_720x404.mp4");
    form.button_effect->click();
    EXPECT_EQ(messages, QStringList{"Can not find required files, please reinstall!"});
    EXPECT_FALSE(form.FileList->Model()->Record(task)->EffectOn);
}

TEST_F(MainWindowEdit, CropAndEffectsAreRefusedWhenThePicturesAreCopied)
{
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested());
    const QModelIndex task = AddAndSelect(form, "clip_720x404.mp4");
    // A copying video encoder cannot apply a crop or effects, so both commands refuse.
    form.FileList->Model()->Record(task)->VideoEncoder = QStringLiteral("copy");
    // A dialog that opened anyway is closed, so the test cannot hang on it.
    test::WhenShown<QDialog>([](QDialog &d) { d.reject(); });
    form.Button_Crop->click();
    form.button_effect->click();
    ASSERT_EQ(messages.size(), 2);
    for (const QString &m : messages)
        EXPECT_TRUE(m.startsWith("This file's profile copies the picture without converting it.")) << m.toStdString();
    EXPECT_FALSE(form.FileList->Model()->Record(task)->CropOn);
    EXPECT_FALSE(form.FileList->Model()->Record(task)->EffectOn);
}

// A task cropped and dressed through the dialogs, converted by the run
// controller: the output has the cropped size and the effected colours.
TEST_F(EditDialogs, ConversionGivesTheCroppedSizeAndTheEffectedLook)
{
    QString error;
    ASSERT_TRUE(LoadProfileCatalog(&error)) << error.toStdString();
    TConvertEngine engine;
    TMediaProbe probe;
    // The engine converts and the probe reads files and the overlay film; each needs the
    // libraries, loaded only if not yet loaded.
    for (TLibraryUser *u : {static_cast<TLibraryUser *>(&engine), static_cast<TLibraryUser *>(&probe)})
        if (!u->LibrariesLoaded()) {
            ASSERT_TRUE(u->LoadLibraries(test::BuiltProgramFolder() + "LibAV"));
        }
    int mp4 = -1;
    // The first .mp4 format with a set width, so the output size of the odd crop can be checked
    // against it.
    for (int i = 0; i < Catalog().Formats.size() && mp4 < 0; ++i)
        if (Catalog().Formats[i].Ext == ".mp4" && Catalog().Formats[i].Width > 0)
            mp4 = i;
    ASSERT_GE(mp4, 0);
    TTaskListModel list;
    // 160x120: the top 64 lines orange (200, 80, 32), the rest blue.
    const TAddedFile added = AddFileToList(list, probe, test::Fixture("colour_split.mp4"), mp4);
    ASSERT_TRUE(added.Task.isValid()) << added.Error.toStdString();
    TTree &task = *list.Record(added.Task);
    {
        TForm_crop crop;
        Open(crop, task);
        // Bottom 64 keeps only the orange rows; right 150 trims ten columns.
        test::Child<QSpinBox>(crop, "edit4")->setValue(64);
        test::Child<QSpinBox>(crop, "edit2")->setValue(150);
        crop.accept();
        // ApplyCropResult turns the crop on in the list and returns the new entry's index.
        ASSERT_TRUE(ApplyCropResult(list, added.Task, crop.Task()).isValid());
    }
    {
        TForm_effect effect;
        Open(effect, task);
        // Red -255 takes the red out of the kept orange.
        SliderOf(effect, &TTree::Red)->setValue(-255);
        effect.accept();
        ApplyEffectResult(list, added.Task, effect.Task());
    }
    // The output keeps the kept part's own size.
    task.Width = 150;
    task.Height = 64;
    // A crop of odd width and height, converted at the profile's own size,
    // does not make the encoder fail.
    const TAddedFile odd = AddFileToList(list, probe, test::Fixture("mp4_h264_aac.mp4"), mp4);
    ASSERT_TRUE(odd.Task.isValid());
    TTree oddCrop = *list.Record(odd.Task);
    // Columns 3 to 254 and rows 1 to 200 give a kept part of odd width 251 and odd height 199.
    oddCrop.CropLeft = 3;
    oddCrop.CropRight = 254;
    oddCrop.CropTop = 1;
    oddCrop.CropBottom = 200;
    ASSERT_TRUE(ApplyCropResult(list, odd.Task, oddCrop).isValid());
    QTemporaryDir out;
    test::RecordingAfterDone afterDone;
    TRunController runner(engine, list, afterDone, nullptr);
    // The runner needs the overlay probe for the effects during conversion.
    runner.SetOverlayProbe(&probe);
    // Outputs go into the temporary folder, named after each source with "_(new)" added.
    runner.OutputFolder = [&] { return out.path(); };
    test::RunToFinish(runner);
    ASSERT_EQ(task.State, StateDone) << messages.join("; ").toStdString();
    EXPECT_EQ(list.Record(odd.Task)->State, StateDone);

    TFrameReader reader;
    TFastDIB picture;
    const QString oddOut = QDir(out.path()).filePath("mp4_h264_aac_(new).mp4");
    ASSERT_TRUE(reader.Open(oddOut, picture)) << reader.Error().toStdString();
    // The odd crop is converted to the format's own size.
    EXPECT_EQ(QSize(picture.Width(), picture.Height()), QSize(Catalog().Formats[mp4].Width, Catalog().Formats[mp4].Height));
    const QString cropped = QDir(out.path()).filePath("colour_split_(new).mp4");
    ASSERT_TRUE(reader.Open(cropped, picture)) << reader.Error().toStdString();
    ASSERT_EQ(QSize(picture.Width(), picture.Height()), QSize(150, 64));
    // Pixels are stored blue, green, red, so sum[2] is red.
    long sum[3] = {0, 0, 0};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 150; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += picture.Line(y)[3 * x + c];
    const double n = 150.0 * 64;
    // The orange (200, 80, 32) loses its red but keeps about 80 green and 32 blue; a 12 margin
    // allows for encoding.
    EXPECT_LT(sum[2] / n, 12) << "red taken out by the effect";
    EXPECT_NEAR(sum[1] / n, 80, 12) << "only the orange part is kept";
    EXPECT_NEAR(sum[0] / n, 32, 12);
}

} // namespace
