/*
 * Keeps one process-wide 32-bit linear congruential seed; Random advances it before each draw, and
 * Randomize reseeds it from a replaceable clock.
 */
#include "tools/effect_random.h"

#include <chrono>

namespace ffw {

uint32_t &RandSeed()
{
    static uint32_t seed = 0;
    return seed;
}

int Random(int n)
{
    uint32_t &seed = RandSeed();
    seed = seed * 134775813u + 1u;
    if (n <= 0)
        return 0;
    // The high 32 bits of n * seed fall in 0..n-1; for example, n = 10 and seed = 2^31 give 5.
    return int((uint64_t(uint32_t(n)) * seed) >> 32);
}

namespace {
uint32_t ClockSeed() { return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()); }
TSeedClock g_seedClock = ClockSeed;
} // namespace

void SetSeedClock(TSeedClock clock) { g_seedClock = clock ? clock : ClockSeed; }

void Randomize() { RandSeed() = g_seedClock(); }

} // namespace ffw
