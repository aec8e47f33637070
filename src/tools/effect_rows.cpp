#include "tools/effect_rows.h"

#include <cstdlib>
#include <immintrin.h>
#include <cstring>

namespace ffw {

namespace {

constexpr uint32_t kMul = 134775813u, kAdd = 1u;

// The generator's step repeated n times is again x * a + c.
struct TAffine {
    uint32_t a = 1, c = 0;
};

constexpr TAffine Steps(uint64_t n)
{
    TAffine result, power{kMul, kAdd};
    while (n) {
        if (n & 1)
            result = {result.a * power.a, result.c * power.a + power.c};
        power = {power.a * power.a, power.c * power.a + power.c};
        n >>= 1;
    }
    return result;
}

constexpr TAffine kBlockStep = Steps(TRandomStream::Lanes);

#define FFW_INLINE static inline __attribute__((always_inline))

FFW_INLINE int ClampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

FFW_INLINE void BlurBody(uint8_t *__restrict out, const uint8_t *__restrict e, const uint8_t *__restrict l, int n,
                         int d)
{
    for (int k = 0; k < n; ++k)
        out[k] = uint8_t((e[k - d] + e[k + d] + l[k - d] + l[k + d]) >> 2);
}

FFW_INLINE void KernelBody(uint8_t *__restrict out, const uint8_t *__restrict e, const uint8_t *__restrict l, int n,
                           int d, const TKernelWeights &w)
{
    const int el = w.el, er = w.er, ll = w.ll, lr = w.lr, c = w.c, g = w.g;
    const int64_t reach =
        (int64_t(std::abs(el)) + std::abs(er) + std::abs(ll) + std::abs(lr) + std::abs(c)) * 255;
    if (g == 1) {
        for (int k = 0; k < n; ++k)
            out[k] = uint8_t(ClampByte(el * e[k - d] + er * e[k + d] + ll * l[k - d] + lr * l[k + d] + c * out[k]));
        return;
    }
    if (reach < (int64_t(1) << 17)) {
        // Every sum is an integer below 2^17 in size, exact as a float.  The
        // factor is 1/g made larger in size by about 2^-18, so the product
        // lies beyond the true quotient (an integer quotient is not missed)
        // by less than 1/|g| (no next integer is reached): truncated, it is
        // the integer division's result.
        const float inverse = (1.0f / float(g)) * (1.0f + 0x1p-18f);
        if (reach < (int64_t(1) << 15)) {
            // Sums this small are worked out in 16-bit lanes.
            for (int k = 0; k < n; ++k) {
                const int16_t sum = int16_t(el * e[k - d] + er * e[k + d] + ll * l[k - d] + lr * l[k + d] + c * out[k]);
                out[k] = uint8_t(ClampByte(int(float(sum) * inverse)));
            }
            return;
        }
        for (int k = 0; k < n; ++k) {
            const int sum = el * e[k - d] + er * e[k + d] + ll * l[k - d] + lr * l[k + d] + c * out[k];
            out[k] = uint8_t(ClampByte(int(float(sum) * inverse)));
        }
        return;
    }
    if (reach < (int64_t(1) << 24)) {
        // Every sum is an integer below 2^24 in size: exact as a float, and
        // its correctly rounded quotient is off by less than 1/|g| from the
        // true one, so truncating it gives the integer division's result.
        const float gf = float(g);
        for (int k = 0; k < n; ++k) {
            const int sum = el * e[k - d] + er * e[k + d] + ll * l[k - d] + lr * l[k + d] + c * out[k];
            out[k] = uint8_t(ClampByte(int(float(sum) / gf)));
        }
        return;
    }
    for (int k = 0; k < n; ++k)
        out[k] = uint8_t(
            ClampByte(int((int64_t(el) * e[k - d] + int64_t(er) * e[k + d] + int64_t(ll) * l[k - d] +
                           int64_t(lr) * l[k + d] + int64_t(c) * out[k]) /
                          g)));
}

// Random(amount) from a seed without 64-bit products: amount < 2^16, so the
// two partial products and their sum stay below 2^32.
FFW_INLINE uint32_t Draw(uint32_t amount, uint32_t seed)
{
    const uint32_t hi = amount * (seed >> 16), lo = amount * (seed & 0xFFFFu);
    return (hi + (lo >> 16)) >> 16;
}

// Noise in three steps: the draws left over from the last row, whole
// blocks of Lanes draws, and a last block of which the rest is kept.
FFW_INLINE int NoiseHead(uint8_t *__restrict b, int n, TRandomStream &s)
{
    const int half = s.Amount() / 2;
    int k = 0;
    for (; k < n && s.pendingCount; ++k, --s.pendingCount)
        b[k] = uint8_t(ClampByte(b[k] + s.pending[s.pendingFirst++] - half));
    return k;
}

FFW_INLINE int NoiseBlocks(uint8_t *__restrict b, int k, int n, TRandomStream &s)
{
    const uint32_t amount = uint32_t(s.Amount());
    const int half = int(amount / 2);
    constexpr int L = TRandomStream::Lanes;
    uint32_t lane[L];
    std::memcpy(lane, s.lane, sizeof lane);
    const uint32_t A = kBlockStep.a, C = kBlockStep.c;
    for (; k + L <= n; k += L)
        for (int j = 0; j < L; ++j) {
            b[k + j] = uint8_t(ClampByte(b[k + j] + int(Draw(amount, lane[j])) - half));
            lane[j] = lane[j] * A + C;
        }
    std::memcpy(s.lane, lane, sizeof lane);
    return k;
}

FFW_INLINE void NoiseTail(uint8_t *__restrict b, int k, int n, TRandomStream &s)
{
    if (k >= n)
        return;
    const uint32_t amount = uint32_t(s.Amount());
    const int half = int(amount / 2);
    for (int j = 0; j < TRandomStream::Lanes; ++j) {
        s.pending[j] = uint16_t(Draw(amount, s.lane[j]));
        s.lane[j] = s.lane[j] * kBlockStep.a + kBlockStep.c;
    }
    s.pendingFirst = 0;
    s.pendingCount = TRandomStream::Lanes;
    for (; k < n; ++k, --s.pendingCount)
        b[k] = uint8_t(ClampByte(b[k] + s.pending[s.pendingFirst++] - half));
}

FFW_INLINE void NoiseBody(uint8_t *__restrict b, int n, TRandomStream &s)
{
    const int k = NoiseBlocks(b, NoiseHead(b, n, s), n, s);
    NoiseTail(b, k, n, s);
}

FFW_INLINE void ScratchesBody(int32_t *__restrict slot, uint32_t *__restrict row, int count,
                              uint32_t *__restrict lanes, uint32_t range, uint32_t padded, uint32_t inverse,
                              const int32_t *__restrict slotOfOffset, const uint32_t *__restrict firsts)
{
    constexpr int L = TRandomStream::Lanes;
    uint32_t lane[L];
    std::memcpy(lane, lanes, sizeof lane);
    const uint32_t A = kBlockStep.a, C = kBlockStep.c;
    for (int k = 0; k + L <= count; k += L)
        for (int j = 0; j < L; ++j) {
            const uint32_t pos = uint32_t((uint64_t(range) * lane[j]) >> 32);
            lane[j] = lane[j] * A + C;
            // The quotient by multiplication is never too low and at most
            // one too high.
            uint32_t r = uint32_t((uint64_t(pos) * inverse) >> 32);
            uint32_t off = pos - r * padded;
            const bool over = int32_t(off) < 0;
            r -= over ? 1 : 0;
            off += over ? padded : 0;
            row[k + j] = r;
            slot[k + j] = int32_t(off);
        }
    std::memcpy(lanes, lane, sizeof lane);
    if (!firsts) {
        for (int k = 0; k < count; ++k)
            slot[k] = slotOfOffset[slot[k]];
        return;
    }
    // One pass per column in use; a found slot is kept as -2 - slot, which
    // no later column can match (as unsigned it lies far beyond any row).
    for (int i = 0; i < ScratchColumns && firsts[i] < padded; ++i) {
        const uint32_t first = firsts[i];
        for (int k = 0; k < count; ++k) {
            const uint32_t into = uint32_t(slot[k]) - first;
            slot[k] = into < 3 ? -2 - (3 * i + int32_t(into)) : slot[k];
        }
    }
    for (int k = 0; k < count; ++k)
        slot[k] = slot[k] <= -2 ? -2 - slot[k] : -1;
}

FFW_INLINE void SaturationBody(uint8_t *__restrict px, int pixels, int s)
{
    // The filter's tables, S[c] = (c + 1) * s div 256 and
    // Base[k] = (k div 3 + 1) - S[k div 3], worked out per pixel.
    if (s >= 0 && s <= 511) {
        // The factors of the program's own settings, in unsigned 16- and
        // 32-bit steps: k div 3 = k * 21846 >> 16 for k <= 765.
        const uint32_t f = uint32_t(s);
        for (int x = 0; x < pixels; ++x) {
            uint8_t *p = px + 3 * x;
            const uint32_t j = ((uint32_t(p[0]) + p[1] + p[2]) * 21846u) >> 16;
            const int base = int(j + 1) - int(((j + 1) * f) >> 8);
            const int v0 = base + int(((p[0] + 1u) * f) >> 8);
            const int v1 = base + int(((p[1] + 1u) * f) >> 8);
            const int v2 = base + int(((p[2] + 1u) * f) >> 8);
            p[0] = uint8_t(ClampByte(v0));
            p[1] = uint8_t(ClampByte(v1));
            p[2] = uint8_t(ClampByte(v2));
        }
        return;
    }
    for (int x = 0; x < pixels; ++x) {
        uint8_t *p = px + 3 * x;
        const int j = (p[0] + p[1] + p[2]) / 3;
        const int base = (j + 1) - ((j + 1) * s) / 256;
        const int v0 = base + ((p[0] + 1) * s) / 256;
        const int v1 = base + ((p[1] + 1) * s) / 256;
        const int v2 = base + ((p[2] + 1) * s) / 256;
        p[0] = uint8_t(ClampByte(v0));
        p[1] = uint8_t(ClampByte(v1));
        p[2] = uint8_t(ClampByte(v2));
    }
}

FFW_INLINE void MultiplyResizedBody(uint8_t *__restrict px, int n, const uint8_t *__restrict a0,
                                    const uint8_t *__restrict a1, const uint8_t *__restrict b0,
                                    const uint8_t *__restrict b1, const uint32_t *__restrict fx, uint32_t wA,
                                    uint32_t wB)
{
    for (int k = 0; k < n; ++k) {
        const uint32_t aR = (wA * fx[k]) >> 16, aL = wA - aR;
        const uint32_t bR = (wB * fx[k]) >> 16, bL = wB - bR;
        const uint32_t overlay = (aL * a0[k] + aR * a1[k] + bL * b0[k] + bR * b1[k]) >> 16;
        px[k] = uint8_t((px[k] * overlay) >> 8);
    }
}

#define FFW_ROW_KERNELS(suffix, attr)                                                                              \
    attr void Blur_##suffix(uint8_t *out, const uint8_t *e, const uint8_t *l, int n, int d)                          \
    {                                                                                                              \
        BlurBody(out, e, l, n, d);                                                                                 \
    }                                                                                                              \
    attr void Saturation_##suffix(uint8_t *px, int pixels, int s) { SaturationBody(px, pixels, s); }               \
    attr void Scratches_##suffix(int32_t *slot, uint32_t *row, int count, uint32_t *lanes, uint32_t range,           \
                                 uint32_t padded, uint32_t inverse, const int32_t *slotOfOffset,                   \
                                 const uint32_t *firsts)                                                           \
    {                                                                                                              \
        ScratchesBody(slot, row, count, lanes, range, padded, inverse, slotOfOffset, firsts);                      \
    }                                                                                                              \
    attr void MultiplyResized_##suffix(uint8_t *px, int n, const uint8_t *a0, const uint8_t *a1, const uint8_t *b0, \
                                       const uint8_t *b1, const uint32_t *fx, uint32_t wA, uint32_t wB)            \
    {                                                                                                              \
        MultiplyResizedBody(px, n, a0, a1, b0, b1, fx, wA, wB);                                                    \
    }                                                                                                              \

FFW_ROW_KERNELS(plain, )
FFW_ROW_KERNELS(avx2, __attribute__((target("avx2"))))

void Noise_plain(uint8_t *b, int n, TRandomStream &s) { NoiseBody(b, n, s); }

void Kernel_plain(uint8_t *out, const uint8_t *e, const uint8_t *l, int n, int d, const TKernelWeights &w)
{
    KernelBody(out, e, l, n, d, w);
}

// The division of the weighted kernel by a multiplication in 16-bit lanes:
// for |sum| <= reach and M = 2^K div |g| + 1 with 2^K > reach * |g|,
// |sum| * M div 2^K is |sum| div |g| (M / 2^K exceeds 1/|g| by at most
// 2^-K, which moves no quotient past the next integer).  The product is
// taken as mulhi((|sum| << t), M) >> u, K = 16 + u - t.
struct TDivide16 {
    bool ok = false;
    int t = 0, u = 0;
    uint16_t m = 0;
};

TDivide16 Divide16(int64_t reach, int g)
{
    TDivide16 d;
    const int64_t size = std::abs(int64_t(g));
    if (size < 2 || reach >= (int64_t(1) << 15))
        return d;
    int K = 0;
    while ((int64_t(1) << K) <= reach * size)
        ++K;
    const int64_t m = (int64_t(1) << K) / size + 1;
    if (m >= (int64_t(1) << 16))
        return d;
    d.t = K < 16 ? 16 - K : 0;
    d.u = K > 16 ? K - 16 : 0;
    if ((reach << d.t) >= (int64_t(1) << 16))
        return d;
    d.m = uint16_t(m);
    d.ok = true;
    return d;
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load16(const uint8_t *p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

__attribute__((target("avx2"))) void Kernel_avx2_lanes(uint8_t *out, const uint8_t *e, const uint8_t *l, int n, int d,
                                                       const TKernelWeights &w)
{
    const int64_t reach = (int64_t(std::abs(w.el)) + std::abs(w.er) + std::abs(w.ll) + std::abs(w.lr) + std::abs(w.c)) * 255;
    const TDivide16 div = Divide16(reach, w.g);
    if (!div.ok)
        return KernelBody(out, e, l, n, d, w);
    const __m256i wel = _mm256_set1_epi16(int16_t(w.el)), wer = _mm256_set1_epi16(int16_t(w.er));
    const __m256i wll = _mm256_set1_epi16(int16_t(w.ll)), wlr = _mm256_set1_epi16(int16_t(w.lr));
    const __m256i wc = _mm256_set1_epi16(int16_t(w.c)), m = _mm256_set1_epi16(int16_t(div.m));
    const __m128i t = _mm_cvtsi32_si128(div.t), u = _mm_cvtsi32_si128(div.u);
    const __m256i flip = _mm256_set1_epi16(w.g < 0 ? -1 : 0);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i sum = _mm256_mullo_epi16(Load16(e + k - d), wel);
        sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(Load16(e + k + d), wer));
        sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(Load16(l + k - d), wll));
        sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(Load16(l + k + d), wlr));
        sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(Load16(out + k), wc));
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_sll_epi16(_mm256_abs_epi16(sum), t), m), u);
        const __m256i negative = _mm256_xor_si256(_mm256_cmpgt_epi16(_mm256_setzero_si256(), sum), flip);
        const __m256i v = _mm256_sub_epi16(_mm256_xor_si256(q, negative), negative);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm256_castsi256_si128(bytes));
    }
    if (k < n)
        KernelBody(out + k, e + k, l + k, n - k, d, w);
}

// Noise blocks of 16 bytes: the draws are the high halves of 32 x 32-bit
// products (even and odd lanes apart), added in 16-bit lanes and packed
// back with the clamp to 0..255.
__attribute__((target("avx2"))) void Noise_avx2_lanes(uint8_t *b, int n, TRandomStream &s)
{
    static_assert(TRandomStream::Lanes == 16);
    if (s.Amount() > 255) // sums beyond 16-bit lanes
        return NoiseBody(b, n, s);
    int k = NoiseHead(b, n, s);
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.lane));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.lane + 8));
    const __m256i amount = _mm256_set1_epi32(s.Amount()), half = _mm256_set1_epi16(int16_t(s.Amount() / 2));
    const __m256i a = _mm256_set1_epi32(int32_t(kBlockStep.a)), c = _mm256_set1_epi32(int32_t(kBlockStep.c));
    const __m256i highHalves = _mm256_set1_epi64x(int64_t(0xFFFFFFFF00000000ull));
    auto draws = [&](__m256i seed) __attribute__((always_inline, target("avx2"))) {
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(seed, amount), 32);
        const __m256i odd = _mm256_and_si256(_mm256_mul_epu32(_mm256_srli_epi64(seed, 32), amount), highHalves);
        return _mm256_or_si256(even, odd);
    };
    for (; k + 16 <= n; k += 16) {
        // packus interleaves 128-bit halves; the permute puts the draws back in order.
        const __m256i d = _mm256_permute4x64_epi64(_mm256_packus_epi32(draws(lo), draws(hi)), 0xD8);
        const __m256i px = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k)));
        const __m256i v = _mm256_sub_epi16(_mm256_add_epi16(px, d), half);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + k), _mm256_castsi256_si128(bytes));
        lo = _mm256_add_epi32(_mm256_mullo_epi32(lo, a), c);
        hi = _mm256_add_epi32(_mm256_mullo_epi32(hi, a), c);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.lane), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s.lane + 8), hi);
    NoiseTail(b, k, n, s);
}

const TEffectRowKernels kKernels_plain{Blur_plain, Kernel_plain, Noise_plain, Saturation_plain, Scratches_plain,
                                       MultiplyResized_plain};
const TEffectRowKernels kKernels_avx2{Blur_avx2, Kernel_avx2_lanes, Noise_avx2_lanes, Saturation_avx2, Scratches_avx2,
                                      MultiplyResized_avx2};

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

TEffectsSimd InitialLevel()
{
    const char *env = std::getenv("FFW_EFFECTS_SIMD");
    if (env && std::strcmp(env, "plain") == 0)
        return TEffectsSimd::Plain;
    return HasAvx2() ? TEffectsSimd::Avx2 : TEffectsSimd::Plain;
}

TEffectsSimd g_level = InitialLevel();

} // namespace

TEffectsSimd EffectsSimd() { return g_level; }

void SetEffectsSimd(TEffectsSimd level) { g_level = level == TEffectsSimd::Avx2 && !HasAvx2() ? TEffectsSimd::Plain : level; }

const TEffectRowKernels &EffectRows() { return g_level == TEffectsSimd::Avx2 ? kKernels_avx2 : kKernels_plain; }

uint32_t RandomSkip(uint32_t seed, uint64_t steps)
{
    const TAffine f = Steps(steps);
    return seed * f.a + f.c;
}

void StartLanes(uint32_t seed, uint32_t *lanes, int count)
{
    for (int j = 0; j < count; ++j) {
        seed = seed * kMul + kAdd;
        lanes[j] = seed;
    }
}

TRandomStream::TRandomStream(uint32_t seed, int amount) : amount_(amount) { StartLanes(seed, lane, Lanes); }

} // namespace ffw
