/*
 * Draws picture buttons and runs their hover animation. MakeButtonPicture uses DrawLook and
 * DrawGlyph to paint one glyph four times into a strip (normal, hovered, pressed, disabled).
 * TYCLButton keeps that strip, sizes itself to one quarter of it, and LookImage cuts out the
 * quarter to paint. Entering and leaving start a timer whose FadeTick steps level_ toward 255 or
 * 0. While the look is Normal, BlendLooks mixes the normal and hovered quarters by that level.
 * Pressing, releasing and enabling or disabling set the state directly and stop or skip the fade.
 */
#include "ui/picture_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>

#include "ui/program_style.h"

namespace ffw {

QImage BlendLooks(const QImage &normal, const QImage &hovered, int level)
{
    // A size mismatch is not an error: the normal look is returned unchanged.
    if (level <= 0 || normal.size() != hovered.size())
        return normal;
    if (level >= 255)
        return hovered;
    // In ARGB32 both images have four bytes per pixel in the same order, so they can be blended
    // byte by byte, alpha included.
    QImage a = normal.convertToFormat(QImage::Format_ARGB32);
    const QImage b = hovered.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        uchar *pa = a.scanLine(y);
        const uchar *pb = b.constScanLine(y);
        // Example: with pa 100, pb 200 and level 128, 100 + 128 * 100 / 256 gives 150. With pa 200
        // and pb 100, the negative difference gives 200 - 50, also 150, since the division
        // truncates toward zero.
        for (int i = 0; i < a.width() * 4; ++i)
            pa[i] = uchar(pa[i] + level * (int(pb[i]) - int(pa[i])) / 256);
    }
    // Keeps the blended look at the same logical size as the unblended looks drawn beside it.
    a.setDevicePixelRatio(normal.devicePixelRatio());
    return a;
}

namespace {

// The glyph in a box of side 1 at the origin, to be scaled to the look.
void DrawGlyph(QPainter &p, TButtonGlyph glyph, const QRectF &box, const QColor &ink)
{
    // The glyph fits the largest square centred in the box. Example: a 40x30 box at the origin
    // gives s = 30 and o = (5, 0), so pt(0.5, 0.5) is (20, 15).
    const qreal s = qMin(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    const auto pt = [&](qreal x, qreal y) { return QPointF(o.x() + x * s, o.y() + y * s); };
    // The stroke is 9% of the side but never under 1.5: a side of 20 gives 1.8, a side of 10 gives
    // 1.5.
    QPen pen(ink, qMax<qreal>(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Starting without a brush means that only the glyphs that set the brush to ink are filled.
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (glyph) {
    case TButtonGlyph::Add:
        p.drawRoundedRect(QRectF(pt(0.12, 0.22), pt(0.72, 0.78)), s * 0.06, s * 0.06);
        p.drawLine(pt(0.82, 0.30), pt(0.82, 0.62));
        p.drawLine(pt(0.66, 0.46), pt(0.98, 0.46));
        p.drawLine(pt(0.32, 0.38), pt(0.32, 0.62));
        p.drawLine(pt(0.32, 0.38), pt(0.52, 0.50));
        p.drawLine(pt(0.52, 0.50), pt(0.32, 0.62));
        break;
    case TButtonGlyph::Remove:
        p.drawRoundedRect(QRectF(pt(0.12, 0.22), pt(0.72, 0.78)), s * 0.06, s * 0.06);
        p.drawLine(pt(0.66, 0.46), pt(0.98, 0.46));
        break;
    case TButtonGlyph::Browse:
    case TButtonGlyph::OpenFolder:
        path.moveTo(pt(0.12, 0.28));
        path.lineTo(pt(0.40, 0.28));
        path.lineTo(pt(0.48, 0.36));
        path.lineTo(pt(0.88, 0.36));
        path.lineTo(pt(0.88, 0.76));
        path.lineTo(pt(0.12, 0.76));
        path.closeSubpath();
        p.drawPath(path);
        if (glyph == TButtonGlyph::OpenFolder) {
            p.drawLine(pt(0.12, 0.76), pt(0.26, 0.50));
            p.drawLine(pt(0.26, 0.50), pt(0.96, 0.50));
            p.drawLine(pt(0.96, 0.50), pt(0.88, 0.76));
        }
        break;
    case TButtonGlyph::Start:
    case TButtonGlyph::Play:
        path.moveTo(pt(0.30, 0.18));
        path.lineTo(pt(0.82, 0.50));
        path.lineTo(pt(0.30, 0.82));
        path.closeSubpath();
        p.setBrush(ink);
        p.drawPath(path);
        break;
    case TButtonGlyph::Pause:
        p.setBrush(ink);
        p.drawRect(QRectF(pt(0.26, 0.20), pt(0.42, 0.80)));
        p.drawRect(QRectF(pt(0.58, 0.20), pt(0.74, 0.80)));
        break;
    case TButtonGlyph::Stop:
        p.setBrush(ink);
        p.drawRect(QRectF(pt(0.24, 0.24), pt(0.76, 0.76)));
        break;
    case TButtonGlyph::Snapshot:
        p.drawRoundedRect(QRectF(pt(0.10, 0.30), pt(0.90, 0.80)), s * 0.08, s * 0.08);
        p.drawEllipse(QRectF(pt(0.36, 0.40), pt(0.64, 0.68)));
        p.drawLine(pt(0.34, 0.30), pt(0.40, 0.20));
        p.drawLine(pt(0.40, 0.20), pt(0.60, 0.20));
        p.drawLine(pt(0.60, 0.20), pt(0.66, 0.30));
        break;
    case TButtonGlyph::SoundOn:
    case TButtonGlyph::SoundOff:
        path.moveTo(pt(0.10, 0.38));
        path.lineTo(pt(0.28, 0.38));
        path.lineTo(pt(0.50, 0.18));
        path.lineTo(pt(0.50, 0.82));
        path.lineTo(pt(0.28, 0.62));
        path.lineTo(pt(0.10, 0.62));
        path.closeSubpath();
        p.setBrush(ink);
        p.drawPath(path);
        // The brush is cleared again so that the arcs and the cross that follow are stroked, not
        // filled.
        p.setBrush(Qt::NoBrush);
        if (glyph == TButtonGlyph::SoundOn) {
            // Qt angles count sixteenths of a degree, so each arc spans -50° to +50° around the
            // right-hand direction, opening away from the speaker.
            p.drawArc(QRectF(pt(0.42, 0.30), pt(0.74, 0.70)), -50 * 16, 100 * 16);
            p.drawArc(QRectF(pt(0.42, 0.16), pt(0.92, 0.84)), -50 * 16, 100 * 16);
        } else {
            p.drawLine(pt(0.62, 0.36), pt(0.90, 0.64));
            p.drawLine(pt(0.90, 0.36), pt(0.62, 0.64));
        }
        break;
    case TButtonGlyph::Marker:
        path.moveTo(pt(0.20, 0.10));
        path.lineTo(pt(0.80, 0.10));
        path.lineTo(pt(0.80, 0.62));
        path.lineTo(pt(0.50, 0.92));
        path.lineTo(pt(0.20, 0.62));
        path.closeSubpath();
        p.setBrush(ink);
        p.drawPath(path);
        break;
    case TButtonGlyph::StartHere:
    case TButtonGlyph::EndHere: {
        // The two glyphs mirror each other about x = 0.5: 0.22 and 0.78, 0.36 and 0.64, 0.80 and
        // 0.20.
        const bool start = glyph == TButtonGlyph::StartHere;
        p.drawLine(pt(start ? 0.22 : 0.78, 0.18), pt(start ? 0.22 : 0.78, 0.82));
        path.moveTo(pt(start ? 0.36 : 0.64, 0.26));
        path.lineTo(pt(start ? 0.80 : 0.20, 0.50));
        path.lineTo(pt(start ? 0.36 : 0.64, 0.74));
        path.closeSubpath();
        p.setBrush(ink);
        p.drawPath(path);
        break;
    }
    }
}

void DrawLook(QPainter &p, TButtonGlyph glyph, const QRectF &r, int look)
{
    const QColor accent = AccentColour();
    const qreal radius = qMin(r.width(), r.height()) * 0.22;
    // The start button draws its whole look here and returns; every other glyph uses the code
    // after this block.
    if (glyph == TButtonGlyph::Start) {
        // The start button is the window's one call to action: filled.
        QColor fill = accent;
        if (look == TYCLButton::Hovered)
            fill = accent.lighter(115);
        else if (look == TYCLButton::Pressed)
            fill = accent.darker(125);
        else if (look == TYCLButton::Disabled)
            fill = QColor(0xb8, 0xc0, 0xc8);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // The one-pixel inset keeps the antialiased edge inside this look's quarter of the strip.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
        const qreal h = r.height();
        // The glyph takes a square of half the height at the left, and the text is centred in the
        // space from 0.75 of the height onward.
        DrawGlyph(p, glyph, QRectF(r.left() + h * 0.2, r.top() + h * 0.25, h * 0.5, h * 0.5), Qt::white);
        QFont f = p.font();
        f.setPixelSize(qRound(h * 0.36));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r.adjusted(h * 0.75, 0, 0, 0), Qt::AlignCenter, QStringLiteral("Start"));
        return;
    }
    QColor ink = accent.darker(110);
    p.setPen(Qt::NoPen);
    // look is the index 0 to 3 that MakeButtonPicture passes, matching the values of
    // TYCLButton::Look. Normal draws no background.
    switch (look) {
    case TYCLButton::Hovered:
        p.setBrush(QColor(accent.red(), accent.green(), accent.blue(), 40));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
        break;
    case TYCLButton::Pressed:
        p.setBrush(QColor(accent.red(), accent.green(), accent.blue(), 90));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
        ink = accent.darker(140);
        break;
    case TYCLButton::Disabled:
        ink = QColor(0x9a, 0xa3, 0xad);
        break;
    default:
        break;
    }
    const qreal pad = qMin(r.width(), r.height()) * 0.14;
    DrawGlyph(p, glyph, r.adjusted(pad, pad, -pad, -pad), ink);
}

} // namespace

QImage MakeButtonPicture(TButtonGlyph glyph, QSize look, qreal scale)
{
    // Rounded up to whole device pixels: a 105-pixel look at scale 1.25 gives 131.25, which
    // becomes 132.
    const QSize device(qCeil(look.width() * scale), qCeil(look.height() * scale));
    QImage img(device.width() * 4, device.height(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // After scaling, drawing uses logical coordinates. Each look starts at i * 132 / 1.25 = 105.6
    // logical pixels in the example, which is a whole device pixel.
    p.scale(scale, scale);
    for (int i = 0; i < 4; ++i)
        DrawLook(p, glyph, QRectF(i * device.width() / scale, 0, look.width(), look.height()), i);
    p.end();
    // With this ratio, SetPicture recovers the logical size: (528 / 4) / 1.25 = 105.6, rounded to
    // 106.
    img.setDevicePixelRatio(scale);
    return img.convertToFormat(QImage::Format_ARGB32);
}

TYCLButton::TYCLButton(QWidget *parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    fadeTimer_ = new QTimer(this);
    fadeTimer_->setInterval(kFadeInterval);
    connect(fadeTimer_, &QTimer::timeout, this, &TYCLButton::FadeTick);
    setFixedSize(kDefaultSide, kDefaultSide);
}

void TYCLButton::SetPicture(const QImage &picture)
{
    picture_ = picture;
    const qreal dpr = picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0;
    setFixedSize(qRound(picture.width() / 4 / dpr), qRound(picture.height() / dpr));
    Ani = true;
    update();
}

void TYCLButton::SetGlyph(TButtonGlyph glyph, QSize look)
{
    hasGlyph_ = true;
    glyph_ = glyph;
    glyphLook_ = look;
    SetPicture(MakeButtonPicture(glyph, look, devicePixelRatioF()));
}

QSize TYCLButton::sizeHint() const { return size(); }

QImage TYCLButton::LookImage(int look) const
{
    if (picture_.isNull())
        return QImage();
    // Each look is a quarter of the strip, cut by integer division of the pixel width.
    const int w = picture_.width() / 4;
    QImage part = picture_.copy(look * w, 0, w, picture_.height());
    part.setDevicePixelRatio(picture_.devicePixelRatio());
    return part;
}

TYCLButton::Look TYCLButton::CurrentLook() const
{
    if (!isEnabled())
        return Disabled;
    if (pressed_)
        return Pressed;
    // Mid-fade counts as Normal, so CurrentImage blends. Hovered is reported only once the level
    // has reached 255.
    return level_ >= 255 ? Hovered : Normal;
}

QImage TYCLButton::CurrentImage() const
{
    const Look look = CurrentLook();
    if (look != Normal)
        return LookImage(look);
    // At level 0, BlendLooks returns the normal quarter as it is.
    return BlendLooks(LookImage(Normal), LookImage(Hovered), level_);
}

bool TYCLButton::Fading() const { return fadeTimer_->isActive(); }

void TYCLButton::StartFade(int direction)
{
    direction_ = direction;
    // Without Ani, or while disabled, no timer runs and the level jumps straight to the end the
    // direction points to.
    if (Ani && isEnabled()) {
        fadeTimer_->start();
    } else {
        fadeTimer_->stop();
        level_ = direction > 0 ? 255 : 0;
        update();
    }
}

void TYCLButton::FadeTick()
{
    // Steps of 10 every 10 ms take 26 ticks to go from 0 to 255, about 260 ms; the last step gives
    // 260, which is clamped to 255.
    level_ += direction_ * kFadeStep;
    if (level_ >= 255 || level_ <= 0) {
        level_ = qBound(0, level_, 255);
        fadeTimer_->stop();
    }
    update();
}

void TYCLButton::enterEvent(QEnterEvent *e)
{
    hovered_ = true;
    StartFade(+1);
    QAbstractButton::enterEvent(e);
}

void TYCLButton::leaveEvent(QEvent *e)
{
    hovered_ = false;
    StartFade(-1);
    QAbstractButton::leaveEvent(e);
}

void TYCLButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        // A press ends any fade at the full hovered level. After release, the hovered look shows
        // unblended until leaving fades it out.
        fadeTimer_->stop();
        level_ = 255;
        pressed_ = true;
        update();
    }
    QAbstractButton::mousePressEvent(e);
}

void TYCLButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        pressed_ = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(e);
}

void TYCLButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange) {
        // Disabling drops the press and the fade, so re-enabling shows the normal look until the
        // mouse enters again.
        if (!isEnabled()) {
            fadeTimer_->stop();
            pressed_ = false;
            level_ = 0;
        }
        update();
    }
    QAbstractButton::changeEvent(e);
}

void TYCLButton::paintEvent(QPaintEvent *)
{
    // A window moved to a screen of another scale gets pictures drawn for it.
    if (hasGlyph_ && !qFuzzyCompare(picture_.devicePixelRatio(), devicePixelRatioF()))
        picture_ = MakeButtonPicture(glyph_, glyphLook_, devicePixelRatioF());
    QPainter p(this);
    // Without a picture, only the focus frame is drawn.
    if (!picture_.isNull())
        p.drawImage(QPoint(0, 0), CurrentImage());
    if (hasFocus()) {
        QPen pen(AccentColour(), 1, Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The 1.5-pixel inset lets the one-pixel dotted line fall on whole pixels just inside the
        // widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    }
}

} // namespace ffw
