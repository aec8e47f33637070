// The signals that ask a program to end (SIGTERM from a logout, a service
// manager or `timeout`; SIGINT from a terminal; SIGHUP when the terminal
// goes), turned into a Qt signal on the thread that made the watcher, so
// the program can end as its own "Exit" does: finish what it writes, keep
// its list, then quit.  A second such signal ends the process at once.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ffw {

class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignals(QObject *parent = nullptr);
    ~TTerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void Read();
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace ffw
