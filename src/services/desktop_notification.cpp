/*
 * Talks to the freedesktop notification service over D-Bus. Notify stores the click callback and
 * sends the call asynchronously with a 5-second timeout. The reply's id is kept in lastId_ and
 * reported by delivered. The service's ActionInvoked signal, subscribed to in the constructor,
 * runs the callback only for that id. Without a connected bus, both the subscription and every
 * Notify are skipped.
 */
#include "services/desktop_notification.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

namespace ffw {

Q_LOGGING_CATEGORY(lcNotify, "ffw.notify")

namespace {
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
} // namespace

TDesktopNotifier::TDesktopNotifier(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus))
{
    // An empty service name takes the signal from whichever sender emits it.
    if (bus_.isConnected())
        bus_.connect(QString(), QLatin1String(kPath), QLatin1String(kInterface), QStringLiteral("ActionInvoked"), this,
                     SLOT(ActionInvoked(uint, QString)));
}

QString TDesktopNotifier::BatchSummary(int converted, int failed)
{
    // Singular only for exactly one: 0 gives "0 files converted", and the failed part is added
    // only above zero.
    QString text = converted == 1 ? QStringLiteral("1 file converted") : QStringLiteral("%1 files converted").arg(converted);
    if (failed > 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    return text;
}

void TDesktopNotifier::Notify(const QString &summary, const QString &body, std::function<void()> onClick)
{
    if (!bus_.isConnected())
        return;
    onClick_ = std::move(onClick);
    QDBusMessage msg = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                      QLatin1String(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("flvframewell-pro"));
    // Arguments in the order Notify takes them: application name, 0 for a new notification rather
    // than a replacement, icon, summary, body, actions as key and label pairs (the default action
    // labelled Open Folder), hints, and -1 for the server's default expiry.
    msg << QStringLiteral("FLV Framewell Pro") << uint(0) << QStringLiteral("flvframewell-pro") << summary << body
        << QStringList{QStringLiteral("default"), QStringLiteral("Open Folder")} << hints << int(-1);
    // Asynchronous: a slow or missing service never holds up the window.
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            qCInfo(lcNotify, "no notification: %s", qPrintable(reply.error().message()));
            emit delivered(0);
            return;
        }
        lastId_ = reply.value();
        emit delivered(lastId_);
    });
}

void TDesktopNotifier::ActionInvoked(uint id, const QString &action)
{
    if (id != 0 && id == lastId_ && onClick_ && (action == QLatin1String("default") || action.isEmpty()))
        onClick_();
}

} // namespace ffw
