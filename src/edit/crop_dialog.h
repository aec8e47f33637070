// The crop dialog: the user drags a band over the task's video (or types its
// four edges, or lets "Auto" find the picture inside black bars) and sees
// the kept part on the right.  OK writes the rectangle into the task the
// dialog gives back; the caller turns it on and lists it.
#pragma once

#include "edit/preview_dialog.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ffw {

class TForm_crop : public TPicturePreviewDialog {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 615;
    static constexpr int ClientHeight = 365;

    explicit TForm_crop(QWidget *parent = nullptr);

    // The crop rectangle in picture pixels as last computed.
    TEdges Area() const { return area_; }

    // The band's edges into the boxes and the right view.
    void RenderCrop();
    void bsSkinButton14Click();
    void AutoButtonClick();
    // A box changed by the user: 0 left, 1 right, 2 top, 3 bottom.
    void EditChange(int which);

signals:
    // "Auto" has finished (found: the band now lies inside the bars).
    void barsDetected(bool found);

protected:
    void Opened() override;
    void SourceChanged() override;
    void WriteTask() override;

private:
    QSpinBox *edit1 = nullptr; // left
    QSpinBox *edit2 = nullptr; // right
    QSpinBox *edit3 = nullptr; // top
    QSpinBox *edit4 = nullptr; // bottom
    QLineEdit *edit_x = nullptr; // kept width, read-only
    QLineEdit *edit_y = nullptr; // kept height, read-only
    QPushButton *bsSkinButton14 = nullptr; // "Default"
    QPushButton *AutoButton = nullptr;     // "Auto": the picture inside black bars
    QPushButton *Button_OK = nullptr;
    QPushButton *button_cancel = nullptr;

    void ShowArea(const TEdges &area);
    void ShowCropped();
    void BarsDetected(bool found, int left, int top, int right, int bottom);

    TEdges area_;
    bool syncing_ = false;
};

} // namespace ffw
