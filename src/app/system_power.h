// Restarting or shutting the computer down at the end of a batch, through
// the desktop's own login service (systemd-logind over D-Bus).
#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace ffw {

class TSystemPower {
public:
    virtual ~TSystemPower() = default;
    // Asks for a power-off or reboot of this computer with `noticeSeconds` of
    // notice and `message` to the logged-in users. False when the service
    // refused or is missing; `reason` then says why.
    virtual bool Shutdown(bool restart, const QString &message, int noticeSeconds, QString *reason) = 0;
};

// org.freedesktop.login1 on the given bus (the system bus in the program, a
// private bus in tests).
class TLogindPower : public TSystemPower {
public:
    explicit TLogindPower(QDBusConnection bus = QDBusConnection::systemBus());
    bool Shutdown(bool restart, const QString &message, int noticeSeconds, QString *reason) override;

private:
    QDBusConnection bus_;
};

// The service ShutdownSystem uses; tests put a recording one in place.
void SetSystemPower(std::unique_ptr<TSystemPower> power);
TSystemPower &SystemPower();

// Forced restart or power-off with one second of notice and "ShutDown!".
// Failures are not shown: the program keeps running and the reason is logged.
void ShutdownSystem(bool restart);

} // namespace ffw
