// A message box that does not wait: for reports that must not hold up work
// that goes on (a batch's failed file).
#pragma once

#include "ui/message_box.h"

namespace ffw {

// The box stays up, beside its parent window, until the user closes it,
// while the program goes on.  Tests see it through the handler of
// SetMessageHandler, as every other box.
void ShowMessageLater(const QString &text, TMessageKind kind, QWidget *parent = nullptr);

} // namespace ffw
