// How close a converted piece is to its source: PSNR and SSIM measured with
// the filter library's own "psnr" and "ssim" filters.  Both pictures are
// decoded and scaled to the source's size in 8-bit 4:2:0 first, so a
// smaller output picture costs what it shows; each converted picture is
// compared with the source picture shown at its time.
#pragma once

#include <QString>
#include <cstdint>

#include "base/result.h"

namespace ffw {

struct TSampleQuality {
    double Psnr = 0;  // dB, of the mean squared error over every picture (infinite: identical)
    double Ssim = 0;  // the mean of the pictures' SSIM over all planes, 0..1
    int Pictures = 0; // pictures compared
};

// `converted` against `source` from `sourceStartUs` (microseconds from the
// source's start) on.
TResult<TSampleQuality> MeasureSampleQuality(const QString &source, int64_t sourceStartUs, const QString &converted);

// "PSNR 38.21 dB, SSIM 0.9712"
QString SampleQualityText(const TSampleQuality &quality);

} // namespace ffw
