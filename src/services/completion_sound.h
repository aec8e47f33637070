// Plays a wave file without waiting for it, as the end of a conversion does.
#pragma once

#include <QString>

namespace ffw {

// Starts playing `fileName` on the default sound device and returns at once;
// a sound still playing is cut off. False (nothing played) when the file is
// not a readable wave file or no sound device can be opened.
bool PlaySoundAsync(const QString &fileName);

} // namespace ffw
