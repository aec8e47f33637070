/*
 * Hands every caller the same recursive mutex, built once on first call.
 */
#include "media/library_lock.h"

namespace ffw {

std::recursive_mutex &MediaLibraryLock()
{
    static std::recursive_mutex lock;
    return lock;
}

} // namespace ffw
