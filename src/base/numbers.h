// Small arithmetic shared across folders.
#pragma once

namespace ffw {

// Round to nearest with halves to even, as the batch bars count.
int RoundHalfEven(double value);

} // namespace ffw
