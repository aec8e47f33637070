/*
 * A dialog that sets a crop of the preview frame, either by dragging a band over the picture or by
 * typing the four edges, and shows the cropped part. Band and spin boxes stay in step through
 * area_. A band change goes through RenderCrop to a picture area. A typed edge is corrected,
 * clamped and turned back into a band. Both paths end in ShowArea, which fills the boxes with
 * syncing_ set so their change signals are ignored. Opened sizes the boxes to the frame and
 * restores the task's crop; WriteTask stores the area, edges, scale and rounded band back into the
 * task.
 */
#include "edit/crop_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "edit/picture_view.h"
#include "edit/selection_band.h"
#include "ui/message_box.h"

namespace ffw {

TForm_crop::TForm_crop(QWidget *parent) : TPicturePreviewDialog(parent, false)
{
    setObjectName(QStringLiteral("Form_crop"));
    setWindowTitle(QStringLiteral("Crop"));

    const auto spin = [this](QSpinBox *&box, const char *name, const QString &accessible) {
        box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setAccessibleName(accessible);
        // The range stays 0 to 0 until Opened knows the frame size.
        box->setRange(0, 0);
        // The corrections apply to the finished number, not to each digit.
        box->setKeyboardTracking(false);
        box->setMinimumWidth(80);
    };
    spin(edit1, "edit1", QStringLiteral("Left"));
    spin(edit2, "edit2", QStringLiteral("Right"));
    spin(edit3, "edit3", QStringLiteral("Top"));
    spin(edit4, "edit4", QStringLiteral("Bottom"));
    const auto readOnly = [this](QLineEdit *&box, const char *name, const QString &accessible) {
        box = new QLineEdit(QStringLiteral("0"), this);
        box->setObjectName(QLatin1String(name));
        box->setAccessibleName(accessible);
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
        box->setMaximumWidth(70);
        box->setAlignment(Qt::AlignRight);
    };
    readOnly(edit_x, "edit_x", QStringLiteral("Cropped width"));
    readOnly(edit_y, "edit_y", QStringLiteral("Cropped height"));

    bsSkinButton14 = MakeButton("bsSkinButton14", QStringLiteral("&Default"));
    bsSkinButton14->setToolTip(QStringLiteral("Keep the whole picture"));
    AutoButton = MakeButton("AutoButton", QStringLiteral("&Auto"));
    AutoButton->setToolTip(QStringLiteral("Cut away the black bars around the picture"));
    Button_OK = MakeButton("Button_OK", QStringLiteral("OK"));
    Button_OK->setDefault(true);
    button_cancel = MakeButton("button_cancel", QStringLiteral("Cancel"));

    auto *edges = new QGridLayout;
    edges->setHorizontalSpacing(8);
    const auto labelled = [&](const QString &text, QWidget *box, int row, int col) {
        auto *label = new QLabel(text, this);
        label->setBuddy(box);
        edges->addWidget(label, row, col);
        edges->addWidget(box, row, col + 1);
    };
    labelled(QStringLiteral("&Left:"), edit1, 0, 0);
    labelled(QStringLiteral("&Right:"), edit2, 0, 2);
    labelled(QStringLiteral("&Top:"), edit3, 1, 0);
    labelled(QStringLiteral("&Bottom:"), edit4, 1, 2);
    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(QStringLiteral("Cropped area size:"), this));
    sizeRow->addWidget(edit_x);
    sizeRow->addWidget(new QLabel(QStringLiteral("X"), this));
    sizeRow->addWidget(edit_y);
    sizeRow->addStretch(1);
    edges->addLayout(sizeRow, 2, 0, 1, 4);

    auto *left = new QVBoxLayout;
    left->addWidget(Image32);
    left->addLayout(MakePreviewRow(nullptr));
    left->addStretch(1);
    auto *right = new QVBoxLayout;
    right->addWidget(Image);
    right->addLayout(edges);
    right->addStretch(1);
    auto *views = new QHBoxLayout;
    views->setSpacing(18);
    views->addLayout(left);
    views->addLayout(right);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(AutoButton);
    buttons->addWidget(bsSkinButton14);
    buttons->addStretch(1);
    buttons->addWidget(Button_OK);
    buttons->addWidget(button_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addLayout(views, 1);
    layout->addLayout(buttons);
    resize(ClientWidth, ClientHeight);

    connect(SelectionBand, &TSelectionBand::bandChanged, this, &TForm_crop::RenderCrop);
    QSpinBox *boxes[4] = {edit1, edit2, edit3, edit4};
    // The index follows box order (left, right, top, bottom), not TEdges' field order (left, top,
    // right, bottom); it tells CorrectCropEdges which edge was typed.
    for (int i = 0; i < 4; ++i)
        connect(boxes[i], &QSpinBox::valueChanged, this, [this, i] { EditChange(i); });
    connect(bsSkinButton14, &QPushButton::clicked, this, &TForm_crop::bsSkinButton14Click);
    connect(AutoButton, &QPushButton::clicked, this, &TForm_crop::AutoButtonClick);
    connect(Button_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(button_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm_crop::Opened()
{
    const QSize picture(frame_->Width(), frame_->Height());
    // Signals are blocked so that clamping values to the new range does not reach EditChange.
    // Right and bottom run from 0 to the full width or height because they are positions, not
    // margins: the width shown is Right - Left.
    for (QSpinBox *b : {edit1, edit2}) {
        QSignalBlocker block(b);
        b->setRange(0, picture.width());
    }
    for (QSpinBox *b : {edit3, edit4}) {
        QSignalBlocker block(b);
        b->setRange(0, picture.height());
    }
    const TTree &t = task_;
    // A stored area with no width or no height restores the whole view; otherwise the saved view
    // band is restored. Either way it is then clipped to the picture.
    if (t.CropAreaLeft == t.CropAreaRight || t.CropAreaTop == t.CropAreaBottom)
        SelectionBand->SetWholeView();
    else
        SelectionBand->SetBand(QRectF(QPointF(t.CropViewLeft, t.CropViewTop), QPointF(t.CropViewRight, t.CropViewBottom)));
    SelectionBand->SetBand(ClipBandToPicture(SelectionBand->Band(), scale_.PictureRect));
    RenderCrop();
    // A confirmed crop comes back with the edges exactly as they were typed
    // or computed, not as the band's rounded view coordinates give them.
    const TEdges stored{t.CropLeft, t.CropTop, t.CropRight, t.CropBottom};
    // The typed edges override the band's result only when the crop is on, non-empty and inside
    // the current frame; otherwise the band's area stands.
    if (t.CropOn && stored.Width() > 0 && stored.Height() > 0 && stored.Left >= 0 && stored.Top >= 0 &&
        stored.Right <= picture.width() && stored.Bottom <= picture.height())
        ShowArea(stored);
    SelectionBand->setFocus();
}

void TForm_crop::ShowArea(const TEdges &area)
{
    area_ = area;
    // Blocks EditChange while setValue fires valueChanged. setValue clamps to the box range, but
    // the size fields use area itself.
    syncing_ = true;
    edit1->setValue(area.Left);
    edit2->setValue(area.Right);
    edit3->setValue(area.Top);
    edit4->setValue(area.Bottom);
    edit_x->setText(QString::number(area.Right - area.Left));
    edit_y->setText(QString::number(area.Bottom - area.Top));
    syncing_ = false;
    // A band of no width or height is not a crop.
    Button_OK->setEnabled(area.Width() > 0 && area.Height() > 0);
    ShowCropped();
}

void TForm_crop::RenderCrop()
{
    if (!frame_)
        return;
    ShowArea(BandToPictureArea(SelectionBand->Band(), scale_));
}

void TForm_crop::ShowCropped()
{
    if (!frame_)
        return;
    // The copied region is at least one pixel, so the preview gets a picture even for an empty
    // band.
    const TEdges r = AtLeastOnePixel(area_, QSize(frame_->Width(), frame_->Height()));
    Image->SetPicture(frame_->CopyRegion(r.Left, r.Top, r.Width(), r.Height()));
}

void TForm_crop::SourceChanged() { ShowCropped(); }

void TForm_crop::EditChange(int which)
{
    if (syncing_ || !frame_)
        return;
    // TEdges takes left, top, right, bottom, so the boxes are read as edit1, edit3, edit2, edit4.
    TEdges e{edit1->value(), edit3->value(), edit2->value(), edit4->value()};
    CorrectCropEdges(e, which);
    // Correction can move an edge past the frame; the box maxima, set in Opened to the frame size,
    // bound it again.
    e.Left = qBound(0, e.Left, edit1->maximum());
    e.Right = qBound(0, e.Right, edit2->maximum());
    e.Top = qBound(0, e.Top, edit3->maximum());
    e.Bottom = qBound(0, e.Bottom, edit4->maximum());
    SelectionBand->SetBand(PictureAreaToBand(e, scale_));
    ShowArea(e);
}

void TForm_crop::bsSkinButton14Click()
{
    if (!frame_)
        return;
    SelectionBand->SetWholeView();
    SelectionBand->SetBand(ClipBandToPicture(SelectionBand->Band(), scale_.PictureRect));
    RenderCrop();
}

void TForm_crop::AutoButtonClick()
{
    // Without a worker or a frame, the click does nothing and the button stays enabled.
    if (!Worker() || !frame_)
        return;
    AutoButton->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // UniqueConnection keeps repeated clicks from connecting the slot twice and handling one
    // answer twice.
    connect(Worker(), &TPreviewWorker::barsDetected, this, &TForm_crop::BarsDetected, Qt::UniqueConnection);
    Worker()->RequestDetectBars(QSize(frame_->Width(), frame_->Height()));
}

void TForm_crop::BarsDetected(bool found, int left, int top, int right, int bottom)
{
    // Cursor and button are restored whether or not bars were found. When none are found, the crop
    // is left as it was, and barsDetected is emitted either way.
    QApplication::restoreOverrideCursor();
    AutoButton->setEnabled(true);
    if (found) {
        const TEdges e{left, top, right, bottom};
        SelectionBand->SetBand(PictureAreaToBand(e, scale_));
        ShowArea(e);
    }
    emit barsDetected(found);
}

void TForm_crop::WriteTask()
{
    TTree &t = task_;
    t.CropScaleX = scale_.ScaleX;
    t.CropScaleY = scale_.ScaleY;
    t.CropAreaLeft = area_.Left;
    t.CropAreaTop = area_.Top;
    t.CropAreaRight = area_.Right;
    t.CropAreaBottom = area_.Bottom;
    t.CropLeft = edit1->value();
    t.CropRight = edit2->value();
    t.CropTop = edit3->value();
    t.CropBottom = edit4->value();
    // The band is stored rounded; Opened restores it from these values, and it restores the typed
    // edges from CropLeft and the other edges.
    const TEdges view = RoundBand(SelectionBand->Band());
    t.CropViewLeft = view.Left;
    t.CropViewTop = view.Top;
    t.CropViewRight = view.Right;
    t.CropViewBottom = view.Bottom;
}

} // namespace ffw
