/*
 * Checks the frame effects on 24-bit pictures: ApplyEffects filters a region in a fixed order,
 * clips it to the frame or skips it, and can cover the whole frame. Old Film replaces saturation
 * with its own factor and draws scratch lines that drift and age, then multiplies an overlay
 * picture over the frame. The scratch lines and the overlay reader are global state, which the
 * fixture clears before and after each test. EffectsFrameHook is the gate that runs ApplyEffects
 * only for a found task that has EffectOn set, and only during a run.
 */
#include <gtest/gtest.h>

#include "tools/apply_effects.h"
#include "tools/effect_filters.h"
#include "tools/effect_random.h"
#include "tools/old_film.h"

using namespace ffw;

namespace {
TFastDIB Gradient(int w, int h)
{
    // The bytes wrap modulo 256, and each channel follows a different slope, so any filter leaves
    // a visible change.
    TFastDIB p(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *px = p.Line(y) + x * 3;
            px[0] = uint8_t(x * 7);
            px[1] = uint8_t(y * 11);
            px[2] = uint8_t(x * 3 + y * 5);
        }
    return p;
}

// A reader that never yields a picture.
struct DeadReader : TOverlayReader {
    // Counting decodes and seeks lets the test check that retries are bounded and that the reader
    // is rewound.
    int decodes = 0, seeks = 0;
    bool Decode() override { ++decodes; return false; }
    bool Eof() const override { return true; }
    bool Seek(int64_t) override { ++seeks; return true; }
    bool GetBitmap(TFastDIB &) override { return false; }
};

// A reader whose pictures are one solid grey level.
struct SolidReader : TOverlayReader {
    int level;
    explicit SolidReader(int l) : level(l) {}
    bool Decode() override { return true; }
    bool Eof() const override { return false; }
    bool Seek(int64_t) override { return true; }
    bool GetBitmap(TFastDIB &d) override
    {
        // Each row is 24 bytes, which is 8 pixels times 3 bytes.
        d.SetSize(8, 6, 24);
        for (int y = 0; y < 6; ++y)
            std::fill(d.Row(y), d.Row(y) + 24, uint8_t(level));
        return true;
    }
};

class EffectsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearOldLines(); SetOldFilmReader(nullptr); }
    void TearDown() override { ClearOldLines(); SetOldFilmReader(nullptr); }
};
} // namespace

TEST_F(EffectsTest, RegionOnlyAndFixedOrder)
{
    TFastDIB frame = Gradient(40, 30), expected = frame;
    TTree t;
    t.EffectOn = true;
    t.EffectLeft = 5, t.EffectTop = 4, t.EffectRight = 25, t.EffectBottom = 20;
    t.Brightness = 30, t.Contrast = 50, t.Saturation = -100, t.Blur = 1, t.Red = -40;
    ApplyEffects(frame, t);

    // Right and bottom are exclusive, so the region is 25-5=20 wide and 20-4=16 tall. The expected
    // order is brightness on all channels, contrast, saturation, blur, then Red as a brightness
    // change on the first channel only. Saturation -100 maps to factor 156, that is 256 + (-100).
    TFastDIB region = expected.CopyRegion(5, 4, 20, 16);
    BrightnessFilter(region, 30, 30, 30);
    ContrastFilter(region, 50, 50, 50);
    SaturationFilter(region, 156);
    BlurFilter(region, 1);
    BrightnessFilter(region, -40, 0, 0);
    expected.PasteRegion(region, 5, 4);
    EXPECT_TRUE(frame.SameContent(expected));
}

TEST_F(EffectsTest, WholeFrameFollowsTheFrameSize)
{
    TTree t;
    // With EffectWholeFrame set, the tree's region is overwritten with the frame's 64x48.
    // ApplyEffects applies here even though EffectOn is not set. Brightness -255 makes every byte
    // zero, which matches a fresh picture.
    t.EffectWholeFrame = true;
    t.EffectRight = 10, t.EffectBottom = 10; // the dialog's picture size
    t.Brightness = -255;
    TFastDIB frame = Gradient(64, 48);
    ApplyEffects(frame, t);
    EXPECT_EQ(t.EffectLeft, 0);
    EXPECT_EQ(t.EffectTop, 0);
    EXPECT_EQ(t.EffectRight, 64);
    EXPECT_EQ(t.EffectBottom, 48);
    EXPECT_TRUE(frame.SameContent(TFastDIB(64, 48, 24))) << "all black";
}

TEST_F(EffectsTest, RegionsOutsideTheFrameAreClippedOrSkipped)
{
    TFastDIB frame = Gradient(20, 10), orig = frame;
    TTree t;
    t.Brightness = -255;
    // This region is clipped to x 15..19 and y 0..2; everything else must be untouched.
    t.EffectLeft = 15, t.EffectTop = -5, t.EffectRight = 400, t.EffectBottom = 3;
    ApplyEffects(frame, t);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 15 && y < 3;
            const uint8_t *px = frame.Line(y) + x * 3;
            if (inside)
                ASSERT_EQ(px[0] + px[1] + px[2], 0) << x << "," << y;
            else
                ASSERT_EQ(0, std::memcmp(px, orig.Line(y) + x * 3, 3)) << x << "," << y;
        }
    frame = orig;
    // Regions of zero width, of zero height, lying wholly right of the 20-wide frame, or with
    // reversed corners change nothing.
    for (auto r : {std::array{5, 5, 5, 9}, std::array{5, 5, 9, 5}, std::array{30, 0, 40, 10}, std::array{8, 6, 2, 1}}) {
        t.EffectLeft = r[0], t.EffectTop = r[1], t.EffectRight = r[2], t.EffectBottom = r[3];
        ApplyEffects(frame, t);
        EXPECT_TRUE(frame.SameContent(orig));
    }
}

TEST_F(EffectsTest, OldFilmIgnoresSaturationAndUsesItsOwnFactor)
{
    // Without lines and overlay the old-film pass leaves the picture as it
    // is, so only the saturation factor of Old Film remains.
    for (auto [oldFilm, factor] : {std::pair{1, 124}, std::pair{30, 8}, std::pair{40, 0}}) {
        for (int saturation : {0, 200, -255}) {
            TFastDIB frame = Gradient(16, 12), expected = frame;
            TTree t;
            t.EffectWholeFrame = true;
            t.OldFilm = oldFilm;
            t.Saturation = saturation;
            ApplyEffects(frame, t);
            SaturationFilter(expected, factor);
            EXPECT_TRUE(frame.SameContent(expected)) << oldFilm << " " << saturation;
        }
    }
}

TEST_F(EffectsTest, ScratchLinesCountLifeAndDrift)
{
    // The line count is value/5 + 1, so 4 gives 1, 5 gives 2 and 30 gives 7.
    for (auto [value, count] : {std::pair{0, 1}, std::pair{4, 1}, std::pair{5, 2}, std::pair{29, 6}, std::pair{30, 7}}) {
        ResetOldLines(value, 100);
        ASSERT_EQ(int(OldLines().size()), count) << value;
    }
    for (int round = 0; round < 50; ++round) {
        ResetOldLines(30, 100);
        for (const TOLDLine *l : OldLines()) {
            ASSERT_GE(l->Life, 10);
            ASSERT_LE(l->Life, 99);
            ASSERT_GE(l->X, 0);
            ASSERT_LT(l->X, 100);
            // DX lies on a 0.2 grid from -1.0 to 0.8. Life lies in 10..99, X lies within the width
            // passed in, and each line is black.
            const double steps = (l->DX + 1.0) / 0.2;
            ASSERT_NEAR(steps, std::round(steps), 1e-9);
            ASSERT_GE(l->DX, -1.0);
            ASSERT_LE(l->DX, 0.8 + 1e-9);
            ASSERT_EQ(l->Color, 0u);
        }
    }
}

TEST_F(EffectsTest, LineDrawsRoundedColumnAndAges)
{
    TOLDLine line;
    // Draw rounds X half to even, blackens that column, then adds DX to X and lowers Life by one.
    // So 2.5 draws column 2, then 3.5 draws column 4. Finished is set once Life reaches 0. A line
    // outside the picture draws nothing but still ages.
    line.X = 2.5, line.DX = 1.0, line.Life = 2;
    TFastDIB p = Gradient(6, 4);
    for (int y = 0; y < 4; ++y)
        std::fill(p.Row(y), p.Row(y) + 18, uint8_t(200));
    line.Draw(p); // column 2 (half to even)
    line.Draw(p); // X = 3.5: column 4
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(p.Line(y)[x * 3], (x == 2 || x == 4) ? 0 : 200) << x;
    EXPECT_TRUE(line.Finished);
    EXPECT_EQ(line.Life, 0);
    line.X = -3;
    line.Draw(p); // outside: draws nothing, still ages
    EXPECT_EQ(line.Life, -1);
}

TEST_F(EffectsTest, FinishedLinesAreReplacedOneForOne)
{
    // Every line is left with one frame of life, so the pass finishes all three. Each is replaced,
    // so the count stays 3, and a Life of at least 10 shows the new lines were not aged in this
    // pass.
    ResetOldLines(10, 50); // three lines
    for (TOLDLine *l : OldLines())
        l->Life = 1;
    TFastDIB p = Gradient(50, 20);
    OldFilmPass(p);
    ASSERT_EQ(OldLines().size(), 3u);
    for (const TOLDLine *l : OldLines()) {
        EXPECT_FALSE(l->Finished);
        EXPECT_GE(l->Life, 10) << "new lines are not drawn in the frame that created them";
    }
}

TEST_F(EffectsTest, OverlayIsMultipliedOver)
{
    SolidReader half(128);
    SetOldFilmReader(&half);
    TFastDIB frame = Gradient(12, 9), expected = frame;
    // Every byte becomes byte*128>>8, across all 36 bytes of each 12x9 row, even though the
    // overlay picture is only 8x6.
    OldFilmPass(frame); // no lines: only the overlay changes the picture
    for (int y = 0; y < 9; ++y)
        for (int k = 0; k < 36; ++k)
            ASSERT_EQ(frame.Row(y)[k], (expected.Row(y)[k] * 128) >> 8);
}

TEST_F(EffectsTest, AnOverlayWithoutPicturesDoesNotHang)
{
    DeadReader dead;
    SetOldFilmReader(&dead);
    TFastDIB frame = Gradient(12, 9), orig = frame;
    // A reader that never yields a picture leaves the frame as it was and is rewound because it
    // reports Eof. Decoding stops within a bound set by MaxOverlayDecodeFailures.
    OldFilmPass(frame);
    EXPECT_TRUE(frame.SameContent(orig));
    EXPECT_LE(dead.decodes, 2 * MaxOverlayDecodeFailures + 2);
    EXPECT_GT(dead.seeks, 0) << "a film at its end is rewound";
}

TEST_F(EffectsTest, HookAppliesOnlyDuringARunToTasksWithEffects)
{
    TTree withEffects, without;
    withEffects.TaskID = 7, withEffects.EffectOn = true, withEffects.EffectWholeFrame = true;
    withEffects.Brightness = -255;
    without.TaskID = 8, without.EffectWholeFrame = true, without.Brightness = -255;
    // The lookup returns a task only for ids 7 and 8; any other id gives nullptr, which covers the
    // unknown-task case.
    auto find = [&](int id) -> TTree * { return id == 7 ? &withEffects : id == 8 ? &without : nullptr; };
    TFastDIB frame = Gradient(8, 8), orig = frame;
    EXPECT_FALSE(EffectsFrameHook(false, 7, frame, find)) << "no run in progress";
    EXPECT_FALSE(EffectsFrameHook(true, 8, frame, find)) << "EffectOn not set";
    EXPECT_FALSE(EffectsFrameHook(true, 99, frame, find)) << "unknown task";
    EXPECT_TRUE(frame.SameContent(orig));
    // Only a run in progress, a found task and EffectOn together make the hook change the frame
    // and return true.
    EXPECT_TRUE(EffectsFrameHook(true, 7, frame, find));
    EXPECT_TRUE(frame.SameContent(TFastDIB(8, 8, 24)));
}
