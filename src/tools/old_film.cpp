#include "tools/old_film.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "base/media_logger.h"
#include "platform/program_folder.h"
#include "tools/effect_filters.h"
#include "tools/effect_random.h"
#include "tools/effect_rows.h"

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

namespace {
// Broken scratches: bytes of the picture as it was before the lines were
// drawn put back at random places, counted from the start of the picture's
// buffer as a bottom-up bitmap with rows at their padded length.  Only a
// byte a line covered can differ from what it was, so only those are kept
// (`saved`, per line column, rows bottom up) and only draws that land on
// one of them write; the rest of the sequence is walked for its positions.
void PutBackScratches(TFastDIB &p, const std::vector<int> &columns, const std::vector<uint8_t> &saved, uint32_t &seed)
{
    const int W = p.Width(), H = p.Height();
    const uint32_t padded = uint32_t(TFastDIB::PaddedRowBytes(W, 24));
    // Which line column and channel each offset of a padded row is (-1: none).
    static thread_local std::vector<int32_t> slot;
    slot.assign(padded, -1);
    for (size_t i = 0; i < columns.size(); ++i)
        for (int c = 0; c < 3; ++c)
            slot[size_t(columns[i]) * 3 + size_t(c)] = int32_t(i * 3) + c;
    // A few columns are found by comparing offsets, more by the table.
    uint32_t firsts[ScratchColumns];
    const bool compare = columns.size() <= size_t(ScratchColumns);
    for (size_t i = 0; i < size_t(ScratchColumns); ++i)
        firsts[i] = i < columns.size() ? uint32_t(columns[i]) * 3 : 0xF0000000u;
    const uint32_t range = uint32_t(3 * int64_t(W) * H);
    const int64_t draws = int64_t(W) * H;
    const uint32_t inverse = uint32_t((uint64_t(1) << 32) / padded + 1);
    constexpr int Block = 1024;
    static_assert(Block % TRandomStream::Lanes == 0 && Block % 32 == 0);
    uint32_t lanes[TRandomStream::Lanes], rows[Block];
    int32_t hits[Block];
    StartLanes(seed, lanes, TRandomStream::Lanes);
    const auto scratches = EffectRows().scratches;
    for (int64_t k = 0; k < draws; k += Block) {
        const int count = int(std::min<int64_t>(Block, draws - k));
        // Hits are rare: whole runs of draws are passed over at once.  The
        // draws after the last one in use are made too (their positions are
        // valid) and never applied.
        constexpr int Run = 32;
        scratches(hits, rows, (count + Run - 1) / Run * Run, lanes, range, padded, inverse, slot.data(),
                  compare ? firsts : nullptr);
        for (int i0 = 0; i0 < count; i0 += Run) {
            int32_t any = -1;
            for (int j = 0; j < Run; ++j)
                any = std::max(any, hits[i0 + j]);
            if (any < 0)
                continue;
            for (int i = i0, i1 = std::min(i0 + Run, count); i < i1; ++i)
                if (hits[i] >= 0) {
                    const size_t line = size_t(hits[i] / 3), c = size_t(hits[i] % 3);
                    p.Row(int(rows[i]))[size_t(columns[line]) * 3 + c] = saved[(line * size_t(H) + rows[i]) * 3 + c];
                }
        }
    }
    seed = RandomSkip(seed, uint64_t(draws));
}
} // namespace

void OldFilmPass(TFastDIB &p)
{
    if (p.Empty() || p.Bpp() != 24)
        return;
    Randomize();
    const int W = p.Width(), H = p.Height();
    std::vector<TOLDLine *> &lines = OldLines();
    const std::vector<TOLDLine *> present = lines;
    // Plain lines draw one column each; a line of another kind might draw
    // anywhere, and then (or for a picture beyond 32-bit positions) the
    // whole picture is kept as it was.
    const bool plainLines = std::all_of(present.begin(), present.end(),
                                        [](const TOLDLine *l) { return typeid(*l) == typeid(TOLDLine); }) &&
                            uint64_t(3) * uint64_t(W) * uint64_t(H) < (uint64_t(1) << 32);
    // Scratch pictures live as long as the thread: a conversion runs this
    // for every frame, and fresh multi-megabyte buffers each time cost more
    // in page faults than the pass itself.
    static thread_local TFastDIB copy, overlay;
    static thread_local std::vector<int> columns;
    static thread_local std::vector<uint8_t> saved;
    columns.clear();
    if (plainLines) {
        for (const TOLDLine *line : present) {
            const long col = std::lrint(line->X);
            if (col >= 0 && col < W && std::find(columns.begin(), columns.end(), int(col)) == columns.end())
                columns.push_back(int(col));
        }
        saved.resize(columns.size() * size_t(H) * 3);
        for (size_t i = 0; i < columns.size(); ++i)
            for (int row = 0; row < H; ++row)
                std::memcpy(&saved[(i * size_t(H) + size_t(row)) * 3], p.Row(row) + columns[i] * 3, 3);
    } else {
        copy = p;
    }

    // Lines present now are drawn; their replacements start with the next frame.
    for (TOLDLine *line : present) {
        line->Draw(p);
        if (line->Finished) {
            lines.erase(std::find(lines.begin(), lines.end(), line));
            line->Release();
            lines.push_back(NewLine(W));
        }
    }

    uint32_t seed = RandSeed();
    if (plainLines) {
        PutBackScratches(p, columns, saved, seed);
    } else {
        const int rowBytes = W * 3;
        const int64_t padded = TFastDIB::PaddedRowBytes(W, 24);
        // The generator's steps inline, exactly the sequence of Random(range).
        const uint64_t range = uint64_t(3) * uint64_t(W) * uint64_t(H);
        for (int64_t k = 0, draws = int64_t(W) * H; k < draws; ++k) {
            seed = seed * 134775813u + 1u;
            const int64_t pos = int64_t((range * seed) >> 32);
            // Padding (which wrapped memory may not even have) is left alone.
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
    MultiplyResized(p, overlay);
}

QString OldFilmFileName() { return ProgramFolder() + QStringLiteral("data/oldfilm.dat"); }

bool OldFilmOverlayPresent() { return QFileInfo(OldFilmFileName()).isFile(); }

} // namespace ffw
