/*
 * Supplies the After Done texts for the Preferences list and for the menu, and the menu items'
 * object names, all three indexed by TAfterDone, and maps a chosen index onto calls of a
 * TAfterDoneTarget.
 */
#include "services/after_done.h"

namespace ffw {

QStringList AfterDoneListTexts()
{
    return {QStringLiteral("No Action"),
            QStringLiteral("Exit"),
            QStringLiteral("Open Destination Folder"),
            QStringLiteral("Exit and Open Destinaltion Folder"),
            QStringLiteral("Restart Computer"),
            QStringLiteral("Shut Down")};
}

QStringList AfterDoneMenuTexts()
{
    return {QStringLiteral("No Action"),
            QStringLiteral("Exit"),
            QStringLiteral("Open Destination Folder"),
            QStringLiteral("Exit and Open Destination Folder"),
            QStringLiteral("Restart Computer"),
            QStringLiteral("Shut Down")};
}

QStringList AfterDoneMenuNames()
{
    return {QStringLiteral("NoActions1"),
            QStringLiteral("Exit3"),
            QStringLiteral("OpenDestinationFolder1"),
            QStringLiteral("ExitandOpenDestinaltionFolder1"),
            QStringLiteral("RestartComputer1"),
            QStringLiteral("ShutDown1")};
}

void PerformAfterDone(int choice, TAfterDoneTarget &target)
{
    // The index is compared with the enum's values, so NoAction (0) and any number outside 0 to 5
    // fall to default and do nothing.
    switch (choice) {
    case int(TAfterDone::Exit):
        target.FinishProgressWindow();
        target.CloseMainWindowLater();
        break;
    case int(TAfterDone::OpenFolder):
        target.OpenOutputFolder();
        break;
    case int(TAfterDone::ExitAndOpenFolder):
        // The same steps as Exit, with the folder opened in between while the program is still
        // running.
        target.FinishProgressWindow();
        target.OpenOutputFolder();
        target.CloseMainWindowLater();
        break;
    case int(TAfterDone::Restart):
        // True asks for a restart; ShutDown passes false for a power-off.
        target.ShutdownSystem(true);
        break;
    case int(TAfterDone::ShutDown):
        target.ShutdownSystem(false);
        break;
    default:
        break;
    }
}

} // namespace ffw
