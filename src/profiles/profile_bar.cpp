/*
 * A button-like strip painted by hand. MakeProfileBarLooks builds one image holding three looks
 * stacked as equal bands, sized for the current width and pixel ratio. paintEvent copies the band
 * of look_ and draws the category icon, the profile name and a focus frame over it. Mouse entry,
 * leaving, presses, releases and activating keys set look_ through DrawProfileBar. A press with
 * any button but the right one, or an activating key, emits pressed.
 */
#include "profiles/profile_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "profiles/profile_pictures.h"

namespace ffw {

TProfileBar::TProfileBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("profile_bar"));
    // Narrower than its classic width is allowed: the list beside it needs
    // the room more at the smallest window size.
    setMinimumSize(kWidth - 120, kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Profile"));
    setToolTip(QStringLiteral("Choose the profile of the selected files"));
    MakeLooks();
}

void TProfileBar::MakeLooks()
{
    // qMax keeps the width at least 1 before the first layout, when width() can be 0.
    looks_ = MakeProfileBarLooks(QSize(qMax(width(), 1), kHeight), devicePixelRatioF());
}

void TProfileBar::resizeEvent(QResizeEvent *)
{
    MakeLooks();
}

void TProfileBar::DrawProfileBar(int look)
{
    // Out-of-range looks are clamped, so 5 shows Pressed and -1 shows Normal.
    look_ = qBound(0, look, 2);
    setAccessibleDescription(CurrentProfileName);
    update();
}

void TProfileBar::paintEvent(QPaintEvent *)
{
    // The looks are rebuilt when the widget moves to a screen with another pixel ratio.
    if (!qFuzzyCompare(looks_.devicePixelRatio(), devicePixelRatioF()))
        MakeLooks();
    QPainter p(this);
    const qreal dpr = looks_.devicePixelRatio();
    // The source width is scaled by the pixel ratio, so the band is drawn back at widget size.
    // Look 2 takes the bottom third of the image.
    const int bandHeight = looks_.height() / 3;
    p.drawImage(QRectF(0, 0, width(), height()), looks_,
                QRectF(0, look_ * bandHeight, width() * dpr, bandHeight));
    const QPixmap icon = CategoryIcon(CurrentCategory, 16, devicePixelRatioF());
    if (!icon.isNull())
        p.drawPixmap(QPoint(5, (height() - 16) / 2), icon);
    p.setPen(QColor(248, 248, 248));
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(25, 0, width() - 50, height()), Qt::AlignVCenter | Qt::AlignLeft, CurrentProfileName);
    if (hasFocus()) {
        p.setPen(QPen(QColor(248, 248, 248), 1, Qt::DotLine));
        p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 4, 4);
    }
}

void TProfileBar::enterEvent(QEnterEvent *) { DrawProfileBar(Hovered); }
void TProfileBar::leaveEvent(QEvent *) { DrawProfileBar(Normal); }

void TProfileBar::mousePressEvent(QMouseEvent *e)
{
    // The right button leaves both the look and the menu alone, here and on release.
    if (e->button() == Qt::RightButton)
        return;
    DrawProfileBar(Pressed);
    emit pressed();
}

void TProfileBar::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::RightButton)
        DrawProfileBar(Normal);
}

void TProfileBar::keyPressEvent(QKeyEvent *e)
{
    // The keyboard opens the menu as a press does.
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter
        || e->key() == Qt::Key_Down) {
        // A direct connection runs the slots inside emit, so the bar shows Pressed until they
        // return and is then put back to Normal, because no key release is handled.
        DrawProfileBar(Pressed);
        emit pressed();
        DrawProfileBar(Normal);
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace ffw
