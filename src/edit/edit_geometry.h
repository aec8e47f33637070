// The arithmetic the crop and effects dialogs share: where a picture sits in
// a picture view, how a selection band in view coordinates becomes a
// rectangle of picture pixels and back, the crop dialog's edge corrections,
// and the detail lines the file list shows under the "Crop" and "Effect"
// entries.  No widgets: tested on its own.
#pragma once

#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include "base/numbers.h"
#include "tasks/effect_fields.h"
#include "tasks/task_record.h"

namespace ffw {

// A rectangle by its four edges, right and bottom exclusive.  Unlike QRect it
// may be empty or inverted, which the band arithmetic needs to show.
struct TEdges {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TEdges &) const = default;
};

// Where a picture is displayed inside a view and the factors back to its pixels.
struct TViewScale {
    TEdges PictureRect;          // in view coordinates
    double ScaleX = 1, ScaleY = 1; // picture size / displayed size
};

// The picture centred in the view, scaled (up or down) to fit keeping its
// proportions.  An empty picture or view gives an empty rectangle and scale 1.
TViewScale FitPicture(QSize view, QSize picture);

// The band rounded and pushed inside the displayed picture; a band over the
// whole view becomes exactly the displayed picture.
QRectF ClipBandToPicture(const QRectF &band, const TEdges &pictureRect);

// The band as a rectangle of picture pixels (the render step of both dialogs):
// clipped at the picture's right and bottom, made relative to it, scaled.
TEdges BandToPictureArea(const QRectF &band, const TViewScale &scale);

// A rectangle of picture pixels as a band in view coordinates (not rounded).
QRectF PictureAreaToBand(const TEdges &area, const TViewScale &scale);

// The band rounded to whole view coordinates, as the task stores it.
TEdges RoundBand(const QRectF &band);

// The crop dialog's edit boxes keep the left edge at least 10 pixels left of
// the right edge and the top 10 above the bottom by jumping 20 pixels.
// `changed` is the box just edited: 0 left, 1 right, 2 top, 3 bottom.
void CorrectCropEdges(TEdges &edges, int changed);

// The region of the effects: at least 1 x 1 and inside the picture, so a
// band collapsed to nothing still shows (and converts) one pixel.
TEdges AtLeastOnePixel(TEdges region, QSize picture);

// The region covers the whole picture.
bool CoversWholePicture(const TEdges &region, QSize picture);

// The five lines under a task's "Crop" entry, and one line per effect that
// is not 0 under its "Effect" entry.
QStringList CropDetailLines(const TTree &task);
QStringList EffectDetailLines(const TTree &task);

// Copies the fields the crop dialog writes, or those the effects dialog writes.
void CopyCropFields(TTree &to, const TTree &from);
void CopyEffectFields(TTree &to, const TTree &from);

} // namespace ffw
