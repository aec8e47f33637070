// The process-wide pseudo-random generator of the picture effects: a 32-bit
// linear congruential generator whose exact sequence the old-film and noise
// effects depend on.
#pragma once

#include <cstdint>

namespace ffw {

// seed := seed * 134775813 + 1 (mod 2^32); Random(n) = (n * seed) div 2^32.
uint32_t &RandSeed();
int Random(int n);
// Seeds from the high-resolution clock (its low 32 bits).
void Randomize();

// Where Randomize reads the clock.  Replacing it makes the old-film effect
// repeatable (tests); nullptr restores the real clock.
using TSeedClock = uint32_t (*)();
void SetSeedClock(TSeedClock clock);

} // namespace ffw
