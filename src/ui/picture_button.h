// The program's picture buttons: a windowless button that shows one of the
// four looks held side by side in its picture (normal, hovered, pressed,
// disabled) and cross-fades between normal and hovered as the mouse comes
// and goes.
#pragma once

#include <QAbstractButton>
#include <QImage>

class QTimer;

namespace ffw {

// The look shown for a blend level between the normal look (0) and the
// hovered look (255): each colour channel moves toward the hovered look by
// level * difference / 256.  Both images must have the same size.
QImage BlendLooks(const QImage &normal, const QImage &hovered, int level);

// What a button's picture shows; the pictures are drawn from vector shapes at
// the size and scale the screen needs.
enum class TButtonGlyph {
    Add,        // a plus over a film frame
    Remove,     // a minus
    Browse,     // a folder
    Start,      // the start button: a play mark and "Start"
    Play,
    Pause,
    Stop,
    Snapshot,   // a camera
    OpenFolder, // an open folder
    SoundOn,    // a speaker
    SoundOff,   // a speaker with a cross
    Marker,     // the clip dialog's markers
    StartHere,
    EndHere,
};

// A picture of four looks side by side, each `look` logical pixels large,
// drawn at `scale` device pixels per logical pixel.
QImage MakeButtonPicture(TButtonGlyph glyph, QSize look, qreal scale = 1.0);

class TYCLButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Look { Normal = 0, Hovered = 1, Pressed = 2, Disabled = 3 };
    static constexpr int kDefaultSide = 105;
    static constexpr int kFadeStep = 10;
    static constexpr int kFadeInterval = 10; // ms

    explicit TYCLButton(QWidget *parent = nullptr);

    // Assigning a picture sizes the button to one quarter of it (in logical
    // pixels) and turns the animation on.
    void SetPicture(const QImage &picture);
    const QImage &Picture() const { return picture_; }
    // Draws the glyph's picture at the button's size for the screen it is on,
    // again whenever the screen's scale changes.
    void SetGlyph(TButtonGlyph glyph, QSize look);

    bool Ani = false;
    // The cross-fade level, 0 (normal) ... 255 (hovered).
    int Level() const { return level_; }
    // The look being drawn and the image drawn for it.
    Look CurrentLook() const;
    QImage CurrentImage() const;
    bool Fading() const;

    QSize sizeHint() const override;

    // One tick of the fade, as the timer gives it.
    void FadeTick();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void changeEvent(QEvent *) override;

private:
    QImage LookImage(int look) const;
    void StartFade(int direction);

    QImage picture_;
    QTimer *fadeTimer_ = nullptr;
    int level_ = 0;
    int direction_ = 0;
    bool hovered_ = false;
    bool pressed_ = false;
    bool hasGlyph_ = false;
    TButtonGlyph glyph_ = TButtonGlyph::Add;
    QSize glyphLook_;
};

} // namespace ffw
