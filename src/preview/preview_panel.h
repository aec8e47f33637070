// The preview panel of the main window: the black picture area `Panel1`
// ("display") and the player's controls under it.  The player itself comes
// with the preview player; until then the controls stay disabled.
#pragma once

#include <QWidget>

class QLabel;
class QSlider;

namespace ffw {

class TPlayerWindow;
class TYCLButton;

class TPreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewPanel(QWidget *parent = nullptr);

    QWidget *Panel1 = nullptr;          // "display"
    TPlayerWindow *Screen = nullptr;    // what the player draws into
    TYCLButton *YCLButton_play = nullptr;
    TYCLButton *YCLButton_pause = nullptr;
    TYCLButton *YCLButton_stop = nullptr;
    TYCLButton *YCLButton_shot = nullptr; // snapshot
    TYCLButton *YCLButton_open = nullptr; // open the snapshot folder
    QSlider *bsSkinSlider2 = nullptr;     // position
    QSlider *SOUND_VOL = nullptr;         // volume 0..128
    TYCLButton *SOUND_ON = nullptr;       // mute
    TYCLButton *SOUND_OFF = nullptr;      // shown over SOUND_ON while muted
    QLabel *Label8 = nullptr;             // position "00:00:00.000"
    QLabel *Label7 = nullptr;             // total time

    // Enables or disables every player control at once.
    void SetPlayerControlsEnabled(bool enabled);
};

} // namespace ffw
