/*
 * A transparent child widget laid over a picture view that holds band_, a rectangle in its own
 * coordinates, and lets the user drag or nudge it. An event filter on the view keeps the widget
 * the view's size. A press records the grip, the press position and the band; each move recomputes
 * the band from those. Every user edit goes through UserChange, which confines the band and emits
 * bandChanged only when it actually changed; SetBand confines without emitting.
 */
#include "edit/selection_band.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ffw {

namespace {
// A point within 5 pixels of an edge, inside or outside the band, grabs that edge.
constexpr double kGrab = 5;    // how close to an edge grabs it
constexpr double kHandle = 7;  // size of the drawn handles

// The cursor shown for each grip; None gets the plain arrow.
Qt::CursorShape CursorFor(TSelectionBand::Grip g)
{
    switch (g) {
    case TSelectionBand::Move: return Qt::SizeAllCursor;
    case TSelectionBand::Left:
    case TSelectionBand::Right: return Qt::SizeHorCursor;
    case TSelectionBand::Top:
    case TSelectionBand::Bottom: return Qt::SizeVerCursor;
    case TSelectionBand::TopLeft:
    case TSelectionBand::BottomRight: return Qt::SizeFDiagCursor;
    case TSelectionBand::TopRight:
    case TSelectionBand::BottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}
} // namespace

TSelectionBand::TSelectionBand(QWidget *view) : QWidget(view)
{
    setObjectName(QStringLiteral("SelectionBand"));
    setAccessibleName(QStringLiteral("Selection"));
    setAccessibleDescription(QStringLiteral("Drag to move, drag an edge or corner to resize; arrow keys move, "
                                            "Shift+arrow keys resize"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setGeometry(view->rect());
    view->installEventFilter(this);
    // The band starts over the whole widget, which at this point already has the view's size.
    band_ = QRectF(rect());
}

bool TSelectionBand::eventFilter(QObject *watched, QEvent *e)
{
    // When the view resizes, the widget is resized to cover it; band_ itself is left as it was
    // until the next change.
    if (watched == parent() && e->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, e);
}

QRectF TSelectionBand::Confined(QRectF r) const
{
    const double w = width(), h = height();
    // normalized comes first so a rectangle with negative width or height still yields an ordered
    // one; right and bottom are clamped from left and top, so the result never has negative size.
    // Example: in a 280 by 209 view, x -10 width 300 becomes left 0, right 280.
    r = r.normalized();
    const double left = std::clamp(r.left(), 0.0, w), top = std::clamp(r.top(), 0.0, h);
    const double right = std::clamp(r.right(), left, w), bottom = std::clamp(r.bottom(), top, h);
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void TSelectionBand::SetBand(const QRectF &band)
{
    band_ = Confined(band);
    update();
}

void TSelectionBand::UserChange(const QRectF &band)
{
    const QRectF old = band_;
    SetBand(band);
    // Setting a band equal to the current one emits nothing.
    if (band_ != old)
        emit bandChanged();
}

TSelectionBand::Grip TSelectionBand::GripAt(const QPointF &p) const
{
    const QRectF b = band_;
    // Edges grab only within the band's span widened by kGrab, so a point far along an edge's line
    // grabs nothing.
    const bool inY = p.y() >= b.top() - kGrab && p.y() <= b.bottom() + kGrab;
    const bool inX = p.x() >= b.left() - kGrab && p.x() <= b.right() + kGrab;
    const bool nearL = inY && std::abs(p.x() - b.left()) <= kGrab;
    const bool nearR = inY && std::abs(p.x() - b.right()) <= kGrab;
    const bool nearT = inX && std::abs(p.y() - b.top()) <= kGrab;
    const bool nearB = inX && std::abs(p.y() - b.bottom()) <= kGrab;
    // A band too small to grab by its inside is grabbed by its corner, so
    // a collapsed band can be pulled open again.
    if (nearT && nearL) return b.width() < 2 * kGrab && b.height() < 2 * kGrab ? BottomRight : TopLeft;
    // Corners are tested before sides, so a point near two edges takes the corner.
    if (nearT && nearR) return TopRight;
    if (nearB && nearL) return BottomLeft;
    if (nearB && nearR) return BottomRight;
    if (nearL) return Left;
    if (nearR) return Right;
    if (nearT) return Top;
    if (nearB) return Bottom;
    // Move is chosen only after every edge test fails, so a thin band is grabbed by its edges
    // rather than moved.
    if (b.contains(p)) return Move;
    return None;
}

void TSelectionBand::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Everything outside the band is dimmed.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    QPainterPath inside;
    inside.addRect(band_);
    // The dimmed area is the whole widget minus the band, filled black at alpha 110 of 255.
    painter.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 110));

    // Shrunk by one so the 1-pixel outline lies inside the band's right and bottom edges.
    const QRectF b = band_.adjusted(0, 0, -1, -1);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(b);
    QPen dash(Qt::white, 1, Qt::DashLine);
    painter.setPen(dash);
    // The white dashed line is drawn over a solid black one, so the outline shows on light and
    // dark pictures alike.
    painter.drawRect(b);

    const QColor accent = palette().color(QPalette::Highlight);
    painter.setPen(QPen(Qt::white, 1));
    // The handles are in the highlight colour while the band has focus, and darker without it.
    painter.setBrush(hasFocus() ? accent : accent.darker(130));
    const double xs[3] = {b.left(), b.center().x(), b.right()};
    const double ys[3] = {b.top(), b.center().y(), b.bottom()};
    // Eight handles, at the corners and edge midpoints; i = 1, j = 1 is the centre and is skipped.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != 1 || j != 1)
                painter.drawRect(QRectF(xs[i] - kHandle / 2, ys[j] - kHandle / 2, kHandle, kHandle));
}

void TSelectionBand::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    // The grip and the band at press time are kept so each move is computed from the press, not
    // step by step, and no error builds up.
    grip_ = GripAt(e->position());
    pressPos_ = e->position();
    pressBand_ = band_;
    setFocus(Qt::MouseFocusReason);
}

void TSelectionBand::mouseMoveEvent(QMouseEvent *e)
{
    // Without a drag the cursor only shows what the point would grab.
    if (!(e->buttons() & Qt::LeftButton) || grip_ == None) {
        setCursor(CursorFor(GripAt(e->position())));
        return;
    }
    const QPointF d = e->position() - pressPos_;
    QRectF b = pressBand_;
    if (grip_ == Move) {
        // The band keeps its size and stops at the view's edges.
        const double dx = std::clamp(d.x(), -b.left(), width() - b.right());
        const double dy = std::clamp(d.y(), -b.top(), height() - b.bottom());
        UserChange(b.translated(dx, dy));
        return;
    }
    const auto clampX = [this](double x) { return std::clamp(x, 0.0, double(width())); };
    const auto clampY = [this](double y) { return std::clamp(y, 0.0, double(height())); };
    // Each moved edge is clamped to the widget and cannot pass the opposite edge, so dragging a
    // left edge past the right collapses the band to zero width instead of flipping it.
    if (grip_ == Left || grip_ == TopLeft || grip_ == BottomLeft)
        b.setLeft(std::min(clampX(b.left() + d.x()), b.right()));
    if (grip_ == Right || grip_ == TopRight || grip_ == BottomRight)
        b.setRight(std::max(clampX(b.right() + d.x()), b.left()));
    if (grip_ == Top || grip_ == TopLeft || grip_ == TopRight)
        b.setTop(std::min(clampY(b.top() + d.y()), b.bottom()));
    if (grip_ == Bottom || grip_ == BottomLeft || grip_ == BottomRight)
        b.setBottom(std::max(clampY(b.bottom() + d.y()), b.top()));
    UserChange(b);
}

void TSelectionBand::mouseReleaseEvent(QMouseEvent *e)
{
    // Releasing ends the drag; later moves only update the cursor.
    if (e->button() == Qt::LeftButton)
        grip_ = None;
    QWidget::mouseReleaseEvent(e);
}

void TSelectionBand::keyPressEvent(QKeyEvent *e)
{
    double dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default: return QWidget::keyPressEvent(e);
    }
    // Ctrl multiplies the step by 10, so Ctrl+Shift+Right widens the band by 10.
    const double step = (e->modifiers() & Qt::ControlModifier) ? 10 : 1;
    dx *= step;
    dy *= step;
    QRectF b = band_;
    // Shift moves only the right and bottom edges, never past the left and top edges or out of the
    // widget.
    if (e->modifiers() & Qt::ShiftModifier) {
        b.setRight(std::max(b.left(), std::min(double(width()), b.right() + dx)));
        b.setBottom(std::max(b.top(), std::min(double(height()), b.bottom() + dy)));
    } else {
        // Plain arrows move the whole band and stop at the widget's edges. Example: with left 3,
        // Ctrl+Left clamps dx from -10 to -3.
        dx = std::clamp(dx, -b.left(), width() - b.right());
        dy = std::clamp(dy, -b.top(), height() - b.bottom());
        b.translate(dx, dy);
    }
    UserChange(b);
}

} // namespace ffw
