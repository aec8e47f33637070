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

} // namespace ffw
