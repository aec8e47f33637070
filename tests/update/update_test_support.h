// Helpers of the update tests.  A small HTTP/1.1 server on 127.0.0.1: each path
// answers with a body and a chosen misbehaviour.  It runs in the test's own
// thread, served while the code under test waits in its event loops.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QTcpServer>

struct evp_pkey_st;

namespace ffw::test {

struct TRoute {
    QByteArray body{};
    int status = 200;
    bool announceLength = true;
    qint64 announcedLength = -1; // -1: the body's own length
    qint64 sendOnly = -1;        // send this many body bytes, then...
    bool closeAfterSend = false; // ...close the connection (else stall)
    QByteArray location{};       // a redirect target
};

class TTestHttpServer : public QTcpServer {
    Q_OBJECT
public:
    TTestHttpServer();
    QString Base() const; // "http://127.0.0.1:<port>"
    void Serve(const QString &path, const TRoute &route) { routes_[path] = route; }
    void Serve(const QString &path, const QByteArray &body) { routes_[path] = TRoute{.body = body}; }
    // "GET /path" and "HEAD /path", in arrival order.
    QStringList Requests;
    QStringList UserAgents;

private:
    void Answer(class QTcpSocket *socket, const QByteArray &request);
    QHash<QString, TRoute> routes_;
};

// An Ed25519 key pair made for one test run; the private key never leaves
// memory.
class TTestSigningKey {
public:
    TTestSigningKey();
    ~TTestSigningKey();
    TTestSigningKey(const TTestSigningKey &) = delete;
    TTestSigningKey &operator=(const TTestSigningKey &) = delete;
    QByteArray PublicKey() const; // raw 32 bytes
    QByteArray Sign(const QByteArray &data) const; // raw 64 bytes

private:
    ::evp_pkey_st *key_ = nullptr;
};

// Writes a file, making its folders; false when it cannot.
bool WriteTestFile(const QString &path, const QByteArray &bytes);
// The file's bytes, or "<missing>".
QByteArray ReadTestFile(const QString &path);

} // namespace ffw::test
