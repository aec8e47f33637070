// The overlay film read through a media probe, as the program does with its
// main probe holding data/oldfilm.dat.
#pragma once

#include "media/media_probe.h"
#include "tools/old_film.h"

namespace ffw {

class TProbeOverlayReader : public TOverlayReader {
public:
    explicit TProbeOverlayReader(TMediaProbe &probe) : probe_(probe) {}
    bool Decode() override { return probe_.Decode(-1); }
    bool Eof() const override { return probe_.Eof(); }
    bool Seek(int64_t position) override { return probe_.Seek(0, position); }
    bool GetBitmap(TFastDIB &dest) override { return probe_.GetBitmap(dest); }

private:
    TMediaProbe &probe_;
};

} // namespace ffw
