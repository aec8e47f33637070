// The tray icon's pictures: a ring that fills in tenths as a batch advances.
#pragma once

#include <QIcon>

namespace ffw {

// Picture `step` of 0..10 (0 empty, 10 full), drawn for every size the
// desktop asks for.
QIcon TrayProgressIcon(int step);

} // namespace ffw
