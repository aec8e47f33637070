// HTTP for the update check: the announced length of a body, small texts,
// and files written block by block with progress.  The calls wait in a local
// event loop, so the windows stay responsive and a "Cancel" can arrive.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace ffw::update {

class TUpdateDownloader : public QObject {
    Q_OBJECT
public:
    explicit TUpdateDownloader(QObject *parent = nullptr);

    // The length the server announces for the address's body, or -1 when the
    // request fails or announces none.
    qint64 QueryContentLength(const QString &url);

    enum class TTextResult { Ok, NoText, TooLarge };
    // The whole body, when its announced length is at most `maxBytes` and
    // exactly that many bytes arrive.
    TTextResult DownloadText(const QString &url, qint64 maxBytes, QByteArray *text);

    enum class TFileResult { Complete, Cancelled, Failed };
    // Writes the body into `fileName` (created or emptied), calling
    // `progress` with the bytes so far after each block of at most 1024.
    // Complete only when exactly `expectedLength` bytes arrived and were
    // written to disk; on anything else the file is left for the caller to
    // delete.
    TFileResult DownloadFile(const QString &url, const QString &fileName, qint64 expectedLength,
                             const std::function<void(qint64)> &progress);

    // Ends the running request; DownloadFile then answers Cancelled.
    void Cancel();

    // No byte for this long ends a request as failed.
    int TransferTimeoutMs = 30000;
    // What went wrong last, for the log.
    QString LastError;

private:
    bool Request(const QString &url, QNetworkRequest *request);
    // Waits for `reply` to finish; false when it failed or did not answer 200.
    bool Wait(QNetworkReply *reply);

    QNetworkAccessManager *manager_;
    QNetworkReply *running_ = nullptr;
    bool cancelled_ = false;
};

} // namespace ffw::update
