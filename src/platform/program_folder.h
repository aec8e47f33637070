// The folder of the running executable, where the program's data live.
#pragma once

#include <QString>

namespace ffw {

// With a trailing "/".
QString ProgramFolder();
// Tests run the windows from their own executables; they point the program
// at a program folder of their choosing.
void SetProgramFolder(const QString &folder);

} // namespace ffw
