// The folder of the running executable, where the program's data live.
#pragma once

#include <QString>

namespace ffw {

// With a trailing "/".
QString ProgramFolder();
// Tests run the windows from their own executables; they point the program
// at a program folder of their choosing.
void SetProgramFolder(const QString &folder);

// Whether the user may write into the program folder. A portable copy or the
// build's own folder is writable; a system-wide install (/opt, /usr) is not.
bool ProgramFolderWritable();

// Where the files the program writes beside itself live: Setup.ini, User.ini,
// Update.dat. The program folder when it is writable, otherwise the user's
// own "$XDG_CONFIG_HOME/flvframewell-pro/" (created on demand). Trailing "/".
QString SettingsFolder();
// Where the default Output/, Snapshot/ and Merge/ folders live: the program
// folder when it is writable, otherwise "$XDG_DATA_HOME/flvframewell-pro/".
QString UserDataFolder();

} // namespace ffw
