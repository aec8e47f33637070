// Each filter, and the whole chain with all twelve effects, on 640x480 and
// 1280x720 pictures, next to a plain copy of the same picture measured in the
// same run.  Report the ratio filter / copy (see bench/README.md).
#include <benchmark/benchmark.h>
#include <cstring>

#include "tools/apply_effects.h"
#include "tools/effect_filters.h"
#include "tools/effect_random.h"
#include "tools/effect_rows.h"
#include "tools/old_film.h"

using namespace ffw;

namespace {
TFastDIB Picture(int w, int h, int bpp = 24)
{
    TFastDIB p(w, h, bpp);
    uint32_t s = 1;
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < w * bpp / 8; ++k) {
            s = s * 1664525u + 1013904223u;
            p.Row(y)[k] = uint8_t(s >> 24);
        }
    return p;
}

// An overlay of a fixed grey picture, so the chain runs without a file.
struct GreyOverlay : TOverlayReader {
    bool Decode() override { return true; }
    bool Eof() const override { return false; }
    bool Seek(int64_t) override { return true; }
    bool GetBitmap(TFastDIB &d) override
    {
        if (d.Width() != 160) {
            d.SetSize(160, 120, 24);
            for (int y = 0; y < 120; ++y)
                std::memset(d.Row(y), 220, 480);
        }
        return true;
    }
};

template <typename F>
void Run(benchmark::State &state, F filter)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const TFastDIB source = Picture(w, h);
    TFastDIB p = source;
    for (auto _ : state) {
        filter(p);
        benchmark::DoNotOptimize(p.Row(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 3);
}

#define FILTER_BENCH(name, body)                                                                   \
    void BM_##name(benchmark::State &state) { Run(state, [](TFastDIB &p) { body; }); }              \
    BENCHMARK(BM_##name)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond)

void BM_Copy(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const TFastDIB source = Picture(w, h);
    TFastDIB p(w, h, 24);
    for (auto _ : state) {
        for (int y = 0; y < h; ++y)
            std::memcpy(p.Row(y), source.Row(y), size_t(p.Stride()));
        benchmark::DoNotOptimize(p.Row(0));
    }
}
BENCHMARK(BM_Copy)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

FILTER_BENCH(Brightness, BrightnessFilter(p, 40, 40, 40));
FILTER_BENCH(Contrast, ContrastFilter(p, 40, 40, 40));
FILTER_BENCH(Red, BrightnessFilter(p, 40, 0, 0));
FILTER_BENCH(Saturation, SaturationFilter(p, 300));
FILTER_BENCH(Mosaic10, MosaicFilter(p, 10, 10));
FILTER_BENCH(Blur3, BlurFilter(p, 3));
FILTER_BENCH(Sharpen3, SharpenFilter(p, 3));
FILTER_BENCH(Emboss3, EmbossFilter(p, 3));
FILTER_BENCH(Noise50, NoiseFilter(p, 50));

void BM_OldFilmPass(benchmark::State &state)
{
    GreyOverlay overlay;
    SetOldFilmReader(&overlay);
    ResetOldLines(30, int(state.range(0)));
    Run(state, [](TFastDIB &p) { OldFilmPass(p); });
    SetOldFilmReader(nullptr);
    ClearOldLines();
}
BENCHMARK(BM_OldFilmPass)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void AllTwelve(benchmark::State &state, int bpp)
{
    GreyOverlay overlay;
    SetOldFilmReader(&overlay);
    ResetOldLines(10, int(state.range(0)));
    TTree t;
    t.EffectOn = t.EffectWholeFrame = true;
    t.Brightness = 20, t.Mosaic = 4, t.Contrast = 30, t.Saturation = 50, t.Blur = 2, t.Sharpen = 1, t.Emboss = 1,
    t.Noise = 20, t.OldFilm = 10, t.Red = 10, t.Green = -10, t.Blue = 5;
    if (bpp == 24) {
        Run(state, [&t](TFastDIB &p) { ApplyEffects(p, t); });
    } else {
        // The 32-bit frames go through a 24-bit copy of the region and back.
        TFastDIB frame = Picture(int(state.range(0)), int(state.range(1)), 32);
        for (auto _ : state) {
            ApplyEffects(frame, t);
            benchmark::DoNotOptimize(frame.Row(0));
        }
    }
    SetOldFilmReader(nullptr);
    ClearOldLines();
}

// All twelve effects on the whole picture: the goal is at most 8 ms a frame
// at 1280x720 on one core.
void BM_AllTwelve(benchmark::State &state) { AllTwelve(state, 24); }
BENCHMARK(BM_AllTwelve)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

// The same on the baseline (SSE2) build of the row kernels.
void BM_AllTwelvePlain(benchmark::State &state)
{
    const TEffectsSimd level = EffectsSimd();
    SetEffectsSimd(TEffectsSimd::Plain);
    AllTwelve(state, 24);
    SetEffectsSimd(level);
}
BENCHMARK(BM_AllTwelvePlain)->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void BM_AllTwelve32(benchmark::State &state) { AllTwelve(state, 32); }
BENCHMARK(BM_AllTwelve32)->Args({1280, 720})->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
