#pragma once

namespace ffw {

// A batch opens every task's input and output when it is built, so a few
// hundred files need more descriptors than a desktop session's usual soft
// limit of 1024.  Raises the soft limit of open files to the hard one (the
// limit the administrator set); returns the soft limit in force afterwards.
long RaiseOpenFileLimit();

} // namespace ffw
