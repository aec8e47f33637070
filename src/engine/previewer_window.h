// The widget behind the engine's preview window.  The program installs it
// once with InstallPreviewWindow(); the engine then creates one window per
// task that previews.
#pragma once

namespace ffw {

void InstallPreviewWindow();

} // namespace ffw
