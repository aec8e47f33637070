#pragma once
// The player controls the preview panel and the clip dialog share: picture
// buttons, the thin bars drawn on the position slider, the sound switch and
// the wait for a seek's position report.

#include <QColor>
#include <QStyleOptionSlider>
#include <QSize>
#include <QString>

#include "ui/picture_button.h"

class QLabel;
class QSlider;
class QWidget;

namespace ffw {

class TMediaPlayer;

// The colour a clip's range is drawn in, on the slider and on the clip track.
QColor ClipColour();

TYCLButton *MakePictureButton(QWidget *parent, const char *name, TButtonGlyph glyph, const QString &tip,
                              QSize look = QSize(26, 26));

// A bar lying on the slider that lets the mouse through to it.
QWidget *MakeSliderBar(QSlider *slider, const char *name, const QColor &colour);

// What the style needs to place a slider's groove and handle as they are.
QStyleOptionSlider SliderOption(const QSlider *slider);

// The played part, drawn in the slider's groove from its start to the
// handle; `width` (0 ... sliderMax, the classic arithmetic the callers keep)
// only says whether anything is played (more than 1).
void PlacePlayBar(QWidget *bar, const QSlider *slider, int width, int sliderMax);

QSlider *MakeVolumeSlider(QWidget *parent, int width);

// The muted picture and the sound picture share one place; one is shown at a
// time, and the shown one takes the focus so Space can switch back.
QWidget *MakeSoundSwitch(QWidget *parent, TYCLButton *soundOn, TYCLButton *soundOff);
void SetMuted(TMediaPlayer *player, TYCLButton *soundOn, TYCLButton *soundOff, bool muted);

// After a seek the position label changes when the player reports the new
// place: wait for that, at most 100 rounds of 10 ms, so a resume that follows
// does not start from the old place.
void WaitForLabelChange(const QLabel *label, const QString &before);

} // namespace ffw
