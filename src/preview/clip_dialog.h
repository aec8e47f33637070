// "Clip" (TForm_clip): choosing the part of one file that is converted, with
// two markers on a track for the whole file, typed times, and the preview
// player drawing in the dialog's own panel.  The player's events serve the
// dialog while it shows; the main window's preview panel gets them back when
// it closes.
#pragma once

#include <QDialog>

#include "media/media_player.h"
#include "preview/clip_logic.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace ffw {

class TPlayerWindow;
class TYCLButton;

class TForm_clip : public QDialog {
    Q_OBJECT
public:
    explicit TForm_clip(TMediaPlayer *player, QWidget *parent = nullptr);

    // The file and its clip (when it has one) before exec(); the times after.
    QString ClipFileName;
    // The audio stream the dialog plays (the task's first chosen); -1 the
    // player's choice.
    int ClipAudioStream = -1;
    bool ClipOn = false;
    int64_t ClipStart = 0, ClipEnd = 0;
    double FrameRate = 25; // for the keyboard's one-frame step and the shortest clip
    // The task copies its pictures: the clip will start at the key picture
    // before the chosen start, which the dialog says under the times.
    void SetCopiesPictures(bool copies);

    TClipSelection Selection;
    int64_t FileDuration() const { return Selection.Duration(); }
    int64_t StartTime() const { return Selection.StartTime; }
    int64_t EndTime() const { return Selection.EndTime; }
    bool PlayingSelection = false;
    bool SeekPending = false;
    bool ResumeAfterSeek = false;

    void bsSkinButton1Click();
    void bsSkinButton2Click();
    void bsSkinButton3Click();
    void YCLButton_playClick();
    void YCLButton_pauseClick();
    void YCLButton_stopClick();
    void YCLButton_play1Click();
    void YCLButton1Click();
    void YCLButton2Click();
    void bsSkinSlider2Change(int value);
    void bsSkinSlider2MouseUp();
    void PlayerFileOpen(int64_t duration);
    void PlayerPosition(int64_t position);
    void PlayerState(TPlayState state);
    // Moves a marker by the mouse (dx pixels) as a drag step does.
    void DragMarker(bool start, int dx);

    // Shows the times and places the markers and the bar.
    void ShowSelection();

signals:
    // The dialog has closed and the player's events go back to their owner.
    void closed();

protected:
    void showEvent(QShowEvent *e) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    TPlayerWindow *display = nullptr;
    QLabel *Label8 = nullptr; // position
    QLabel *Label7 = nullptr; // duration
    QLabel *Label3 = nullptr; // length of the selection
    QLabel *CopyNote = nullptr;
    TYCLButton *SOUND_ON = nullptr;
    TYCLButton *SOUND_OFF = nullptr;
    QSlider *SOUND_VOL = nullptr;
    QSlider *bsSkinSlider2 = nullptr; // 0..406
    QWidget *PLAY_BAR = nullptr;
    QWidget *Track = nullptr;          // the markers' track, x = 22 ... 421
    QWidget *Image_clip = nullptr;     // the selection bar
    TYCLButton *YCLButton_start = nullptr;
    TYCLButton *YCLButoon_end = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QPushButton *bsSkinButton1 = nullptr; // "OK" for the start
    QPushButton *bsSkinButton2 = nullptr; // "OK" for the end
    QPushButton *bsSkinButton3 = nullptr; // "Reset"
    TYCLButton *YCLButton_play = nullptr;
    TYCLButton *YCLButton_pause = nullptr;
    TYCLButton *YCLButton_stop = nullptr;
    TYCLButton *YCLButton_play1 = nullptr; // play the selection
    TYCLButton *YCLButton1 = nullptr;      // start here
    TYCLButton *YCLButton2 = nullptr;      // end here
    QPushButton *Button_OK = nullptr;
    QPushButton *button_cancel = nullptr;

    void FormActivate();
    void Opened();
    void SetPlayButtons(bool play, bool pause, bool stop);
    void SetPlayBar(int width);
    void StepMarker(bool start, int64_t delta);
    TMediaPlayer *player_;
    bool dragging_ = false;
    int dragLastX_ = 0;
    bool activated_ = false;
};

} // namespace ffw
