// Which library encoders stand behind a profile, and whether this build of
// the media libraries has them.  Another FFmpeg build may lack an encoder
// the catalog names (no SVT-AV1, no x265): such a profile is shown greyed
// with the reason instead of failing when its turn comes.
#pragma once

#include <QString>

namespace ffw {

struct TFormat;

// The library encoder behind a profile's encoder name (lower-cased): the
// names the profiles use for the common encoders, any other name unchanged.
QString VideoCodecForEncoder(const QString &encoder);
QString AudioCodecForEncoder(const QString &encoder);

// True when the libraries have an encoder of that name for pictures (video)
// or for sound.
bool EncoderAvailable(const QString &codecName, bool video);

// Why a profile cannot convert with these libraries (the encoder it needs is
// missing), or empty when it can.  Copied streams and the container's own
// default need no encoder of their own.  Answers are kept per name: the
// menu asks for every item each time it draws.
QString UnavailableProfileReason(const TFormat &format);

} // namespace ffw
