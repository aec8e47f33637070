// The effects dialog: twelve sliders, a region band over the source picture,
// and the result computed by the very routine the conversion's frame hook
// runs, on the preview thread, so what the user sees is what the file gets.
// OK writes the settings, the region and the whole-frame flag into the task
// the dialog gives back; the caller turns the effects on and lists them.
#pragma once

#include <array>

#include "edit/preview_dialog.h"

class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;

namespace ffw {

class TMediaProbe;
class TOverlayReader;

class TForm_effect : public TPicturePreviewDialog {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 615;
    static constexpr int ClientHeight = 375;

    explicit TForm_effect(QWidget *parent = nullptr);
    ~TForm_effect() override;

    // The probe holding the old-film overlay open (the main window's); the
    // dialog rewinds it when it opens and closes it when it closes.
    void SetOverlayProbe(TMediaProbe *probe) { overlayProbe_ = probe; }

    // The region in picture pixels as last computed from the band.
    TEdges Region() const { return region_; }
    // The task's values as the dialog holds them now (region and sliders).
    TTree CurrentSettings() const;
    // The result picture last shown and the settings request it answers.
    const TFastDIB &ShownResult() const;
    quint64 ShownSerial() const { return shownSerial_; }
    quint64 RequestedSerial() const { return requestedSerial_; }

    void RenderPreview();
    void bsSkinButton6Click();
    void bsSkinButton14Click();

protected:
    void Opened() override;
    void SourceChanged() override;
    void ResultArrived(const TPicture &result, quint64 serial) override;
    void WriteTask() override;
    void Closing() override;

private:
    // In tab order (EffectSpec): the numeric boxes, sliders and "Restore" buttons.
    std::array<QSpinBox *, EffectCount> Edits{};
    std::array<QSlider *, EffectCount> Sliders{};
    std::array<QPushButton *, EffectCount> RestoreButtons{};
    QTabWidget *PageControl = nullptr;
    QPushButton *bsSkinButton6 = nullptr;  // "Restore" under the left view: the band over the whole view
    QPushButton *bsSkinButton14 = nullptr; // "Default": every slider to 0
    QPushButton *Button_OK = nullptr;
    QPushButton *button_cancel = nullptr;

    void SliderChange(int i);
    void UpdateRegion();

    TMediaProbe *overlayProbe_ = nullptr;
    std::unique_ptr<TOverlayReader> overlay_;
    TOverlayReader *previousOverlay_ = nullptr;
    bool ready_ = false;
    bool wholeFrame_ = false;
    bool wholeFrameAnswered_ = false;
    TEdges region_;
    TPicture shown_;
    quint64 requestedSerial_ = 0, shownSerial_ = 0;
    bool syncing_ = false;
};

} // namespace ffw
