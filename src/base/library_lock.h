// Opening and closing codecs and reading stream information are not safe to
// run in parallel in the media libraries, so the probe, the engine and the
// player take this one process-wide lock around those calls.
#pragma once

#include <mutex>

namespace ffw {

// A recursive mutex that knows whether the calling thread holds it: a
// thread holding it must not wait for the main thread, which may be waiting
// for the lock.
class TMediaLibraryMutex {
public:
    void lock();
    bool try_lock();
    void unlock();
    static bool HeldByThisThread();

private:
    std::recursive_mutex mutex_;
};

TMediaLibraryMutex &MediaLibraryLock();

} // namespace ffw
