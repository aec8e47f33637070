// What happens when a conversion batch has ended: nothing, exit, open the
// output folder, both, restart or shut the computer down.
#pragma once

#include <QString>
#include <QStringList>

namespace ffw {

enum class TAfterDone { NoAction = 0, Exit = 1, OpenFolder = 2, ExitAndOpenFolder = 3, Restart = 4, ShutDown = 5 };
inline constexpr int AfterDoneCount = 6;

// The texts of the Preferences list, index = TAfterDone ("Destinaltion" is
// how the list has always spelt it).
QStringList AfterDoneListTexts();
// The captions of the "Actions" > "After Done" radio items.
QStringList AfterDoneMenuTexts();
// Object names of those menu items.
QStringList AfterDoneMenuNames();

// What the end of a batch needs from the program to carry the action out.
class TAfterDoneTarget {
public:
    virtual ~TAfterDoneTarget() = default;
    virtual void FinishProgressWindow() = 0;
    virtual void OpenOutputFolder() = 0;
    // Closes the main window one timer tick (1000 ms) later.
    virtual void CloseMainWindowLater() = 0;
    virtual void ShutdownSystem(bool restart) = 0;
};

// Called by the run controller once the whole batch has ended (every task
// terminated, no joining step pending). Indexes outside the six do nothing.
void PerformAfterDone(int choice, TAfterDoneTarget &target);

} // namespace ffw
