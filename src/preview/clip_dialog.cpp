/*
 * A modal dialog where the user picks the start and end of a clip within one file while previewing
 * it. The clip itself lives in Selection: each typed time, marker drag, arrow key or "here" button
 * changes Selection and then calls ShowSelection to move the markers and bar and refresh the time
 * fields. The player opens the file only after the window is shown. Its callbacks (PlayerFileOpen,
 * PlayerPosition, PlayerState) keep the position slider, times and buttons in step with playback,
 * and closing stops the player so the next showing opens the file again.
 */
#include "preview/clip_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "media/player_screen.h"
#include "preview/player_controls.h"
#include "preview/player_window.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"
#include "ui/program_style.h"

namespace ffw {

namespace {
// Slider positions map linearly to file time: position v stands for FileDuration() * v /
// kSliderMax.
constexpr int kSliderMax = 406;
constexpr int kTrackWidth = 440;
constexpr int kMarkerTop = 4;
} // namespace

TForm_clip::TForm_clip(TMediaPlayer *player, QWidget *parent) : QDialog(parent), player_(player)
{
    setObjectName(QStringLiteral("Form_clip"));
    setWindowTitle(QStringLiteral("Clip"));
    setModal(true);

    display = new TPlayerWindow(this);
    display->setObjectName(QStringLiteral("display"));
    display->setFixedSize(400, 300);

    bsSkinSlider2 = new QSlider(Qt::Horizontal, this);
    bsSkinSlider2->setObjectName(QStringLiteral("bsSkinSlider2"));
    bsSkinSlider2->setRange(0, kSliderMax);
    bsSkinSlider2->setAccessibleName(QStringLiteral("Position"));
    bsSkinSlider2->setEnabled(false);
    PLAY_BAR = MakeSliderBar(bsSkinSlider2, "PLAY_BAR", AccentColour());

    Label8 = new QLabel(TimeText(0), this);
    Label8->setObjectName(QStringLiteral("Label8"));
    Label7 = new QLabel(TimeText(0), this);
    Label7->setObjectName(QStringLiteral("Label7"));

    const auto pictureButton = [this](TYCLButton *&b, const char *name, TButtonGlyph glyph, const QString &tip,
                                      QSize look = QSize(26, 26)) {
        b = MakePictureButton(this, name, glyph, tip, look);
        b->setEnabled(false);
    };
    pictureButton(YCLButton_play, "YCLButton_play", TButtonGlyph::Play, QStringLiteral("Play"));
    pictureButton(YCLButton_pause, "YCLButton_pause", TButtonGlyph::Pause, QStringLiteral("Pause"));
    pictureButton(YCLButton_stop, "YCLButton_stop", TButtonGlyph::Stop, QStringLiteral("Stop"));
    pictureButton(YCLButton_play1, "YCLButton_play1", TButtonGlyph::Play, QStringLiteral("Play the selection"));
    pictureButton(YCLButton1, "YCLButton1", TButtonGlyph::StartHere, QStringLiteral("Start here"));
    pictureButton(YCLButton2, "YCLButton2", TButtonGlyph::EndHere, QStringLiteral("End here"));
    SOUND_ON = MakePictureButton(this, "SOUND_ON", TButtonGlyph::SoundOn, QStringLiteral("Mute"));
    SOUND_OFF = MakePictureButton(this, "SOUND_OFF", TButtonGlyph::SoundOff, QStringLiteral("Sound on"));
    QWidget *sound = MakeSoundSwitch(this, SOUND_ON, SOUND_OFF);
    SOUND_VOL = MakeVolumeSlider(this, 70);
    SOUND_VOL->setEnabled(false);

    // The track: its own coordinates are the dialog's of the classic layout,
    // x = 22 ... 421 for the whole file.
    Track = new QWidget(this);
    Track->setObjectName(QStringLiteral("Track"));
    Track->setFixedSize(kTrackWidth, 24);
    auto *rail = new QWidget(Track);
    rail->setGeometry(TClipSelection::kLeft + 4, kMarkerTop + 13, TClipSelection::kPixels + 1, 2);
    rail->setAutoFillBackground(true);
    QPalette railColour = rail->palette();
    railColour.setColor(QPalette::Window, railColour.color(QPalette::Mid));
    rail->setPalette(railColour);
    Image_clip = new QWidget(Track);
    Image_clip->setObjectName(QStringLiteral("Image_clip"));
    Image_clip->setAutoFillBackground(true);
    QPalette clipColour = Image_clip->palette();
    clipColour.setColor(QPalette::Window, ClipColour());
    Image_clip->setPalette(clipColour);
    pictureButton(YCLButton_start, "YCLButton_start", TButtonGlyph::Marker, QStringLiteral("Start of the clip"), QSize(9, 13));
    pictureButton(YCLButoon_end, "YCLButoon_end", TButtonGlyph::Marker, QStringLiteral("End of the clip"), QSize(9, 13));
    // The markers stay enabled while the other buttons wait for a file; the dialog filters their
    // mouse and key events to drag and step them.
    for (TYCLButton *m : {YCLButton_start, YCLButoon_end}) {
        m->setParent(Track);
        m->setEnabled(true);
        m->setCursor(Qt::SizeHorCursor);
        m->installEventFilter(this);
    }

    Edit1 = new QLineEdit(TimeText(0), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setAccessibleName(QStringLiteral("Start time"));
    Edit2 = new QLineEdit(TimeText(0), this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setAccessibleName(QStringLiteral("End time"));
    bsSkinButton1 = new QPushButton(QStringLiteral("OK"), this);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    bsSkinButton2 = new QPushButton(QStringLiteral("OK"), this);
    bsSkinButton2->setObjectName(QStringLiteral("bsSkinButton2"));
    bsSkinButton3 = new QPushButton(QStringLiteral("&Reset"), this);
    bsSkinButton3->setObjectName(QStringLiteral("bsSkinButton3"));
    Label3 = new QLabel(TimeText(0), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    // Without auto-default these buttons would take the Return key when focused. Return in an edit
    // field applies that field, and Button_OK stays the dialog's default.
    for (QPushButton *b : {bsSkinButton1, bsSkinButton2})
        b->setAutoDefault(false);
    Button_OK = new QPushButton(QStringLiteral("OK"), this);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->setDefault(true);
    button_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    button_cancel->setObjectName(QStringLiteral("button_cancel"));

    auto *times = new QHBoxLayout;
    times->addWidget(Label8);
    times->addWidget(new QLabel(QStringLiteral("/"), this));
    times->addWidget(Label7);
    times->addStretch(1);
    times->addWidget(sound);
    times->addWidget(SOUND_VOL);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (TYCLButton *b : {YCLButton_play, YCLButton_pause, YCLButton_stop, YCLButton_play1})
        buttons->addWidget(b);
    buttons->addSpacing(16);
    buttons->addWidget(YCLButton1);
    buttons->addWidget(YCLButton2);
    buttons->addStretch(1);

    auto *edits = new QGridLayout;
    auto *startLabel = new QLabel(QStringLiteral("&Start:"), this);
    startLabel->setBuddy(Edit1);
    auto *endLabel = new QLabel(QStringLiteral("&End:"), this);
    endLabel->setBuddy(Edit2);
    edits->addWidget(startLabel, 0, 0);
    edits->addWidget(Edit1, 0, 1);
    edits->addWidget(bsSkinButton1, 0, 2);
    edits->addWidget(endLabel, 1, 0);
    edits->addWidget(Edit2, 1, 1);
    edits->addWidget(bsSkinButton2, 1, 2);
    edits->addWidget(new QLabel(QStringLiteral("Length:"), this), 0, 3);
    edits->addWidget(Label3, 0, 4);
    edits->addWidget(bsSkinButton3, 1, 4);
    edits->setColumnStretch(1, 1);

    CopyNote = new QLabel(QStringLiteral("This file's profile copies the picture without converting it: the clip "
                                         "starts at the key picture at or before the chosen start."),
                          this);
    CopyNote->setObjectName(QStringLiteral("CopyNote"));
    CopyNote->setWordWrap(true);
    CopyNote->hide();

    auto *ends = new QHBoxLayout;
    ends->addStretch(1);
    ends->addWidget(Button_OK);
    ends->addWidget(button_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(display, 0, Qt::AlignHCenter);
    layout->addWidget(bsSkinSlider2);
    layout->addLayout(times);
    layout->addLayout(buttons);
    layout->addWidget(Track, 0, Qt::AlignHCenter);
    layout->addLayout(edits);
    layout->addWidget(CopyNote);
    layout->addSpacing(6);
    layout->addLayout(ends);

    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm_clip::bsSkinButton1Click);
    connect(bsSkinButton2, &QPushButton::clicked, this, &TForm_clip::bsSkinButton2Click);
    connect(bsSkinButton3, &QPushButton::clicked, this, &TForm_clip::bsSkinButton3Click);
    connect(Edit1, &QLineEdit::returnPressed, this, &TForm_clip::bsSkinButton1Click);
    connect(Edit2, &QLineEdit::returnPressed, this, &TForm_clip::bsSkinButton2Click);
    connect(YCLButton_play, &QAbstractButton::clicked, this, &TForm_clip::YCLButton_playClick);
    connect(YCLButton_pause, &QAbstractButton::clicked, this, &TForm_clip::YCLButton_pauseClick);
    connect(YCLButton_stop, &QAbstractButton::clicked, this, &TForm_clip::YCLButton_stopClick);
    connect(YCLButton_play1, &QAbstractButton::clicked, this, &TForm_clip::YCLButton_play1Click);
    connect(YCLButton1, &QAbstractButton::clicked, this, &TForm_clip::YCLButton1Click);
    connect(YCLButton2, &QAbstractButton::clicked, this, &TForm_clip::YCLButton2Click);
    connect(bsSkinSlider2, &QSlider::valueChanged, this, &TForm_clip::bsSkinSlider2Change);
    connect(bsSkinSlider2, &QSlider::sliderReleased, this, &TForm_clip::bsSkinSlider2MouseUp);
    connect(SOUND_ON, &QAbstractButton::clicked, this, [this] { SetMuted(player_, SOUND_ON, SOUND_OFF, true); });
    connect(SOUND_OFF, &QAbstractButton::clicked, this, [this] { SetMuted(player_, SOUND_ON, SOUND_OFF, false); });
    connect(SOUND_VOL, &QSlider::valueChanged, this, [this](int v) { player_->SetAudioVolume(v); });
    connect(Button_OK, &QPushButton::clicked, this, [this] {
        // A clip must hold at least one picture.
        const int64_t frame = int64_t(1000000.0 / (FrameRate > 0 ? FrameRate : 25));
        // Start and end both at zero are accepted as they are. Example: at 25 frames a second one
        // frame is 40000, so an end only 30000 after the start is refused; with no known rate, 25
        // is assumed.
        if (Selection.EndTime - Selection.StartTime < frame && !(Selection.StartTime == 0 && Selection.EndTime == 0)) {
            MessageDlg(QStringLiteral("The clip is shorter than one frame. Please choose a longer part."),
                       TMessageKind::Warning);
            return;
        }
        accept();
    });
    connect(button_cancel, &QPushButton::clicked, this, &QDialog::reject);
    SetPlayBar(0);
}

void TForm_clip::SetCopiesPictures(bool copies) { CopyNote->setVisible(copies); }

void TForm_clip::SetPlayButtons(bool play, bool pause, bool stop)
{
    YCLButton_play->setEnabled(play);
    YCLButton_pause->setEnabled(pause);
    YCLButton_stop->setEnabled(stop);
}

void TForm_clip::SetPlayBar(int width)
{
    PlacePlayBar(PLAY_BAR, bsSkinSlider2, width, kSliderMax);
}

void TForm_clip::ShowSelection()
{
    YCLButton_start->move(Selection.StartLeft, kMarkerTop);
    YCLButoon_end->move(Selection.EndLeft, kMarkerTop);
    Image_clip->setGeometry(Selection.BarLeft(), kMarkerTop + 12, qMax(0, Selection.BarWidth()), 5);
    Edit1->setText(TimeText(Selection.StartTime));
    Edit2->setText(TimeText(Selection.EndTime));
    Label3->setText(TimeText(Selection.EndTime - Selection.StartTime));
    // Playing the selection is offered only while the player holds this dialog's file.
    YCLButton_play1->setEnabled(Selection.PlaySelectionOffered() && player_->FileName() == ClipFileName);
}

void TForm_clip::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // activated_ makes the opening run once per showing, and done() clears it. The zero timer lets
    // the dialog appear before the wait cursor and the file opening.
    if (!activated_) {
        activated_ = true;
        // After the window is up, as the classic dialog did on activation.
        QTimer::singleShot(0, this, &TForm_clip::FormActivate);
    }
}

void TForm_clip::FormActivate()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The callbacks are set before Open, so nothing the player reports for this file is missed.
    player_->OnFileOpen = [this](void *, int64_t duration, int, int, int &, int &) { PlayerFileOpen(duration); };
    player_->OnPosition = [this](void *, int64_t p) { PlayerPosition(p); };
    player_->OnState = [this](void *, TPlayState s) { PlayerState(s); };
    player_->Stop(true);
    player_->ScreenWidth = 0;
    player_->ScreenHeight = 0;
    // Every later Open of this dialog plays the same sound.
    player_->AudioStreamChoice = ClipAudioStream;
    const bool opened = player_->Open(ClipFileName, display, true);
    QApplication::restoreOverrideCursor();
    // The cursor is already restored, so a failed open closes the dialog without leaving a wait
    // cursor.
    if (!opened) {
        reject();
        return;
    }
    Opened();
}

void TForm_clip::Opened()
{
    // A clip chosen before is shown again; otherwise Selection starts over.
    if (ClipOn)
        Selection.SetClip(ClipStart, ClipEnd);
    else
        Selection.Reset();
    ShowSelection();
    // Both "here" buttons start disabled; PlayerPosition enables each of them according to the
    // current position.
    YCLButton1->setEnabled(false);
    YCLButton2->setEnabled(false);
}

void TForm_clip::done(int result)
{
    // The player stops before the dialog closes, and closed is emitted only after QDialog::done
    // has finished.
    player_->Stop(true);
    activated_ = false;
    QDialog::done(result);
    emit closed();
}

void TForm_clip::DragMarker(bool start, int dx)
{
    if (start)
        Selection.DragStart(dx);
    else
        Selection.DragEnd(dx);
    ShowSelection();
}

bool TForm_clip::eventFilter(QObject *watched, QEvent *e)
{
    // One drag flag serves both markers, since only one marker can hold the mouse at a time.
    // Global x is used so that the marker's own movement does not change the measured step.
    // Example: moving the mouse 5 pixels right calls DragMarker with dx 5, and the new x becomes
    // the next origin.
    const bool start = watched == YCLButton_start;
    if (watched != YCLButton_start && watched != YCLButoon_end)
        return QDialog::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        dragging_ = true;
        dragLastX_ = int(static_cast<QMouseEvent *>(e)->globalPosition().x());
        return false;
    case QEvent::MouseButtonRelease:
        dragging_ = false;
        return false;
    case QEvent::MouseMove:
        if (dragging_) {
            const int x = int(static_cast<QMouseEvent *>(e)->globalPosition().x());
            DragMarker(start, x - dragLastX_);
            dragLastX_ = x;
        }
        // Moves are consumed here, while presses and releases still reach the button.
        return true;
    case QEvent::KeyPress: {
        // The keyboard steps the focused marker by a frame, with Shift a second.
        auto *k = static_cast<QKeyEvent *>(e);
        // Example: at 30 frames a second, Left moves the marker back 33333; with Shift it moves
        // 1000000.
        const int64_t unit = (k->modifiers() & Qt::ShiftModifier)
                                 ? 1000000
                                 : int64_t(1000000.0 / (FrameRate > 0 ? FrameRate : 25));
        if (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right) {
            StepMarker(start, k->key() == Qt::Key_Left ? -unit : unit);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void TForm_clip::StepMarker(bool start, int64_t delta)
{
    // Steps go through TypeStart and TypeEnd as text, the same path as typed times; only the start
    // is clamped at zero here.
    if (start)
        Selection.TypeStart(TimeText(qMax<int64_t>(0, Selection.StartTime + delta)));
    else
        Selection.TypeEnd(TimeText(Selection.EndTime + delta));
    ShowSelection();
}

void TForm_clip::keyPressEvent(QKeyEvent *e)
{
    // Space toggles pause and play, except while an edit field has focus, where the space is
    // typed.
    if (e->key() == Qt::Key_Space && !Edit1->hasFocus() && !Edit2->hasFocus()) {
        if (YCLButton_pause->isEnabled())
            YCLButton_pauseClick();
        else if (YCLButton_play->isEnabled())
            YCLButton_playClick();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TForm_clip::bsSkinButton1Click()
{
    Selection.TypeStart(Edit1->text());
    ShowSelection();
}

void TForm_clip::bsSkinButton2Click()
{
    Selection.TypeEnd(Edit2->text());
    ShowSelection();
}

void TForm_clip::bsSkinButton3Click()
{
    Selection.Reset();
    ShowSelection();
    YCLButton_play1->setEnabled(false);
}

void TForm_clip::YCLButton_playClick()
{
    PlayingSelection = false;
    // No open stream, as after Stop, means the file is opened again; otherwise playback resumes
    // from where it paused. Plain play also ends any selection playback.
    if (player_->VideoStreamIndex() < 0 && player_->AudioStreamIndex() < 0)
        player_->Open(ClipFileName, display, false);
    else
        player_->Resume();
    bsSkinSlider2->setEnabled(true);
    display->show();
    SetPlayButtons(false, true, true);
}

void TForm_clip::YCLButton_pauseClick() { player_->Pause(); }

void TForm_clip::YCLButton_stopClick()
{
    player_->Stop(true);
    YCLButton1->setEnabled(false);
    YCLButton2->setEnabled(false);
}

void TForm_clip::YCLButton_play1Click()
{
    if (player_->VideoStreamIndex() < 0 && player_->AudioStreamIndex() < 0)
        player_->Open(ClipFileName, display, true);
    // playClick clears PlayingSelection, so the flag is set again after it; PlayerPosition then
    // pauses once the position reaches the end time.
    player_->Seek(0, Selection.StartTime);
    YCLButton_playClick();
    PlayingSelection = true;
}

void TForm_clip::YCLButton1Click()
{
    // When StartHere refuses the position, nothing on screen changes.
    if (Selection.StartHere(player_->CurrentPosition())) {
        ShowSelection();
        YCLButton2->setEnabled(false);
    }
}

void TForm_clip::YCLButton2Click()
{
    if (Selection.EndHere(player_->CurrentPosition())) {
        ShowSelection();
        YCLButton1->setEnabled(false);
    }
}

void TForm_clip::bsSkinSlider2Change(int value)
{
    // The bar is drawn 7.5% shorter than the slider value: at 200 it is 185 wide, at 406 it is 376
    // (375.55 rounded).
    SetPlayBar(int(std::nearbyint(value - value * 0.075)));
    // A change while the slider is not held only redraws the bar.
    if (!bsSkinSlider2->isSliderDown())
        return;
    // Playback is paused once for the whole drag, and ResumeAfterSeek remembers to start it again
    // on release.
    if (!player_->Paused()) {
        player_->Pause();
        ResumeAfterSeek = true;
    }
    SeekPending = true;
    // Example: in a file of length 60000000 with the slider at 203, this seeks to 30000000.
    player_->Seek(0, FileDuration() * value / kSliderMax);
}

void TForm_clip::bsSkinSlider2MouseUp()
{
    if (!SeekPending)
        return;
    const QString before = Label8->text();
    player_->Seek(0, FileDuration() * bsSkinSlider2->value() / kSliderMax);
    // Waiting for the position label to change lets the final seek report its new position before
    // playback resumes.
    WaitForLabelChange(Label8, before);
    if (ResumeAfterSeek) {
        player_->Resume();
        SetPlayButtons(false, true, true);
        YCLButton_play1->setEnabled(false);
        ResumeAfterSeek = false;
    }
    SeekPending = false;
}

void TForm_clip::PlayerFileOpen(int64_t duration)
{
    Label7->setText(TimeText(duration));
    Selection.SetDuration(duration);
    {
        // Signals are blocked so that setting the slider to the player's volume does not send it
        // back through SetAudioVolume.
        const QSignalBlocker block(SOUND_VOL);
        SOUND_VOL->setValue(player_->AudioVolume());
    }
    SOUND_VOL->setEnabled(true);
    SetPlayBar(0);
    {
        const QSignalBlocker block(bsSkinSlider2);
        bsSkinSlider2->setValue(0);
    }
    bsSkinSlider2->setEnabled(true);
    SetPlayButtons(true, false, false);
    YCLButton_play1->setEnabled(false);
    YCLButton2->setEnabled(false);
}

void TForm_clip::PlayerPosition(int64_t p)
{
    // Positions are ignored until a duration is known, which also keeps the slider calculation
    // below from dividing by zero.
    if (FileDuration() <= 0)
        return;
    Label8->setText(TimeText(p));
    // While the user drags, or a seek waits for the release, the slider stays where the user put
    // it.
    if (!bsSkinSlider2->isSliderDown() && !SeekPending) {
        const QSignalBlocker block(bsSkinSlider2);
        const int value = int(kSliderMax * p / FileDuration());
        bsSkinSlider2->setValue(value);
        SetPlayBar(int(std::nearbyint(value - value * 0.075)));
    }
    if (PlayingSelection && p >= Selection.EndTime) {
        player_->Pause();
        PlayingSelection = false;
    }
    // "End here" needs a position after the start and "Start here" one before the end, so these
    // buttons cannot make the markers cross.
    YCLButton2->setEnabled(p > Selection.StartTime);
    YCLButton1->setEnabled(p < Selection.EndTime);
}

void TForm_clip::PlayerState(TPlayState state)
{
    switch (state) {
    case psPause:
    case psStep:
        SetPlayButtons(true, false, true);
        YCLButton_play1->setEnabled(true);
        break;
    case psStop: {
        // On stop the picture is cleared, the time and slider go back to zero, and the slider
        // stays disabled until playback starts again.
        display->PostMessage(PlayerClearMessage);
        display->repaint();
        SetPlayButtons(true, false, false);
        Label8->setText(TimeText(0));
        bsSkinSlider2->setEnabled(false);
        SetPlayBar(1);
        const QSignalBlocker block(bsSkinSlider2);
        bsSkinSlider2->setValue(0);
        break;
    }
    case psEnd:
        // Paused first, as in the preview panel.
        player_->Pause();
        // Seeking to 0 leaves the file open at its start, ready for Play to resume from there.
        player_->Seek(0, 0);
        break;
    case psPlay:
    case psResume:
        break;
    }
}

} // namespace ffw
