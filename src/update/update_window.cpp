/*
 * Runs an update download inside a modal dialog. Showing the window starts a 500 ms single-shot
 * timer whose timeout calls Button_OKClick, which fetches every listed file in turn on the GUI
 * thread. For each file it checks where the file may go, asks for its length, downloads it to a
 * ".part" name, fetches and verifies its signature and only then renames it to its staged name.
 * After the last file it writes Update.dat and calls HandOver. Cancel and Escape, and the close
 * button while a download runs, go through bsSkinButton2Click; it sets UpdateCancelled and cancels
 * the downloader, and the loop reads that flag after each blocking call and then abandons the
 * staging folder.
 */
#include "update/update_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "base/settings.h"
#include "platform/program_folder.h"
#include "ui/message_box.h"
#include "update/update_dat.h"
#include "update/update_download.h"
#include "update/update_settings.h"
#include "update/update_signature.h"
#include "update/update_text.h"

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

namespace ffw {

namespace {
// The two errors end the attempt; kCancelQuestion is asked only when Cancel is pressed after the
// current file has received bytes.
const QString kNetworkError = QStringLiteral("Can not updating, please check your network connection!");
const QString kDownloadError = QStringLiteral("Downloading error! Please try again later.");
const QString kFinished = QStringLiteral("Downloading finished, the software will restart to complete update.");
const QString kCancelQuestion = QStringLiteral("In updating process, are you sure to exit?");
// A detached signature is 64 bytes; anything much larger is not one.
constexpr qint64 kMaxSignatureBytes = 1024;
} // namespace

TForm_Update::TForm_Update(update::TUpdateDownloader *downloader, QWidget *parent)
    : QDialog(parent), downloader_(downloader)
{
    setObjectName(QStringLiteral("Form_Update"));
    setWindowTitle(QStringLiteral("Updating"));
    setModal(true);

    Label2 = new QLabel(QStringLiteral("Updating ..."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label1 = new QLabel(QStringLiteral("[1/1]"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(QStringLiteral("File"));
    Gauge1 = new QProgressBar(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setRange(0, 100);
    Gauge1->setValue(0);
    Gauge1->setFormat(QStringLiteral("0 %"));
    Gauge1->setAccessibleName(QStringLiteral("Download progress"));
    Gauge1->setMinimumWidth(320);
    Button_OK = new QPushButton(QStringLiteral("Download Now"), this);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->hide();
    bsSkinButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    bsSkinButton2->setObjectName(QStringLiteral("bsSkinButton2"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The delay lets the window be shown and painted before the blocking download loop takes over
    // the same thread.
    Timer1->setInterval(500);
    Timer1->setSingleShot(true);

    auto *top = new QHBoxLayout;
    top->addWidget(Label2, 1);
    top->addWidget(Label1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button_OK);
    buttons->addWidget(bsSkinButton2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Gauge1);
    layout->addLayout(buttons);

    connect(Timer1, &QTimer::timeout, this, &TForm_Update::Timer1Timer);
    connect(Button_OK, &QPushButton::clicked, this, &TForm_Update::Button_OKClick);
    connect(bsSkinButton2, &QPushButton::clicked, this, &TForm_Update::bsSkinButton2Click);
}

// Example: a staged path "a/b.bin" is downloaded as "a/b.bin.part"; only a verified file gets the
// staged name.
QString TForm_Update::PartialName(const QString &stagedPath) { return stagedPath + QStringLiteral(".part"); }

void TForm_Update::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TForm_Update::FormShow()
{
    // The counter starts at 1 of the number of addresses; maximum_ may still be 0 here, which
    // shows 0 %.
    Label1->setText(QStringLiteral("[1/%1]").arg(UpdateUrls.size()));
    SetProgress(0);
    // Lets the new texts be painted before the timer starts the download.
    QCoreApplication::processEvents();
    Timer1->start();
}

void TForm_Update::Timer1Timer()
{
    Timer1->stop();
    Button_OKClick();
}

void TForm_Update::SetProgress(qint64 value)
{
    // Example: 512 bytes of an announced 2048 give lround(25.0) = 25 %; with no announced length
    // (maximum_ 0) the figure is 0 and nothing is divided.
    const int percent = maximum_ > 0 ? int(std::lround(double(value) / double(maximum_) * 100.0)) : 0;
    position_ = value;
    // The bar value is held to 0..100 while the text shows the computed figure.
    Gauge1->setValue(qBound(0, percent, 100));
    Gauge1->setFormat(QStringLiteral("%1 %").arg(percent));
}

void TForm_Update::Abandon(const QString &partial)
{
    // The current .part file goes first, then the whole staging folder, so no staged file of this
    // attempt survives; done() is skipped when the dialog is already hidden, as after Cancel has
    // closed it.
    if (!partial.isEmpty())
        QFile::remove(partial);
    update::RemoveUpdateFolder(ProgramFolder(), update::kStagingFolder);
    if (isVisible())
        done(QDialog::Rejected);
}

void TForm_Update::DownloadError(const QString &why, const QString &partial)
{
    qCWarning(lcUpdate) << "download refused:" << why;
    if (!partial.isEmpty())
        QFile::remove(partial);
    // One message for every refused file; the reason itself goes only to the log.
    MessageDlg(kDownloadError, TMessageKind::Error, TMessageButtons::Ok, this);
    // No partial is passed, since it was already removed above.
    Abandon();
}

bool TForm_Update::FetchSignature(const QString &url, QByteArray *signature)
{
    // The signature comes from the same address with ".sig" appended, at most kMaxSignatureBytes
    // long; any result other than Ok counts as no signature.
    return downloader_->DownloadText(url + QStringLiteral(".sig"), kMaxSignatureBytes, signature)
        == update::TUpdateDownloader::TTextResult::Ok;
}

void TForm_Update::Button_OKClick()
{
    // The button stays disabled until done() enables it again, so a second run cannot start while
    // this one is on the stack.
    Button_OK->setEnabled(false);
    UpdateCancelled = false;
    downloading_ = true;
    // Clears downloading_ on every return, so close and Cancel behave as outside a download again
    // after an error or cancellation.
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } guard{downloading_};

    const QString folder = ProgramFolder();
    // Leftovers of an earlier attempt are never handed over.
    update::RemoveUpdateFolder(folder, update::kStagingFolder);
    QStringList targets;
    const qsizetype count = UpdateUrls.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &url = UpdateUrls[i];
        // A place outside the program folder is refused before anything is
        // fetched from the address.
        QString why;
        // UpdateFolders.value(i) yields an empty folder line when the folder list is shorter than
        // the address list.
        const QString relative = update::DownloadTargetRelative(url, UpdateFolders.value(i), &why);
        // The relative place is joined to FolderBase(folder), the same base Upgrade installs into;
        // an empty relative place leaves target empty, which is refused below.
        const QString target = relative.isEmpty() ? QString() : update::FolderBase(folder) + QLatin1Char('/') + relative;
        if (!target.isEmpty())
            why = update::InstallTargetProblem(folder, target);
        // Also refused: an address whose target was already taken earlier in this run and a target
        // that is an existing folder; a generic message stands in when no reason was set.
        if (target.isEmpty() || !why.isEmpty() || targets.contains(target) || QFileInfo(target).isDir())
            return DownloadError(why.isEmpty() ? QStringLiteral("cannot be placed: %1").arg(url) : why, QString());

        // A negative length means the query failed; a cancel pressed meanwhile is honoured before
        // that is reported.
        const qint64 length = downloader_->QueryContentLength(url);
        if (UpdateCancelled)
            return Abandon();
        if (length < 0) {
            MessageDlg(kNetworkError, TMessageKind::Error, TMessageButtons::Ok, this);
            return Abandon();
        }
        // Each file's progress is measured against its own announced length.
        maximum_ = length;
        SetProgress(0);
        Label1->setText(QStringLiteral("[%1/%2]").arg(i + 1).arg(count));
        QCoreApplication::processEvents();

        const QString staged = update::StagedPath(folder, target);
        const QString partial = PartialName(staged);
        // The staged file's folder must exist before the .part file can be written into it.
        if (!QDir().mkpath(QFileInfo(staged).path()))
            return DownloadError(QStringLiteral("cannot create %1").arg(QFileInfo(staged).path()), QString());
        const auto result = downloader_->DownloadFile(url, partial, length, [this](qint64 bytes) {
            SetProgress(bytes);
        });
        // A cancelled download, or one that ended while the flag was set, is discarded without an
        // error box.
        if (result == update::TUpdateDownloader::TFileResult::Cancelled || UpdateCancelled)
            return Abandon(partial);
        if (result == update::TUpdateDownloader::TFileResult::Failed)
            return DownloadError(downloader_->LastError, partial);

        // Only a genuine file gets its real name; without a valid signature
        // it is a download error like a broken transfer.
        QByteArray signature;
        const bool signed_ = FetchSignature(url, &signature);
        if (UpdateCancelled)
            return Abandon(partial);
        if (!signed_)
            return DownloadError(QStringLiteral("no signature for %1").arg(url), partial);
        if (!update::VerifyFileSignature(partial, signature, PublicKey))
            return DownloadError(QStringLiteral("bad signature for %1").arg(url), partial);
        // POSIX rename moves the verified .part file to its staged name, replacing any file
        // already there.
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(staged).constData()) != 0)
            return DownloadError(QStringLiteral("cannot rename %1").arg(partial), partial);
        // Only files that arrived whole and verified are listed for Update.dat, in address order.
        targets << target;
    }

    Gauge1->setFormat(QStringLiteral("100 %"));
    Gauge1->setValue(100);
    // QSaveFile writes to a temporary file and renames it on commit, so Update.dat appears
    // complete or not at all; it is built from the running program's file name and the targets.
    QSaveFile dat(folder + QLatin1String(update::kUpdateDatName));
    if (!dat.open(QIODevice::WriteOnly)
        || dat.write(update::FormatUpdateDat(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), targets))
            < 0
        || !dat.commit())
        return DownloadError(QStringLiteral("cannot write Update.dat: %1").arg(dat.errorString()), QString());
    MessageDlg(kFinished, TMessageKind::Information, TMessageButtons::Ok, this);
    // A failure to reset the update schedule is shown but does not stop the hand-over.
    try {
        TIniFile ini = SetupIni();
        update::ResetUpdateSchedule(ini, QDate::currentDate());
    } catch (const EIniFileException &e) {
        ShowAppError(e.Message(), this);
    }
    // With no HandOver set the files stay staged and the dialog is accepted; when HandOver fails,
    // Update.dat and the staged files are removed.
    if (HandOver && !HandOver()) {
        // Nothing is installed without Upgrade; the program goes on as it is.
        QFile::remove(folder + QLatin1String(update::kUpdateDatName));
        update::RemoveUpdateFolder(folder, update::kStagingFolder);
    }
    if (isVisible())
        done(QDialog::Accepted);
}

void TForm_Update::bsSkinButton2Click()
{
    // Outside a download Cancel just closes the dialog.
    if (!downloading_) {
        done(QDialog::Rejected);
        return;
    }
    // Before the current file has counted any bytes nothing is lost, so no question is asked;
    // otherwise Cancel needs the user's OK.
    if (position_ == 0
        || MessageDlg(kCancelQuestion, TMessageKind::Warning, TMessageButtons::OkCancel, this)) {
        UpdateCancelled = true;
        // The flag and Cancel() together make Button_OKClick stop at its next check and call
        // Abandon.
        downloader_->Cancel();
        done(QDialog::Rejected);
    }
}

void TForm_Update::reject()
{
    // Escape and the window's close button ask as "Cancel" does.
    bsSkinButton2Click();
}

void TForm_Update::done(int result)
{
    // Enabled again on every close, so a later showing can start a new download.
    Button_OK->setEnabled(true);
    QDialog::done(result);
}

void TForm_Update::closeEvent(QCloseEvent *event)
{
    // While a download runs the window is not closed directly; the event becomes a Cancel request.
    if (downloading_) {
        event->ignore();
        bsSkinButton2Click();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace ffw
