// Expected bytes are worked out by hand, or by the small reference routines
// below, which follow the stated arithmetic pixel by pixel without sharing
// any code with the filters.
#include <gtest/gtest.h>

#include "tools/effect_filters.h"
#include "tools/effect_random.h"

using namespace ffw;

namespace {
// A picture from rows of grey levels given top line first.
TFastDIB Grey(std::initializer_list<std::initializer_list<int>> linesFromTop, int bpp = 24)
{
    const int h = int(linesFromTop.size()), w = int(linesFromTop.begin()->size());
    TFastDIB p(w, h, bpp);
    int y = 0;
    for (const auto &line : linesFromTop) {
        int x = 0;
        for (int v : line) {
            // Line counts picture lines from the top, while Row counts memory rows from the
            // bottom.
            uint8_t *px = p.Line(y) + x * p.BytesPerPixel();
            px[0] = px[1] = px[2] = uint8_t(v);
            // The fourth byte of a 32-bit pixel gets a marker, so tests can check that filters
            // leave it alone.
            if (bpp == 32)
                px[3] = 0xA5;
            ++x;
        }
        ++y;
    }
    return p;
}

// Arguments come in memory order: blue, green, red.
TFastDIB Solid(int w, int h, int b, int g, int r)
{
    TFastDIB p(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *px = p.Row(y) + x * 3;
            px[0] = uint8_t(b);
            px[1] = uint8_t(g);
            px[2] = uint8_t(r);
        }
    return p;
}

// Channel c of the pixel at column x, picture line y (from the top).
int At(const TFastDIB &p, int x, int y, int c = 0) { return p.Line(y)[x * p.BytesPerPixel() + c]; }

// Blue bytes are read top line first, left to right, which is the order the expected vectors are
// written in.
std::vector<int> Blues(const TFastDIB &p)
{
    std::vector<int> v;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            v.push_back(At(p, x, y));
    return v;
}
} // namespace

TEST(ChannelTables, BrightnessEnds)
{
    TChannelTable t{};
    // Amount 1 ramps from 1 up to 255 with step 255*65536 div 255 = 65536, so t[k] = k + 1. Entry
    // 255 would be 256 and is capped at 255.
    BrightnessTable(1, t);
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[254], 255);
    EXPECT_EQ(t[255], 255) << "white stays white";
    BrightnessTable(-255, t);
    for (int v : t)
        ASSERT_EQ(v, 0);
    BrightnessTable(0, t);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[size_t(i)], i) << "amount 0 is the identity";
    // The ramp runs 0..127 with step 128*65536 div 255 = 32896, so t[255] = 255*32896 div 65536 =
    // 127.
    BrightnessTable(-128, t);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 127);
}

TEST(ChannelTables, Contrast)
{
    TChannelTable t{};
    // From 128 down to 127 the step is (127 - 128 + 1)*65536 div 255 = 0, so every entry stays at
    // 128.
    ContrastTable(-128, t);
    for (int v : t)
        ASSERT_EQ(v, 128);
    // Step (0 - 255 + 1)*65536 div 255 truncates to -65278, so t[255] = (255*65536 - 255*65278)
    // div 65536 = 1.
    ContrastTable(-255, t);
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[255], 1) << "inverted, ending at 1";
    for (int i = 1; i < 256; ++i)
        ASSERT_LE(t[size_t(i)], t[size_t(i - 1)]);
    // The span 200..55 is empty, so no ramp is written. Zeros fill the entries below 200, then 255
    // fills from 56 up. The later fill wins, so the cut falls at 56.
    ContrastTable(200, t);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[size_t(i)], i < 56 ? 0 : 255) << i;
    ContrastTable(0, t);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[size_t(i)], i);
    // The ramp runs 1..254 with step 65278, and t[255] = (65536 + 255*65278) div 65536 = 254.
    ContrastTable(-1, t);
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[255], 254);
}

TEST(ChannelFilters, BrightnessAndColourKeepWhite)
{
    for (auto amounts : {std::array{1, 1, 1}, std::array{1, 0, 0}, std::array{0, 1, 0}, std::array{0, 0, 1}}) {
        TFastDIB p = Solid(3, 2, 255, 255, 255);
        // The arguments are red, green, blue. Any raising ramp ends at 255, so white cannot move.
        BrightnessFilter(p, amounts[0], amounts[1], amounts[2]);
        EXPECT_TRUE(p.SameContent(Solid(3, 2, 255, 255, 255)));
    }
    TFastDIB p = Solid(3, 2, 10, 20, 30);
    // Solid takes blue first, so 30 is the red byte that drops to 0.
    BrightnessFilter(p, -255, 0, 0);
    EXPECT_TRUE(p.SameContent(Solid(3, 2, 10, 20, 0))) << "red only";
    BrightnessFilter(p, 0, 0, 255);
    EXPECT_EQ(At(p, 0, 0, 0), 255) << "blue raised to 255";
}

TEST(Saturation, HandWorkedPixels)
{
    // With factor 256, S(c) = c + 1. Base is (100 + 1) - 101 = 0, so each channel becomes 101.
    TFastDIB p = Solid(1, 1, 100, 100, 100);
    SaturationFilter(p, 256);
    EXPECT_TRUE(p.SameContent(Solid(1, 1, 101, 101, 101))) << "grey comes out one level brighter";
    p = Solid(1, 1, 10, 20, 30);
    SaturationFilter(p, 0);
    // S = 0 everywhere; Base[60] = 20 + 1.
    EXPECT_TRUE(p.SameContent(Solid(1, 1, 21, 21, 21)));
    p = Solid(1, 1, 0, 128, 255);
    SaturationFilter(p, 511);
    // S[c] = ((c+1)*511) div 256: S[0]=1, S[128]=257, S[255]=511; k=383, j=127, Base = 128 - 255 = -127.
    EXPECT_TRUE(p.SameContent(Solid(1, 1, 0, 130, 255)));
}

TEST(Mosaic, BlockOfOneMovesThePictureByOnePixel)
{
    TFastDIB p = Grey({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // A block side of 1 gives offset 1/2 + 1%2 = 1. Each sample therefore lies one column and one
    // memory row further on, clamped to the picture.
    MosaicFilter(p, 1, 1);
    // Memory row 0 is the bottom line: each pixel takes the one right of it
    // and one line up; the last column and the top line repeat.
    EXPECT_EQ(Blues(p), (std::vector<int>{2, 3, 3, 2, 3, 3, 5, 6, 6}));
}

TEST(Mosaic, ThirtyOnAHundredWideRegion)
{
    TFastDIB p(100, 40, 24);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            uint8_t *px = p.Row(y) + x * 3;
            // Blue holds the column and green the memory row, so every byte names the position it
            // was sampled from.
            px[0] = uint8_t(x);
            px[1] = uint8_t(y);
            px[2] = 7;
        }
    // The negative height counts as 30. The offset is 30/2 + 30%2 = 15.
    MosaicFilter(p, 30, -30);
    // Blocks start at columns 0, 30, 60, 90 (the last 10 wide) and memory
    // rows 0 and 30 (the last 10 high); each takes the pixel 15 in, cut at
    // the last column and row.
    for (int row = 0; row < 40; ++row)
        for (int x = 0; x < 100; ++x) {
            // Block origins for this column and memory row.
            const int x0 = x / 30 * 30, y0 = row / 30 * 30;
            const uint8_t *px = p.Row(row) + x * 3;
            ASSERT_EQ(px[0], std::min(x0 + 15, 99)) << x << "," << row;
            ASSERT_EQ(px[1], std::min(y0 + 15, 39)) << x << "," << row;
        }
    TFastDIB q = Grey({{1, 2}});
    MosaicFilter(q, 0, 5);
    EXPECT_EQ(Blues(q), (std::vector<int>{1, 2})) << "a zero side does nothing";
}

TEST(Neighbourhood, InPlaceOrderOnTinyPictures)
{
    TFastDIB p = Grey({{100, 200}});
    // Radius 1 averages the four clamped corners: (100+200+100+200)/4 = 150. The second pixel then
    // reads the new 150: (150+200+150+200)/4 = 175.
    BlurFilter(p, 1);
    EXPECT_EQ(Blues(p), (std::vector<int>{150, 175})) << "the second pixel sees the first one's new value";
    p = Grey({{100, 200}});
    // The weights are 1,1,1,1,-10 with sum -6. The first pixel gives (600 - 1000)/-6 = 66. The
    // second gives (532 - 2000)/-6 = 244.
    SharpenFilter(p, 1);
    EXPECT_EQ(Blues(p), (std::vector<int>{66, 244})) << "division by -6 truncates toward zero";
    // Emboss on a column: memory row 0 (bottom) = 100, row 1 = 200.
    p = Grey({{200}, {100}});
    // The weights are 4,4,-4,-4,10 with sum 10. The bottom pixel gives (800 - 1600 + 1000)/10 =
    // 20. The top pixel then sees 20 below it: (160 - 1600 + 2000)/10 = 56.
    EmbossFilter(p, 1);
    EXPECT_EQ(At(p, 0, 1), 20);
    EXPECT_EQ(At(p, 0, 0), 56);
}

namespace {
TFastDIB Pattern(int w, int h)
{
    TFastDIB p(w, h, 24);
    // A fixed seed makes the pattern repeat from run to run.
    uint32_t s = 12345;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w * 3; ++x) {
            s = s * 1103515245u + 12345u;
            p.Row(row)[x] = uint8_t(s >> 24);
        }
    return p;
}
} // namespace

TEST(Noise, OneChangesNothingTwoLowersByAtMostOne)
{
    TFastDIB p = Pattern(9, 5), orig = p;
    RandSeed() = 777;
    // Random(1) is always 0 and 1/2 is 0, so every byte stays the same.
    NoiseFilter(p, 1);
    EXPECT_TRUE(p.SameContent(orig));
    // Each draw is 0 or 1, minus 2/2, so bytes drop by one or stay. The clamp at 0 keeps zero
    // bytes at zero.
    NoiseFilter(p, 2);
    int lowered = 0;
    for (int row = 0; row < 5; ++row)
        for (int k = 0; k < 27; ++k) {
            const int d = int(orig.Row(row)[k]) - int(p.Row(row)[k]);
            ASSERT_TRUE(d == 0 || (d == 1 && orig.Row(row)[k] > 0)) << d;
            lowered += d;
        }
    EXPECT_GT(lowered, 0);
}

TEST(Noise, FollowsTheGeneratorSequence)
{
    // A width of 5 gives 15 pixel bytes a row. Each byte takes one draw, in visiting order.
    TFastDIB p = Pattern(5, 3), orig = p;
    RandSeed() = 42;
    NoiseFilter(p, 100);
    uint32_t seed = 42;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 15; ++k) {
            seed = seed * 134775813u + 1u;
            // The draw is (100 * seed) >> 32, offset by 100/2.
            const int draw = int((uint64_t(100) * seed) >> 32);
            ASSERT_EQ(p.Row(row)[k], std::clamp(orig.Row(row)[k] + draw - 50, 0, 255));
        }
    EXPECT_EQ(RandSeed(), seed);
}

TEST(Random, SequenceAndBounds)
{
    // Seed 0 steps to 0*134775813 + 1 = 1.
    RandSeed() = 0;
    EXPECT_EQ(Random(10), 0) << "seed 1: 10 * 1 div 2^32";
    EXPECT_EQ(RandSeed(), 1u);
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(RandSeed(), 134775814u) << "Random(0) still steps the generator";
    for (int i = 0; i < 1000; ++i) {
        const int v = Random(7);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
    }
}

TEST(Resize, BilinearHandWorked)
{
    TFastDIB s = Grey({{100, 200}}), d(4, 1, 24);
    // Targets step (2-1)*65536/4 = 16384, a quarter pixel: 100, then 100*3/4 + 200/4 = 125, 150,
    // 175.
    BilinearResize(s, d);
    EXPECT_EQ(Blues(d), (std::vector<int>{100, 125, 150, 175}));
    TFastDIB big(3, 3, 24);
    // A one-pixel source gives steps of 0, so every target reads that pixel.
    BilinearResize(Grey({{9}}), big);
    EXPECT_EQ(Blues(big), std::vector<int>(9, 9)) << "a single pixel fills the target";
}

TEST(Blend, Multiply)
{
    TFastDIB t(2, 1, 24);
    // Each byte is a*b div 256: 200*128/256 = 100, and 255*255/256 = 254.
    MultiplyBlend(t, Grey({{200, 255}}), Grey({{128, 255}}));
    EXPECT_EQ(Blues(t), (std::vector<int>{100, 254}));
}

TEST(Depth32, SameArithmeticFourthByteKept)
{
    const auto lines = {std::initializer_list<int>{10, 60, 250}, std::initializer_list<int>{0, 128, 33}};
    TFastDIB a24 = Grey(lines), a32 = Grey(lines, 32);
    auto run = [](TFastDIB &p) {
        ContrastFilter(p, 40, 40, 40);
        SaturationFilter(p, 300);
        BlurFilter(p, 2);
        SharpenFilter(p, 1);
        // Reseeding inside the lambda gives both depths the same noise draws.
        RandSeed() = 5;
        NoiseFilter(p, 30);
    };
    run(a24);
    run(a32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(At(a24, x, y, c), At(a32, x, y, c));
            ASSERT_EQ(At(a32, x, y, 3), 0xA5);
        }
    TFastDIB m = Grey({{1, 2}}, 32);
    // Byte 7 is the fourth byte of the second pixel. A block of 1 samples that pixel for the
    // first, so 0x11 moves over with it.
    m.Line(0)[7] = 0x11;
    MosaicFilter(m, 1, 1);
    EXPECT_EQ(At(m, 0, 0, 3), 0x11) << "mosaic copies whole pixels";
}
