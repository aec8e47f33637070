// The selection band of the crop and effects dialogs: a rectangle over a
// picture view, in the view's coordinates (floating point), that the user
// moves by dragging its inside, resizes from its edges and corners, and
// nudges with the arrow keys (Shift+arrows resize, Ctrl takes steps of 10).
// The band never leaves the view; it may collapse to nothing.
#pragma once

#include <QRectF>
#include <QWidget>

namespace ffw {

class TSelectionBand : public QWidget {
    Q_OBJECT
public:
    // Lies over `view`, covering it.
    explicit TSelectionBand(QWidget *view);

    QRectF Band() const { return band_; }
    // Places the band (kept inside the view) without telling anyone.
    void SetBand(const QRectF &band);
    // The band over the whole view.
    void SetWholeView() { SetBand(QRectF(QPointF(0, 0), QSizeF(width(), height()))); }

    // What a point of the view grabs.
    enum Grip { None, Move, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
    Grip GripAt(const QPointF &p) const;

signals:
    // The user moved or resized the band.
    void bandChanged();

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QRectF Confined(QRectF r) const;
    void UserChange(const QRectF &band);

    QRectF band_;
    Grip grip_ = None;
    QPointF pressPos_;
    QRectF pressBand_;
};

} // namespace ffw
