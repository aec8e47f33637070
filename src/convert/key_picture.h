#pragma once
// Where a clip of copied pictures can start: copied pictures are not
// decoded, so the first one written must be a key picture.

#include <QString>
#include <cstdint>

namespace ffw {

// The time (microseconds from the file's start) of the last key picture of
// the file's video at or before `time`; `time` itself when the file has no
// video or cannot be read, 0 when no key picture lies before it.
int64_t KeyPictureAtOrBefore(const QString &file, int64_t time);

} // namespace ffw
