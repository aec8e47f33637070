// The task list's globals: there is one main window, so plain globals.
#pragma once

namespace ffw {

// Serial number of the next task; 0 at start.
extern int NextTaskID;
// While set, the list's change handler leaves the detail panel alone.
extern bool UpdatingList;

} // namespace ffw
