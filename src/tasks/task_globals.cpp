/*
 * Defines the two task-list globals with their starting values.
 */
#include "tasks/task_globals.h"

namespace ffw {

int NextTaskID = 0;
bool UpdatingList = false;

} // namespace ffw
