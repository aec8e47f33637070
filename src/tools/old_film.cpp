#include "tools/old_film.h"

#include <QFileInfo>
#include <cmath>
#include <cstring>

#include "engine/media_logger.h"
#include "platform/program_folder.h"
#include "tools/effect_filters.h"
#include "tools/effect_random.h"

namespace ffw {

namespace {
TOverlayReader *g_reader = nullptr;

TOLDLine *NewLine(int width)
{
    auto *line = new TOLDLine;
    line->Life = 10 + Random(90);
    line->DX = (Random(10) - 5) / 5.0;
    line->X = Random(width);
    line->Color = 0;
    return line;
}

// Steps (a) and (b) of reading the next overlay picture: one picture is
// skipped, the next one is kept; a film at its end starts again.
bool NextOverlayPicture(TOverlayReader &reader, TFastDIB &out)
{
    reader.Decode();
    int failures = 0;
    while (!reader.Decode()) {
        if (++failures >= MaxOverlayDecodeFailures) {
            TheLogger().Log(nullptr, llError, QStringLiteral("Old film overlay: no picture after %1 attempts, "
                                                             "going on without it").arg(failures));
            return false;
        }
        if (reader.Eof())
            reader.Seek(0);
        reader.Decode();
    }
    return reader.GetBitmap(out);
}
} // namespace

void TOLDLine::Draw(TFastDIB &b)
{
    Bitmap = &b;
    // Rounded to the nearest column, halves to even.
    const long col = std::lrint(X);
    if (!b.Empty() && col >= 0 && col < b.Width()) {
        const int bpx = b.BytesPerPixel();
        const uint8_t blue = Color & 0xFF, green = (Color >> 8) & 0xFF, red = (Color >> 16) & 0xFF;
        for (int y = 0; y < b.Height(); ++y) {
            uint8_t *px = b.Row(y) + col * bpx;
            px[0] = blue;
            px[1] = green;
            px[2] = red;
        }
    }
    X += DX;
    Life -= 1;
    Finished = Life <= 0;
}

std::vector<TOLDLine *> &OldLines()
{
    static std::vector<TOLDLine *> lines;
    return lines;
}

void ClearOldLines()
{
    for (TOLDLine *l : OldLines())
        l->Release();
    OldLines().clear();
}

void SetOldFilmReader(TOverlayReader *reader) { g_reader = reader; }
TOverlayReader *OldFilmReader() { return g_reader; }

void ResetOldLines(int value, int width)
{
    ClearOldLines();
    Randomize();
    const int count = value / 5 + 1;
    for (int i = 0; i < count; ++i)
        OldLines().push_back(NewLine(width));
}

void OldFilmPass(TFastDIB &p)
{
    if (p.Empty() || p.Bpp() != 24)
        return;
    Randomize();
    // Scratch pictures live as long as the thread: a conversion runs this
    // for every frame, and fresh multi-megabyte buffers each time cost more
    // in page faults than the pass itself.
    static thread_local TFastDIB copy, overlay, resized;
    copy = p;
    if (p.Owned()) // the padding too: restoring a byte there changes nothing
        std::memcpy(copy.Row(0), p.Row(0), size_t(p.Stride()) * size_t(p.Height()));

    // Lines present now are drawn; their replacements start with the next frame.
    std::vector<TOLDLine *> &lines = OldLines();
    const std::vector<TOLDLine *> present = lines;
    for (TOLDLine *line : present) {
        line->Draw(p);
        if (line->Finished) {
            lines.erase(std::find(lines.begin(), lines.end(), line));
            line->Release();
            lines.push_back(NewLine(p.Width()));
        }
    }

    // Broken scratches: bytes of the untouched copy put back at random
    // places, counted from the start of the picture's buffer as a bottom-up
    // bitmap with rows at their padded length.
    const int W = p.Width(), H = p.Height();
    const int rowBytes = W * 3;
    const int64_t padded = TFastDIB::PaddedRowBytes(W, 24);
    // The generator's steps inline, exactly the sequence of Random(range).
    const uint64_t range = uint64_t(3) * uint64_t(W) * uint64_t(H);
    const int64_t draws = int64_t(W) * H;
    uint32_t seed = RandSeed();
    if (p.Owned()) {
        // Owned pictures and their copies share one layout, padding and all.
        uint8_t *dst = p.Row(0);
        const uint8_t *src = copy.Row(0);
        for (int64_t k = 0; k < draws; ++k) {
            seed = seed * 134775813u + 1u;
            const int64_t pos = int64_t((range * seed) >> 32);
            dst[pos] = src[pos];
        }
    } else {
        // Wrapped memory may run top-down or keep its rows further apart:
        // a position is first turned into its row and byte, and the padding
        // (which may not even exist there) is left alone.
        for (int64_t k = 0; k < draws; ++k) {
            seed = seed * 134775813u + 1u;
            const int64_t pos = int64_t((range * seed) >> 32);
            const int row = int(pos / padded), off = int(pos % padded);
            if (off < rowBytes)
                p.Row(row)[off] = copy.Row(row)[off];
        }
    }
    RandSeed() = seed;

    TOverlayReader *reader = g_reader;
    if (!reader)
        return;
    if (!NextOverlayPicture(*reader, overlay) || overlay.Empty())
        return;
    if (overlay.Bpp() != 24)
        return;
    if (resized.Width() != W || resized.Height() != H)
        resized.SetSize(W, H, 24);
    BilinearResize(overlay, resized);
    MultiplyBlend(p, p, resized);
}

QString OldFilmFileName() { return ProgramFolder() + QStringLiteral("data/oldfilm.dat"); }

bool OldFilmOverlayPresent() { return QFileInfo(OldFilmFileName()).isFile(); }

} // namespace ffw
