// A task's loudness normalization as the engine's options.
#pragma once

#include "engine/engine_options.h"
#include "tasks/task_record.h"

namespace ffw {

// "loudness" and "true_peak" lines when the task asks for a target and its
// sound is converted (a copied track keeps its sound as it is).
void ApplyLoudness(const TTree &t, TOutputOptions &o);

} // namespace ffw
