/*
 * Reads pictures of one video file through a TMediaProbe the reader owns, and finds the picture
 * inside dark borders. Open reads two pictures and the duration. Advance, SeekTo and the bar
 * detection then share the probe's position, and each read moves it for the next. Every decode
 * loop is capped, and Take records the time of each picture. DetectBlackBars samples the file with
 * SeekTo and joins what PictureInsideBars finds in each sample.
 */
#include "edit/frame_reader.h"

#include <algorithm>

#include "base/media_common.h"
#include "media/media_probe.h"

namespace ffw {

TFrameReader::TFrameReader() : probe_(std::make_unique<TMediaProbe>()) {}
TFrameReader::~TFrameReader() = default;

bool TFrameReader::Open(const QString &fileName, TFastDIB &first)
{
    // The previous file, error and times are reset first, so a failed open leaves the reader
    // closed.
    Close();
    try {
        // Failure may come as a false return or as an exception; either way error_ gets the
        // message.
        if (!probe_->LoadFile(fileName)) {
            error_ = probe_->LastErrMsg;
            return false;
        }
    } catch (const EMediaProbeError &e) {
        error_ = QString::fromUtf8(e.what());
        return false;
    }
    if (probe_->VideoStreamCount() <= 0) {
        error_ = QStringLiteral("no video stream.");
        probe_->CloseFile();
        return false;
    }
    TFileStreamInfo info;
    if (probe_->GetFileStreamInfo(info) && info.Duration > 0)
        duration_ = info.Duration;
    // The first picture, and a second one to show the file goes on.
    if (!probe_->Decode(-1) || !Take(first) || !probe_->Decode(-1)) {
        error_ = probe_->LastErrMsg;
        probe_->CloseFile();
        return false;
    }
    open_ = true;
    return true;
}

bool TFrameReader::LoadLibraries(const QString &folder, QString *error)
{
    if (probe_->LibrariesLoaded() || probe_->LoadLibraries(folder))
        return true;
    if (error)
        *error = probe_->LastErrMsg;
    return false;
}

void TFrameReader::Close()
{
    if (probe_->Loaded())
        probe_->CloseFile();
    open_ = false;
    error_.clear();
    duration_ = position_ = 0;
}

bool TFrameReader::NextPicture()
{
    int failures = 0;
    while (!probe_->Decode(-1)) {
        // Failures are counted in a row. When the probe reports the end of the file, it goes back
        // to the start, so reaching the end costs one failed decode before the loop goes on.
        if (++failures >= MaxDecodeFailures) {
            error_ = probe_->LastErrMsg;
            return false;
        }
        if (probe_->Eof())
            probe_->Seek(0, 0);
    }
    return true;
}

bool TFrameReader::Take(TFastDIB &out)
{
    if (!probe_->GetBitmap(out))
        return false;
    const int64_t pts = probe_->PicturePTS();
    position_ = pts == NoMediaTime || pts < 0 ? 0 : pts;
    return true;
}

bool TFrameReader::Advance(TFastDIB &out)
{
    if (!open_)
        return false;
    // The first picture is decoded and dropped, and the second is copied out.
    return NextPicture() && NextPicture() && Take(out);
}

bool TFrameReader::SeekTo(int64_t time, TFastDIB &out)
{
    if (!open_)
        return false;
    time = std::clamp<int64_t>(time, 0, std::max<int64_t>(0, duration_));
    // Back to the key picture before the time, then forward to it.
    if (!probe_->Seek(1 /* backward */, time) && !probe_->Seek(1, 0))
        return false;
    // Decoding forward stops at the first picture at or after the time, at a picture without a
    // time, at a failed decode, or after 300 pictures.
    constexpr int MaxPicturesForward = 300;
    bool any = false;
    for (int i = 0; i < MaxPicturesForward; ++i) {
        if (!probe_->Decode(-1))
            break;
        any = true;
        const int64_t pts = probe_->PicturePTS();
        if (pts == NoMediaTime || pts >= time)
            break;
    }
    // If nothing decoded, the looping read tries again from wherever the probe stands.
    if (!any && !NextPicture())
        return false;
    return Take(out);
}

TEdges PictureInsideBars(const TFastDIB &p, int limit)
{
    TEdges r;
    const int w = p.Width(), h = p.Height();
    if (p.Empty() || (p.Bpp() != 24 && p.Bpp() != 32))
        return r;
    const int bpx = p.BytesPerPixel();
    // The weights sum to 256, so the shift gives a level of 0..255.
    const auto luma = [](const uint8_t *s) { return (29 * s[0] + 150 * s[1] + 77 * s[2]) >> 8; };
    // The mean is compared with the limit without dividing: four pixels at 20, 20, 30 and 30 sum
    // to 100, which is above 24 x 4 = 96, so they count as lit.
    const auto lit = [limit](int64_t sum, int count) { return sum > int64_t(limit) * count; };
    const auto rowLit = [&](int y) {
        const uint8_t *s = p.Line(y);
        int64_t sum = 0;
        for (int x = 0; x < w; ++x, s += bpx)
            sum += luma(s);
        return lit(sum, w);
    };
    int top = 0, bottom = h;
    while (top < h && !rowLit(top))
        ++top;
    if (top == h)
        return r;
    while (bottom > top && !rowLit(bottom - 1))
        --bottom;
    // Columns are judged on the rows between the bars only, so the bars
    // above and below do not darken them.
    const auto colLit = [&](int x) {
        int64_t sum = 0;
        for (int y = top; y < bottom; ++y)
            sum += luma(p.Line(y) + x * bpx);
        return lit(sum, bottom - top);
    };
    int left = 0, right = w;
    while (left < w && !colLit(left))
        ++left;
    while (right > left && !colLit(right - 1))
        --right;
    // Rows can be lit while no column's mean over them is, and that also gives the empty
    // rectangle.
    if (left >= right)
        return r;
    return {left, top, right, bottom};
}

bool DetectBlackBars(TFrameReader &reader, QSize size, TEdges &inside, int samples, int limit)
{
    samples = std::max(1, samples);
    bool found = false;
    // The union starts inverted, with left at the width and right at 0, so min and max take the
    // first sample's edges.
    TEdges all{size.width(), size.height(), 0, 0};
    TFastDIB picture;
    for (int i = 0; i < samples; ++i) {
        // Spread over the file, away from its very start and end where
        // titles fade in and out.
        const int64_t at = reader.Duration() * (i + 1) / (samples + 1);
        // A sample that cannot be read, has a size other than `size`, or is all dark is skipped.
        if (!reader.SeekTo(at, picture) || picture.Width() != size.width() || picture.Height() != size.height())
            continue;
        const TEdges e = PictureInsideBars(picture, limit);
        if (e.Width() <= 0 || e.Height() <= 0)
            continue;
        found = true;
        all.Left = std::min(all.Left, e.Left);
        all.Top = std::min(all.Top, e.Top);
        all.Right = std::max(all.Right, e.Right);
        all.Bottom = std::max(all.Bottom, e.Bottom);
    }
    if (found)
        inside = all;
    return found;
}

} // namespace ffw
