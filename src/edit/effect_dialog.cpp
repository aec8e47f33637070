/*
 * Builds the effects dialog: one tab per effect-table entry with a box, a slider and a restore
 * button, a band over the source picture, and previews rendered by the worker. The sliders hold
 * the values. A box change goes to its slider, and a slider change updates the box under syncing_
 * and requests a render. Each render first turns the band, through scale_, into region_, a
 * rectangle of picture pixels at least one pixel in size. Opened installs an overlay reader for
 * the old-film effect and Closing puts back the one it replaced; WriteTask copies the sliders,
 * region, scale and band into task_.
 */
#include "edit/effect_dialog.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "edit/picture_view.h"
#include "edit/selection_band.h"
#include "media/media_probe.h"
#include "tools/old_film.h"
#include "tools/old_film_probe.h"

namespace ffw {

TForm_effect::TForm_effect(QWidget *parent) : TPicturePreviewDialog(parent, true)
{
    setObjectName(QStringLiteral("Form_effect"));
    setWindowTitle(QStringLiteral("Effect"));

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setUsesScrollButtons(true);
    PageControl->setDocumentMode(true);
    // The labels end in a full-width colon; where the font cannot draw one
    // (most Latin desktop fonts), a plain colon says the same.
    const QString colon = QFontMetrics(font()).inFontUcs4(0xFF1A) ? QString(QChar(0xFF1A)) : QStringLiteral(":");
    for (int i = 0; i < EffectCount; ++i) {
        const TEffectSpec &spec = EffectSpec(i);
        const QString caption = QLatin1String(spec.Caption);
        auto *page = new QWidget(PageControl);
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(8, 8, 8, 4);
        auto *label = new QLabel(caption + colon, page);
        auto *edit = new QSpinBox(page);
        edit->setObjectName(QLatin1String(spec.EditName));
        edit->setAccessibleName(caption);
        edit->setRange(spec.Minimum, spec.Maximum);
        edit->setMinimumWidth(70);
        label->setBuddy(edit);
        auto *slider = new QSlider(Qt::Horizontal, page);
        slider->setObjectName(QLatin1String(spec.SliderName));
        slider->setAccessibleName(caption);
        slider->setRange(spec.Minimum, spec.Maximum);
        // The page step is one twentieth of the range, at least 1: a range of -100..100 pages by
        // 10.
        slider->setPageStep(std::max(1, (spec.Maximum - spec.Minimum) / 20));
        auto *restore = new QPushButton(QStringLiteral("Restore"), page);
        restore->setObjectName(QLatin1String(spec.RestoreName));
        restore->setAccessibleName(QStringLiteral("Restore ") + caption);
        restore->setToolTip(QStringLiteral("Set %1 back to 0").arg(caption));
        restore->setAutoDefault(false);
        row->addWidget(label);
        row->addWidget(edit);
        row->addWidget(slider, 1);
        row->addWidget(restore);
        PageControl->addTab(page, caption);
        Edits[size_t(i)] = edit;
        Sliders[size_t(i)] = slider;
        RestoreButtons[size_t(i)] = restore;

        connect(slider, &QSlider::valueChanged, this, [this, i] { SliderChange(i); });
        // A typed value goes to the slider, which then renders. While SliderChange sets the box,
        // syncing_ stops the box from feeding the value back.
        connect(edit, &QSpinBox::valueChanged, this, [this, i](int v) {
            if (!syncing_)
                Sliders[size_t(i)]->setValue(v);
        });
        // Restore goes through the slider just as a drag does, so the box and the preview follow.
        connect(restore, &QPushButton::clicked, slider, [slider] { slider->setValue(0); });
    }

    bsSkinButton6 = MakeButton("bsSkinButton6", QStringLiteral("&Restore"));
    bsSkinButton6->setToolTip(QStringLiteral("Apply the effects to the whole picture"));
    bsSkinButton6->setAccessibleName(QStringLiteral("Restore the region"));
    bsSkinButton14 = MakeButton("bsSkinButton14", QStringLiteral("&Default"));
    bsSkinButton14->setToolTip(QStringLiteral("Set every effect back to 0"));
    Button_OK = MakeButton("Button_OK", QStringLiteral("OK"));
    Button_OK->setDefault(true);
    button_cancel = MakeButton("button_cancel", QStringLiteral("Cancel"));

    auto *left = new QVBoxLayout;
    left->addWidget(Image32);
    left->addLayout(MakePreviewRow(bsSkinButton6));
    auto *right = new QVBoxLayout;
    right->addWidget(Image);
    right->addStretch(1);
    auto *views = new QHBoxLayout;
    views->setSpacing(18);
    views->addLayout(left);
    views->addLayout(right);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(bsSkinButton14);
    buttons->addStretch(1);
    buttons->addWidget(Button_OK);
    buttons->addWidget(button_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);
    layout->addLayout(views);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);
    resize(ClientWidth, ClientHeight);

    connect(SelectionBand, &TSelectionBand::bandChanged, this, &TForm_effect::RenderPreview);
    connect(bsSkinButton6, &QPushButton::clicked, this, &TForm_effect::bsSkinButton6Click);
    connect(bsSkinButton14, &QPushButton::clicked, this, &TForm_effect::bsSkinButton14Click);
    connect(Button_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(button_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TForm_effect::~TForm_effect()
{
    // The reading thread may be in the old-film pass, which reads the overlay.
    StopPreview();
    // Closing runs after the thread has stopped, so the overlay reader is no longer read when it
    // is destroyed.
    Closing();
}

void TForm_effect::Opened()
{
    // ready_ stays false while the band and sliders load, so the region updates they cause leave
    // the whole-frame answer unset until the render at the end of setup.
    ready_ = false;
    wholeFrameAnswered_ = false;
    requestedSerial_ = shownSerial_ = 0;
    shown_.reset();
    if (overlayProbe_ && overlayProbe_->Loaded()) {
        // The overlay is rewound on each opening; the reader it replaces is kept for Closing.
        overlayProbe_->Seek(0, 0);
        overlay_ = std::make_unique<TProbeOverlayReader>(*overlayProbe_);
        previousOverlay_ = OldFilmReader();
        SetOldFilmReader(overlay_.get());
    }
    const TTree &t = task_;
    // A stored region with no width or no height opens with the band over the whole view;
    // otherwise the band saved in view coordinates comes back.
    if (t.EffectLeft == t.EffectRight || t.EffectTop == t.EffectBottom)
        SelectionBand->SetWholeView();
    else
        SelectionBand->SetBand(
            QRectF(QPointF(t.EffectViewLeft, t.EffectViewTop), QPointF(t.EffectViewRight, t.EffectViewBottom)));
    // The region is set before the sliders move, so any render they trigger already carries it.
    UpdateRegion();
    for (int i = 0; i < EffectCount; ++i)
        Sliders[size_t(i)]->setValue(t.*EffectSpec(i).Field);
    ready_ = true;
    RenderPreview();
    SelectionBand->setFocus();
}

void TForm_effect::Closing()
{
    if (!overlay_)
        return;
    // A reader that someone else installed since then is left in place.
    if (OldFilmReader() == overlay_.get())
        SetOldFilmReader(previousOverlay_);
    overlay_.reset();
    if (overlayProbe_)
        overlayProbe_->CloseFile();
}

void TForm_effect::SliderChange(int i)
{
    const int value = Sliders[size_t(i)]->value();
    syncing_ = true;
    Edits[size_t(i)]->setValue(value);
    syncing_ = false;
    // The old-film slider also resets the worker's old-film lines, using the new value and the
    // band's width in view pixels.
    if (EffectSpec(i).Field == &TTree::OldFilm && Worker())
        Worker()->RequestResetOldLines(value, RoundHalfEven(SelectionBand->Band().width()));
    RenderPreview();
}

void TForm_effect::UpdateRegion()
{
    // Without a frame there is no picture size, so region_ keeps its last value.
    if (!frame_)
        return;
    const QSize picture(frame_->Width(), frame_->Height());
    region_ = AtLeastOnePixel(BandToPictureArea(SelectionBand->Band(), scale_), picture);
    if (ready_) {
        // Whole frame is judged on the final pixels, after the one-pixel minimum.
        wholeFrame_ = CoversWholePicture(region_, picture);
        wholeFrameAnswered_ = true;
    }
}

TTree TForm_effect::CurrentSettings() const
{
    TTree t = task_;
    for (int i = 0; i < EffectCount; ++i)
        t.*EffectSpec(i).Field = Sliders[size_t(i)]->value();
    // Previews always render through the region with this flag cleared; WriteTask sets the flag
    // itself.
    t.EffectWholeFrame = false;
    t.EffectLeft = region_.Left;
    t.EffectTop = region_.Top;
    t.EffectRight = region_.Right;
    t.EffectBottom = region_.Bottom;
    return t;
}

void TForm_effect::RenderPreview()
{
    if (!Worker() || !frame_)
        return;
    UpdateRegion();
    // Counts the render requests made since Opened.
    ++requestedSerial_;
    Worker()->RequestRender(CurrentSettings());
}

void TForm_effect::SourceChanged()
{
    // The region follows a picture of another size.
    UpdateRegion();
}

void TForm_effect::ResultArrived(const TPicture &result, quint64 serial)
{
    // An empty result keeps the previous picture and serial.
    if (!result)
        return;
    shown_ = result;
    shownSerial_ = serial;
    Image->SetPicture(*result);
    emit resultShown();
}

const TFastDIB &TForm_effect::ShownResult() const
{
    // Before any result arrives, callers get an empty picture rather than a null reference.
    static const TFastDIB none;
    return shown_ ? *shown_ : none;
}

void TForm_effect::bsSkinButton6Click()
{
    SelectionBand->SetWholeView();
    RenderPreview();
}

void TForm_effect::bsSkinButton14Click()
{
    // Each slider whose value changes updates its box and sends one render.
    for (QSlider *s : Sliders)
        s->setValue(0);
}

void TForm_effect::WriteTask()
{
    TTree &t = task_;
    const TTree now = CurrentSettings();
    for (int i = 0; i < EffectCount; ++i)
        t.*EffectSpec(i).Field = now.*EffectSpec(i).Field;
    t.EffectScaleX = scale_.ScaleX;
    t.EffectScaleY = scale_.ScaleY;
    t.EffectLeft = region_.Left;
    t.EffectTop = region_.Top;
    t.EffectRight = region_.Right;
    t.EffectBottom = region_.Bottom;
    // The band is kept rounded, in view coordinates, so Opened can place it again.
    const TEdges view = RoundBand(SelectionBand->Band());
    t.EffectViewLeft = view.Left;
    t.EffectViewTop = view.Top;
    t.EffectViewRight = view.Right;
    t.EffectViewBottom = view.Bottom;
    // Without an answer, the task keeps the whole-frame flag it came with.
    if (wholeFrameAnswered_)
        t.EffectWholeFrame = wholeFrame_;
}

} // namespace ffw
