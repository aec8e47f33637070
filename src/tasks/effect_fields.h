// The twelve picture effects a task carries: their captions, ranges and
// fields, shared by the saved list's checks, the effects dialog and the
// detail lines under a task's "Effect" entry.
#pragma once

#include <array>

#include "tasks/task_record.h"

namespace ffw {

// The twelve effects in the dialog's tab order (also the order of the
// detail lines).
struct TEffectSpec {
    const char *Caption;     // tab caption, "Old Film"
    const char *EditName;    // objectName of the numeric box
    const char *SliderName;  // objectName of the slider
    const char *RestoreName; // objectName of the tab's "Restore" button
    int Minimum, Maximum;
    int TTree::*Field;
};
constexpr int EffectCount = 12;
const std::array<TEffectSpec, EffectCount> &EffectSpecs();
const TEffectSpec &EffectSpec(int i);
int EffectIndexOf(int TTree::*field);

} // namespace ffw
