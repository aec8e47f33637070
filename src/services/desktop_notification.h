// A message to the desktop's notification service when a batch ends; a
// click on it opens the output folder. Where the desktop has no such
// service nothing happens.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

namespace ffw {

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    // The session bus in the program; a private bus in tests.
    explicit TDesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Sends the notification without waiting for the service; `onClick`
    // runs when the user clicks it.
    void Notify(const QString &summary, const QString &body, std::function<void()> onClick);

    // "3 files converted" / "2 files converted, 1 failed".
    static QString BatchSummary(int converted, int failed);

signals:
    // The service answered with the notification's id (0: it refused).
    void delivered(uint id);

private slots:
    void ActionInvoked(uint id, const QString &action);

private:
    QDBusConnection bus_;
    uint lastId_ = 0;
    std::function<void()> onClick_;
};

} // namespace ffw
