// A picture view of the crop and effects dialogs: black, the picture centred
// and scaled to fit keeping its proportions, drawn with nearest-pixel
// resampling so the user sees the pixels the effects produce.
#pragma once

#include <QImage>
#include <QWidget>

#include "edit/edit_geometry.h"
#include "base/fastdib.h"

namespace ffw {

// A 24- or 32-bit bitmap as an image for drawing.
QImage ToImage(const TFastDIB &picture);

class TPictureView : public QWidget {
    Q_OBJECT
public:
    static constexpr int ViewWidth = 280;
    static constexpr int ViewHeight = 209;

    explicit TPictureView(QWidget *parent = nullptr);

    void SetPicture(const TFastDIB &picture);
    void SetImage(const QImage &image);
    const QImage &Image() const { return image_; }
    // Where the picture is displayed and the scale back to its pixels.
    TViewScale Scale() const { return FitPicture(size(), image_.size()); }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QImage image_;
};

} // namespace ffw
