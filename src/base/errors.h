// The program's one exception family.  Inside a subsystem (the engine, the
// probe, the settings files, the command line's parsing) a failure is thrown
// as a TError; at the subsystem's edge it becomes the result the caller
// sees (a false return with LastErrMsg, a TOpenResult, a message box), so no
// exception crosses into the windows' event handlers.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace ffw {

class TError : public std::exception {
public:
    explicit TError(const QString &message) : message_(message), utf8_(message.toUtf8()) {}
    explicit TError(const char *message) : TError(QString::fromUtf8(message)) {}
    // The text for the user, as it is shown.
    const QString &Message() const { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace ffw
