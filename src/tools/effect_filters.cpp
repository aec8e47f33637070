#include "tools/effect_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/effect_random.h"
#include "tools/effect_rows.h"

namespace ffw {

namespace {

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

bool Usable(const TFastDIB &p) { return !p.Empty() && (p.Bpp() == 24 || p.Bpp() == 32); }

} // namespace

void RampTable(TChannelTable &t, int i, int p, int j, int q)
{
    const int n = j - i;
    if (n <= 0)
        return;
    const int step = ((q - p + 1) * 65536) / n;
    int acc = p * 65536;
    for (int k = 0; k <= n; ++k) {
        const int idx = i + k;
        if (idx >= 0 && idx <= 255)
            // Amounts outside the sliders' range could drive the line below
            // zero; a byte must not wrap round to white.
            t[size_t(idx)] = uint8_t(std::clamp(acc / 65536, 0, 255));
        acc += step;
    }
}

void BrightnessTable(int a, TChannelTable &t)
{
    a = std::clamp(a, -255, 255);
    if (a < 0)
        RampTable(t, 0, 0, 255, 255 + a);
    else
        RampTable(t, 0, a, 255, 255);
}

void ContrastTable(int a, TChannelTable &t)
{
    a = std::clamp(a, -255, 255);
    if (a < 0) {
        RampTable(t, 0, -a, 255, 255 + a);
        return;
    }
    for (int k = 0; k < a; ++k)
        t[size_t(k)] = 0;
    RampTable(t, a, 0, 255 - a, 255);
    for (int k = 256 - a; k <= 255; ++k)
        t[size_t(k)] = 255;
}

void ApplyChannelTables(TFastDIB &p, const TChannelTable &red, const TChannelTable &green, const TChannelTable &blue)
{
    if (!Usable(p))
        return;
    const int bpx = p.BytesPerPixel(), w = p.Width();
    if (bpx == 3 && red == green && green == blue) {
        // One table for every byte: a flat loop over the row.
        const uint8_t *t = red.data();
        for (int y = 0; y < p.Height(); ++y) {
            uint8_t *b = p.Row(y);
            for (int k = 0, n = w * 3; k < n; ++k)
                b[k] = t[b[k]];
        }
        return;
    }
    for (int y = 0; y < p.Height(); ++y) {
        uint8_t *px = p.Row(y);
        for (int x = 0; x < w; ++x, px += bpx) {
            px[0] = blue[px[0]];
            px[1] = green[px[1]];
            px[2] = red[px[2]];
        }
    }
}

void BrightnessFilter(TFastDIB &p, int red, int green, int blue)
{
    TChannelTable tr{}, tg{}, tb{};
    BrightnessTable(red, tr);
    BrightnessTable(green, tg);
    BrightnessTable(blue, tb);
    ApplyChannelTables(p, tr, tg, tb);
}

void ContrastFilter(TFastDIB &p, int red, int green, int blue)
{
    TChannelTable tr{}, tg{}, tb{};
    ContrastTable(red, tr);
    ContrastTable(green, tg);
    ContrastTable(blue, tb);
    ApplyChannelTables(p, tr, tg, tb);
}

void SaturationFilter(TFastDIB &p, int s)
{
    if (!Usable(p))
        return;
    const int bpx = p.BytesPerPixel(), w = p.Width();
    if (bpx == 3) {
        const auto saturation = EffectRows().saturation;
        for (int y = 0; y < p.Height(); ++y)
            saturation(p.Row(y), w, s);
        return;
    }
    int sat[256];
    for (int c = 0; c < 256; ++c)
        sat[c] = ((c + 1) * s) / 256;
    int base[766];
    for (int k = 0; k <= 765; ++k) {
        const int j = k / 3;
        base[k] = (j + 1) - sat[j];
    }
    for (int y = 0; y < p.Height(); ++y) {
        uint8_t *px = p.Row(y);
        for (int x = 0; x < w; ++x, px += bpx) {
            const int b = base[px[0] + px[1] + px[2]];
            px[0] = Clamp(b + sat[px[0]]);
            px[1] = Clamp(b + sat[px[1]]);
            px[2] = Clamp(b + sat[px[2]]);
        }
    }
}

void MosaicFilter(TFastDIB &p, int bw, int bh) { MosaicFilter(p, bw, bh, {}); }

void MosaicFilter(TFastDIB &p, int bw, int bh, const std::function<void(uint8_t *pixels, int count)> &step)
{
    bw = std::abs(bw);
    bh = std::abs(bh);
    if (bw == 0 || bh == 0 || !Usable(p))
        return;
    const int W = p.Width(), H = p.Height(), bpx = p.BytesPerPixel();
    const int ox = bw / 2 + bw % 2, oy = bh / 2 + bh % 2;
    const int blocks = (W + bw - 1) / bw;
    // A block takes its sample before it is filled, from its own row of
    // blocks or the next, to its right: every sample is a pixel as it was.
    // So a row of blocks is one line, built once and copied to each row.
    static thread_local std::vector<uint8_t> line, samples;
    line.resize(size_t(W) * size_t(bpx));
    samples.resize(size_t(blocks) * size_t(bpx));
    for (int y0 = 0; y0 < H; y0 += bh) {
        const uint8_t *sampleRow = p.Row(std::min(y0 + oy, H - 1));
        // 32-bit pictures get the whole pixel, the fourth byte too.
        for (int b = 0; b < blocks; ++b)
            std::memcpy(&samples[size_t(b) * size_t(bpx)], sampleRow + std::min(b * bw + ox, W - 1) * bpx,
                        size_t(bpx));
        if (step)
            step(samples.data(), blocks);
        for (int b = 0; b < blocks; ++b) {
            const uint8_t *sample = &samples[size_t(b) * size_t(bpx)];
            uint8_t *px = line.data() + size_t(b) * size_t(bw) * size_t(bpx);
            for (int x = b * bw, x1 = std::min(x + bw, W); x < x1; ++x, px += bpx)
                std::memcpy(px, sample, size_t(bpx));
        }
        for (int y = y0, y1 = std::min(y0 + bh, H); y < y1; ++y)
            std::memcpy(p.Row(y), line.data(), line.size());
    }
}

namespace {
// The in-place neighbourhood filters read rows y - r (already finished) and
// y + r (not yet touched).  Only when one of them is row y itself (the first
// and last r rows) or at the clamped left and right edges can a pixel see a
// value this pass has just written; everywhere else the output row is a pure
// function of two other rows and is computed in a straight, vectorisable
// loop.  Both paths give the same bytes as the plain visiting order.
template <typename PixelFn, typename InteriorFn>
void CornerPass(TFastDIB &p, int r, PixelFn pixel, InteriorFn interior)
{
    const int W = p.Width(), H = p.Height(), bpx = p.BytesPerPixel();
    for (int y = 0; y < H; ++y) {
        const uint8_t *E = p.Row(std::max(0, y - r));
        const uint8_t *L = p.Row(std::min(H - 1, y + r));
        uint8_t *row = p.Row(y);
        // Radius 0 reads the pixel itself: the straight loop's output and
        // inputs would then be the same row.
        const bool rowsApart = r > 0 && y - r >= 0 && y + r <= H - 1;
        const bool fast = rowsApart && bpx == 3 && W > 2 * r;
        const int firstInterior = fast ? r : W, lastInterior = fast ? W - 1 - r : W - 1;
        for (int x = 0; x < std::min(firstInterior, W); ++x)
            pixel(row, E, L, x, std::max(0, x - r) * bpx, std::min(W - 1, x + r) * bpx, bpx);
        if (fast) {
            interior(row + r * 3, E, L, r * 3, (lastInterior - r + 1) * 3, r * 3);
            for (int x = lastInterior + 1; x < W; ++x)
                pixel(row, E, L, x, std::max(0, x - r) * bpx, std::min(W - 1, x + r) * bpx, bpx);
        }
    }
}
} // namespace

void CornerBlurPass(TFastDIB &p, int r)
{
    // A negative radius names no neighbourhood; it would read outside the
    // picture's rows and columns.
    if (!Usable(p) || r < 0)
        return;
    CornerPass(
        p, r,
        [](uint8_t *row, const uint8_t *E, const uint8_t *L, int x, int xl, int xr, int bpx) {
            uint8_t *px = row + x * bpx;
            // Each channel is written before the next is read: samples that
            // lie in this very pixel see the new value, as the order demands.
            for (int c = 0; c < 3; ++c)
                px[c] = uint8_t((E[xl + c] + E[xr + c] + L[xl + c] + L[xr + c]) / 4);
        },
        [blur = EffectRows().blur](uint8_t *out, const uint8_t *E, const uint8_t *L, int start, int n, int d) {
            blur(out, E + start, L + start, n, d);
        });
}

void BlurFilter(TFastDIB &p, int passes)
{
    for (int r = 1; r <= passes; ++r)
        CornerBlurPass(p, r);
}

void CornerKernelFilter(TFastDIB &p, int r, int wEl, int wEr, int wLl, int wLr, int wC)
{
    if (!Usable(p) || r < 0)
        return;
    int g = wEl + wEr + wLl + wLr + wC;
    if (g == 0)
        g = 1;
    CornerPass(
        p, r,
        [=](uint8_t *row, const uint8_t *E, const uint8_t *L, int x, int xl, int xr, int bpx) {
            uint8_t *px = row + x * bpx;
            for (int c = 0; c < 3; ++c)
                px[c] = Clamp((wEl * E[xl + c] + wEr * E[xr + c] + wLl * L[xl + c] + wLr * L[xr + c] + wC * px[c]) / g);
        },
        [kernel = EffectRows().kernel, weights = TKernelWeights{wEl, wEr, wLl, wLr, wC, g}](
            uint8_t *out, const uint8_t *E, const uint8_t *L, int start, int n, int d) {
            kernel(out, E + start, L + start, n, d, weights);
        });
}

void SharpenFilter(TFastDIB &p, int radius) { CornerKernelFilter(p, radius, 1, 1, 1, 1, -10); }

void EmbossFilter(TFastDIB &p, int radius) { CornerKernelFilter(p, radius, 4, 4, -4, -4, 10); }

void NoiseFilter(TFastDIB &p, int a)
{
    if (!Usable(p))
        return;
    const int half = a / 2;
    const int W = p.Width(), bpx = p.BytesPerPixel();
    uint32_t seed = RandSeed();
    if (bpx == 3 && a >= 0 && a <= 65535) {
        // The draws come from parallel lanes of the same sequence; where the
        // generator ends up is worked out directly.
        TRandomStream stream(seed, a);
        const auto noise = EffectRows().noise;
        for (int y = 0; y < p.Height(); ++y)
            noise(p.Row(y), W * 3, stream);
        RandSeed() = RandomSkip(seed, uint64_t(W) * 3 * uint64_t(p.Height()));
        return;
    }
    // The generator's step, kept in a register for the inner loop; the
    // sequence is exactly that of Random(a), one draw per channel.
    const uint64_t n = a > 0 ? uint64_t(uint32_t(a)) : 0;
    for (int y = 0; y < p.Height(); ++y) {
        uint8_t *px = p.Row(y);
        for (int x = 0; x < W; ++x, px += bpx) {
            for (int c = 0; c < 3; ++c) {
                seed = seed * 134775813u + 1u;
                const int draw = int((n * seed) >> 32);
                px[c] = Clamp(px[c] + draw - half);
            }
        }
    }
    RandSeed() = seed;
}

void BilinearResize(const TFastDIB &s, TFastDIB &d)
{
    if (s.Empty() || d.Empty() || s.Bpp() != 24 || d.Bpp() != 24)
        return;
    const int Ws = s.Width(), Hs = s.Height(), Wd = d.Width(), Hd = d.Height();
    const int sx = ((Ws - 1) * 65536) / Wd, sy = ((Hs - 1) * 65536) / Hd;
    int yy = 0;
    for (int y = 0; y < Hd; ++y, yy += sy) {
        const int i = yy / 65536, fy = yy % 65536;
        const uint8_t *A = s.Row(i);
        const uint8_t *B = s.Row(i + 1 < Hs ? i + 1 : i);
        const int wA = 65536 - fy, wB = fy + 1;
        uint8_t *out = d.Row(y);
        int xx = 0;
        for (int x = 0; x < Wd; ++x, xx += sx, out += 3) {
            const int j = xx / 65536, fx = xx % 65536;
            const int j0 = j * 3, j1 = (j + 1 < Ws ? j + 1 : j) * 3;
            // wA * fx < 2^32 and the weighted sum stays below 65537 * 255,
            // so unsigned 32-bit arithmetic holds every value exactly.
            const uint32_t aR = (uint32_t(wA) * uint32_t(fx)) >> 16, aL = uint32_t(wA) - aR;
            const uint32_t bR = (uint32_t(wB) * uint32_t(fx)) >> 16, bL = uint32_t(wB) - bR;
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t((aL * A[j0 + c] + aR * A[j1 + c] + bL * B[j0 + c] + bR * B[j1 + c]) >> 16);
        }
    }
}

void MultiplyBlend(TFastDIB &t, const TFastDIB &a, const TFastDIB &b)
{
    if (t.Empty() || a.Width() != t.Width() || b.Width() != t.Width() || a.Height() != t.Height() ||
        b.Height() != t.Height() || t.Bpp() != 24 || a.Bpp() != 24 || b.Bpp() != 24)
        return;
    const int bytes = t.Width() * 3;
    for (int y = 0; y < t.Height(); ++y) {
        uint8_t *to = t.Row(y);
        const uint8_t *pa = a.Row(y), *pb = b.Row(y);
        for (int k = 0; k < bytes; ++k)
            to[k] = uint8_t((pa[k] * pb[k]) >> 8);
    }
}

namespace {
void Expand(uint8_t *__restrict to0, uint8_t *__restrict to1, const uint8_t *__restrict from, const uint32_t *idx0,
            const uint32_t *idx1, int n)
{
    for (int k = 0; k < n; ++k) {
        to0[k] = from[idx0[k]];
        to1[k] = from[idx1[k]];
    }
}
} // namespace

void MultiplyResized(TFastDIB &p, const TFastDIB &s)
{
    if (s.Empty() || p.Empty() || s.Bpp() != 24 || p.Bpp() != 24)
        return;
    const int Ws = s.Width(), Hs = s.Height(), Wd = p.Width(), Hd = p.Height(), n = Wd * 3;
    const int sx = ((Ws - 1) * 65536) / Wd, sy = ((Hs - 1) * 65536) / Hd;
    // Per byte of an output row: the two source bytes it mixes and the
    // column fraction.  The source lines it mixes are expanded to that
    // layout once and kept while the output rows use the same line.
    static thread_local std::vector<uint32_t> idx0, idx1, fx;
    static thread_local std::vector<uint8_t> expanded;
    idx0.resize(size_t(n));
    idx1.resize(size_t(n));
    fx.resize(size_t(n));
    expanded.resize(size_t(n) * 4);
    int xx = 0;
    for (int x = 0; x < Wd; ++x, xx += sx) {
        const int j = xx / 65536;
        const int j0 = j * 3, j1 = (j + 1 < Ws ? j + 1 : j) * 3;
        for (int c = 0; c < 3; ++c) {
            idx0[size_t(x * 3 + c)] = uint32_t(j0 + c);
            idx1[size_t(x * 3 + c)] = uint32_t(j1 + c);
            fx[size_t(x * 3 + c)] = uint32_t(xx % 65536);
        }
    }
    uint8_t *a0 = expanded.data(), *a1 = a0 + n, *b0 = a1 + n, *b1 = b0 + n;
    const auto multiply = EffectRows().multiplyResized;
    int line = -1, yy = 0;
    for (int y = 0; y < Hd; ++y, yy += sy) {
        const int i = yy / 65536, fy = yy % 65536;
        if (i != line) {
            const uint8_t *A = s.Row(i), *B = s.Row(i + 1 < Hs ? i + 1 : i);
            if (line >= 0 && i == line + 1) {
                // The next line pair starts with the previous one's second line.
                std::swap(a0, b0);
                std::swap(a1, b1);
            } else {
                Expand(a0, a1, A, idx0.data(), idx1.data(), n);
            }
            Expand(b0, b1, B, idx0.data(), idx1.data(), n);
            line = i;
        }
        multiply(p.Row(y), n, a0, a1, b0, b1, fx.data(), uint32_t(65536 - fy), uint32_t(fy + 1));
    }
}

} // namespace ffw
