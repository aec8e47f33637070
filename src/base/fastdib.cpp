/*
 * Copying, sizing, wrapping and region work for TFastDIB. An owned picture keeps its pixels in
 * storage_ with base_ pointing into it. A wrapped picture has empty storage_, and base_ points at
 * outside memory with a possibly negative stride. All row access goes through Row and Line, so the
 * same loops serve both kinds. Region coordinates count from the top.
 */
#include "base/fastdib.h"

#include <algorithm>
#include <cstring>

namespace ffw {

TFastDIB::TFastDIB(const TFastDIB &other) { *this = other; }

TFastDIB &TFastDIB::operator=(const TFastDIB &other)
{
    // Self-assignment returns at once, before SetSize could reset the source's own buffer.
    if (this == &other)
        return *this;
    // A copy always owns its pixels, even when the source only wraps memory.
    // A picture of the same shape keeps its buffer: frame after frame of a
    // conversion is copied into the same scratch picture.
    if (!(Owned() && width_ == other.width_ && height_ == other.height_ && bpp_ == other.bpp_))
        SetSize(other.width_, other.height_, other.bpp_);
    // Only the pixel bytes of each row are copied, because the two strides may differ in padding
    // or sign. For a width of 3 at 24 bpp, 9 bytes are copied into an owned stride of 12.
    const size_t rowBytes = size_t(width_) * BytesPerPixel();
    for (int i = 0; i < height_; ++i)
        std::memcpy(Row(i), other.Row(i), rowBytes);
    return *this;
}

void TFastDIB::SetSize(int width, int height, int bpp)
{
    // A zero or negative size gives an empty picture but keeps the requested depth.
    if (width <= 0 || height <= 0) {
        Clear();
        bpp_ = bpp;
        return;
    }
    width_ = width;
    height_ = height;
    bpp_ = bpp;
    stride_ = PaddedRowBytes(width, bpp);
    storage_.assign(size_t(stride_) * size_t(height), 0);
    // base_ is set after assign, since assign may have moved the buffer.
    base_ = storage_.data();
}

void TFastDIB::Wrap(uint8_t *memRow0, int width, int height, int bpp, std::ptrdiff_t stride)
{
    // The owned buffer is freed, and the empty storage_ is what marks the picture as not owned.
    storage_.clear();
    storage_.shrink_to_fit();
    base_ = memRow0;
    width_ = width;
    height_ = height;
    bpp_ = bpp;
    stride_ = stride;
}

void TFastDIB::Clear()
{
    storage_.clear();
    base_ = nullptr;
    width_ = height_ = 0;
    stride_ = 0;
}

TFastDIB TFastDIB::CopyRegion(int left, int top, int width, int height) const
{
    // Clipping example: left -5, width 20 on a 10-wide picture gives x0 = 0 and x1 = 10, so 10
    // columns.
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int x1 = std::min(left + width, width_), y1 = std::min(top + height, height_);
    TFastDIB out;
    if (x1 <= x0 || y1 <= y0 || Empty())
        return out;
    out.SetSize(x1 - x0, y1 - y0, bpp_);
    const int bpx = BytesPerPixel();
    for (int y = y0; y < y1; ++y)
        std::memcpy(out.Line(y - y0), Line(y) + size_t(x0) * bpx, size_t(x1 - x0) * bpx);
    return out;
}

void TFastDIB::PasteRegion(const TFastDIB &src, int left, int top)
{
    // Depths are not converted: on a mismatch nothing is written.
    if (src.Empty() || Empty() || src.bpp_ != bpp_)
        return;
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int x1 = std::min(left + src.width_, width_), y1 = std::min(top + src.height_, height_);
    if (x1 <= x0 || y1 <= y0)
        return;
    const int bpx = BytesPerPixel();
    for (int y = y0; y < y1; ++y)
        std::memcpy(Line(y) + size_t(x0) * bpx, src.Line(y - top) + size_t(x0 - left) * bpx,
                    size_t(x1 - x0) * bpx);
}

bool TFastDIB::SameContent(const TFastDIB &other) const
{
    if (width_ != other.width_ || height_ != other.height_ || bpp_ != other.bpp_)
        return false;
    // Only pixel bytes are compared, so pictures that differ only in padding, stride or ownership
    // count as the same.
    const size_t rowBytes = size_t(width_) * BytesPerPixel();
    for (int i = 0; i < height_; ++i)
        if (std::memcmp(Row(i), other.Row(i), rowBytes) != 0)
            return false;
    return true;
}

} // namespace ffw
