// The update window: downloads the files the update text lists, one after
// another with a progress bar, checks each one's signature, writes
// Update.dat and hands over to Upgrade.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QStringList>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ffw {

namespace update {
class TUpdateDownloader;
}

class TForm_Update : public QDialog {
    Q_OBJECT
public:
    TForm_Update(update::TUpdateDownloader *downloader, QWidget *parent = nullptr);

    // The download addresses and, at the same positions, their folder lines.
    QStringList UpdateUrls;
    QStringList UpdateFolders;
    bool UpdateCancelled = false;
    // The key every downloaded file must be signed with (raw Ed25519).
    QByteArray PublicKey;
    // Starts Upgrade and asks the program to end; false when it could not be
    // started.  Tests put a stand-in here.
    std::function<bool()> HandOver;

    void Button_OKClick();
    void bsSkinButton2Click();

    // Where each file of the running download waits until it is complete
    // and verified.
    static QString PartialName(const QString &stagedPath);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    void done(int result) override;

private:
    QLabel *Label2 = nullptr;        // "Updating ..."
    QLabel *Label1 = nullptr;        // "[i/n]"
    QProgressBar *Gauge1 = nullptr;  // "n %"
    QPushButton *Button_OK = nullptr; // "Download Now", hidden: the download itself
    QPushButton *bsSkinButton2 = nullptr; // "Cancel"
    QTimer *Timer1 = nullptr;

    void FormShow();
    void Timer1Timer();
    void SetProgress(qint64 value);
    // A failed or cancelled download leaves nothing behind.
    void Abandon(const QString &partial = QString());
    // The one error box of a file that did not arrive whole and genuine.
    void DownloadError(const QString &why, const QString &partial);
    bool FetchSignature(const QString &url, QByteArray *signature);

    update::TUpdateDownloader *downloader_;
    bool downloading_ = false;
    qint64 position_ = 0; // bytes of the current file so far
    qint64 maximum_ = 0;  // its announced length
};

} // namespace ffw
