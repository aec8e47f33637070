// The state a task is left in when its conversion failed, and the rule of
// which states the start button converts.
#pragma once

#include "tasks/task_record.h"

namespace ffw {

// The last conversion ended with an error: converted again on the next
// start, like "Ready".
inline const QString StateFailed = QStringLiteral("Failed");
// A task the start button converts: "Ready", or "Failed" last time.
inline bool WaitsForConversion(const QString &state) { return state == StateReady || state == StateFailed; }

} // namespace ffw
