// The preview panel of the main window: the black picture area `Panel1`
// ("display"), the player's controls under it, and their handlers around
// the preview player: play, pause, stop, the position slider with its seek
// protocol, sound, and snapshots of the picture on screen.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "media/media_player.h"

class QLabel;
class QSlider;

namespace ffw {

class TPlayerWindow;
class TYCLButton;

class TPreviewPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewPanel(QWidget *parent = nullptr);

    static constexpr int kSliderMax = 270;

    // Enables or disables every player control at once.
    void SetPlayerControlsEnabled(bool enabled);

    // The player this panel drives; its three events come here.
    void SetPlayer(TMediaPlayer *player);
    TMediaPlayer *Player() const { return player_; }

    // Where the panel reads what it needs; the main window sets them.
    std::function<QString()> CurrentFileName;
    // The audio stream of that file to play; -1 (or unset) the player's choice.
    std::function<int()> CurrentAudioStream;
    std::function<QString()> SnapshotFolder;
    std::function<int()> SnapshotFormat;
    std::function<int()> SnapshotCount;
    std::function<void(int)> SetSnapshotCount;
    std::function<void(const QString &)> OpenFolder;
    // A short note for the window's status area (where a snapshot went).
    std::function<void(const QString &)> ShowNote;
    std::function<void()> Beep;

    int64_t PlayerDuration = 0;
    bool SeekPending = false;
    bool ResumeAfterSeek = false;

    void YCLButton_playClick();
    void YCLButton_pauseClick();
    void YCLButton_stopClick();
    void YCLButton_shotClick();
    void YCLButton_openClick();
    void bsSkinSlider2Change(int value);
    void bsSkinSlider2MouseUp();
    void SOUND_ONClick();
    void SOUND_OFFClick();
    void SOUND_VOLChange(int value);
    void PreviewPlayerFileOpen(int64_t duration);
    void PreviewPlayerPosition(int64_t position);
    void PreviewPlayerState(TPlayState state);
    // Another file was selected: the player stops, only play is offered.
    void FileSelected();
    // Nothing selected or the list cleared: everything off.
    void NothingSelected();
    int PlayBarWidth() const;
    // A task's clip as a coloured range along the slider; none when start and
    // end are equal or the duration is unknown.
    void ShowClipRange(int64_t start, int64_t end, int64_t duration);
    // The selected task's length, as the list words it, until the player
    // reports its own; and the position back at the start for a new file.
    void ShowLength(const QString &text);
    void ShowStartPosition();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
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

    QWidget *PLAY_BAR = nullptr;          // the played part, in the slider's groove
    QWidget *ClipRange = nullptr;

    void SetButtons(bool play, bool pause, bool stop, bool shot);
    void SetPlayBar(int width);
    TMediaPlayer *player_ = nullptr;
    int playBarWidth_ = 0;
    int64_t clipStart_ = 0, clipEnd_ = 0, clipDuration_ = 0;
};

} // namespace ffw
