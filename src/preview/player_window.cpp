/*
 * Paints the pictures a player hands over through the TPlayerScreen base and keeps that base told
 * of the window's size and exposure. PictureChanged and PostMessage queue their work onto the
 * window's own thread before they touch the widget.
 */
#include "preview/player_window.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

namespace ffw {

TPlayerWindow::TPlayerWindow(QWidget *parent) : QWidget(parent)
{
    // paintEvent covers every pixel, either in black or with the picture, so the background need
    // not be cleared first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    SetClientSize(width(), height());
}

TPlayerWindow::~TPlayerWindow() { DetachScreen(); }

void TPlayerWindow::PostMessage(unsigned message)
{
    if (message != PlayerClearMessage)
        return;
    // Queued, so the picture is dropped on the window's thread after the events already waiting.
    QMetaObject::invokeMethod(
        this,
        [this] {
            ClearPicture();
            repaint();
        },
        Qt::QueuedConnection);
}

QImage TPlayerWindow::Shown() const
{
    // Filled black first, so areas the picture does not cover read as black bars, as they do on
    // screen.
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    std::shared_ptr<const TScreenPicture> picture;
    int left = 0, top = 0;
    if (CurrentPicture(picture, left, top)) {
        QPainter p(&image);
        p.drawImage(left, top,
                    QImage(picture->Pixels.data(), picture->Width, picture->Height, picture->Stride,
                           QImage::Format_RGB32));
    }
    return image;
}

void TPlayerWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    std::shared_ptr<const TScreenPicture> picture;
    int left = 0, top = 0;
    // With no picture the whole window is black.
    if (!CurrentPicture(picture, left, top)) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    const QRect target(left, top, picture->Width, picture->Height);
    // Black bars around the picture only, so the picture is painted once.
    const QRegion bars = QRegion(rect()).subtracted(target);
    for (const QRect &r : bars)
        p.fillRect(r, Qt::black);
    p.drawImage(left, top,
                QImage(picture->Pixels.data(), picture->Width, picture->Height, picture->Stride,
                       QImage::Format_RGB32));
}

void TPlayerWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The screen base is told the new size each time the widget is resized.
    SetClientSize(event->size().width(), event->size().height());
}

void TPlayerWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    NotifyExposed();
}

void TPlayerWindow::PictureChanged()
{
    // Called from a player thread: the repaint is queued to the window's own.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

} // namespace ffw
