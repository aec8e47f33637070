/*
 * Keeps one running copy per user. Acquire takes a lock file beside the socket path and, once it
 * holds the lock, listens on a local socket. A later copy calls ActivateRunningCopy, which writes
 * its executable path as one line and waits for a one-line answer. The listener compares that path
 * with its own, answers "1" or "0", and emits ActivationRequested only when it answers "1".
 */
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "ffw.instance", QtWarningMsg)

namespace ffw {

namespace {
// XDG_RUNTIME_DIR is used only when it names an existing folder; otherwise the system's temporary
// folder is used.
QString RuntimeFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return xdg;
    return QDir::tempPath();
}
} // namespace

TSingleInstance::TSingleInstance(const QString &name, QObject *parent) : QObject(parent)
{
    // The user id keeps the sessions of different users apart even when
    // they share the temporary folder.
    socketName_ = QDir(RuntimeFolder()).filePath(QStringLiteral("%1-%2").arg(name).arg(::getuid()));
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::ComparablePath(const QString &path) { return path.left(99); }

QString TSingleInstance::OwnModulePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool TSingleInstance::Acquire()
{
    lock_ = std::make_unique<QLockFile>(socketName_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
    // tryLock(0) returns at once, so a second copy never waits for the first one to end.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
    }
    // The lock is ours, so a socket left behind is from a copy that died.
    QLocalServer::removeServer(socketName_);
    server_ = new QLocalServer(this);
    // UserAccessOption limits the socket to the user who owns it.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketName_))
        qCWarning(lcInstance) << "cannot listen on" << socketName_ << server_->errorString();
    else
        qCInfo(lcInstance) << "listening on" << socketName_;
    connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::HandleConnection);
    return true;
}

void TSingleInstance::HandleConnection()
{
    while (QLocalSocket *sock = server_->nextPendingConnection()) {
        connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
        // A line may arrive in pieces; the handler returns until a whole line can be read, and
        // then answers once.
        connect(sock, &QLocalSocket::readyRead, this, [this, sock] {
            if (!sock->canReadLine())
                return;
            const QString other = QString::fromUtf8(sock->readLine()).trimmed();
            const bool same = ComparablePath(other) == ComparablePath(OwnModulePath());
            sock->write(same ? "1\n" : "0\n");
            sock->flush();
            if (same) {
                qCInfo(lcInstance) << "activated by a second copy";
                Q_EMIT ActivationRequested();
            } else {
                qCInfo(lcInstance) << "ignored a copy from" << other;
            }
        });
    }
}

bool TSingleInstance::ActivateRunningCopy(const QString &ownPath)
{
    // The first copy may still be starting: give it a moment to listen.
    for (int attempt = 0; attempt < 30; ++attempt) {
        QLocalSocket sock;
        sock.connectToServer(socketName_);
        if (sock.waitForConnected(200)) {
            sock.write(ownPath.toUtf8() + '\n');
            sock.flush();
            if (!sock.waitForBytesWritten(1000))
                return false;
            while (!sock.canReadLine())
                if (!sock.waitForReadyRead(3000))
                    return false;
            return sock.readLine().trimmed() == "1";
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace ffw
