/*
 * Tray progress pictures: TrayProgressIcon wraps a TProgressIconEngine in a QIcon, and the engine
 * paints a faint full ring, a brighter arc covering step tenths of it, and an orange play triangle
 * in the centre. Painting works from whatever rectangle is asked for, and pixmap reuses paint on a
 * transparent image, so every size comes from the same drawing code.
 */
#include "ui/tray_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace ffw {

namespace {
// Draws at the requested size, so the picture stays crisp at any scale.
class TProgressIconEngine : public QIconEngine {
public:
    // Out-of-range steps are clamped, so 14 draws as 10 and -2 as 0.
    explicit TProgressIconEngine(int step) : step_(qBound(0, step, 10)) {}
    void paint(QPainter *p, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const qreal side = qMin(rect.width(), rect.height());
        // The largest centred square in the rectangle; a 40x32 rect gives a 32x32 box starting 4
        // pixels in.
        const QRectF box(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        const qreal pen = side / 7;
        // Inset by half the pen plus one pixel so the stroke stays inside the box; with side 32
        // the pen is about 4.6 wide.
        const QRectF ring = box.adjusted(pen / 2 + 1, pen / 2 + 1, -pen / 2 - 1, -pen / 2 - 1);
        p->setPen(QPen(QColor(0x1b, 0x5f, 0xc9, 70), pen));
        p->drawEllipse(ring);
        p->setPen(QPen(QColor(0x2d, 0x7f, 0xf9), pen, Qt::SolidLine, Qt::FlatCap));
        // Angles are in sixteenths of a degree: start at 12 o'clock, negative span runs clockwise;
        // step 3 gives -1728, a 108 degree arc.
        p->drawArc(ring, 90 * 16, -step_ * 36 * 16);
        // A play mark in the middle: the program's sign.
        QPainterPath play;
        const QPointF c = box.center();
        const qreal r = side * 0.18;
        play.moveTo(c.x() - r * 0.6, c.y() - r);
        play.lineTo(c.x() + r, c.y());
        play.lineTo(c.x() - r * 0.6, c.y() + r);
        play.closeSubpath();
        p->fillPath(play, QColor(0xff, 0x7a, 0x1a));
        p->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // The copy keeps the same step so a copied icon draws the same progress.
    QIconEngine *clone() const override { return new TProgressIconEngine(step_); }

private:
    int step_;
};
} // namespace

QIcon TrayProgressIcon(int step) { return QIcon(new TProgressIconEngine(step)); }

} // namespace ffw
