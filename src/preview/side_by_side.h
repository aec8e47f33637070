// The source and its converted picture of one moment on one picture, split
// at a divider the user moves: the source to its left, the converted
// picture to its right, both at the source's size, so what the size costs
// is seen on the same place of the same picture.  No widget: the player's
// window draws what this composes, and the divider's line at DividerColumn.
#pragma once

#include <QImage>

namespace ffw {

class TSideBySide {
public:
    void SetPictures(const QImage &source, const QImage &converted);
    // 0: all converted, 1: all source; outside values are held to 0..1.
    void SetDivider(double position);
    double Divider() const { return divider_; }
    // The first column of the composed picture that shows the converted one.
    int DividerColumn() const;
    // Null until both pictures are set.
    QImage Compose() const;

private:
    QImage source_, converted_;
    double divider_ = 0.5;
};

} // namespace ffw
