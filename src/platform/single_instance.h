// One copy of the program per user session.  The first copy holds a lock
// file and listens on a local socket, both named after the instance name; a
// second copy sends its executable path over the socket and ends.  The first
// copy raises its main window only when the path is its own, so a copy of the
// program installed in another folder ends without activating anything.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace ffw {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char *DefaultName = "Tessik_FramewellPro";

    explicit TSingleInstance(const QString &name = QString::fromLatin1(DefaultName), QObject *parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the first copy; it then listens for others.
    bool Acquire();
    // For a second copy: hands the running copy our path.  Returns whether the
    // running copy recognised it as its own and was brought to the front.
    bool ActivateRunningCopy(const QString &ownPath);

    // The executable path as compared: cut at 99 characters on both sides,
    // as the original window search did.
    static QString ComparablePath(const QString &path);
    static QString OwnModulePath();

    QString SocketName() const { return socketName_; }

Q_SIGNALS:
    // The first copy was started again from the same executable.
    void ActivationRequested();

private:
    void HandleConnection();

    QString socketName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer *server_ = nullptr;
};

} // namespace ffw
