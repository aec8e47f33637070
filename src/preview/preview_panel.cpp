/*
 * Wires the main window's preview area: a player window inside Panel1, a position slider with a
 * played bar and a clip-range strip, time labels, play and snapshot buttons, and the sound switch.
 * SetPlayer installs the player's file-open, position and state handlers, which then drive the
 * labels, the slider and the button states. Host callbacks such as CurrentFileName,
 * CurrentAudioStream, the snapshot settings, ShowNote, OpenFolder and Beep supply what the panel
 * does not own, and each is checked before use. A drag on the slider pauses the player and seeks
 * while the handle moves; on release the panel waits for the new position before resuming.
 */
#include "preview/preview_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QDir>
#include <QSlider>
#include <QVBoxLayout>
#include <QFileInfo>

#include <QApplication>
#include <cmath>

#include "base/media_common.h"
#include "preview/player_controls.h"
#include "preview/player_window.h"
#include "preview/snapshot_writer.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"
#include "ui/program_style.h"

namespace ffw {

TPreviewPanel::TPreviewPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewPanel"));
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // WA_StyledBackground lets a style sheet paint the panel's background.
    Panel1->setAttribute(Qt::WA_StyledBackground);
    Panel1->setAccessibleName(QStringLiteral("display"));
    Panel1->setMinimumSize(256, 192);
    Panel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *screenLayout = new QVBoxLayout(Panel1);
    screenLayout->setContentsMargins(0, 0, 0, 0);
    // The player window fills Panel1 with no margins.
    Screen = new TPlayerWindow(Panel1);
    Screen->setObjectName(QStringLiteral("Screen"));
    screenLayout->addWidget(Screen);

    YCLButton_play = MakePictureButton(this, "YCLButton_play", TButtonGlyph::Play, QStringLiteral("Play"));
    YCLButton_pause = MakePictureButton(this, "YCLButton_pause", TButtonGlyph::Pause, QStringLiteral("Pause"));
    YCLButton_stop = MakePictureButton(this, "YCLButton_stop", TButtonGlyph::Stop, QStringLiteral("Stop"));
    YCLButton_shot = MakePictureButton(this, "YCLButton_shot", TButtonGlyph::Snapshot, QStringLiteral("Snapshot"));
    YCLButton_open = MakePictureButton(this, "YCLButton_open", TButtonGlyph::OpenFolder,
                                       QStringLiteral("Open the snapshot folder"));
    SOUND_ON = MakePictureButton(this, "SOUND_ON", TButtonGlyph::SoundOn, QStringLiteral("Mute"));
    SOUND_OFF = MakePictureButton(this, "SOUND_OFF", TButtonGlyph::SoundOff, QStringLiteral("Sound on"));
    QWidget *sound = MakeSoundSwitch(this, SOUND_ON, SOUND_OFF);

    bsSkinSlider2 = new QSlider(Qt::Horizontal, this);
    bsSkinSlider2->setObjectName(QStringLiteral("bsSkinSlider2"));
    bsSkinSlider2->setAccessibleName(QStringLiteral("Position"));
    bsSkinSlider2->setRange(0, kSliderMax);
    bsSkinSlider2->setSingleStep(1);
    bsSkinSlider2->setPageStep(27);
    PLAY_BAR = MakeSliderBar(bsSkinSlider2, "PLAY_BAR", AccentColour());
    SetPlayBar(0);
    // ClipRange is made after PLAY_BAR, so it lies above it among the slider's children, and it
    // stays hidden until ShowClipRange has a range.
    ClipRange = MakeSliderBar(bsSkinSlider2, "ClipRange", ClipColour());
    ClipRange->hide();
    SOUND_VOL = MakeVolumeSlider(this, 64);

    Label8 = new QLabel(QStringLiteral("00:00:00.000"), this);
    Label8->setObjectName(QStringLiteral("Label8"));
    Label7 = new QLabel(QStringLiteral("00:00:00.000"), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    // A monospace font keeps the times from changing width as their digits change.
    for (QLabel *l : {Label8, Label7}) {
        QFont mono = l->font();
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        l->setFont(mono);
    }
    auto *times = new QHBoxLayout;
    times->addWidget(Label8);
    times->addStretch(1);
    times->addWidget(new QLabel(QStringLiteral("/"), this));
    times->addStretch(1);
    times->addWidget(Label7);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(2);
    for (QWidget *w : {static_cast<QWidget *>(YCLButton_play), static_cast<QWidget *>(YCLButton_pause),
                       static_cast<QWidget *>(YCLButton_stop), static_cast<QWidget *>(YCLButton_shot),
                       static_cast<QWidget *>(YCLButton_open)})
        controls->addWidget(w);
    controls->addStretch(1);
    controls->addWidget(sound);
    controls->addWidget(SOUND_VOL);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(Panel1, 1);
    layout->addWidget(bsSkinSlider2);
    layout->addLayout(times);
    layout->addLayout(controls);
    // The play buttons, the slider and the volume start disabled; the open-folder button and the
    // sound pictures are left as they are.
    SetPlayerControlsEnabled(false);

    connect(YCLButton_play, &QAbstractButton::clicked, this, &TPreviewPanel::YCLButton_playClick);
    connect(YCLButton_pause, &QAbstractButton::clicked, this, &TPreviewPanel::YCLButton_pauseClick);
    connect(YCLButton_stop, &QAbstractButton::clicked, this, &TPreviewPanel::YCLButton_stopClick);
    connect(YCLButton_shot, &QAbstractButton::clicked, this, &TPreviewPanel::YCLButton_shotClick);
    connect(YCLButton_open, &QAbstractButton::clicked, this, &TPreviewPanel::YCLButton_openClick);
    connect(SOUND_ON, &QAbstractButton::clicked, this, &TPreviewPanel::SOUND_ONClick);
    connect(SOUND_OFF, &QAbstractButton::clicked, this, &TPreviewPanel::SOUND_OFFClick);
    connect(SOUND_VOL, &QSlider::valueChanged, this, &TPreviewPanel::SOUND_VOLChange);
    connect(bsSkinSlider2, &QSlider::valueChanged, this, &TPreviewPanel::bsSkinSlider2Change);
    connect(bsSkinSlider2, &QSlider::sliderReleased, this, &TPreviewPanel::bsSkinSlider2MouseUp);
    // A default the host may replace; YCLButton_playClick calls it when opening fails.
    Beep = [] { QApplication::beep(); };
}

void TPreviewPanel::SetPlayer(TMediaPlayer *player)
{
    player_ = player;
    // A null player is stored so the buttons do nothing, and no handlers are installed.
    if (!player_)
        return;
    player_->TriggerEventInMainThread = true;
    // Only the duration is used; the other file-open arguments are ignored.
    player_->OnFileOpen = [this](void *, int64_t duration, int, int, int &, int &) { PreviewPlayerFileOpen(duration); };
    player_->OnPosition = [this](void *, int64_t pts) { PreviewPlayerPosition(pts); };
    player_->OnState = [this](void *, TPlayState state) { PreviewPlayerState(state); };
}

void TPreviewPanel::SetButtons(bool play, bool pause, bool stop, bool shot)
{
    YCLButton_play->setEnabled(play);
    YCLButton_pause->setEnabled(pause);
    YCLButton_stop->setEnabled(stop);
    YCLButton_shot->setEnabled(shot);
}

void TPreviewPanel::SetPlayBar(int width)
{
    playBarWidth_ = width;
    PlacePlayBar(PLAY_BAR, bsSkinSlider2, width, kSliderMax);
}

void TPreviewPanel::ShowLength(const QString &text) { Label7->setText(text); }

void TPreviewPanel::ShowStartPosition() { Label8->setText(QStringLiteral("00:00:00.000")); }

int TPreviewPanel::PlayBarWidth() const { return playBarWidth_; }

void TPreviewPanel::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Both bars depend on the slider's size, so they are placed again from the stored values.
    SetPlayBar(playBarWidth_);
    ShowClipRange(clipStart_, clipEnd_, clipDuration_);
}

void TPreviewPanel::ShowClipRange(int64_t start, int64_t end, int64_t duration)
{
    // The range is stored before the check, so resizeEvent can redraw the same range later.
    clipStart_ = start;
    clipEnd_ = end;
    clipDuration_ = duration;
    if (duration <= 0 || end <= start) {
        ClipRange->hide();
        return;
    }
    const double track = bsSkinSlider2->width();
    // Example: a 400-pixel slider showing 15 s to 45 s of 60 s gives left 100 and right 300, a
    // strip 200 wide and 3 high along the slider's top; it is never narrower than 2.
    const int left = int(track * qBound<double>(0, double(start) / duration, 1));
    const int right = int(track * qBound<double>(0, double(end) / duration, 1));
    ClipRange->setGeometry(left, 0, qMax(2, right - left), 3);
    ClipRange->show();
}

void TPreviewPanel::YCLButton_playClick()
{
    const QString file = CurrentFileName ? CurrentFileName() : QString();
    if (file.isEmpty() || !player_)
        return;
    const int audio = CurrentAudioStream ? CurrentAudioStream() : -1;
    // The player reopens when the chosen file or audio stream differs from what it holds, or when
    // it has neither a video nor an audio stream; otherwise playback resumes where it paused.
    if (player_->FileName() != file || player_->AudioStreamChoice != audio ||
        (player_->VideoStreamIndex() < 0 && player_->AudioStreamIndex() < 0)) {
        player_->Stop(true);
        player_->ScreenWidth = 0;
        player_->ScreenHeight = 0;
        player_->AudioStreamChoice = audio;
        if (!player_->Open(file, Screen, false) && Beep)
            Beep();
    } else {
        player_->Resume();
    }
    bsSkinSlider2->setEnabled(true);
    Panel1->show();
    SetButtons(false, true, true, true);
}

void TPreviewPanel::YCLButton_pauseClick()
{
    if (player_)
        player_->Pause();
}

void TPreviewPanel::YCLButton_stopClick()
{
    if (player_)
        player_->Stop(true);
}

void TPreviewPanel::bsSkinSlider2Change(int value)
{
    // The width passed is the value less 11 %, rounded, so 100 gives 89; PlacePlayBar only checks
    // whether it is above 1.
    SetPlayBar(int(std::nearbyint(value - value * 0.11)));
    // Only a drag by the user seeks; values set by the code are either blocked or not under the
    // mouse.
    if (!bsSkinSlider2->isSliderDown() || !player_)
        return;
    // The player is paused once per drag, and ResumeAfterSeek records that playback should carry
    // on after release.
    if (!player_->Paused()) {
        player_->Pause();
        ResumeAfterSeek = true;
    }
    SeekPending = true;
    // The arithmetic is in integers: with 60000000 µs and the handle at half of kSliderMax, the
    // seek goes to 30000000.
    player_->Seek(0, PlayerDuration * value / kSliderMax);
}

void TPreviewPanel::bsSkinSlider2MouseUp()
{
    if (!SeekPending || !player_)
        return;
    // The label is read before the seek, so the wait ends when the player reports the new place.
    const QString before = Label8->text();
    // The released value is sought once more, so the final place is the handle's.
    player_->Seek(0, PlayerDuration * bsSkinSlider2->value() / kSliderMax);
    WaitForLabelChange(Label8, before);
    if (ResumeAfterSeek) {
        player_->Resume();
        SetButtons(false, true, true, true);
        ResumeAfterSeek = false;
    }
    // Cleared last, so position reports during the wait update the label but do not move the
    // slider.
    SeekPending = false;
}

void TPreviewPanel::SOUND_ONClick()
{
    SetMuted(player_, SOUND_ON, SOUND_OFF, true);
}

void TPreviewPanel::SOUND_OFFClick()
{
    SetMuted(player_, SOUND_ON, SOUND_OFF, false);
}

void TPreviewPanel::SOUND_VOLChange(int value)
{
    if (player_)
        player_->SetAudioVolume(value);
}

void TPreviewPanel::PreviewPlayerFileOpen(int64_t duration)
{
    Label7->setText(MediaTimeText(duration));
    PlayerDuration = duration;
    if (player_) {
        // Blocked so showing the player's volume does not call SOUND_VOLChange and send the value
        // back.
        const QSignalBlocker block(SOUND_VOL);
        SOUND_VOL->setValue(player_->AudioVolume());
    }
    SOUND_VOL->setEnabled(true);
    SetPlayBar(0);
    {
        // Blocked so resetting the slider does not seek.
        const QSignalBlocker block(bsSkinSlider2);
        bsSkinSlider2->setValue(0);
    }
    bsSkinSlider2->setEnabled(true);
    SetButtons(true, false, false, false);
}

void TPreviewPanel::PreviewPlayerPosition(int64_t position)
{
    // Without a duration there is nothing to scale by, and this also avoids dividing by zero.
    if (PlayerDuration <= 0)
        return;
    // While the user holds the handle or a seek awaits its report, the slider stays where the user
    // put it; the time label is still updated.
    if (!bsSkinSlider2->isSliderDown() && !SeekPending) {
        const QSignalBlocker block(bsSkinSlider2);
        // Example: with 60000000 µs and position 15000000, the value is a quarter of kSliderMax.
        const int value = int(kSliderMax * position / PlayerDuration);
        bsSkinSlider2->setValue(value);
        SetPlayBar(int(std::nearbyint(value - value * 0.11)));
    }
    Label8->setText(MediaTimeText(position));
}

void TPreviewPanel::PreviewPlayerState(TPlayState state)
{
    switch (state) {
    case psPause:
    case psStep:
        // While paused, play, stop and snapshot stay available and pause is off.
        SetButtons(true, false, true, true);
        break;
    case psStop: {
        // On stop the picture is dropped, the time returns to zero, and the slider is disabled
        // with no played part (width 1).
        Screen->PostMessage(PlayerClearMessage);
        Screen->repaint();
        SetButtons(true, false, false, false);
        Label8->setText(MediaTimeText(0));
        bsSkinSlider2->setEnabled(false);
        SetPlayBar(1);
        const QSignalBlocker block(bsSkinSlider2);
        // Blocked so the reset does not reach bsSkinSlider2Change.
        bsSkinSlider2->setValue(0);
        break;
    }
    case psEnd:
        // At the end the player goes back to the start and waits there.
        // Paused first: a seek made while paused always shows its picture,
        // however long the reading takes to get to it.
        if (player_) {
            player_->Pause();
            player_->Seek(0, 0);
        }
        break;
    case psPlay:
    case psResume:
        break;
    }
}

void TPreviewPanel::YCLButton_shotClick()
{
    if (!player_)
        return;
    const QImage picture = FastDibToImage(player_->CurrentFrame());
    // A frame with no width means there is no picture to save.
    if (picture.width() == 0)
        return;
    const int format = SnapshotFormat ? SnapshotFormat() : 0;
    const int counter = SnapshotCount ? SnapshotCount() : 0;
    const QString folder = SnapshotFolder ? SnapshotFolder() : QString();
    const QString file = SnapshotFileName(folder, player_->FileName(), counter, format);
    // An empty or missing folder, or a failed write, shows the warning and leaves the counter as
    // it was.
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || !WriteSnapshot(picture, format, file)) {
        MessageDlg(QStringLiteral("Can not found specified folder, picture has not been saved."), TMessageKind::Warning);
        return;
    }
    if (SetSnapshotCount)
        SetSnapshotCount(counter + 1);
    if (ShowNote)
        ShowNote(QStringLiteral("Snapshot saved: %1").arg(QDir::toNativeSeparators(file)));
}

void TPreviewPanel::YCLButton_openClick()
{
    if (OpenFolder && SnapshotFolder)
        OpenFolder(SnapshotFolder());
}

void TPreviewPanel::FileSelected()
{
    // The player stops, but the slider and the volume keep their state, and play is offered again.
    if (player_)
        player_->Stop(false);
    SetButtons(true, false, false, false);
}

void TPreviewPanel::NothingSelected()
{
    if (player_)
        player_->Stop(false);
    // Unlike FileSelected, the slider and the volume are reset and disabled, and every button is
    // off.
    const QSignalBlocker block(bsSkinSlider2);
    bsSkinSlider2->setValue(0);
    SetPlayBar(1);
    SetButtons(false, false, false, false);
    bsSkinSlider2->setEnabled(false);
    SOUND_VOL->setEnabled(false);
}

void TPreviewPanel::SetPlayerControlsEnabled(bool enabled)
{
    // The open-folder button and the sound pictures are not in this list.
    for (QWidget *w : {static_cast<QWidget *>(YCLButton_play), static_cast<QWidget *>(YCLButton_pause),
                       static_cast<QWidget *>(YCLButton_stop), static_cast<QWidget *>(YCLButton_shot),
                       static_cast<QWidget *>(bsSkinSlider2), static_cast<QWidget *>(SOUND_VOL)})
        w->setEnabled(enabled);
}

} // namespace ffw
