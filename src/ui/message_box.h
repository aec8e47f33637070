// The program's message boxes.  Every warning, error and question of the
// program goes through here, so tests can answer them without a modal loop.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ffw {

enum class TMessageKind { Warning, Error, Information, Confirmation };
enum class TMessageButtons { Ok, OkCancel, YesNo };

// Returns true for OK or Yes, false for Cancel or No (or a closed box).
bool MessageDlg(const QString &text, TMessageKind kind, TMessageButtons buttons = TMessageButtons::Ok,
                QWidget *parent = nullptr);

// The application's common error display, for errors raised by handlers.
void ShowAppError(const QString &text, QWidget *parent = nullptr);

using TMessageHandler = std::function<bool(const QString &text, TMessageKind kind, TMessageButtons buttons)>;
// Replaces the boxes (tests); an empty handler restores them.
void SetMessageHandler(TMessageHandler handler);

} // namespace ffw
