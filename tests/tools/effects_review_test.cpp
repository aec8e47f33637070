// The filters against plain references written here from the stated
// arithmetic: pixel by pixel, in the visiting order (memory rows from the
// bottom line up, pixels left to right, channels blue, green, red), reading
// every sample from the buffer at the moment it is needed.  The references
// share no code with the filters; they use TFastDIB only as storage.  Many
// sizes, radii and amounts are swept, so the filters' straight interior
// paths are held to the same bytes as the plain order at every edge case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tools/apply_effects.h"
#include "tools/effect_filters.h"
#include "tools/effect_random.h"
#include "tools/old_film.h"

using namespace ffw;

namespace {

// ---- storage helpers -------------------------------------------------------

TFastDIB RandomPicture(int w, int h, int bpp, std::mt19937 &g)
{
    TFastDIB p(w, h, bpp);
    for (int row = 0; row < h; ++row)
        for (int k = 0; k < w * bpp / 8; ++k)
            p.Row(row)[k] = uint8_t(g());
    return p;
}

int Byte(const TFastDIB &p, int x, int row, int c) { return p.Row(row)[x * p.BytesPerPixel() + c]; }
void SetByte(TFastDIB &p, int x, int row, int c, int v) { p.Row(row)[x * p.BytesPerPixel() + c] = uint8_t(v); }
int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Every pixel byte (the fourth byte of 32-bit pixels too), no padding.
::testing::AssertionResult SamePixels(const TFastDIB &a, const TFastDIB &b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Bpp() != b.Bpp())
        return ::testing::AssertionFailure() << "shapes differ";
    for (int row = 0; row < a.Height(); ++row)
        for (int k = 0; k < a.Width() * a.BytesPerPixel(); ++k)
            if (a.Row(row)[k] != b.Row(row)[k])
                return ::testing::AssertionFailure()
                       << "memory row " << row << " byte " << k << ": " << int(a.Row(row)[k]) << " vs "
                       << int(b.Row(row)[k]);
    return ::testing::AssertionSuccess();
}

// The generator, restated.
struct RefRandom {
    uint32_t seed;
    int Next(int n)
    {
        seed = seed * 134775813u + 1u;
        return n <= 0 ? 0 : int((uint64_t(uint32_t(n)) * uint64_t(seed)) / 4294967296ull);
    }
};

// ---- references ------------------------------------------------------------

void RefRamp(int *t, int i, int p, int j, int q)
{
    const int n = j - i;
    if (n <= 0)
        return;
    const int64_t step = (int64_t(q - p + 1) * 65536) / n;
    int64_t acc = int64_t(p) * 65536;
    for (int k = 0; k <= n; ++k, acc += step)
        t[i + k] = int(std::min<int64_t>(255, acc / 65536));
}

std::array<int, 256> RefBrightnessTable(int a)
{
    std::array<int, 256> t{};
    if (a < 0)
        RefRamp(t.data(), 0, 0, 255, 255 + a);
    else
        RefRamp(t.data(), 0, a, 255, 255);
    return t;
}

std::array<int, 256> RefContrastTable(int a)
{
    std::array<int, 256> t{};
    if (a < 0) {
        RefRamp(t.data(), 0, -a, 255, 255 + a);
        return t;
    }
    for (int k = 0; k < a; ++k)
        t[k] = 0;
    RefRamp(t.data(), a, 0, 255 - a, 255);
    for (int k = 256 - a; k <= 255; ++k)
        t[k] = 255;
    return t;
}

void RefTables(TFastDIB &p, const std::array<int, 256> &tr, const std::array<int, 256> &tg,
               const std::array<int, 256> &tb)
{
    for (int row = 0; row < p.Height(); ++row)
        for (int x = 0; x < p.Width(); ++x) {
            SetByte(p, x, row, 0, tb[Byte(p, x, row, 0)]);
            SetByte(p, x, row, 1, tg[Byte(p, x, row, 1)]);
            SetByte(p, x, row, 2, tr[Byte(p, x, row, 2)]);
        }
}

void RefBrightness(TFastDIB &p, int r, int g, int b)
{
    RefTables(p, RefBrightnessTable(r), RefBrightnessTable(g), RefBrightnessTable(b));
}

void RefContrast(TFastDIB &p, int a) { RefTables(p, RefContrastTable(a), RefContrastTable(a), RefContrastTable(a)); }

void RefSaturation(TFastDIB &p, int s)
{
    auto S = [s](int c) { return ((c + 1) * s) / 256; };
    for (int row = 0; row < p.Height(); ++row)
        for (int x = 0; x < p.Width(); ++x) {
            const int k = Byte(p, x, row, 0) + Byte(p, x, row, 1) + Byte(p, x, row, 2);
            const int j = k / 3;
            const int base = (j + 1) - S(j);
            for (int c = 0; c < 3; ++c)
                SetByte(p, x, row, c, Clamp255(base + S(Byte(p, x, row, c))));
        }
}

void RefMosaic(TFastDIB &p, int bw, int bh)
{
    bw = std::abs(bw), bh = std::abs(bh);
    if (bw == 0 || bh == 0)
        return;
    const int W = p.Width(), H = p.Height(), n = p.BytesPerPixel();
    const int ox = bw / 2 + bw % 2, oy = bh / 2 + bh % 2;
    for (int y0 = 0; y0 < H; y0 += bh)
        for (int x0 = 0; x0 < W; x0 += bw) {
            int sample[4];
            for (int c = 0; c < n; ++c)
                sample[c] = Byte(p, std::min(x0 + ox, W - 1), std::min(y0 + oy, H - 1), c);
            for (int row = y0; row < std::min(H, y0 + bh); ++row)
                for (int x = x0; x < std::min(W, x0 + bw); ++x)
                    for (int c = 0; c < n; ++c)
                        SetByte(p, x, row, c, sample[c]);
        }
}

// One corner pass: blur when `blur`, otherwise the weighted kernel.
void RefCorner(TFastDIB &p, int r, const std::array<int, 5> &w, bool blur)
{
    const int W = p.Width(), H = p.Height();
    int g = w[0] + w[1] + w[2] + w[3] + w[4];
    if (g == 0)
        g = 1;
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                const int e = std::max(0, row - r), l = std::min(H - 1, row + r);
                const int xl = std::max(0, x - r), xr = std::min(W - 1, x + r);
                int v;
                if (blur)
                    v = (Byte(p, xl, e, c) + Byte(p, xr, e, c) + Byte(p, xl, l, c) + Byte(p, xr, l, c)) / 4;
                else
                    v = Clamp255((w[0] * Byte(p, xl, e, c) + w[1] * Byte(p, xr, e, c) + w[2] * Byte(p, xl, l, c) +
                                  w[3] * Byte(p, xr, l, c) + w[4] * Byte(p, x, row, c)) /
                                 g);
                SetByte(p, x, row, c, v);
            }
}

void RefNoise(TFastDIB &p, int a, RefRandom &rnd)
{
    for (int row = 0; row < p.Height(); ++row)
        for (int x = 0; x < p.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                SetByte(p, x, row, c, Clamp255(Byte(p, x, row, c) + rnd.Next(a) - a / 2));
}

TFastDIB RefResize(const TFastDIB &s, int wd, int hd)
{
    TFastDIB d(wd, hd, 24);
    const int ws = s.Width(), hs = s.Height();
    const int64_t sx = (int64_t(ws - 1) * 65536) / wd, sy = (int64_t(hs - 1) * 65536) / hd;
    int64_t yy = 0;
    for (int row = 0; row < hd; ++row, yy += sy) {
        int64_t xx = 0;
        for (int x = 0; x < wd; ++x, xx += sx) {
            const int i = int(yy / 65536), j = int(xx / 65536);
            const int64_t fy = yy % 65536, fx = xx % 65536;
            const int i2 = i == hs - 1 ? i : i + 1, j2 = j == ws - 1 ? j : j + 1;
            const int64_t wA = 65536 - fy, wB = fy + 1;
            const int64_t aR = (wA * fx) / 65536, aL = wA - aR, bR = (wB * fx) / 65536, bL = wB - bR;
            for (int c = 0; c < 3; ++c)
                SetByte(d, x, row, c,
                        int((aL * Byte(s, j, i, c) + aR * Byte(s, j2, i, c) + bL * Byte(s, j, i2, c) +
                             bR * Byte(s, j2, i2, c)) /
                            65536));
        }
    }
    return d;
}

// Round to nearest, halves to the even neighbour.
long RoundHalfEven(double v)
{
    const double f = std::floor(v), d = v - f;
    if (d > 0.5)
        return long(f) + 1;
    if (d < 0.5)
        return long(f);
    return (long(f) % 2 == 0) ? long(f) : long(f) + 1;
}

struct RefLine {
    int life;
    double x, dx;
};

RefLine RefNewLine(RefRandom &rnd, int width)
{
    RefLine l;
    l.life = 10 + rnd.Next(90);
    l.dx = (rnd.Next(10) - 5) / 5.0;
    l.x = rnd.Next(width);
    return l;
}

// The whole old-film pass on P (24 bits, W x H) with the generator seeded
// with `seed`, the lines `lines` (updated) and overlay picture `overlay`;
// returns where the generator stands afterwards.
uint32_t RefOldFilm(TFastDIB &p, uint32_t seed, std::vector<RefLine> &lines, const TFastDIB *overlay)
{
    RefRandom rnd{seed};
    const int W = p.Width(), H = p.Height(), stride = ((W * 3 + 3) / 4) * 4;
    // The picture as one buffer: bottom row first, rows at their padded stride.
    std::vector<uint8_t> buf(size_t(stride) * H, 0);
    for (int row = 0; row < H; ++row)
        std::memcpy(&buf[size_t(row) * stride], p.Row(row), size_t(W) * 3);
    const std::vector<uint8_t> copy = buf;

    const std::vector<RefLine> present = lines;
    lines.clear();
    std::vector<RefLine> appended;
    for (RefLine l : present) {
        const long col = RoundHalfEven(l.x);
        if (col >= 0 && col < W)
            for (int row = 0; row < H; ++row)
                for (int c = 0; c < 3; ++c)
                    buf[size_t(row) * stride + size_t(col) * 3 + c] = 0;
        l.x += l.dx;
        l.life -= 1;
        if (l.life <= 0)
            appended.push_back(RefNewLine(rnd, W));
        else
            lines.push_back(l);
    }
    lines.insert(lines.end(), appended.begin(), appended.end());

    for (int64_t k = 0; k < int64_t(W) * H; ++k) {
        const int pos = rnd.Next(3 * W * H);
        buf[size_t(pos)] = copy[size_t(pos)];
    }
    for (int row = 0; row < H; ++row)
        std::memcpy(p.Row(row), &buf[size_t(row) * stride], size_t(W) * 3);

    if (overlay) {
        const TFastDIB o = RefResize(*overlay, W, H);
        for (int row = 0; row < H; ++row)
            for (int k = 0; k < W * 3; ++k)
                p.Row(row)[k] = uint8_t((int(p.Row(row)[k]) * int(o.Row(row)[k])) / 256);
    }
    return rnd.seed;
}

// ---- fixtures --------------------------------------------------------------

constexpr uint32_t kClockSeed = 0x9E3779B9u;
uint32_t FixedClock() { return kClockSeed; }

// An overlay film whose reads are scripted and recorded.
struct ScriptedReader : TOverlayReader {
    std::vector<bool> decodeResults; // consumed in order; true once exhausted
    size_t next = 0;
    bool eof = false;
    std::string calls;
    TFastDIB picture;
    bool Decode() override
    {
        calls += 'D';
        const bool ok = next < decodeResults.size() ? decodeResults[next] : true;
        ++next;
        eof = !ok;
        return ok;
    }
    bool Eof() const override { return eof; }
    bool Seek(int64_t position) override
    {
        calls += position == 0 ? 'S' : '?';
        eof = false;
        return true;
    }
    bool GetBitmap(TFastDIB &d) override
    {
        calls += 'G';
        d = picture;
        return true;
    }
};

class EffectsReview : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearOldLines();
        SetOldFilmReader(nullptr);
        SetSeedClock(FixedClock);
    }
    void TearDown() override
    {
        ClearOldLines();
        SetOldFilmReader(nullptr);
        SetSeedClock(nullptr);
    }
    // Puts lines with the given state into the shared list.
    static void PutLines(const std::vector<RefLine> &lines)
    {
        ClearOldLines();
        for (const RefLine &r : lines) {
            auto *l = new TOLDLine;
            l->Life = r.life, l->X = r.x, l->DX = r.dx;
            OldLines().push_back(l);
        }
    }
    static void ExpectLines(const std::vector<RefLine> &want)
    {
        ASSERT_EQ(OldLines().size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(OldLines()[i]->Life, want[i].life) << i;
            EXPECT_EQ(OldLines()[i]->X, want[i].x) << i;
            EXPECT_EQ(OldLines()[i]->DX, want[i].dx) << i;
            EXPECT_FALSE(OldLines()[i]->Finished) << i;
        }
    }
};

} // namespace

// ---- the tests ---------------------------------------------------------------

TEST(EffectsReviewTables, EveryAmountMatchesTheRamp)
{
    for (int a = -255; a <= 255; ++a) {
        TChannelTable b{}, c{};
        BrightnessTable(a, b);
        ContrastTable(a, c);
        const auto rb = RefBrightnessTable(a), rc = RefContrastTable(a);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(b[size_t(i)], rb[size_t(i)]) << "brightness " << a << " at " << i;
            ASSERT_EQ(c[size_t(i)], rc[size_t(i)]) << "contrast " << a << " at " << i;
        }
    }
    // Ramp corner cases: nothing written for an empty or reversed span, and
    // an exact step whose last entry would reach 256.
    TChannelTable t;
    t.fill(77);
    RampTable(t, 10, 0, 10, 200);
    RampTable(t, 20, 0, 5, 200);
    for (int v : t)
        ASSERT_EQ(v, 77);
    RampTable(t, 0, 0, 1, 255); // step 256 * 65536: 0, then 256 stored as 255
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 255);
    EXPECT_EQ(t[2], 77);
}

TEST(EffectsReviewTables, ChannelFiltersOnBothDepths)
{
    std::mt19937 g(11);
    for (int bpp : {24, 32})
        for (auto [r, gr, b] : {std::array{-255, 0, 255}, std::array{1, -1, 128}, std::array{-128, 77, -200}}) {
            TFastDIB p = RandomPicture(7, 5, bpp, g), q = p;
            BrightnessFilter(p, r, gr, b);
            RefBrightness(q, r, gr, b);
            ASSERT_TRUE(SamePixels(p, q)) << bpp << " brightness " << r;
            p = RandomPicture(7, 5, bpp, g), q = p;
            ContrastFilter(p, r, r, r);
            RefContrast(q, r);
            ASSERT_TRUE(SamePixels(p, q)) << bpp << " contrast " << r;
        }
}

TEST(EffectsReviewTables, SaturationEveryFactor)
{
    std::mt19937 g(12);
    for (int bpp : {24, 32})
        for (int s = 0; s <= 511; ++s) {
            TFastDIB p = RandomPicture(6, 3, bpp, g), q = p;
            SaturationFilter(p, s);
            RefSaturation(q, s);
            ASSERT_TRUE(SamePixels(p, q)) << bpp << " factor " << s;
        }
}

TEST(EffectsReviewMosaic, SizesAndBlocks)
{
    std::mt19937 g(13);
    for (int bpp : {24, 32})
        for (int w : {1, 2, 3, 5, 16, 31})
            for (int h : {1, 2, 4, 9})
                for (auto [bw, bh] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 2}, std::pair{-4, 5},
                                      std::pair{7, -1}, std::pair{30, 30}, std::pair{5, 0}}) {
                    TFastDIB p = RandomPicture(w, h, bpp, g), q = p;
                    MosaicFilter(p, bw, bh);
                    RefMosaic(q, bw, bh);
                    ASSERT_TRUE(SamePixels(p, q)) << bpp << " " << w << "x" << h << " block " << bw << "x" << bh;
                }
}

// The neighbourhood filters take a straight path away from the edges; over
// every shape where the edges meet (W <= 2r, H <= 2r, one pixel) and well
// apart, they must give the bytes of the plain visiting order.
TEST(EffectsReviewNeighbourhood, FastPathsMatchThePlainOrder)
{
    std::mt19937 g(14);
    const std::array<int, 5> sharpen{1, 1, 1, 1, -10}, emboss{4, 4, -4, -4, 10};
    int shapes = 0;
    for (int bpp : {24, 32})
        for (int w : {1, 2, 3, 4, 5, 6, 7, 11, 13, 20, 23, 41})
            for (int h : {1, 2, 3, 4, 5, 7, 8, 13, 21})
                for (int r : {0, 1, 2, 3, 4, 5, 10, 12}) {
                    ++shapes;
                    const TFastDIB source = RandomPicture(w, h, bpp, g);
                    TFastDIB p = source, q = source;
                    BlurFilter(p, r);
                    for (int k = 1; k <= r; ++k)
                        RefCorner(q, k, {}, true);
                    ASSERT_TRUE(SamePixels(p, q)) << bpp << " " << w << "x" << h << " blur " << r;

                    p = source, q = source;
                    CornerBlurPass(p, r);
                    RefCorner(q, r, {}, true);
                    ASSERT_TRUE(SamePixels(p, q)) << bpp << " " << w << "x" << h << " blur pass " << r;

                    p = source, q = source;
                    SharpenFilter(p, r);
                    RefCorner(q, r, sharpen, false);
                    ASSERT_TRUE(SamePixels(p, q)) << bpp << " " << w << "x" << h << " sharpen " << r;

                    p = source, q = source;
                    EmbossFilter(p, r);
                    RefCorner(q, r, emboss, false);
                    ASSERT_TRUE(SamePixels(p, q)) << bpp << " " << w << "x" << h << " emboss " << r;

                    // Arbitrary weights, their sum zero (divided by 1) now and then.
                    std::array<int, 5> wt;
                    for (int &v : wt)
                        v = int(g() % 21) - 10;
                    if (g() % 3 == 0)
                        wt[4] = -(wt[0] + wt[1] + wt[2] + wt[3]);
                    p = source, q = source;
                    CornerKernelFilter(p, r, wt[0], wt[1], wt[2], wt[3], wt[4]);
                    RefCorner(q, r, wt, false);
                    ASSERT_TRUE(SamePixels(p, q)) << bpp << " " << w << "x" << h << " kernel " << r;
                }
    EXPECT_GT(shapes, 1000);
}

// The weighted kernel divides by the weights' sum in floats; over divisors
// of both signs, small and large, on sums near every multiple, the bytes are
// those of the integer division.
TEST(EffectsReviewNeighbourhood, KernelDivisorsOfBothSignsAndSizes)
{
    std::mt19937 g(24);
    const std::array<int, 5> weightSets[] = {
        {1, 1, 1, 1, -10}, {4, 4, -4, -4, 10}, {1, 0, 0, 0, 2},    {0, 0, 0, 1, -4},   {1, 256, 0, 0, 0},
        {100, 100, 100, 100, -1}, {-1, -1, -1, -1, 1}, {3, 5, 7, 11, 13}, {200, 0, 0, 0, -7}, {1, 1, 1, 1, -5},
        {120, 120, 120, 120, 33}, {-200, 0, 0, 150, 57}, {9000, 9000, 9000, 9000, 9000}};
    for (const auto &w : weightSets)
        for (int r : {1, 2}) {
            const TFastDIB source = RandomPicture(67, 9, 24, g);
            TFastDIB p = source, q = source;
            CornerKernelFilter(p, r, w[0], w[1], w[2], w[3], w[4]);
            RefCorner(q, r, w, false);
            ASSERT_TRUE(SamePixels(p, q)) << w[0] << " " << w[1] << " " << w[2] << " " << w[3] << " " << w[4];
        }
}

// A radius below zero is no neighbourhood: the picture stays as it is rather
// than being read outside its rows and columns.
TEST(EffectsReviewNeighbourhood, NegativeRadiusLeavesThePicture)
{
    std::mt19937 g(15);
    for (int r : {-1, -3, -1000}) {
        const TFastDIB source = RandomPicture(5, 4, 24, g);
        TFastDIB p = source;
        SharpenFilter(p, r);
        EmbossFilter(p, r);
        CornerBlurPass(p, r);
        CornerKernelFilter(p, r, 1, 2, 3, 4, 5);
        EXPECT_TRUE(SamePixels(p, source)) << r;
    }
}

TEST(EffectsReviewNoise, SequenceOnBothDepths)
{
    std::mt19937 g(16);
    for (int bpp : {24, 32})
        for (int w : {9, 37})
            for (int a : {0, 1, 2, 3, 100, 255, 256, 1000, 65535, 70000, -5}) {
                TFastDIB p = RandomPicture(w, 4, bpp, g), q = p;
                RandSeed() = 1234567u + uint32_t(a);
                RefRandom rnd{RandSeed()};
                NoiseFilter(p, a);
                RefNoise(q, a, rnd);
                    ASSERT_TRUE(SamePixels(p, q)) << bpp << " " << w << " wide, amount " << a;
                EXPECT_EQ(RandSeed(), rnd.seed) << "three draws a pixel, no more";
            }
}

TEST(EffectsReviewResize, SizesUpAndDown)
{
    std::mt19937 g(17);
    for (auto [ws, hs, wd, hd] : {std::array{1, 1, 5, 3}, std::array{2, 1, 4, 1}, std::array{7, 5, 3, 2},
                                  std::array{160, 120, 64, 48}, std::array{33, 17, 99, 70},
                                  std::array{5, 9, 1, 1}, std::array{3, 3, 3, 3}}) {
        const TFastDIB s = RandomPicture(ws, hs, 24, g);
        TFastDIB d(wd, hd, 24);
        BilinearResize(s, d);
        ASSERT_TRUE(SamePixels(d, RefResize(s, wd, hd))) << ws << "x" << hs << " -> " << wd << "x" << hd;
    }
}

// The old film multiplies by its overlay resized to the picture, one row at
// a time without the resized picture; the bytes are those of the resize and
// the blend done apart.
TEST(EffectsReviewResize, MultipliedOverlayMatchesResizeThenBlend)
{
    std::mt19937 g(21);
    for (auto [ws, hs, wd, hd] : {std::array{160, 120, 61, 37}, std::array{8, 6, 12, 9}, std::array{33, 17, 17, 33},
                                  std::array{1, 1, 5, 3}, std::array{5, 9, 1, 1}, std::array{7, 7, 7, 7},
                                  std::array{2, 40, 19, 4}}) {
        const TFastDIB overlay = RandomPicture(ws, hs, 24, g);
        TFastDIB p = RandomPicture(wd, hd, 24, g);
        const TFastDIB o = RefResize(overlay, wd, hd);
        TFastDIB q = p;
        for (int row = 0; row < hd; ++row)
            for (int k = 0; k < wd * 3; ++k)
                q.Row(row)[k] = uint8_t((int(q.Row(row)[k]) * int(o.Row(row)[k])) / 256);
        MultiplyResized(p, overlay);
        ASSERT_TRUE(SamePixels(p, q)) << ws << "x" << hs << " over " << wd << "x" << hd;
    }
}

TEST(EffectsReviewBlend, PaddingUntouched)
{
    // One pixel wide: three bytes of pixel, one of padding per row.
    TFastDIB t(1, 2, 24), a(1, 2, 24), b(1, 2, 24);
    for (int row = 0; row < 2; ++row) {
        t.Row(row)[3] = 0x77;
        for (int k = 0; k < 3; ++k) {
            a.Row(row)[k] = uint8_t(255 - 40 * k - row);
            b.Row(row)[k] = uint8_t(1 + 100 * k + row);
        }
    }
    MultiplyBlend(t, a, b);
    for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(t.Row(row)[k], (a.Row(row)[k] * b.Row(row)[k]) / 256);
        EXPECT_EQ(t.Row(row)[3], 0x77);
    }
}

TEST_F(EffectsReview, ResetOldLinesDrawsFromTheClockSeed)
{
    for (auto [value, count] : {std::pair{0, 1}, std::pair{14, 3}, std::pair{30, 7}}) {
        ResetOldLines(value, 321);
        RefRandom rnd{kClockSeed};
        std::vector<RefLine> want;
        for (int i = 0; i < count; ++i)
            want.push_back(RefNewLine(rnd, 321));
        ExpectLines(want);
        EXPECT_EQ(RandSeed(), rnd.seed);
    }
}

// Lines (some finishing, one outside the picture, one on a half column),
// broken scratches over padded rows, and the overlay read as scripted.
TEST_F(EffectsReview, OldFilmPassByteForByte)
{
    std::mt19937 g(18);
    const std::vector<RefLine> lines{{1, 2.5, 0.4}, {5, 6.5, -0.2}, {1, 3.0, 0.0}, {2, -2.0, 0.8}, {1, 40.0, -1.0}};
    ScriptedReader reader;
    reader.picture = RandomPicture(11, 7, 24, g);
    // Frame 1: both reads succeed.  Frame 2: the kept read fails at the end
    // of the film, which is rewound, one picture skipped, and read again.
    reader.decodeResults = {true, true, true, false, true, true};
    SetOldFilmReader(&reader);
    std::vector<RefLine> refLines = lines;
    PutLines(lines);
    for (int frame = 0; frame < 2; ++frame) {
        TFastDIB p = RandomPicture(7, 9, 24, g), q = p; // 21 bytes a row, 3 of padding
        OldFilmPass(p);
        RefOldFilm(q, kClockSeed, refLines, &reader.picture);
        ASSERT_TRUE(SamePixels(p, q)) << "frame " << frame;
        ExpectLines(refLines);
    }
    EXPECT_EQ(reader.calls, "DDG" "DDSDDG");
}

namespace {
// A line of a kind of its own: it draws as a plain line does, but the pass
// cannot know that and keeps the whole picture.
struct OtherLine : TOLDLine {};
} // namespace

// Enough draws that many land on the lines (a larger, odd-width picture),
// two lines on one column, lines at both edges; with plain lines only, with
// a line of another kind among them, and with more line columns than are
// compared at once.
TEST_F(EffectsReview, OldFilmPassManyHitsAndLineKinds)
{
    std::mt19937 g(22);
    const int W = 37, H = 23;
    std::vector<RefLine> many{{3, 0.0, 0.4}, {5, 36.0, -0.2}, {4, 12.0, 0.0}, {6, 12.4, 0.2}, {1, 20.5, 1.0}};
    for (int i = 0; i < 9; ++i)
        many.push_back({2 + i, 1.0 + 3.7 * i, 0.2});
    for (auto [other, count] : {std::pair{false, 5}, std::pair{true, 5}, std::pair{false, 14}}) {
        const std::vector<RefLine> lines(many.begin(), many.begin() + count);
        const TFastDIB source = RandomPicture(W, H, 24, g);
        TFastDIB p = source, q = source;
        PutLines(lines);
        if (other) {
            delete OldLines()[2];
            OldLines()[2] = new OtherLine;
            OldLines()[2]->Life = lines[2].life, OldLines()[2]->X = lines[2].x, OldLines()[2]->DX = lines[2].dx;
        }
        std::vector<RefLine> refLines = lines;
        OldFilmPass(p);
        const uint32_t seed = RefOldFilm(q, kClockSeed, refLines, nullptr);
        ASSERT_TRUE(SamePixels(p, q)) << (other ? "with a line of another kind" : "plain lines") << " " << count;
        EXPECT_EQ(RandSeed(), seed);
    }
}

// The broken scratches count byte positions in the picture's own layout
// (bottom row first, rows at the padded length), whatever memory the bitmap
// wraps: a top-down buffer or rows further apart than the padded length
// must come out exactly as an owned bitmap does.
TEST_F(EffectsReview, OldFilmPassOnWrappedMemory)
{
    std::mt19937 g(19);
    const int W = 7, H = 9, padded = TFastDIB::PaddedRowBytes(W, 24);
    const TFastDIB source = RandomPicture(W, H, 24, g);
    const std::vector<RefLine> lines{{9, 1.0, 0.0}, {9, 4.0, 0.2}, {9, 6.0, 0.0}};

    PutLines(lines);
    TFastDIB owned = source;
    OldFilmPass(owned);

    for (auto [topDown, stride] : {std::pair{true, padded}, std::pair{true, padded + 8}, std::pair{false, padded + 8}}) {
        // Guard bytes around every row catch writes outside the picture.
        std::vector<uint8_t> mem(size_t(stride) * H + 64, 0xEE);
        uint8_t *first = mem.data() + 32;
        TFastDIB wrapped;
        if (topDown)
            wrapped.Wrap(first + size_t(stride) * (H - 1), W, H, 24, -std::ptrdiff_t(stride));
        else
            wrapped.Wrap(first, W, H, 24, stride);
        for (int row = 0; row < H; ++row)
            std::memcpy(wrapped.Row(row), source.Row(row), W * 3);
        PutLines(lines);
        OldFilmPass(wrapped);
        EXPECT_TRUE(SamePixels(wrapped, owned)) << (topDown ? "top-down" : "bottom-up") << " stride " << stride;
        for (size_t k = 0; k < mem.size(); ++k) {
            const bool inPixels = k >= 32 && k < 32 + size_t(stride) * H && (k - 32) % stride < size_t(W) * 3;
            if (!inPixels) {
                ASSERT_EQ(mem[k], 0xEE) << "byte " << k << " outside the pixels written";
            }
        }
    }
}

// The whole chain with every effect set, Old Film included, against the
// references applied in the fixed order.
TEST_F(EffectsReview, ApplyEffectsChainByteForByte)
{
    std::mt19937 g(20);
    ScriptedReader reader;
    reader.picture = RandomPicture(13, 8, 24, g);
    SetOldFilmReader(&reader);
    const std::vector<RefLine> lines{{1, 3.5, 0.6}, {4, 10.0, -0.4}};
    for (int oldFilm : {0, 1, 30}) {
        TFastDIB frame = RandomPicture(24, 17, 24, g), expected = frame;
        TTree t;
        t.EffectOn = true;
        t.EffectLeft = 3, t.EffectTop = 2, t.EffectRight = 20, t.EffectBottom = 15;
        t.Brightness = 17, t.Mosaic = 2, t.Contrast = -40, t.Saturation = 90, t.Blur = 2, t.Sharpen = 1;
        t.Emboss = 2, t.Noise = 300, t.OldFilm = oldFilm, t.Red = -30, t.Green = 12, t.Blue = -255;
        PutLines(lines);
        std::vector<RefLine> refLines = lines;
        RandSeed() = 4242u; // where the generator stands when no old film reseeds it
        ApplyEffects(frame, t);

        TFastDIB p = expected.CopyRegion(3, 2, 17, 13);
        uint32_t seed = 4242u;
        if (oldFilm)
            seed = RefOldFilm(p, kClockSeed, refLines, &reader.picture);
        RefBrightness(p, 17, 17, 17);
        RefMosaic(p, 2, 2);
        RefContrast(p, -40);
        if (!oldFilm)
            RefSaturation(p, 256 + 90);
        RefCorner(p, 1, {}, true);
        RefCorner(p, 2, {}, true);
        RefCorner(p, 1, {1, 1, 1, 1, -10}, false);
        RefCorner(p, 2, {4, 4, -4, -4, 10}, false);
        RefRandom rnd{seed};
        RefNoise(p, 300 % 256, rnd);
        if (oldFilm)
            RefSaturation(p, std::max(0, 128 - 4 * oldFilm));
        RefBrightness(p, -30, 0, 0);
        RefBrightness(p, 0, 12, 0);
        RefBrightness(p, 0, 0, -255);
        expected.PasteRegion(p, 3, 2);
        ASSERT_TRUE(SamePixels(frame, expected)) << "old film " << oldFilm;
        ExpectLines(oldFilm ? refLines : lines);
    }
}

namespace {
struct ChainCase {
    const char *name;
    int w, h, bpp;
    bool wholeFrame;
    int left, top, right, bottom;
    // Brightness, Mosaic, Contrast, Saturation, Blur, Sharpen, Emboss, Noise, OldFilm, Red, Green, Blue.
    std::array<int, 12> amounts;
};
} // namespace

// The chain on frames of both depths, widths that are no multiple of the
// vector width, regions at the frame's edges and of one pixel, and groups
// of effects that share a pass (with and without a mosaic, with and without
// old film), against the references applied one after the other.
TEST_F(EffectsReview, ApplyEffectsChainShapesAndGroups)
{
    const std::array<int, 12> all{20, 4, 30, 50, 2, 1, 1, 20, 10, 10, -10, 5};
    const ChainCase cases[] = {
        {"all twelve, whole frame, odd width", 41, 19, 24, true, 0, 0, 0, 0, all},
        {"all twelve, 32-bit, inner region", 37, 23, 32, false, 5, 3, 30, 20, all},
        {"all twelve, region at the right and bottom edges", 50, 30, 24, false, 33, 17, 50, 30, all},
        {"all twelve, region at the left and top edges", 50, 30, 32, false, 0, 0, 17, 9, all},
        {"all twelve, one pixel", 20, 10, 24, false, 7, 4, 8, 5, all},
        {"all twelve, one pixel, 32-bit", 20, 10, 32, false, 19, 9, 20, 10, all},
        {"tables and saturation without mosaic", 35, 9, 24, true, 0, 0, 0, 0, {-40, 0, 70, -120, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"tables and saturation on mosaic blocks", 35, 9, 24, true, 0, 0, 0, 0, {15, 3, -20, 200, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"saturation below the slider", 17, 6, 24, true, 0, 0, 0, 0, {0, 0, 0, -300, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"noise then colours", 33, 7, 24, true, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 255, 0, 40, 0, -60}},
        {"noise of 256 draws nothing", 19, 5, 32, true, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, 0}},
        {"old film, noise, colours", 29, 13, 24, true, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 77, 25, 0, 90, 0}},
        {"one colour", 18, 4, 24, true, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -255, 0}},
    };
    std::mt19937 g(23);
    ScriptedReader reader;
    reader.picture = RandomPicture(9, 7, 24, g);
    SetOldFilmReader(&reader);
    const std::vector<RefLine> lines{{1, 3.5, 0.6}, {4, 10.0, -0.4}, {7, 0.0, 0.2}};
    for (const ChainCase &k : cases) {
        TFastDIB frame = RandomPicture(k.w, k.h, k.bpp, g);
        const TFastDIB original = frame;
        TTree t;
        t.EffectOn = true;
        t.EffectWholeFrame = k.wholeFrame;
        t.EffectLeft = k.left, t.EffectTop = k.top, t.EffectRight = k.right, t.EffectBottom = k.bottom;
        const auto &a = k.amounts;
        t.Brightness = a[0], t.Mosaic = a[1], t.Contrast = a[2], t.Saturation = a[3], t.Blur = a[4];
        t.Sharpen = a[5], t.Emboss = a[6], t.Noise = a[7], t.OldFilm = a[8], t.Red = a[9], t.Green = a[10];
        t.Blue = a[11];
        PutLines(lines);
        RandSeed() = 99u;
        ApplyEffects(frame, t);

        const int left = k.wholeFrame ? 0 : k.left, top = k.wholeFrame ? 0 : k.top;
        const int right = k.wholeFrame ? k.w : k.right, bottom = k.wholeFrame ? k.h : k.bottom;
        const int w = right - left, h = bottom - top, n = k.bpp / 8;
        // The region at 24 bits, lines counted from the top.
        TFastDIB p(w, h, 24);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(p.Line(y) + x * 3, original.Line(top + y) + (left + x) * n, 3);
        std::vector<RefLine> refLines = lines;
        uint32_t seed = 99u;
        if (t.OldFilm)
            seed = RefOldFilm(p, kClockSeed, refLines, &reader.picture);
        if (t.Brightness)
            RefBrightness(p, t.Brightness, t.Brightness, t.Brightness);
        if (t.Mosaic)
            RefMosaic(p, t.Mosaic, t.Mosaic);
        if (t.Contrast)
            RefContrast(p, t.Contrast);
        if (t.Saturation && !t.OldFilm)
            RefSaturation(p, 256 + t.Saturation);
        for (int r = 1; r <= t.Blur; ++r)
            RefCorner(p, r, {}, true);
        if (t.Sharpen)
            RefCorner(p, t.Sharpen, {1, 1, 1, 1, -10}, false);
        if (t.Emboss)
            RefCorner(p, t.Emboss, {4, 4, -4, -4, 10}, false);
        RefRandom rnd{seed};
        if (t.Noise)
            RefNoise(p, t.Noise & 0xFF, rnd);
        if (t.OldFilm)
            RefSaturation(p, std::max(0, 128 - 4 * t.OldFilm));
        if (t.Red)
            RefBrightness(p, t.Red, 0, 0);
        if (t.Green)
            RefBrightness(p, 0, t.Green, 0);
        if (t.Blue)
            RefBrightness(p, 0, 0, t.Blue);
        TFastDIB expected = original;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(expected.Line(top + y) + (left + x) * n, p.Line(y) + x * 3, 3);
        ASSERT_TRUE(SamePixels(frame, expected)) << k.name;
        EXPECT_EQ(RandSeed(), rnd.seed) << k.name;
    }
}
