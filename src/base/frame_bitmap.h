// Decoded pictures to and from the program's bitmaps.  The probe, the
// engine's hook and its preview all hand pictures over as 24-bit bitmaps.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

namespace ffw {

class TFastDIB;

// The scaler's unscaled conversions to RGB write lines in blocks of this many
// pixels, and up to this many bytes past the end of a line of another width:
// a destination either has lines of whole blocks or this much room after
// each line.
constexpr int kScalerBlock = 16;
constexpr int kScalerSlack = 64;

// Writes picture `f` into `dib` as 24-bit blue-green-red, bottom row first,
// through the cached scaler `sws`.  A bitmap of the picture's size and depth
// is written in place (it may wrap memory of its owner); any other is resized.
// False when no scaler can be made for the picture's format.
bool FrameToBitmap(SwsContext *&sws, const AVFrame *f, TFastDIB &dib);

} // namespace ffw
