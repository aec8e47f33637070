// The arithmetic of the crop and effects dialogs, the black-bar search on
// drawn pictures, and the list entries a confirmed dialog leaves behind.
#include <gtest/gtest.h>

#include "edit/edit_entries.h"
#include "edit/edit_geometry.h"
#include "edit/frame_reader.h"
#include "tasks/task_list_model.h"

using namespace ffw;

namespace {

TEST(EditGeometry, PictureFitsTheViewCentredWithItsProportions)
{
    const struct {
        QSize picture;
        TEdges rect;
    } cases[] = {
        {{320, 240}, {0, 0, 279, 209}},   // 4:3 is a little wider than the view: full height
        {{720, 404}, {0, 26, 280, 183}},  // wide: bars above and below
        {{480, 640}, {61, 0, 218, 209}},  // portrait: bars left and right
        {{140, 100}, {0, 4, 280, 204}},   // small pictures are enlarged
    };
    for (const auto &c : cases) {
        const TViewScale s = FitPicture(QSize(280, 209), c.picture);
        EXPECT_EQ(s.PictureRect, c.rect) << c.picture.width() << "x" << c.picture.height();
        EXPECT_DOUBLE_EQ(s.ScaleX, double(c.picture.width()) / c.rect.Width());
        EXPECT_DOUBLE_EQ(s.ScaleY, double(c.picture.height()) / c.rect.Height());
    }
    EXPECT_EQ(FitPicture(QSize(280, 209), QSize()).PictureRect, TEdges());
}

TEST(EditGeometry, BandIsClippedToTheDisplayedPictureAndScaledToItsPixels)
{
    const TViewScale s = FitPicture(QSize(280, 209), QSize(720, 404)); // picture at (0,26)-(280,183)
    // The whole view becomes exactly the displayed picture.
    EXPECT_EQ(ClipBandToPicture(QRectF(0, 0, 280, 209), s.PictureRect), QRectF(QPointF(0, 26), QPointF(280, 183)));
    EXPECT_EQ(BandToPictureArea(QRectF(0, 0, 280, 209), s), (TEdges{0, 0, 720, 404}));
    // Rounding halves to even, before and after scaling.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    const TEdges a = BandToPictureArea(QRectF(QPointF(10.5, 36), QPointF(140, 104.5)), s);
    EXPECT_EQ(a, (TEdges{RoundHalfEven(10 * s.ScaleX), 26, 360, RoundHalfEven(78 * s.ScaleY)}));
    // A band reaching beyond the picture never gives more than its size.
    const TEdges over = BandToPictureArea(QRectF(QPointF(-40, -40), QPointF(400, 400)), s);
    EXPECT_EQ(over, (TEdges{0, 0, 720, 404}));
    // Picture pixels back to the band and again to pixels, at scale 2.
    const TViewScale two = FitPicture(QSize(280, 209), QSize(560, 418));
    const TEdges area{100, 50, 600, 300};
    EXPECT_EQ(PictureAreaToBand(area, two), QRectF(QPointF(50, 25), QPointF(300, 150)));
}

TEST(EditGeometry, CropEdgesKeepTenPixelsApartByJumpingTwenty)
{
    const struct {
        TEdges in;
        int changed;
        TEdges out;
    } cases[] = {
        {{300, 0, 305, 100}, 0, {285, 0, 305, 100}},  // left typed 300 with right 305
        {{294, 0, 305, 100}, 0, {294, 0, 305, 100}},  // 11 apart: kept
        {{295, 0, 305, 100}, 0, {285, 0, 305, 100}},  // 10 apart: too close
        {{300, 0, 305, 100}, 1, {300, 0, 320, 100}},  // right typed 305 with left 300
        {{0, 90, 50, 95}, 2, {0, 75, 50, 95}},
        {{0, 90, 50, 95}, 3, {0, 90, 50, 110}},
        {{0, 0, 50, 100}, 3, {0, 0, 50, 100}},
    };
    for (const auto &c : cases) {
        TEdges e = c.in;
        CorrectCropEdges(e, c.changed);
        EXPECT_EQ(e, c.out) << "box " << c.changed << " left " << c.in.Left << " right " << c.in.Right;
    }
}

TEST(EditGeometry, EffectRegionIsAtLeastOnePixelAndKnowsTheWholePicture)
{
    const QSize p(320, 240);
    EXPECT_EQ(AtLeastOnePixel({50, 60, 50, 60}, p), (TEdges{50, 60, 51, 61}));
    EXPECT_EQ(AtLeastOnePixel({320, 240, 320, 240}, p), (TEdges{319, 239, 320, 240}));
    EXPECT_EQ(AtLeastOnePixel({10, 20, 100, 200}, p), (TEdges{10, 20, 100, 200}));
    EXPECT_TRUE(CoversWholePicture({0, 0, 320, 240}, p));
    EXPECT_FALSE(CoversWholePicture({0, 0, 319, 240}, p)) << "starts at the corner but stops short";
    EXPECT_FALSE(CoversWholePicture({1, 0, 320, 240}, p));
}

TEST(EditGeometry, DetailLines)
{
    TTree t;
    t.CropLeft = 10;
    t.CropRight = 330;
    t.CropTop = 4;
    t.CropBottom = 244;
    EXPECT_EQ(CropDetailLines(t), (QStringList{"Left = 10", "Right   = 330", "Top = 4", "Bottom = 244",
                                                "Cropped area size = 320 X 240"}));
    EXPECT_TRUE(EffectDetailLines(t).isEmpty());
    t.Blue = -40;
    t.OldFilm = 3;
    t.Brightness = 12;
    t.Saturation = -255;
    EXPECT_EQ(EffectDetailLines(t), (QStringList{"Brightness = 12", "Saturation = -255", "Old Film = 3", "Blue = -40"}));
}

// A picture of `w` x `h` with grey 200 inside `inside` and black around it.
TFastDIB Letterboxed(int w, int h, TEdges inside, int level = 200)
{
    TFastDIB p(w, h, 24);
    for (int y = inside.Top; y < inside.Bottom; ++y)
        for (int x = inside.Left; x < inside.Right; ++x)
            std::fill_n(p.Line(y) + 3 * x, 3, uint8_t(level));
    return p;
}

TEST(BlackBars, PictureInsideTheBars)
{
    EXPECT_EQ(PictureInsideBars(Letterboxed(64, 48, {0, 6, 64, 42})), (TEdges{0, 6, 64, 42}));
    EXPECT_EQ(PictureInsideBars(Letterboxed(64, 48, {8, 0, 56, 48})), (TEdges{8, 0, 56, 48}));
    EXPECT_EQ(PictureInsideBars(Letterboxed(64, 48, {0, 0, 64, 48})), (TEdges{0, 0, 64, 48}));
    // Near-black bars (compression noise) count as bars; an all-dark picture
    // has no inside.
    EXPECT_EQ(PictureInsideBars(Letterboxed(64, 48, {0, 0, 64, 48}, 20)), TEdges());
    TFastDIB noisy = Letterboxed(64, 48, {0, 10, 64, 38});
    std::fill_n(noisy.Line(2), 64 * 3, uint8_t(16));
    EXPECT_EQ(PictureInsideBars(noisy), (TEdges{0, 10, 64, 38}));
    // A dim left edge of the picture is judged on the rows between the bars,
    // not darkened by them: level 40 over 24 of 48 lines is still picture.
    TFastDIB dimEdge = Letterboxed(64, 48, {0, 12, 64, 36});
    for (int y = 12; y < 36; ++y)
        std::fill_n(dimEdge.Line(y), 8 * 3, uint8_t(40));
    EXPECT_EQ(PictureInsideBars(dimEdge), (TEdges{0, 12, 64, 36}));
}

TEST(EditEntries, CropEntryWithFiveLinesReplacedOnEveryConfirmation)
{
    TTaskListModel model;
    TTree task = NewTask("/v/a.mp4", 1);
    task.State = StateDone;
    const QModelIndex ti = model.AppendTask(task);
    TTree r = *model.Record(ti);
    r.CropLeft = 0;
    r.CropRight = 300;
    r.CropTop = 10;
    r.CropBottom = 230;
    const QModelIndex entry = ApplyCropResult(model, ti, r);
    ASSERT_TRUE(entry.isValid());
    EXPECT_TRUE(model.Record(ti)->CropOn);
    EXPECT_EQ(model.Record(ti)->State, StateReady) << "a done task is converted again";
    EXPECT_EQ(model.data(entry).toString(), "Crop");
    EXPECT_TRUE(model.IsChecked(entry));
    EXPECT_EQ(model.rowCount(entry), 5);
    EXPECT_EQ(model.data(model.index(4, 0, entry)).toString(), "Cropped area size = 300 X 220");

    r.CropRight = 200;
    const QModelIndex again = ApplyCropResult(model, ti, r);
    EXPECT_EQ(model.rowCount(ti), 1) << "one Crop entry";
    EXPECT_EQ(model.data(model.index(1, 0, again)).toString(), "Right   = 200");

    // A rectangle of no width is written but neither turns the crop on nor lists it.
    model.setData(again, Qt::Unchecked, Qt::CheckStateRole);
    ASSERT_FALSE(model.Record(ti)->CropOn);
    r.CropRight = r.CropLeft;
    EXPECT_FALSE(ApplyCropResult(model, ti, r).isValid());
    EXPECT_FALSE(model.Record(ti)->CropOn);
    EXPECT_EQ(model.Record(ti)->CropRight, 0);
    EXPECT_EQ(model.data(model.index(1, 0, model.FindEntry(ti, "Crop"))).toString(), "Right   = 200");
}

TEST(EditEntries, EffectEntryListsTheEffectsNotAtZero)
{
    TTaskListModel model;
    const QModelIndex ti = model.AppendTask(NewTask("/v/a.mp4", 1));
    TTree r = *model.Record(ti);
    // All at 0: the effects are still on, with an entry and no lines.
    QModelIndex entry = ApplyEffectResult(model, ti, r);
    EXPECT_TRUE(model.Record(ti)->EffectOn);
    EXPECT_EQ(model.data(entry).toString(), "Effect");
    EXPECT_EQ(model.rowCount(entry), 0);

    r.Contrast = -20;
    r.Noise = 100;
    r.EffectLeft = 5;
    r.EffectRight = 50;
    entry = ApplyEffectResult(model, ti, r);
    EXPECT_EQ(model.rowCount(ti), 1);
    EXPECT_EQ(model.rowCount(entry), 2);
    EXPECT_EQ(model.data(model.index(0, 0, entry)).toString(), "Contrast = -20");
    EXPECT_EQ(model.data(model.index(1, 0, entry)).toString(), "Noise = 100");
    EXPECT_EQ(model.Record(ti)->EffectRight, 50);
}

} // namespace
