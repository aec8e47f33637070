// Applies one task's effects to one picture, and the frame hook that does it
// for every decoded picture of a conversion.
#pragma once

#include <functional>

#include "base/fastdib.h"
#include "tasks/task_record.h"

namespace ffw {

// Applies the effects of `task` to its region of `frame` (24 or 32 bits,
// bottom row first).  With EffectWholeFrame the region follows the frame's
// size and is written back into the task.  A region reaching outside the
// frame is clipped to it; an empty one changes nothing.
void ApplyEffects(TFastDIB &frame, TTree &task);

using TTaskFinder = std::function<TTree *(int taskId)>;

// The body of the engine's frame hook: while a run is in progress, finds the
// task whose TaskID is the output options' tag and applies its effects when
// EffectOn is set.  Returns whether the picture was handed to the effects.
bool EffectsFrameHook(bool runInProgress, int outputTag, TFastDIB &frame, const TTaskFinder &findTask);

} // namespace ffw

namespace ffw {

class TConvertEngine;
struct THookInfo;

// The engine's OnCustomHook handler of the program and of the command-line
// tool: reads the output options of the hooked task (output 0), and hands the
// frame to EffectsFrameHook with their Tag.  BitmapChanged and StopHook keep
// the engine's values, so the picture is written back and the hook keeps
// coming for every frame.
std::function<void(void *sender, THookInfo *info)> MakeEffectsHookHandler(TConvertEngine &engine,
                                                                          std::function<bool()> runInProgress,
                                                                          TTaskFinder findTask);

} // namespace ffw
