// The program's one look: a calm light theme with one accent colour, loaded
// once at start for every window.
#pragma once

#include <QColor>

class QApplication;

namespace ffw {

// The brand's accent (buttons, selection, the profile bar).
QColor AccentColour();
// Loads the style sheet into the application.
void ApplyProgramStyle(QApplication &app);

} // namespace ffw
