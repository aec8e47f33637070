// Freeing an encoder's context, with the care some encoders need.
#pragma once

struct AVCodecContext;

namespace ffw {

// Frees `ctx` (an encoder's context, opened or not) and sets it to null.
// SVT-AV1 hangs for good when an encoder that was opened is closed before
// any picture reached it (a conversion refused after opening, a check that
// only opens): such an encoder is first given one black picture and the end
// of the stream, whose packets are dropped.
void ReleaseEncoder(AVCodecContext *&ctx);

} // namespace ffw
