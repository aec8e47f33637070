#include "media/frame_bitmap.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/fastdib.h"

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
    // The bitmap is stored bottom line first: the scaler writes the top line
    // at the last memory row and steps backwards.
    uint8_t *dst[4] = {dib.Line(0), nullptr, nullptr, nullptr};
    const int dstStride[4] = {-int(dib.Stride()), 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, h, dst, dstStride);
    return true;
}

} // namespace ffw
