/*
 * Runs the update's HTTP requests through one QNetworkAccessManager, each blocking in Wait's
 * nested event loop until its reply finishes. Request builds every request the same way;
 * QueryContentLength sends a HEAD so the announced length can bound a body before it is kept.
 * running_ holds the reply being waited on so Cancel can abort it. cancelled_ lets DownloadFile
 * tell a cancel from a failure. Each failure leaves its reason in LastError.
 */
#include "update/update_download.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcUpdate, "ffw.update")

namespace ffw::update {

namespace {
constexpr qint64 kBlock = 1024;
} // namespace

TUpdateDownloader::TUpdateDownloader(QObject *parent) : QObject(parent), manager_(new QNetworkAccessManager(this))
{
    // This switches the whole application, not only this manager, to the system's proxy settings.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

bool TUpdateDownloader::Request(const QString &url, QNetworkRequest *request)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // Only absolute http or https addresses with a host pass; anything else fails before a request
    // is sent.
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) {
        LastError = QStringLiteral("not a web address: %1").arg(url);
        return false;
    }
    *request = QNetworkRequest(u);
    request->setHeader(QNetworkRequest::UserAgentHeader,
                       QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // A redirect may not lead to another host (or from https to http).
    request->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request->setTransferTimeout(TransferTimeoutMs);
    return true;
}

bool TUpdateDownloader::Wait(QNetworkReply *reply)
{
    // Recording the reply lets Cancel abort it while the loop runs. A reply that has already
    // finished skips the loop.
    running_ = reply;
    if (!reply->isFinished()) {
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    running_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A transport error takes precedence in the message. A clean reply with any status other than
    // 200 is also a failure.
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        LastError = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                             : QStringLiteral("HTTP status %1").arg(status);
        qCInfo(lcUpdate) << reply->url().toString() << LastError;
        return false;
    }
    return true;
}

qint64 TUpdateDownloader::QueryContentLength(const QString &url)
{
    QNetworkRequest request;
    if (!Request(url, &request))
        return -1;
    QNetworkReply *reply = manager_->head(request);
    const bool ok = Wait(reply);
    // The header is read before deleteLater, while the reply is still valid.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    reply->deleteLater();
    if (!ok)
        return -1;
    if (!length.isValid()) {
        LastError = QStringLiteral("no length announced: %1").arg(url);
        return -1;
    }
    return length.toLongLong();
}

TUpdateDownloader::TTextResult TUpdateDownloader::DownloadText(const QString &url, qint64 maxBytes, QByteArray *text)
{
    text->clear();
    // The HEAD comes first, so an oversized body is refused before any GET. For example, 70000
    // bytes announced against a maxBytes of 65536 answers TooLarge.
    const qint64 length = QueryContentLength(url);
    if (length < 0)
        return TTextResult::NoText;
    if (length > maxBytes) {
        LastError = QStringLiteral("%1 bytes announced: %2").arg(length).arg(url);
        return TTextResult::TooLarge;
    }
    QNetworkRequest request;
    // The address already passed Request inside QueryContentLength.
    Request(url, &request);
    QNetworkReply *reply = manager_->get(request);
    QByteArray body;
    bool tooLong = false;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        while (reply->bytesAvailable() > 0) {
            body += reply->read(kBlock);
            // A server sending more than it announced is stopped as soon as one block overshoots;
            // the abort then makes Wait fail.
            if (body.size() > length) {
                tooLong = true;
                reply->abort();
                return;
            }
        }
    });
    const bool ok = Wait(reply);
    // This collects bytes that came with the finish but after the last readyRead.
    body += reply->readAll();
    reply->deleteLater();
    if (!ok || tooLong || body.size() != length) {
        // When Wait failed, LastError already holds its reason.
        if (ok)
            LastError = QStringLiteral("%1 bytes announced, %2 arrived: %3").arg(length).arg(body.size()).arg(url);
        return TTextResult::NoText;
    }
    *text = body;
    return TTextResult::Ok;
}

TUpdateDownloader::TFileResult TUpdateDownloader::DownloadFile(const QString &url, const QString &fileName,
                                                               qint64 expectedLength,
                                                               const std::function<void(qint64)> &progress)
{
    // This is reset on each call so an earlier Cancel does not mark this download.
    cancelled_ = false;
    QNetworkRequest request;
    if (!Request(url, &request))
        return TFileResult::Failed;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LastError = file.errorString();
        return TFileResult::Failed;
    }
    QNetworkReply *reply = manager_->get(request);
    qint64 written = 0;
    bool writeFailed = false;
    auto drain = [&] {
        while (!writeFailed && reply->bytesAvailable() > 0) {
            const QByteArray block = reply->read(kBlock);
            // Example with expectedLength 2500: blocks of 1024, 1024 and 452 reach exactly 2500,
            // and one more byte would stop the download.
            if (written + block.size() > expectedLength || file.write(block) != block.size()) {
                // More than announced, or the disk refused (full): stop here.
                writeFailed = true;
                LastError = written + block.size() > expectedLength
                    ? QStringLiteral("more bytes than announced")
                    : QStringLiteral("cannot write %1 (disk full?): %2").arg(fileName, file.errorString());
                reply->abort();
                return;
            }
            written += block.size();
            if (progress)
                progress(written);
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, drain);
    const bool ok = Wait(reply);
    if (ok)
        drain();
    reply->deleteLater();
    // A cancel aborts the reply, which also fails Wait, so cancelled_ is checked first to answer
    // Cancelled rather than Failed.
    if (cancelled_)
        return TFileResult::Cancelled;
    if (!ok || writeFailed)
        return TFileResult::Failed;
    if (written != expectedLength) {
        LastError = QStringLiteral("%1 bytes announced, %2 arrived: %3").arg(expectedLength).arg(written).arg(url);
        return TFileResult::Failed;
    }
    // fsync gets the bytes onto the disk before Complete is answered. On the earlier returns, the
    // QFile closes as it leaves scope.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        LastError = file.errorString();
        return TFileResult::Failed;
    }
    file.close();
    return TFileResult::Complete;
}

void TUpdateDownloader::Cancel()
{
    cancelled_ = true;
    if (running_)
        running_->abort();
}

} // namespace ffw::update
