/*
 * Turns decoded pictures upright. DisplayRotation reads the stream's display matrix and gives a
 * clockwise quarter turn, or 0. TurnFrame turns a frame whose layout Turnable accepts plane by
 * plane through TurnTurnable. Any other layout is first converted by the scaler to full-resolution
 * planar RGB or YUV, keeping alpha, and then turned the same way. TurnPlane moves fixed-size pixel
 * elements in tiles, and TurnPlaneBytes picks that size at run time. The caller owns dst and the
 * cached scaler, which TurnFrame may create or replace.
 */
#include "base/frame_turn.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ffw {

int DisplayRotation(const AVStream *st)
{
    size_t size = 0;
    const uint8_t *sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Nine 32-bit values make the 3x3 matrix; shorter side data is ignored.
    if (!sd || size < 9 * sizeof(int32_t))
        return 0;
    const auto *m = reinterpret_cast<const int32_t *>(sd);
    // A mirrored picture (negative determinant) is not a plain turn.
    if (double(m[0]) * m[4] - double(m[1]) * m[3] < 0)
        return 0;
    const double ccw = av_display_rotation_get(m);
    // A non-finite angle counts as no turn.
    if (!std::isfinite(ccw))
        return 0;
    // The matrix turns counter-clockwise; the fixed-point values of a
    // quarter turn give whole degrees exactly.
    const double cw = -ccw;
    const long whole = std::lround(cw);
    if (std::fabs(cw - double(whole)) > 0.01 || whole % 90 != 0)
        return 0;
    // Worked example: a counter-clockwise angle of 90 gives cw = -90, and ((-90 % 360) + 360) %
    // 360 = 270.
    return int(((whole % 360) + 360) % 360);
}

namespace {

bool Turnable(const AVPixFmtDescriptor *d, bool sideways)
{
    // Bit-packed, paletted, hardware and Bayer layouts cannot be moved element by element.
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                           AV_PIX_FMT_FLAG_BAYER)))
        return false;
    const bool subsampled = d->log2_chroma_w || d->log2_chroma_h;
    // Packed 4:2:2 shares one chroma pair between two pixels.
    if (subsampled && !(d->flags & AV_PIX_FMT_FLAG_PLANAR))
        return false;
    // Chroma halved in one direction only would be halved in the other
    // direction after a quarter turn: no such layout.
    return !sideways || d->log2_chroma_w == d->log2_chroma_h;
}

template <int N>
void TurnPlane(const uint8_t *src, int srcStride, int w, int h, uint8_t *dst, int dstStride, int rotation)
{
    // Tiles keep both the reads and the writes within a few cache lines.
    constexpr int kTile = 32;
    for (int ty = 0; ty < h; ty += kTile)
        for (int tx = 0; tx < w; tx += kTile)
            for (int y = ty; y < std::min(h, ty + kTile); ++y) {
                const uint8_t *s = src + ptrdiff_t(y) * srcStride;
                for (int x = tx; x < std::min(w, tx + kTile); ++x) {
                    int dx, dy;
                    // Clockwise 90 sends source (x, y) to column h-1-y, row x; with w = 4 and h =
                    // 2, the top-left (0, 0) lands at (1, 0), the top-right of the 2-wide result.
                    // 270 sends it to (y, w-1-x), and 180 mirrors both axes.
                    if (rotation == 90) {
                        dx = h - 1 - y;
                        dy = x;
                    } else if (rotation == 270) {
                        dx = y;
                        dy = w - 1 - x;
                    } else {
                        dx = w - 1 - x;
                        dy = h - 1 - y;
                    }
                    // N bytes move as one unit, so components packed together in one plane stay
                    // together.
                    std::memcpy(dst + ptrdiff_t(dy) * dstStride + ptrdiff_t(dx) * N, s + ptrdiff_t(x) * N, N);
                }
            }
}

bool TurnPlaneBytes(int bytes, const uint8_t *src, int srcStride, int w, int h, uint8_t *dst, int dstStride,
                    int rotation)
{
    // Only these element sizes are handled; any other makes TurnTurnable fail.
    switch (bytes) {
    case 1: TurnPlane<1>(src, srcStride, w, h, dst, dstStride, rotation); return true;
    case 2: TurnPlane<2>(src, srcStride, w, h, dst, dstStride, rotation); return true;
    case 3: TurnPlane<3>(src, srcStride, w, h, dst, dstStride, rotation); return true;
    case 4: TurnPlane<4>(src, srcStride, w, h, dst, dstStride, rotation); return true;
    case 6: TurnPlane<6>(src, srcStride, w, h, dst, dstStride, rotation); return true;
    case 8: TurnPlane<8>(src, srcStride, w, h, dst, dstStride, rotation); return true;
    default: return false;
    }
}

bool TurnTurnable(const AVFrame *src, const AVPixFmtDescriptor *d, int rotation, AVFrame *dst)
{
    const bool sideways = TurnsSideways(rotation);
    // dst's old buffers are released before new ones of the turned size are allocated.
    av_frame_unref(dst);
    dst->format = src->format;
    dst->width = sideways ? src->height : src->width;
    dst->height = sideways ? src->width : src->height;
    if (av_frame_get_buffer(dst, 0) < 0 || av_frame_copy_props(dst, src) < 0)
        return false;
    // The turned picture is what is shown: no turn is left to do.
    av_frame_remove_side_data(dst, AV_FRAME_DATA_DISPLAYMATRIX);
    // A sideways turn swaps the pixel shape, so 4:3 pixels become 3:4. An unknown ratio with a
    // zero part is left as it is.
    if (sideways && src->sample_aspect_ratio.num > 0 && src->sample_aspect_ratio.den > 0)
        dst->sample_aspect_ratio = AVRational{src->sample_aspect_ratio.den, src->sample_aspect_ratio.num};
    int bytes[4] = {0, 0, 0, 0};
    bool chroma[4] = {false, false, false, false};
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor &comp = d->comp[c];
        // A plane's element size is the largest step among its components. In packed BGR24 all
        // three have step 3 in plane 0, so 3-byte elements; an interleaved U/V plane with step 2
        // moves each pair whole.
        bytes[comp.plane] = std::max(bytes[comp.plane], comp.step);
        // Components 1 and 2 of a non-RGB format are the chroma ones, whose planes are subsampled.
        if ((c == 1 || c == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB))
            chroma[comp.plane] = true;
    }
    for (int p = 0; p < av_pix_fmt_count_planes(AVPixelFormat(src->format)); ++p) {
        // AV_CEIL_RSHIFT rounds up: a width of 5 with log2_chroma_w = 1 gives 3 chroma samples.
        const int w = chroma[p] ? AV_CEIL_RSHIFT(src->width, d->log2_chroma_w) : src->width;
        const int h = chroma[p] ? AV_CEIL_RSHIFT(src->height, d->log2_chroma_h) : src->height;
        if (!TurnPlaneBytes(bytes[p], src->data[p], src->linesize[p], w, h, dst->data[p], dst->linesize[p], rotation))
            return false;
    }
    return true;
}

} // namespace

bool TurnFrame(const AVFrame *src, int rotation, AVFrame *dst, SwsContext *&sws)
{
    // Only quarter turns are done; 0 and any other angle return false without touching dst.
    if (rotation != 90 && rotation != 180 && rotation != 270)
        return false;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(src->format));
    if (!d)
        return false;
    if (Turnable(d, TurnsSideways(rotation)))
        return TurnTurnable(src, d, rotation, dst);

    // Converted first to full-resolution planar, with alpha when it had some.
    const bool alpha = d->flags & AV_PIX_FMT_FLAG_ALPHA;
    const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
    const AVPixelFormat planar = rgb ? (alpha ? AV_PIX_FMT_GBRAP : AV_PIX_FMT_GBRP)
                                     : (alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P);
    // Only the layout changes; the size stays the same, so the turn itself happens later on the
    // planar copy.
    sws = sws_getCachedContext(sws, src->width, src->height, AVPixelFormat(src->format), src->width, src->height,
                               planar, SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVFrame *tmp = av_frame_alloc();
    bool ok = sws && tmp;
    if (ok) {
        tmp->format = planar;
        tmp->width = src->width;
        tmp->height = src->height;
        ok = av_frame_get_buffer(tmp, 0) >= 0 && av_frame_copy_props(tmp, src) >= 0;
    }
    if (ok) {
        sws_scale(sws, src->data, src->linesize, 0, src->height, tmp->data, tmp->linesize);
        // The 8-bit planar target has no subsampling or packing, so Turnable accepts it for any
        // rotation.
        ok = TurnTurnable(tmp, av_pix_fmt_desc_get(planar), rotation, dst);
    }
    // tmp is freed on success and failure alike; dst has buffers of its own.
    av_frame_free(&tmp);
    return ok;
}

} // namespace ffw
