/*
 * A splash dialog that draws its own picture, fades in, holds at full opacity and fades out, then
 * closes itself with accept(). Timer1 steps the opacity every 30 ms, with counter_ rising by 15
 * while fading in and falling by 10 while fading out. Timer2 holds between the two fades and then
 * switches fadingOut_ on. A press or release on the picture goes through SkipPhase to jump ahead.
 * The fade starts again from 0 each time the dialog is shown.
 */
#include "app/splash_window.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace ffw {

// The label only reports press and release; the dialog decides what a click means.
void TSplashImage::mousePressEvent(QMouseEvent *) { Q_EMIT MouseDown(); }
void TSplashImage::mouseReleaseEvent(QMouseEvent *) { Q_EMIT MouseUp(); }

Tlogo_flash::Tlogo_flash(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("logo_flash"));
    setWindowTitle(QStringLiteral("LOGO"));
    // A splash window: the desktop gives it no taskbar entry of its own.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setModal(true);
    setFixedSize(PictureWidth, PictureHeight);
    Image1 = new TSplashImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, PictureWidth, PictureHeight);
    Image1->setPixmap(DrawPicture());
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(30);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &Tlogo_flash::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &Tlogo_flash::Timer2Timer);
    connect(Image1, &TSplashImage::MouseDown, this, &Tlogo_flash::Image1MouseDown);
    connect(Image1, &TSplashImage::MouseUp, this, &Tlogo_flash::Image1MouseUp);
    // The dialog starts fully transparent, so nothing flashes before the first fade step.
    SetAlphaBlendValue(0);
}

QPoint Tlogo_flash::CentredPosition(const QSize &screen)
{
    // Integer halves: on a 1920x1080 screen this gives (960 - 225, 540 - 113) = (735, 427).
    return {screen.width() / 2 - PictureWidth / 2, screen.height() / 2 - PictureHeight / 2};
}

void Tlogo_flash::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormShow();
}

void Tlogo_flash::SetAlphaBlendValue(int value)
{
    // The window opacity is this byte over 255, and alpha_ keeps it for AlphaBlendValue.
    alpha_ = value & 0xFF;
    setWindowOpacity(alpha_ / 255.0);
}

void Tlogo_flash::FormShow()
{
    // counter_ and fadingOut_ are reset before the first timeout can run, because timeouts arrive
    // through the event loop.
    Timer1->start();
    counter_ = 0;
    fadingOut_ = false;
}

void Tlogo_flash::Timer1Timer()
{
    // While fading in, counter_ goes 0, 15, ..., 255, 270. The step that finds it above 255 clamps
    // it to 255, stops the fade and starts the hold.
    if (counter_ > 255) {
        counter_ = 255;
        Timer1->stop();
        Timer2->start();
    }
    // Only the low byte reaches the window, as with the original alpha value.
    SetAlphaBlendValue(counter_);
    // The value is set before the step. Fading out, the window last gets 5, then counter_ becomes
    // -5 and the dialog closes.
    if (fadingOut_)
        counter_ -= 10;
    else
        counter_ += 15;
    if (counter_ < 0) {
        Timer1->stop();
        Timer2->stop();
        accept();
    }
}

void Tlogo_flash::Timer2Timer()
{
    fadingOut_ = true;
    Timer2->stop();
    Timer1->start();
}

void Tlogo_flash::SkipPhase()
{
    // During the fade-in a click jumps to full opacity and starts the hold. During the hold it
    // starts the fade-out at once. During the fade-out it does nothing.
    if (Timer1->isActive() && !fadingOut_) {
        counter_ = 255;
        Timer1->stop();
        Timer2->start();
        SetAlphaBlendValue(255);
    } else if (Timer2->isActive()) {
        fadingOut_ = true;
        Timer2->stop();
        Timer1->start();
    }
}

// Press and release both skip a phase. One click during the fade-in therefore skips the fade-in on
// press and the hold on release.
void Tlogo_flash::Image1MouseDown() { SkipPhase(); }
void Tlogo_flash::Image1MouseUp() { SkipPhase(); }

QPixmap Tlogo_flash::DrawPicture()
{
    // A new pixmap's content is undefined until the gradient fill covers all of it.
    QPixmap pm(PictureWidth, PictureHeight);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, PictureHeight);
    bg.setColorAt(0, QColor(24, 42, 74));
    bg.setColorAt(1, QColor(8, 14, 28));
    p.fillRect(pm.rect(), bg);

    // A film strip running across the picture.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRect(0, 150, PictureWidth, 46);
    p.setBrush(QColor(8, 14, 28));
    // Sprocket holes are 22 px apart starting at x = 8, with rows at y 154 and 184, both inside
    // the 150..196 band.
    for (int x = 8; x < PictureWidth; x += 22) {
        p.drawRoundedRect(x, 154, 12, 8, 2, 2);
        p.drawRoundedRect(x, 184, 12, 8, 2, 2);
    }

    // A play symbol in a glowing disc.
    QRadialGradient glow(78, 82, 52);
    glow.setColorAt(0, QColor(255, 160, 40));
    glow.setColorAt(1, QColor(200, 70, 10));
    p.setBrush(glow);
    p.drawEllipse(QPointF(78, 82), 46, 46);
    QPainterPath tri;
    tri.moveTo(64, 60);
    tri.lineTo(100, 82);
    tri.lineTo(64, 104);
    tri.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(tri);

    p.setPen(Qt::white);
    // The family is asked for by name; Qt's font matching substitutes another font when it is
    // absent.
    QFont title(QStringLiteral("DejaVu Sans"), 26, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(140, 46, 300, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("FLV Framewell"));
    QFont pro(QStringLiteral("DejaVu Sans"), 20, QFont::Bold);
    p.setFont(pro);
    p.setPen(QColor(255, 160, 40));
    p.drawText(QRect(140, 88, 300, 32), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pro"));
    p.setPen(QColor(200, 210, 230));
    QFont small(QStringLiteral("DejaVu Sans"), 9);
    p.setFont(small);
    p.drawText(QRect(0, 204, PictureWidth - 12, 20), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Video converter"));
    // Painting ends before the pixmap is returned, so no painter is still bound to it.
    p.end();
    return pm;
}

} // namespace ffw
