// Upgrade: installs the files a completed update download left in the
// staging folder, as Update.dat lists them, and starts the program again.
#pragma once

#include <QString>

namespace ffw::upgrade {

enum TUpgradeResult {
    Installed = 0,
    BadList = 1,      // Update.dat missing, damaged or hostile: nothing changed
    RolledBack = 2,   // a step failed; every file is as it was before
    StillRunning = 3, // the program did not end in time: nothing changed
};

// Installs into `programFolder` (trailing "/" optional).  Every replaced file
// is moved into the backup folder first; when any step fails, the files
// already moved are put back and the old ones restored.  On success the
// staging and backup folders and Update.dat are removed.  `why` says what
// went wrong; `executable` receives the program named in Update.dat when it
// could be read.
TUpgradeResult InstallUpdate(const QString &programFolder, QString *why, QString *executable);

// Waits until the process `pid` has ended, at most `timeoutMs`.
bool WaitForProcessEnd(qint64 pid, int timeoutMs);

} // namespace ffw::upgrade
