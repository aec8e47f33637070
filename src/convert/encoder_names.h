// Whether the media libraries have an encoder, for checking names a user
// gives before a batch is built.
#pragma once

#include <QString>

namespace ffw {

// True when the libraries have an encoder of that name for pictures (video)
// or for sound.
bool EncoderAvailable(const QString &codecName, bool video);

} // namespace ffw
