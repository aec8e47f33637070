/*
 * Converts a bitmap into a QImage and shows it in a fixed-size black widget, placed by the
 * rectangle that Scale computes. SetPicture converts and hands the result to SetImage, which
 * stores it and schedules a repaint. paintEvent clears to black each time and draws only when an
 * image is held.
 */
#include "edit/picture_view.h"

#include <QPainter>
#include <cstring>

namespace ffw {

QImage ToImage(const TFastDIB &p)
{
    // Empty bitmaps and depths other than 24 and 32 give a null image, which paintEvent shows as
    // plain black.
    if (p.Empty() || (p.Bpp() != 24 && p.Bpp() != 32))
        return {};
    QImage image(p.Width(), p.Height(), QImage::Format_BGR888);
    const int bpx = p.BytesPerPixel();
    for (int y = 0; y < p.Height(); ++y) {
        const uint8_t *s = p.Line(y);
        uchar *d = image.scanLine(y);
        if (bpx == 3) {
            std::memcpy(d, s, size_t(p.Width()) * 3);
            continue;
        }
        // A 32-bit pixel keeps its first three bytes of every four; the fourth byte is dropped.
        for (int x = 0; x < p.Width(); ++x, s += 4, d += 3)
            std::memcpy(d, s, 3);
    }
    return image;
}

TPictureView::TPictureView(QWidget *parent) : QWidget(parent)
{
    setFixedSize(ViewWidth, ViewHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPictureView::SetPicture(const TFastDIB &picture) { SetImage(ToImage(picture)); }

void TPictureView::SetImage(const QImage &image)
{
    image_ = image;
    update();
}

void TPictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull())
        return;
    const TEdges r = Scale().PictureRect;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(r.Left, r.Top, r.Width(), r.Height()), image_);
}

} // namespace ffw
