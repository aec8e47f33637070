// The picture effects, computed by the program itself on 24- and 32-bit
// bitmaps in place.  The arithmetic and the visiting orders are fixed: the
// neighbourhood filters work in place, so their results depend on the order
// in which pixels are visited (memory rows from the bottom line up, pixels
// left to right, channels blue, green, red).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/fastdib.h"

namespace ffw {

using TChannelTable = std::array<uint8_t, 256>;

void RampTable(TChannelTable &t, int i, int p, int j, int q);
void BrightnessTable(int amount, TChannelTable &t);
void ContrastTable(int amount, TChannelTable &t);
void ApplyChannelTables(TFastDIB &p, const TChannelTable &red, const TChannelTable &green, const TChannelTable &blue);

void BrightnessFilter(TFastDIB &p, int red, int green, int blue);
void ContrastFilter(TFastDIB &p, int red, int green, int blue);
// factor 0..511, 256 neutral.
void SaturationFilter(TFastDIB &p, int factor);
void MosaicFilter(TFastDIB &p, int blockWidth, int blockHeight);
// MosaicFilter with the blocks' colours first passed through `step`, which
// changes each pixel on its own (it gets one row of blocks' samples at a
// time, packed): the same bytes as `step` applied to every pixel after (or
// before) the mosaic, for a fraction of the work.
void MosaicFilter(TFastDIB &p, int blockWidth, int blockHeight,
                  const std::function<void(uint8_t *pixels, int count)> &step);
void CornerBlurPass(TFastDIB &p, int radius);
void BlurFilter(TFastDIB &p, int passes);
void CornerKernelFilter(TFastDIB &p, int radius, int wEl, int wEr, int wLl, int wLr, int wC);
void SharpenFilter(TFastDIB &p, int radius);
void EmbossFilter(TFastDIB &p, int radius);
// amount 0..255.
void NoiseFilter(TFastDIB &p, int amount);
// 24-bit pictures only; the target's size is the wanted size.
void BilinearResize(const TFastDIB &src, TFastDIB &dst);
// 24-bit pictures of one size: t = a * b div 256, byte by byte.
void MultiplyBlend(TFastDIB &t, const TFastDIB &a, const TFastDIB &b);

// 24-bit pictures: p = p * (overlay resized bilinearly to p's size) div 256,
// the bytes of BilinearResize followed by MultiplyBlend, one row at a time.
void MultiplyResized(TFastDIB &p, const TFastDIB &overlay);

} // namespace ffw
