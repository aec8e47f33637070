// Opening and closing codecs and reading stream information are not safe to
// run in parallel in the media libraries, so the probe, the engine and the
// player take this one process-wide lock around those calls.
#pragma once

#include <mutex>

namespace ffw {

std::recursive_mutex &MediaLibraryLock();

} // namespace ffw
