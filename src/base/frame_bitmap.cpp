#include "base/frame_bitmap.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/fastdib.h"

#include <cstring>
#include <vector>

namespace ffw {

bool FrameToBitmap(SwsContext *&sws, const AVFrame *f, TFastDIB &dib)
{
    const int w = f->width, h = f->height;
    if (dib.Empty() || dib.Width() != w || dib.Height() != h || dib.Bpp() != 24)
        dib.SetSize(w, h, 24);
    if (dib.Empty())
        return false;
    sws = sws_getCachedContext(sws, w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                               nullptr, nullptr);
    if (!sws)
        return false;
    if (w % kScalerBlock == 0) {
        // The bitmap is stored bottom line first: the scaler writes the top
        // line at the last memory row and steps backwards.
        uint8_t *dst[4] = {dib.Line(0), nullptr, nullptr, nullptr};
        const int dstStride[4] = {-int(dib.Stride()), 0, 0, 0};
        sws_scale(sws, f->data, f->linesize, 0, h, dst, dstStride);
        return true;
    }
    // The scaler's unscaled YUV to RGB paths write whole blocks of pixels: a
    // line of another width gets pixels written past its end, which in a
    // bitmap stored bottom line first land on the line above, already
    // written, and after the top line beyond the bitmap.  Such lines go
    // through rows with room to spare.
    const size_t rowBytes = size_t(w) * 3;
    const size_t stride = (rowBytes + kScalerSlack + 63) & ~size_t(63);
    thread_local std::vector<uint8_t> rows;
    if (rows.size() < stride * size_t(h))
        rows.resize(stride * size_t(h));
    uint8_t *dst[4] = {rows.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(stride), 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, h, dst, dstStride);
    for (int y = 0; y < h; ++y)
        std::memcpy(dib.Line(y), rows.data() + stride * size_t(y), rowBytes);
    return true;
}

} // namespace ffw
