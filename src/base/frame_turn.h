// Pictures recorded turned.  A phone held upright records a landscape
// picture and a display matrix that says how to turn it for showing; the
// probe, the player and the conversion show and convert it upright.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

struct SwsContext;

namespace ffw {

// Degrees to turn the stream's pictures clockwise to show them upright:
// 0, 90, 180 or 270.  A matrix that turns by anything else (or also
// mirrors, or is missing) counts as 0: the pictures are shown as stored.
int DisplayRotation(const AVStream *st);

inline bool TurnsSideways(int rotation) { return rotation == 90 || rotation == 270; }

// `src` turned clockwise by `rotation` (90, 180 or 270) into `dst`, which
// gets new buffers, the swapped size when sideways and `src`'s properties.
// A layout that cannot be turned as it is (paletted, bit-packed, packed
// with shared chroma, or chroma halved in one direction only when turning
// sideways) is first converted with `sws` to full-resolution planar.
bool TurnFrame(const AVFrame *src, int rotation, AVFrame *dst, SwsContext *&sws);

} // namespace ffw
