// The old-film effect: drifting black scratch lines, broken scratches, and an
// overlay film multiplied over the picture.  Its state (the lines and the
// overlay reader) is one set for the whole program, shared by every task and
// by the effects dialog, so the scratches carry on from frame to frame.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "base/fastdib.h"

namespace ffw {

class TOLDLine {
public:
    virtual ~TOLDLine() = default;
    bool Finished = false;
    int Life = 0;
    double X = 0;
    double DX = 0;
    uint32_t Color = 0; // black, as 0x00RRGGBB
    const TFastDIB *Bitmap = nullptr;

    virtual void Draw(TFastDIB &b);
    virtual void Release() { delete this; }
};

// Where the overlay pictures come from: in the program, the main window's
// media probe holding data/oldfilm.dat open.
class TOverlayReader {
public:
    virtual ~TOverlayReader() = default;
    virtual bool Decode() = 0;
    virtual bool Eof() const = 0;
    virtual bool Seek(int64_t position) = 0;
    virtual bool GetBitmap(TFastDIB &dest) = 0;
};

// The lines, in list order; OldFilmPass and ResetOldLines own them.
std::vector<TOLDLine *> &OldLines();
void ClearOldLines();

void SetOldFilmReader(TOverlayReader *reader);
TOverlayReader *OldFilmReader();

// Reading the overlay gives up after this many failed rounds, so a film that
// yields no picture cannot hold a conversion for ever.
constexpr int MaxOverlayDecodeFailures = 64;

void ResetOldLines(int value, int width);
void OldFilmPass(TFastDIB &p);

// The overlay file in the program folder, and whether a run may start.
QString OldFilmFileName();
bool OldFilmOverlayPresent();

} // namespace ffw
