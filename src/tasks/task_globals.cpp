#include "tasks/task_globals.h"

namespace ffw {

TTree *CurrentTask = nullptr;
int NextTaskID = 0;
bool UpdatingList = false;
TMediaProbe *MainProbe = nullptr;

} // namespace ffw
