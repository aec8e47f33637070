/*
 * Rounds with nearbyint, which in the default mode sends 2.5 to 2.
 */
#include "base/numbers.h"

#include <cmath>

namespace ffw {

int RoundHalfEven(double value) { return int(std::nearbyint(value)); }

} // namespace ffw
