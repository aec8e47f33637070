/*
 * Wraps a recursive mutex with a per-thread lock depth, so HeldByThisThread tells whether the
 * calling thread holds the process-wide lock that MediaLibraryLock returns.
 */
#include "base/library_lock.h"

namespace ffw {

namespace {
thread_local int HeldDepth = 0;
} // namespace

void TMediaLibraryMutex::lock()
{
    mutex_.lock();
    ++HeldDepth;
}

bool TMediaLibraryMutex::try_lock()
{
    if (!mutex_.try_lock())
        return false;
    ++HeldDepth;
    return true;
}

void TMediaLibraryMutex::unlock()
{
    --HeldDepth;
    mutex_.unlock();
}

bool TMediaLibraryMutex::HeldByThisThread() { return HeldDepth > 0; }

TMediaLibraryMutex &MediaLibraryLock()
{
    static TMediaLibraryMutex lock;
    return lock;
}

} // namespace ffw
