// The picture class every frame path of the program shares: the probe and the
// engine deliver pictures in it, the effect filters work on it in place, the
// windows draw it.  24-bit pixels are blue, green, red; 32-bit pixels add a
// fourth byte.  Memory row 0 is the bottom line of the picture, as in a
// Windows DIB, because the filters' geometry depends on that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ffw {

class TFastDIB {
public:
    TFastDIB() = default;
    TFastDIB(int width, int height, int bpp = 24) { SetSize(width, height, bpp); }
    TFastDIB(const TFastDIB &other);
    TFastDIB &operator=(const TFastDIB &other);
    TFastDIB(TFastDIB &&) noexcept = default;
    TFastDIB &operator=(TFastDIB &&) noexcept = default;

    // Allocates an owned, zero-filled picture; rows padded to 4 bytes.
    void SetSize(int width, int height, int bpp = 24);
    // Wraps memory owned by someone else without copying.  `memRow0` is the
    // address of memory row 0 (the bottom line) and `stride` the signed
    // distance in bytes from one memory row to the next; a top-down buffer is
    // wrapped with memRow0 = its last line and stride = -linesize.
    void Wrap(uint8_t *memRow0, int width, int height, int bpp, std::ptrdiff_t stride);
    void Clear();

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Bpp() const { return bpp_; }
    int BytesPerPixel() const { return bpp_ / 8; }
    std::ptrdiff_t Stride() const { return stride_; }
    // Row length of an owned picture: width * bytes per pixel rounded up to 4.
    static int PaddedRowBytes(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }
    bool Empty() const { return width_ <= 0 || height_ <= 0 || base_ == nullptr; }
    bool Owned() const { return !storage_.empty(); }

    // Memory row i (0 = bottom line of the picture).
    uint8_t *Row(int i) { return base_ + stride_ * i; }
    const uint8_t *Row(int i) const { return base_ + stride_ * i; }
    // Picture line y counted from the top.
    uint8_t *Line(int y) { return Row(height_ - 1 - y); }
    const uint8_t *Line(int y) const { return Row(height_ - 1 - y); }
    uint8_t *Pixel(int x, int memRow) { return Row(memRow) + x * BytesPerPixel(); }

    // Region copies, region coordinates counted from the top of the picture.
    // The region is clipped to the picture; the result is empty when nothing
    // of it lies inside.
    TFastDIB CopyRegion(int left, int top, int width, int height) const;
    // Writes `src` with its top-left corner at (left, top), clipped.
    void PasteRegion(const TFastDIB &src, int left, int top);

    bool SameContent(const TFastDIB &other) const;

private:
    std::vector<uint8_t> storage_;
    uint8_t *base_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int bpp_ = 24;
    std::ptrdiff_t stride_ = 0;
};

} // namespace ffw
