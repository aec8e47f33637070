/*
 * Test helpers: a small HTTP server on the loopback address that answers each request from a table
 * of routes, an Ed25519 key pair made with OpenSSL for signing test data, and file read and write
 * helpers. For each connection the server gathers bytes until the blank line that ends the
 * headers. It then records the request line and the User-Agent, and writes a reply shaped by the
 * route's status, length header, redirect and truncation settings. Routes have to be registered
 * with Serve before the code under test asks for them; any other path gets a 404.
 */
#include "update_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <openssl/evp.h>
#include <stdexcept>

namespace ffw::test {

TTestHttpServer::TTestHttpServer()
{
    // Port 0 lets the system choose a free port, which Base reads back.
    if (!listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            // Each connection gets its own buffer, freed together with the socket when it
            // disconnects.
            auto *buffer = new QByteArray;
            connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                // Only the header block is passed on; any request body is never read.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end >= 0) {
                    const QByteArray request = buffer->left(end);
                    buffer->clear();
                    Answer(socket, request);
                }
            });
        }
    });
}

QString TTestHttpServer::Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

void TTestHttpServer::Answer(QTcpSocket *socket, const QByteArray &request)
{
    const QList<QByteArray> lines = request.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QString method = QString::fromLatin1(first.value(0));
    const QString path = QString::fromLatin1(first.value(1));
    Requests << method + QLatin1Char(' ') + path;
    for (const QByteArray &l : lines) {
        if (l.toLower().startsWith("user-agent:"))
            UserAgents << QString::fromLatin1(l.mid(11).trimmed());
    }
    // Lookup is by the exact path of the request line, so a query string has to be part of the
    // registered path.
    const auto it = routes_.constFind(path);
    TRoute route = it != routes_.constEnd() ? *it : TRoute{.body = "not found", .status = 404};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
    if (!route.location.isEmpty())
        head += "Location: " + route.location + "\r\n";
    if (route.announceLength)
        head += "Content-Length: "
            + QByteArray::number(route.announcedLength >= 0 ? route.announcedLength : route.body.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n\r\n";
    socket->write(head);
    // HEAD gets the headers only, Content-Length included.
    if (method == QLatin1String("HEAD")) {
        socket->disconnectFromHost();
        return;
    }
    // With sendOnly set, the body is cut short; without closeAfterSend the socket stays open and
    // sends nothing more.
    if (route.sendOnly >= 0) {
        socket->write(route.body.left(route.sendOnly));
        socket->flush();
        if (route.closeAfterSend)
            socket->disconnectFromHost();
        return; // otherwise the connection stays open and silent
    }
    socket->write(route.body);
    socket->disconnectFromHost();
}

// The key is freed in the destructor, and copying is deleted so it is freed only once.
TTestSigningKey::TTestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!key_)
        throw std::runtime_error("cannot make an Ed25519 key");
}

TTestSigningKey::~TTestSigningKey() { EVP_PKEY_free(key_); }

QByteArray TTestSigningKey::PublicKey() const
{
    QByteArray raw(32, 0);
    size_t size = size_t(raw.size());
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char *>(raw.data()), &size);
    return raw;
}

QByteArray TTestSigningKey::Sign(const QByteArray &data) const
{
    QByteArray signature(64, 0);
    size_t size = size_t(signature.size());
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Ed25519 takes no digest, so the digest is null and the whole data is signed in one
    // EVP_DigestSign call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &size,
                   reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
    EVP_MD_CTX_free(ctx);
    return signature;
}

bool WriteTestFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are made first; a failure shows up when the file is opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadTestFile(const QString &path)
{
    QFile f(path);
    // "<missing>" keeps an absent file from comparing equal to an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace ffw::test
