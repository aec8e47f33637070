// The window a player draws into: a black panel that shows the player's
// pictures, centred with black bars, and keeps the last one on screen while
// playback is paused.  The preview panel of the main window and the clip
// dialog's panel are such windows; each can have a player of its own.
#pragma once

#include <QWidget>

#include "media/player_screen.h"

namespace ffw {

class TPlayerWindow : public QWidget, public TPlayerScreen {
    Q_OBJECT
public:
    explicit TPlayerWindow(QWidget *parent = nullptr);
    ~TPlayerWindow() override;

    // A message for the player's window.  PlayerClearMessage (sent by the
    // host when playback stopped) drops the picture; others are ignored.
    void PostMessage(unsigned message);
    // The picture on screen as the window shows it (for tests and checks).
    QImage Shown() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void PictureChanged() override;
};

} // namespace ffw
