// A small system tray for the tests: it owns org.kde.StatusNotifierWatcher on
// the session bus, as a desktop's panel does, so Qt's tray icons register
// with it.  Each line it prints tells what happened to the icons:
//   ready                       the watcher is on the bus
//   registered <service>        an icon was added
//   unregistered <service>      an icon was taken away (hidden, or its program ended)
// Lines on its standard input drive the icon as the panel would:
//   activate                    a click on the latest icon
//   menu <label>                clicks the item of its menu that reads <label>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

// Flushes after each line so the test reading the pipe gets it at once rather than when the buffer
// fills.
void Say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Keeps the registered item services in the order they arrived; Command always acts on the last
// one. Its signals reach the bus through WatcherAdaptor's auto-relay.
class Watcher : public QObject {
    Q_OBJECT
public:
    // Holds no duplicates, because registration adds a name only if it is missing.
    QStringList Items;
    // Fires when a watched name leaves the bus, for example when its program ends.
    QDBusServiceWatcher Gone;

    Watcher()
    {
        Gone.setConnection(QDBusConnection::sessionBus());
        Gone.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        // Drops the name, stops watching it, reports the loss, and emits the signal the adaptor
        // relays to the bus.
        connect(&Gone, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &service) {
            Items.removeAll(service);
            Gone.removeWatchedService(service);
            Say(QStringLiteral("unregistered ") + service);
            emit StatusNotifierItemUnregistered(service);
        });
    }

public slots:
    // The trailing QDBusMessage parameter has Qt pass the incoming call, so the caller's bus name
    // is known when the argument is an object path.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // Qt names its item by a service of its own; others give a path.
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        if (!Items.contains(name))
            Items << name;
        // A repeated registration still reports "registered" and re-arms the watch.
        Gone.addWatchedService(name);
        Say(QStringLiteral("registered ") + name);
        emit StatusNotifierItemRegistered(name);
    }
    // Hosts are ignored. The adaptor already reports a host as always present, so items believe
    // they are shown.
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};

// Exports org.kde.StatusNotifierWatcher on the watcher object. Its slots forward to Watcher, and
// auto-relay re-emits Watcher's signals of the same signature on the bus.
class WatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    // The watcher is the adaptor's Qt parent and owns it, so the object main creates with new is
    // freed along with the watcher.
    explicit WatcherAdaptor(Watcher *w) : QDBusAbstractAdaptor(w), w_(w)
    {
        setAutoRelaySignals(true);
    }
    QStringList RegisteredStatusNotifierItems() const { return w_->Items; }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        w_->RegisterStatusNotifierItem(service, message);
    }
    void RegisterStatusNotifierHost(const QString &service) { w_->RegisterStatusNotifierHost(service); }

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    Watcher *w_;
};

// The id of the menu item labelled `label` (mnemonic marks ignored) in a
// com.canonical.dbusmenu layout, or -1.
int FindItem(const QDBusArgument &arg, const QString &label)
{
    // A layout node is a structure of (id, properties, array of child variants).
    int id = -1;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    int found = -1;
    // Mnemonic marks are stripped before comparing, so a label of "_Quit" or "&Quit" matches
    // "Quit".
    if (props.value(QStringLiteral("label")).toString().remove(QLatin1Char('_')).remove(QLatin1Char('&')) == label)
        found = id;
    arg.beginArray();
    // Every child is read even after a match so the argument stream is left positioned for
    // endArray. A parent's match wins over its children's, and an earlier child's match wins over
    // a later one's.
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Each child variant wraps another layout structure, searched depth first.
        const int inner = FindItem(child.variant().value<QDBusArgument>(), label);
        if (found < 0)
            found = inner;
    }
    arg.endArray();
    arg.endStructure();
    return found;
}

void Command(Watcher &w, const QString &line)
{
    // With no icon registered, every command answers with this error.
    if (w.Items.isEmpty()) {
        Say(QStringLiteral("error no icon"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString item = w.Items.last();
    if (line == QLatin1String("activate")) {
        QDBusMessage m = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                        QStringLiteral("org.kde.StatusNotifierItem"),
                                                        QStringLiteral("Activate"));
        // Activate takes x and y coordinates; 0, 0 is passed.
        m << 0 << 0;
        // NoBlock means "done activate" reports only that the call was sent, not that the icon
        // handled it.
        bus.call(m, QDBus::NoBlock);
        Say(QStringLiteral("done activate"));
        return;
    }
    if (line.startsWith(QLatin1String("menu "))) {
        const QString label = line.mid(5);
        QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        // Properties.Get returns the Menu property as a variant that wraps an object path.
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        const QDBusMessage menuReply = bus.call(get, QDBus::Block, 10000);
        const QString menuPath =
            menuReply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        if (menuPath.isEmpty()) {
            Say(QStringLiteral("error no menu"));
            return;
        }
        QDBusMessage layout = QDBusMessage::createMethodCall(item, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                             QStringLiteral("GetLayout"));
        // Starts at the root node 0 with depth -1 (all levels) and an empty list meaning all
        // properties. The reply is (revision, layout), which is why argument 1 is read and fewer
        // than two arguments is an error.
        layout << 0 << -1 << QStringList();
        const QDBusMessage reply = bus.call(layout, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            Say(QStringLiteral("error no layout"));
            return;
        }
        const int id = FindItem(reply.arguments().at(1).value<QDBusArgument>(), label);
        if (id < 0) {
            Say(QStringLiteral("error no item ") + label);
            return;
        }
        QDBusMessage click = QDBusMessage::createMethodCall(item, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("Event"));
        // The Event arguments are item id, event name, a variant of data, and a timestamp in
        // seconds.
        click << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
              << uint(QDateTime::currentSecsSinceEpoch());
        bus.call(click, QDBus::NoBlock);
        Say(QStringLiteral("done menu ") + label);
        return;
    }
    Say(QStringLiteral("error unknown command"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nothing to host, so the program exits with 1.
    if (!bus.isConnected()) {
        Say(QStringLiteral("error no session bus"));
        return 1;
    }
    Watcher watcher;
    new WatcherAdaptor(&watcher);
    // The object is registered before the name is claimed, so it is already there when items see
    // the name. A failure of either step exits with 1.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        Say(QStringLiteral("error the watcher's name is taken"));
        return 1;
    }
    // Reads commands from standard input inside the event loop, so bus calls and commands are
    // handled together.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // A read of zero (end of file) or an error quits the program.
        if (n <= 0) {
            app.quit(); // the test has ended
            return;
        }
        // Keeps partial lines in pending until their newline arrives, and handles several lines
        // from one read.
        pending.append(buf, int(n));
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            // Trimming drops carriage returns and surrounding spaces; blank lines are skipped.
            const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
            pending.remove(0, nl + 1);
            if (!line.isEmpty())
                Command(watcher, line);
        }
    });
    // Printed only once the watcher's name is owned, so the test can start the program it checks
    // after this line.
    Say(QStringLiteral("ready"));
    return app.exec();
}

#include "tray_host.moc"
