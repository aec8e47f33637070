/*
 * Asks systemd-logind over D-Bus to power off or reboot at the end of a batch, and holds a lock
 * that keeps the machine awake while a batch runs. Each job sits behind an interface with one
 * process-wide instance. That instance is created on first use as the logind class, unless one was
 * set beforehand. ShutdownSystem and KeepAwake are the entry points, and they only log failures.
 * Both logind classes send blocking calls, through one helper, to the login1 manager on the bus
 * LoginBus picks.
 */
#include "services/system_power.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDateTime>
#include <QLoggingCategory>

namespace ffw {

Q_LOGGING_CATEGORY(lcPower, "ffw.power")

namespace {
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

// Holds the shutdown service for the whole process; SystemPower fills it on first use and
// SetSystemPower replaces it.
std::unique_ptr<TSystemPower> &Installed()
{
    static std::unique_ptr<TSystemPower> power;
    return power;
}

// Blocks the calling thread until logind answers or 10 seconds pass; a timeout or an absent
// service comes back as an ErrorMessage reply, which the callers test for.
QDBusMessage Call(const QDBusConnection &bus, const char *method, const QList<QVariant> &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                      QLatin1String(kManager), QLatin1String(method));
    msg.setArguments(args);
    return bus.call(msg, QDBus::Block, 10000);
}
} // namespace

// With the variable unset or empty the system bus is used; otherwise a named connection to that
// address is opened.
QDBusConnection LoginBus()
{
    const QString address = qEnvironmentVariable("FFW_LOGIN1_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("ffw-login1"));
}

TLogindPower::TLogindPower(QDBusConnection bus) : bus_(std::move(bus)) {}

// `reason` is written only on a false return and must then point to a string.
bool TLogindPower::Shutdown(bool restart, const QString &message, int noticeSeconds, QString *reason)
{
    if (!bus_.isConnected()) {
        *reason = QStringLiteral("no connection to the bus: %1").arg(bus_.lastError().message());
        return false;
    }
    // The wall message is a courtesy to other users; a refusal does not stop
    // the shutdown itself.
    const QDBusMessage wall = Call(bus_, "SetWallMessage", {message, true});
    if (wall.type() == QDBusMessage::ErrorMessage)
        qCInfo(lcPower, "wall message refused: %s", qPrintable(wall.errorMessage()));

    // A scheduled shutdown gives the notice; where it is refused (older
    // logind, policy), the immediate call is the fallback.
    const quint64 when = quint64(QDateTime::currentMSecsSinceEpoch() + qint64(noticeSeconds) * 1000) * 1000;
    // The deadline is in microseconds since the epoch: with the clock at 5,000 ms and one second
    // of notice, (5,000 + 1,000) × 1000 gives 6,000,000.
    const QDBusMessage scheduled =
        Call(bus_, "ScheduleShutdown", {restart ? QStringLiteral("reboot") : QStringLiteral("poweroff"),
                                        QVariant::fromValue<quint64>(when)});
    if (scheduled.type() != QDBusMessage::ErrorMessage)
        return true;
    qCInfo(lcPower, "scheduled shutdown refused: %s", qPrintable(scheduled.errorMessage()));
    // Reached only when scheduling failed; the error of this call, not that of the schedule,
    // becomes the reason.
    const QDBusMessage now = Call(bus_, restart ? "Reboot" : "PowerOff", {false});
    if (now.type() != QDBusMessage::ErrorMessage)
        return true;
    *reason = now.errorMessage();
    return false;
}

TLogindInhibitor::TLogindInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

// A second call while the descriptor is held returns true without reaching the bus; the lock
// counts as taken only when the reply's first argument is a valid descriptor.
bool TLogindInhibitor::Inhibit(const QString &who, const QString &why, QString *reason)
{
    if (Held())
        return true;
    if (!bus_.isConnected()) {
        *reason = QStringLiteral("no connection to the bus: %1").arg(bus_.lastError().message());
        return false;
    }
    const QDBusMessage reply =
        Call(bus_, "Inhibit", {QStringLiteral("sleep:idle"), who, why, QStringLiteral("block")});
    if (reply.type() == QDBusMessage::ErrorMessage) {
        *reason = reply.errorMessage();
        return false;
    }
    const QList<QVariant> args = reply.arguments();
    if (!args.isEmpty())
        lock_ = qvariant_cast<QDBusUnixFileDescriptor>(args.first());
    if (!lock_.isValid()) {
        *reason = QStringLiteral("the reply carried no lock");
        return false;
    }
    return true;
}

namespace {
// Kept apart from the shutdown holder, so either one can be replaced alone.
std::unique_ptr<TSleepInhibitor> &InstalledInhibitor()
{
    static std::unique_ptr<TSleepInhibitor> inhibitor;
    return inhibitor;
}
} // namespace

void SetSleepInhibitor(std::unique_ptr<TSleepInhibitor> inhibitor) { InstalledInhibitor() = std::move(inhibitor); }

TSleepInhibitor &SleepInhibitor()
{
    if (!InstalledInhibitor()) {
        // The post-routine drops the inhibitor, and its descriptor and bus connection with it,
        // while the application object is being torn down.
        InstalledInhibitor() = std::make_unique<TLogindInhibitor>();
        // Its bus connection must go while the application still exists.
        qAddPostRoutine([] { InstalledInhibitor().reset(); });
    }
    return *InstalledInhibitor();
}

void KeepAwake(bool on)
{
    // Releasing never creates an inhibitor; with none installed this does nothing.
    if (!on) {
        // Nothing to let go of is not worth reaching the bus for.
        if (InstalledInhibitor())
            InstalledInhibitor()->Release();
        return;
    }
    QString reason;
    if (!SleepInhibitor().Inhibit(QStringLiteral("FLV Framewell Pro"), QStringLiteral("Converting video files"),
                                  &reason))
        qCWarning(lcPower, "the computer may sleep during the batch: %s", qPrintable(reason));
}

void SetSystemPower(std::unique_ptr<TSystemPower> power) { Installed() = std::move(power); }

TSystemPower &SystemPower()
{
    if (!Installed())
        Installed() = std::make_unique<TLogindPower>();
    return *Installed();
}

void ShutdownSystem(bool restart)
{
    QString reason;
    if (!SystemPower().Shutdown(restart, QStringLiteral("ShutDown!"), 1, &reason))
        qCWarning(lcPower, "%s refused: %s", restart ? "restart" : "shutdown", qPrintable(reason));
}

} // namespace ffw
