/*
 * Maps between picture-view coordinates and picture pixels for the crop and effects dialogs,
 * adjusts crop edges, and builds a task's detail lines and field copies. FitPicture yields the
 * TViewScale that BandToPictureArea reads in one direction and PictureAreaToBand in the other.
 * Bands are rounded with RoundBand before any clipping. The effect helpers walk the EffectSpecs
 * table through pointers to members, so they follow whatever fields that table lists.
 */
#include "edit/edit_geometry.h"

#include <algorithm>
#include <cmath>

namespace ffw {

TViewScale FitPicture(QSize view, QSize picture)
{
    TViewScale r;
    if (view.isEmpty() || picture.isEmpty())
        return r;
    // The smaller ratio makes the picture fit both ways. Example: a 400 x 300 view and a 1920 x
    // 1080 picture give s = 0.208, a displayed 400 x 225 at (0, 37)-(400, 262), and both factors
    // 4.8.
    const double s = std::min(double(view.width()) / picture.width(), double(view.height()) / picture.height());
    // At least one displayed pixel keeps the factors below from dividing by zero.
    const int dw = std::max(1, int(std::lround(picture.width() * s)));
    const int dh = std::max(1, int(std::lround(picture.height() * s)));
    r.PictureRect.Left = (view.width() - dw) / 2;
    r.PictureRect.Top = (view.height() - dh) / 2;
    r.PictureRect.Right = r.PictureRect.Left + dw;
    r.PictureRect.Bottom = r.PictureRect.Top + dh;
    r.ScaleX = double(picture.width()) / dw;
    r.ScaleY = double(picture.height()) / dh;
    return r;
}

TEdges RoundBand(const QRectF &band)
{
    return {RoundHalfEven(band.left()), RoundHalfEven(band.top()), RoundHalfEven(band.right()),
            RoundHalfEven(band.bottom())};
}

QRectF ClipBandToPicture(const QRectF &band, const TEdges &pr)
{
    TEdges b = RoundBand(band);
    b.Right = std::min(b.Right, pr.Right);
    b.Bottom = std::min(b.Bottom, pr.Bottom);
    b.Left = pr.Left + std::max(0, b.Left - pr.Left);
    b.Top = pr.Top + std::max(0, b.Top - pr.Top);
    return QRectF(QPointF(b.Left, b.Top), QPointF(b.Right, b.Bottom));
}

TEdges BandToPictureArea(const QRectF &band, const TViewScale &s)
{
    TEdges b = RoundBand(band);
    const TEdges &pr = s.PictureRect;
    // The band is clipped, then made relative, then scaled. With the example scale above, the band
    // (10, 37)-(400, 262) becomes 10, 0, 400, 225 and then the area 48, 0, 1920, 1080.
    b.Right = std::min(b.Right, pr.Right) - pr.Left;
    b.Bottom = std::min(b.Bottom, pr.Bottom) - pr.Top;
    b.Left = std::max(0, b.Left - pr.Left);
    b.Top = std::max(0, b.Top - pr.Top);
    return {RoundHalfEven(b.Left * s.ScaleX), RoundHalfEven(b.Top * s.ScaleY), RoundHalfEven(b.Right * s.ScaleX),
            RoundHalfEven(b.Bottom * s.ScaleY)};
}

QRectF PictureAreaToBand(const TEdges &a, const TViewScale &s)
{
    const TEdges &pr = s.PictureRect;
    return QRectF(QPointF(a.Left / s.ScaleX + pr.Left, a.Top / s.ScaleY + pr.Top),
                  QPointF(a.Right / s.ScaleX + pr.Left, a.Bottom / s.ScaleY + pr.Top));
}

void CorrectCropEdges(TEdges &e, int changed)
{
    switch (changed) {
    case 0:
        // Edges 10 or fewer apart are pushed to 20 apart: right 100 with left typed 95 gives left
        // 80.
        if (e.Left >= e.Right - 10)
            e.Left = e.Right - 20;
        break;
    case 1:
        // Here the right edge moves instead: left 50 with right typed 55 gives right 70.
        if (e.Left + 10 >= e.Right)
            e.Right = e.Left + 20;
        break;
    case 2:
        if (e.Top >= e.Bottom - 10)
            e.Top = e.Bottom - 20;
        break;
    case 3:
        if (e.Top + 10 >= e.Bottom)
            e.Bottom = e.Top + 20;
        break;
    default:
        break;
    }
}

TEdges AtLeastOnePixel(TEdges r, QSize picture)
{
    const auto fix = [](int &lo, int &hi, int extent) {
        // Example: left = right = 1920 in a 1920-wide picture becomes 1919..1920, and an extent of
        // 0 gives 0..1.
        lo = std::clamp(lo, 0, std::max(0, extent - 1));
        hi = std::clamp(hi, lo + 1, std::max(lo + 1, extent));
    };
    fix(r.Left, r.Right, picture.width());
    fix(r.Top, r.Bottom, picture.height());
    return r;
}

bool CoversWholePicture(const TEdges &r, QSize picture)
{
    // Edges on or past the picture's border count as covering it.
    return r.Left < 1 && r.Top < 1 && r.Right >= picture.width() && r.Bottom >= picture.height();
}

QStringList CropDetailLines(const TTree &t)
{
    return {QStringLiteral("Left = %1").arg(t.CropLeft), QStringLiteral("Right   = %1").arg(t.CropRight),
            QStringLiteral("Top = %1").arg(t.CropTop), QStringLiteral("Bottom = %1").arg(t.CropBottom),
            QStringLiteral("Cropped area size = %1 X %2").arg(t.CropRight - t.CropLeft).arg(t.CropBottom - t.CropTop)};
}

QStringList EffectDetailLines(const TTree &t)
{
    QStringList lines;
    // Effects at 0 get no line, so a task with every effect at 0 gives an empty list.
    for (const TEffectSpec &e : EffectSpecs())
        if (t.*e.Field != 0)
            lines << QStringLiteral("%1 = %2").arg(QLatin1String(e.Caption)).arg(t.*e.Field);
    return lines;
}

void CopyCropFields(TTree &to, const TTree &f)
{
    to.CropOn = f.CropOn;
    to.CropAreaLeft = f.CropAreaLeft;
    to.CropAreaRight = f.CropAreaRight;
    to.CropAreaTop = f.CropAreaTop;
    to.CropAreaBottom = f.CropAreaBottom;
    to.CropViewLeft = f.CropViewLeft;
    to.CropViewRight = f.CropViewRight;
    to.CropViewTop = f.CropViewTop;
    to.CropViewBottom = f.CropViewBottom;
    to.CropScaleX = f.CropScaleX;
    to.CropScaleY = f.CropScaleY;
    to.CropLeft = f.CropLeft;
    to.CropRight = f.CropRight;
    to.CropTop = f.CropTop;
    to.CropBottom = f.CropBottom;
}

void CopyEffectFields(TTree &to, const TTree &f)
{
    to.EffectOn = f.EffectOn;
    to.EffectWholeFrame = f.EffectWholeFrame;
    to.EffectScaleX = f.EffectScaleX;
    to.EffectScaleY = f.EffectScaleY;
    to.EffectLeft = f.EffectLeft;
    to.EffectTop = f.EffectTop;
    to.EffectRight = f.EffectRight;
    to.EffectBottom = f.EffectBottom;
    to.EffectViewLeft = f.EffectViewLeft;
    to.EffectViewTop = f.EffectViewTop;
    to.EffectViewRight = f.EffectViewRight;
    to.EffectViewBottom = f.EffectViewBottom;
    // The values themselves are copied through the table, one per listed effect.
    for (const TEffectSpec &e : EffectSpecs())
        to.*e.Field = f.*e.Field;
}

} // namespace ffw
