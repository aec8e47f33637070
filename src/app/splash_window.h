// The fading splash shown once at start.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>

namespace ffw {

class TSplashImage : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
Q_SIGNALS:
    void MouseDown();
    void MouseUp();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
};

class Tlogo_flash : public QDialog {
    Q_OBJECT
public:
    explicit Tlogo_flash(QWidget *parent = nullptr);

    static constexpr int PictureWidth = 450;
    static constexpr int PictureHeight = 227;

    int Counter() const { return counter_; }
    bool FadingOut() const { return fadingOut_; }
    // The alpha-blend value last given to the window, 0..255.
    int AlphaBlendValue() const { return alpha_; }

    void FormShow();
    void Timer1Timer();
    void Timer2Timer();
    void Image1MouseDown();
    void Image1MouseUp();

    // The picture, drawn here rather than shipped as a file.
    static QPixmap DrawPicture();
    // Top-left corner that centres the splash on a screen of this size.
    static QPoint CentredPosition(const QSize &screen);

protected:
    void showEvent(QShowEvent *e) override;

private:
    // The fade step and the hold at full opacity.
    QTimer *Timer1 = nullptr;
    QTimer *Timer2 = nullptr;
    TSplashImage *Image1 = nullptr;

    void SetAlphaBlendValue(int value);
    void SkipPhase();

    int counter_ = 0;
    bool fadingOut_ = false;
    int alpha_ = 0;
};

} // namespace ffw
