/*
 * Draws the profile group glyphs and the profile bar's backgrounds with QPainter at the size they
 * are shown at, rather than loading images. ProfileGroupIcon makes a transparent pixmap in device
 * pixels, scales the painter to logical units and hands it to DrawGroupGlyph, which places its
 * shapes as fractions of the side. CategoryIcon only checks the range before reusing it.
 * MakeProfileBarLooks paints three gradient strips one under another, each with the drop-down
 * mark, and every result carries its device pixel ratio.
 */
#include "profiles/profile_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/program_style.h"

namespace ffw {

namespace {

void DrawGroupGlyph(QPainter &p, int group, qreal s)
{
    const QColor accent = AccentColour();
    const QColor warm(0xf0, 0x8a, 0x24);
    // Shapes are laid out in a unit square: pt turns fractions into logical pixels, so pt(0.5,
    // 0.5) is (8, 8) when s is 16.
    const auto pt = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
    // The stroke grows with the icon but never drops below 1.2: at s = 16 it is 1.44, and at s =
    // 10 the 0.9 is raised to 1.2.
    QPen pen(accent, qMax<qreal>(1.2, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (group) {
    case 0: // a clock
        p.setBrush(QColor(0xe8, 0xf0, 0xfb));
        p.drawEllipse(QRectF(pt(0.08, 0.08), pt(0.92, 0.92)));
        p.drawLine(pt(0.5, 0.5), pt(0.5, 0.24));
        p.drawLine(pt(0.5, 0.5), pt(0.7, 0.6));
        break;
    case 1: { // a film frame
        p.setBrush(QColor(0xe8, 0xf0, 0xfb));
        p.drawRoundedRect(QRectF(pt(0.06, 0.16), pt(0.94, 0.84)), s * 0.08, s * 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        for (int i = 0; i < 4; ++i) {
            p.drawRect(QRectF(pt(0.16 + i * 0.2, 0.22), QSizeF(s * 0.09, s * 0.09)));
            p.drawRect(QRectF(pt(0.16 + i * 0.2, 0.69), QSizeF(s * 0.09, s * 0.09)));
        }
        break;
    }
    case 2: { // a note, on a light card like the other glyphs so that it
              // stands out on the bar's accent colour too
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe8, 0xf0, 0xfb));
        p.drawRoundedRect(QRectF(pt(0.02, 0.02), pt(0.98, 0.98)), s * 0.18, s * 0.18);
        p.setPen(pen);
        p.setBrush(accent);
        p.drawEllipse(QRectF(pt(0.14, 0.62), pt(0.42, 0.86)));
        p.drawEllipse(QRectF(pt(0.58, 0.52), pt(0.86, 0.76)));
        p.drawLine(pt(0.40, 0.74), pt(0.40, 0.18));
        p.drawLine(pt(0.84, 0.64), pt(0.84, 0.10));
        p.drawLine(pt(0.40, 0.18), pt(0.84, 0.10));
        break;
    }
    case 3: { // a play mark in a frame: Flash Video
        p.setBrush(QColor(0xfd, 0xee, 0xdd));
        p.setPen(QPen(warm, pen.widthF()));
        p.drawRoundedRect(QRectF(pt(0.06, 0.12), pt(0.94, 0.88)), s * 0.14, s * 0.14);
        QPainterPath play;
        play.moveTo(pt(0.38, 0.30));
        play.lineTo(pt(0.72, 0.50));
        play.lineTo(pt(0.38, 0.70));
        play.closeSubpath();
        p.fillPath(play, warm);
        break;
    }
    case 4: // a person
        p.setBrush(QColor(0xe8, 0xf0, 0xfb));
        p.drawEllipse(QRectF(pt(0.32, 0.08), pt(0.68, 0.44)));
        // Qt angles are in sixteenths of a degree, so 0 to 180*16 is the upper half. The
        // rectangle's centre lies at 0.91 of the side, so the shoulders' flat edge stays inside
        // the icon.
        p.drawChord(QRectF(pt(0.12, 0.52), pt(0.88, 1.30)), 0, 180 * 16);
        break;
    default:
        break;
    }
}

} // namespace

QPixmap ProfileGroupIcon(int group, int side, qreal scale)
{
    // The pixmap is sized in device pixels, rounded up: side 16 at scale 1.5 gives 24 by 24.
    QPixmap pm(qCeil(side * scale), qCeil(side * scale));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    DrawGroupGlyph(p, group, side);
    p.end();
    // Without the ratio, the 24-pixel pixmap would show 24 logical pixels wide instead of 16.
    pm.setDevicePixelRatio(scale);
    return pm;
}

QPixmap CategoryIcon(int categoryid, int side, qreal scale)
{
    // Category 0 has no icon, so the Recent clock is never used as a category icon. Categories 1
    // to 4 share the number of their group.
    if (categoryid < 1 || categoryid > 4)
        return QPixmap();
    return ProfileGroupIcon(categoryid, side, scale);
}

QImage MakeProfileBarLooks(QSize look, qreal scale)
{
    const QSize device(qCeil(look.width() * scale), qCeil(look.height() * scale));
    QImage img(device.width(), device.height() * 3, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    const QColor accent = AccentColour();
    for (int i = 0; i < 3; ++i) {
        // Each strip starts on a whole device row. A look of 100 by 30 at scale 1.25 makes strips
        // 38 device rows high, so the second starts at 30.4 logical pixels, not 30.
        const QRectF r(0, i * device.height() / scale, look.width(), look.height());
        QColor top = accent.lighter(118), bottom = accent;
        if (i == 1) {
            top = accent.lighter(135);
            bottom = accent.lighter(112);
        } else if (i == 2) {
            top = accent.darker(125);
            bottom = accent.darker(110);
        }
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        // The drop-down mark at the right end says the bar opens a menu.
        QPainterPath mark;
        // The triangle is centred 14 logical pixels in from the strip's right edge, 8 wide and 5
        // high, and is the same in all three looks.
        const qreal cx = r.right() - 14, cy = r.center().y();
        mark.moveTo(cx - 4, cy - 2);
        mark.lineTo(cx + 4, cy - 2);
        mark.lineTo(cx, cy + 3);
        mark.closeSubpath();
        p.fillPath(mark, QColor(248, 248, 248));
    }
    p.end();
    img.setDevicePixelRatio(scale);
    return img;
}

} // namespace ffw
