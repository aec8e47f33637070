#include "tools/apply_effects.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tools/effect_filters.h"
#include "tools/effect_random.h"
#include "tools/effect_rows.h"
#include "tools/old_film.h"

namespace ffw {

namespace {
// The effects always run at 24 bits; a 32-bit frame's region is converted
// there and back, its fourth bytes kept.
void Region24(const TFastDIB &frame, int left, int top, int w, int h, TFastDIB &out)
{
    if (out.Width() != w || out.Height() != h || out.Bpp() != 24 || !out.Owned())
        out.SetSize(w, h, 24);
    const int bpx = frame.BytesPerPixel();
    for (int y = 0; y < h; ++y) {
        const uint8_t *s = frame.Line(top + y) + left * bpx;
        uint8_t *d = out.Line(y);
        if (bpx == 3) {
            std::memcpy(d, s, size_t(w) * 3);
            continue;
        }
        for (int x = 0; x < w; ++x, s += 4, d += 3)
            std::memcpy(d, s, 3);
    }
}

void PasteRegion24(TFastDIB &frame, const TFastDIB &p, int left, int top)
{
    if (frame.Bpp() == 24) {
        frame.PasteRegion(p, left, top);
        return;
    }
    for (int y = 0; y < p.Height(); ++y) {
        const uint8_t *s = p.Line(y);
        uint8_t *d = frame.Line(top + y) + left * 4;
        for (int x = 0; x < p.Width(); ++x, s += 3, d += 4)
            std::memcpy(d, s, 3);
    }
}
} // namespace

namespace {
// The pixel-by-pixel effects that follow one another in the fixed order,
// done together on each row while it is in the cache, in the order: channel
// tables, noise, saturation, channel tables.  Tables that follow one another
// make one table per channel.
class TPointwise {
public:
    TPointwise()
    {
        for (auto *set : {&before_, &after_})
            for (auto &table : *set)
                for (int v = 0; v < 256; ++v)
                    table[size_t(v)] = uint8_t(v);
    }
    // Tables for blue, green, red; after noise or saturation they come last.
    void Tables(const TChannelTable &blue, const TChannelTable &green, const TChannelTable &red)
    {
        const bool last = noise_ || hasSaturation_;
        TTables &set = last ? after_ : before_;
        const TChannelTable *next[3] = {&blue, &green, &red};
        for (int c = 0; c < 3; ++c)
            for (auto &v : set[size_t(c)])
                v = (*next[c])[v];
        (last ? hasAfter_ : hasBefore_) = true;
        (last ? sameAfter_ : sameBefore_) = set[0] == set[1] && set[1] == set[2];
    }
    void Noise(int amount) { noise_ = true, noiseAmount_ = amount; }
    void Saturation(int factor) { saturation_ = factor, hasSaturation_ = true; }
    bool Empty() const { return !hasBefore_ && !noise_ && !hasSaturation_ && !hasAfter_; }

    // Packed pixels that are not a picture's row (no noise: it draws in the
    // order of the whole picture).
    void Pixels(uint8_t *px, int count) const
    {
        if (hasBefore_)
            LookUp(before_, sameBefore_, px, count);
        AfterNoise(px, count);
    }

    void Run(TFastDIB &p) const
    {
        const int W = p.Width();
        const uint32_t seed = RandSeed();
        TRandomStream stream(seed, noiseAmount_);
        for (int y = 0; y < p.Height(); ++y) {
            uint8_t *row = p.Row(y);
            if (hasBefore_)
                LookUp(before_, sameBefore_, row, W);
            if (noise_)
                EffectRows().noise(row, W * 3, stream);
            AfterNoise(row, W);
        }
        if (noise_)
            RandSeed() = RandomSkip(seed, uint64_t(W) * 3 * uint64_t(p.Height()));
    }

private:
    void AfterNoise(uint8_t *px, int count) const
    {
        if (hasSaturation_)
            EffectRows().saturation(px, count, saturation_);
        if (hasAfter_)
            LookUp(after_, sameAfter_, px, count);
    }

    using TTables = std::array<TChannelTable, 3>;
    static void LookUp(const TTables &t, bool same, uint8_t *px, int pixels)
    {
        const uint8_t *b = t[0].data(), *g = t[1].data(), *r = t[2].data();
        if (same) {
            for (int k = 0, n = pixels * 3; k < n; ++k)
                px[k] = b[px[k]];
            return;
        }
        for (int x = 0; x < pixels; ++x, px += 3) {
            px[0] = b[px[0]];
            px[1] = g[px[1]];
            px[2] = r[px[2]];
        }
    }

    TTables before_, after_;
    bool hasBefore_ = false, hasAfter_ = false, noise_ = false, hasSaturation_ = false;
    bool sameBefore_ = true, sameAfter_ = true; // one table for all three channels
    int saturation_ = 0, noiseAmount_ = 0;
};
} // namespace

void ApplyEffects(TFastDIB &frame, TTree &t)
{
    if (frame.Empty() || (frame.Bpp() != 24 && frame.Bpp() != 32))
        return;
    if (t.EffectWholeFrame) {
        t.EffectLeft = 0;
        t.EffectTop = 0;
        t.EffectRight = frame.Width();
        t.EffectBottom = frame.Height();
    }
    const int left = std::clamp(t.EffectLeft, 0, frame.Width());
    const int top = std::clamp(t.EffectTop, 0, frame.Height());
    const int right = std::clamp(t.EffectRight, 0, frame.Width());
    const int bottom = std::clamp(t.EffectBottom, 0, frame.Height());
    if (right <= left || bottom <= top)
        return;

    // A 24-bit frame is worked on where it lies, through a view of the
    // region; a 32-bit one through one scratch picture per thread, reused
    // frame after frame.
    static thread_local TFastDIB scratch;
    TFastDIB view;
    const bool inPlace = frame.Bpp() == 24;
    if (inPlace)
        view.Wrap(frame.Line(bottom - 1) + left * 3, right - left, bottom - top, 24, frame.Stride());
    else
        Region24(frame, left, top, right - left, bottom - top, scratch);
    TFastDIB &p = inPlace ? view : scratch;

    if (t.OldFilm != 0)
        OldFilmPass(p);
    static const TChannelTable identity = [] {
        TChannelTable i{};
        for (int v = 0; v < 256; ++v)
            i[size_t(v)] = uint8_t(v);
        return i;
    }();
    // A table effect of `amount` on the channels of `mask` (1 blue, 2 green, 4 red).
    auto tables = [](TPointwise &to, int amount, void (*make)(int, TChannelTable &), int mask) {
        if (amount == 0)
            return;
        TChannelTable table{};
        make(amount, table);
        to.Tables(mask & 1 ? table : identity, mask & 2 ? table : identity, mask & 4 ? table : identity);
    };
    // Brightness, mosaic, contrast and saturation: the mosaic commutes with
    // the other three, which change each pixel on its own.
    TPointwise before;
    tables(before, t.Brightness, BrightnessTable, 7);
    tables(before, t.Contrast, ContrastTable, 7);
    if (t.Saturation != 0 && t.OldFilm == 0)
        before.Saturation(256 + t.Saturation);
    if (t.Mosaic != 0)
        MosaicFilter(p, t.Mosaic, t.Mosaic, [&before](uint8_t *pixels, int count) { before.Pixels(pixels, count); });
    else if (!before.Empty())
        before.Run(p);
    if (t.Blur != 0)
        BlurFilter(p, t.Blur);
    if (t.Sharpen != 0)
        SharpenFilter(p, t.Sharpen);
    if (t.Emboss != 0)
        EmbossFilter(p, t.Emboss);
    TPointwise after;
    if (t.Noise != 0)
        after.Noise(t.Noise & 0xFF);
    if (t.OldFilm != 0)
        after.Saturation(std::max(0, 128 - 4 * t.OldFilm));
    tables(after, t.Red, BrightnessTable, 4);
    tables(after, t.Green, BrightnessTable, 2);
    tables(after, t.Blue, BrightnessTable, 1);
    if (!after.Empty())
        after.Run(p);
    if (!inPlace)
        PasteRegion24(frame, p, left, top);
}

bool EffectsFrameHook(bool runInProgress, int outputTag, TFastDIB &frame, const TTaskFinder &findTask)
{
    if (!runInProgress || !findTask)
        return false;
    TTree *task = findTask(outputTag);
    if (!task || !task->EffectOn)
        return false;
    ApplyEffects(frame, *task);
    return true;
}

} // namespace ffw

#include "engine/convert_engine.h"

namespace ffw {

std::function<void(void *, THookInfo *)> MakeEffectsHookHandler(TConvertEngine &engine,
                                                                std::function<bool()> runInProgress,
                                                                TTaskFinder findTask)
{
    return [&engine, runInProgress = std::move(runInProgress), findTask = std::move(findTask)](void *,
                                                                                               THookInfo *info) {
        if (!info || !info->Bitmap || !runInProgress || !runInProgress())
            return;
        TOutputOptions options;
        engine.GetOutputOptions(info->TaskIndex, 0, options);
        EffectsFrameHook(true, options.Tag, *info->Bitmap, findTask);
    };
}

} // namespace ffw
