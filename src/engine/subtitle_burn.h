// Burning one subtitle track into the pictures of a conversion: text
// subtitles (SRT, ASS/SSA, WebVTT, mov_text) are drawn by libass through
// libavfilter's "subtitles" filter with the file's own styles and its
// attached fonts; picture subtitles (DVD, PGS, DVB) are decoded here and laid
// over the picture with their palette and transparency.  The pictures are
// drawn on before crop, scale and pad, so the text is cropped and scaled
// with the picture.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

struct AVFrame;

namespace ffw {

struct TTrackSource;

// The pictures the track is drawn into, as the decoder gives them (upright).
struct TBurnPictureFormat {
    int Width = 0, Height = 0, Format = -1;
};

class TSubtitleBurner {
public:
    // Opens the track: a stream of `inputFile` (source.File empty) or of a
    // subtitle file.  `inputStart` is the input's first time (microseconds):
    // a subtitle file's times count from it.  `seekTo` is where the input
    // was opened (microseconds on the input's clock), NoMediaTime when it
    // was read from its beginning.  Raises ConvertException with the reason
    // when the track cannot be burned (missing, not a subtitle, unreadable).
    static std::unique_ptr<TSubtitleBurner> Open(const TTrackSource &source, const QString &inputFile,
                                                 int64_t inputStart, int64_t seekTo,
                                                 const TBurnPictureFormat &expected);
    virtual ~TSubtitleBurner() = default;
    // Draws what the track shows at `inputTime` (microseconds on the input's
    // own clock) into `picture`.  Returns the picture to go on with:
    // `picture` itself (drawn into, or untouched when nothing shows) or a
    // picture of the burner's, valid until the next call.
    virtual AVFrame *Burn(AVFrame *picture, int64_t inputTime) = 0;
    // The track as the log names it: "stream 2 (subrip) of 'film.mkv'".
    const QString &Name() const { return name_; }

protected:
    QString name_;
    int64_t timeShift_ = 0; // subtracted from the input's time to get the track's
};

} // namespace ffw
