// Restarting or shutting the computer down at the end of a batch, through
// the desktop's own login service (systemd-logind over D-Bus).
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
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

// The bus systemd-logind lives on: the system bus.  The tests that run the
// real program name a private bus in FFW_LOGIN1_BUS_ADDRESS instead, so no
// test reaches the machine's own login service.
QDBusConnection LoginBus();

// org.freedesktop.login1 on the given bus (the system bus in the program, a
// private bus in tests).
class TLogindPower : public TSystemPower {
public:
    explicit TLogindPower(QDBusConnection bus = LoginBus());
    bool Shutdown(bool restart, const QString &message, int noticeSeconds, QString *reason) override;

private:
    QDBusConnection bus_;
};

// The service ShutdownSystem uses; tests put a recording one in place.
void SetSystemPower(std::unique_ptr<TSystemPower> power);
TSystemPower &SystemPower();

// Keeps the computer from sleeping while a batch runs.
class TSleepInhibitor {
public:
    virtual ~TSleepInhibitor() = default;
    // Takes the lock; false when the service refused or is missing
    // (`reason` says why).  Taking it again while held changes nothing.
    virtual bool Inhibit(const QString &who, const QString &why, QString *reason) = 0;
    virtual void Release() = 0;
    virtual bool Held() const = 0;
};

// A logind inhibitor lock against sleep and idle ("block" mode): logind
// keeps it as long as the descriptor it hands out stays open, and drops it
// when the descriptor closes, also when the program dies.
class TLogindInhibitor : public TSleepInhibitor {
public:
    explicit TLogindInhibitor(QDBusConnection bus = LoginBus());
    ~TLogindInhibitor() override { Release(); }
    bool Inhibit(const QString &who, const QString &why, QString *reason) override;
    void Release() override { lock_ = QDBusUnixFileDescriptor(); }
    bool Held() const override { return lock_.isValid(); }

private:
    QDBusConnection bus_;
    QDBusUnixFileDescriptor lock_;
};

// The inhibitor KeepAwake uses; tests put their own in place.
void SetSleepInhibitor(std::unique_ptr<TSleepInhibitor> inhibitor);
TSleepInhibitor &SleepInhibitor();

// Takes or lets go of the lock for a running batch.  A refusal is logged and
// the batch runs anyway.
void KeepAwake(bool on);

// Forced restart or power-off with one second of notice and "ShutDown!".
// Failures are not shown: the program keeps running and the reason is logged.
void ShutdownSystem(bool restart);

} // namespace ffw
