#include "tools/apply_effects.h"

#include <algorithm>
#include <cstring>

#include "tools/effect_filters.h"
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

    // One scratch picture per thread, reused frame after frame.
    static thread_local TFastDIB p;
    Region24(frame, left, top, right - left, bottom - top, p);
    if (t.OldFilm != 0)
        OldFilmPass(p);
    if (t.Brightness != 0)
        BrightnessFilter(p, t.Brightness, t.Brightness, t.Brightness);
    if (t.Mosaic != 0)
        MosaicFilter(p, t.Mosaic, t.Mosaic);
    if (t.Contrast != 0)
        ContrastFilter(p, t.Contrast, t.Contrast, t.Contrast);
    if (t.Saturation != 0 && t.OldFilm == 0)
        SaturationFilter(p, 256 + t.Saturation);
    if (t.Blur != 0)
        BlurFilter(p, t.Blur);
    if (t.Sharpen != 0)
        SharpenFilter(p, t.Sharpen);
    if (t.Emboss != 0)
        EmbossFilter(p, t.Emboss);
    if (t.Noise != 0)
        NoiseFilter(p, t.Noise & 0xFF);
    if (t.OldFilm != 0)
        SaturationFilter(p, std::max(0, 128 - 4 * t.OldFilm));
    if (t.Red != 0)
        BrightnessFilter(p, t.Red, 0, 0);
    if (t.Green != 0)
        BrightnessFilter(p, 0, t.Green, 0);
    if (t.Blue != 0)
        BrightnessFilter(p, 0, 0, t.Blue);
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
