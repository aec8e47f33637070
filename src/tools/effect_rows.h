// The effects' inner loops, one row of bytes at a time, each compiled twice:
// for the x86-64 baseline (SSE2) and for AVX2, picked at run time.  Every
// kernel gives the same bytes as the plain arithmetic of the filters; the
// AVX2 build only lets the compiler use wider registers for it.
#pragma once

#include <cstdint>

namespace ffw {

enum class TEffectsSimd { Plain, Avx2 };

// The level in use: AVX2 where the processor has it, unless the environment
// variable FFW_EFFECTS_SIMD is "plain" (the tests run both).
TEffectsSimd EffectsSimd();
// Chooses a level; one the processor lacks falls back to Plain.
void SetEffectsSimd(TEffectsSimd level);

// seed := seed * 134775813 + 1, `steps` times, in O(log steps).
uint32_t RandomSkip(uint32_t seed, uint64_t steps);

// Draws of Random(amount), produced in parallel lanes that together follow
// the one sequence of the generator: draw k of the stream is the k-th value
// of Random(amount) from the seed given at the start.  amount 0..65535.
// The seeds of the next Lanes draws after `seed`, lane j holding step j + 1.
void StartLanes(uint32_t seed, uint32_t *lanes, int count);

class TRandomStream {
public:
    static constexpr int Lanes = 16;
    TRandomStream(uint32_t seed, int amount);
    int Amount() const { return amount_; }
    // lane[j] = the seed that gives the draw j of the next block.
    uint32_t lane[Lanes];
    // Draws of a block computed but not used yet (row ends inside a block).
    uint8_t pendingCount = 0, pendingFirst = 0;
    uint16_t pending[Lanes];

private:
    int amount_;
};

struct TKernelWeights {
    int el, er, ll, lr, c, g; // g: the divisor, never 0
};

constexpr int ScratchColumns = 8;

struct TEffectRowKernels {
    // out[k] = (e[k-d] + e[k+d] + l[k-d] + l[k+d]) / 4 for k in [0, n); the
    // three rows are distinct.
    void (*blur)(uint8_t *out, const uint8_t *e, const uint8_t *l, int n, int d);
    // out[k] = clamp((el e[k-d] + er e[k+d] + ll l[k-d] + lr l[k+d] + c out[k]) / g).
    void (*kernel)(uint8_t *out, const uint8_t *e, const uint8_t *l, int n, int d, const TKernelWeights &w);
    // b[k] = clamp(b[k] + draw - amount / 2), one draw per byte.
    void (*noise)(uint8_t *b, int n, TRandomStream &s);
    // 24-bit pixels: the saturation step with factor s.
    void (*saturation)(uint8_t *px, int pixels, int s);
    // 24-bit pixels: px = (px * overlay) >> 8 with the overlay row made of
    // the two expanded source rows a0|a1 (line i) and b0|b1 (line i + 1),
    // weighted by fx (per byte) and the line weights wA, wB.
    // count (a multiple of Lanes) draws pos = Random(range) in lanes as in
    // TRandomStream, range < 2^32, each split into row = pos div padded and
    // the offset in it: row[k] and slot[k] = slotOfOffset[offset].
    // inverse = 2^32 div padded + 1.  With `firsts` (ScratchColumns first
    // offsets of the line columns, unused ones beyond any row) the slot is
    // 3 * column index + channel, found by comparing instead of looking up.
    void (*scratches)(int32_t *slot, uint32_t *row, int count, uint32_t *lanes, uint32_t range, uint32_t padded,
                      uint32_t inverse, const int32_t *slotOfOffset, const uint32_t *firsts);
    void (*multiplyResized)(uint8_t *px, int n, const uint8_t *a0, const uint8_t *a1, const uint8_t *b0,
                            const uint8_t *b1, const uint32_t *fx, uint32_t wA, uint32_t wB);
};

const TEffectRowKernels &EffectRows();

} // namespace ffw
