/*
 * Update checks for the main window. The constructor creates the downloader and the update dialog
 * and wires the dialog's hand-over to StartUpgrade through the HandOver member. RunSchedule
 * decides from the setup ini whether a check is due and queues CheckForUpdates, which the
 * Preferences "update now" button also calls. A check downloads and parses the update text,
 * compares versions, and then shows an error, stays silent, opens a web link, points to the
 * package manager, or runs the update dialog. StartUpgrade starts the separate Upgrade program and
 * asks the window to end this one.
 */
#include "update/update_check.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "base/settings.h"
#include "platform/program_folder.h"
#include "services/link_launcher.h"
#include "services/preferences_window.h"
#include "services/vendor_links.h"
#include "ui/message_box.h"
#include "update/update_download.h"
#include "update/update_settings.h"
#include "update/update_text.h"
#include "update/update_window.h"

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

namespace ffw {

const char kPackageManagerText[] =
    "A new version of FLV Framewell Pro is available. This copy is installed for all users of the computer, "
    "so please install the new version with your system's package manager.";

namespace {
const QString kNetworkError = QStringLiteral("Can not updating, please check your network connection!");
const QString kNoUpdates = QStringLiteral("No updates available now!");
const QString kServerUnavailable = QStringLiteral("Server is unavailable, please try again later!");
} // namespace

TUpdateCheck::TUpdateCheck(QWidget *window, TForm_Preferences *preferences, TLinkLauncher *links)
    : QObject(window), window_(window), preferences_(preferences), links_(links)
{
    Downloader = new update::TUpdateDownloader(this);
    Form_Update = new TForm_Update(Downloader, window);
    // The dialog calls whatever HandOver holds at that moment, and gets false when it is empty, so
    // replacing HandOver changes what accepting an update does.
    HandOver = [this] { return StartUpgrade(); };
    Form_Update->HandOver = [this] { return HandOver ? HandOver() : false; };
    if (preferences_)
        preferences_->SetUpdateNowHandler([this] { CheckForUpdates(); });
}

// The network-error and no-updates messages appear only while Preferences is visible, so scheduled
// checks stay quiet about them.
bool TUpdateCheck::PreferencesShowing() const { return preferences_ && preferences_->isVisible(); }

bool TUpdateCheck::StartUpgrade()
{
    const QString upgrade = ProgramFolder() + QStringLiteral("Upgrade");
    // Upgrade waits for this process to end before it touches any file.
    if (!QProcess::startDetached(upgrade,
                                 {QStringLiteral("--wait-pid"), QString::number(QCoreApplication::applicationPid())},
                                 ProgramFolder())) {
        MessageDlg(QStringLiteral("Can not start %1, please reinstall!").arg(upgrade), TMessageKind::Error,
                   TMessageButtons::Ok, window_);
        return false;
    }
    // Success is reported to the owner, which must end the program so Upgrade can proceed.
    emit programEndRequested();
    return true;
}

void TUpdateCheck::RunSchedule(const QDate &today)
{
    if (!preferences_)
        return;
    bool due = false;
    try {
        TIniFile ini = SetupIni();
        due = update::CountUpdateDay(ini, today, preferences_->UpdateInterval());
    } catch (const EIniFileException &e) {
        ShowAppError(e.Message(), window_);
        return;
    }
    if (due && preferences_->UpdateCheck())
        QTimer::singleShot(0, this, &TUpdateCheck::CheckForUpdates);
}

void TUpdateCheck::CheckForUpdates()
{
    // Message boxes and the dialog run nested event loops, so a second request can arrive during a
    // check; it is ignored.
    if (checking_)
        return;
    checking_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (preferences_)
        preferences_->SetUpdateNowEnabled(false);
    bool showWindow = false;
    // Undoes the busy state; it runs before the update dialog opens, so the dialog is used without
    // the wait cursor and with the button enabled again.
    auto end = [&] {
        QApplication::restoreOverrideCursor();
        if (preferences_)
            preferences_->SetUpdateNowEnabled(true);
        checking_ = false;
    };

    const update::TUpdateSettings settings = update::TUpdateSettings::Load(SetupIni());
    QByteArray bytes;
    const auto got = Downloader->DownloadText(settings.TextAddress(), update::kMaxUpdateTextBytes, &bytes);
    // Only a fully received text is parsed; any other result leaves a default, empty text.
    const update::TUpdateText text = got == update::TUpdateDownloader::TTextResult::Ok
        ? update::ParseUpdateText(bytes)
        : update::TUpdateText{};
    if (got == update::TUpdateDownloader::TTextResult::NoText) {
        if (PreferencesShowing())
            MessageDlg(kNetworkError, TMessageKind::Error, TMessageButtons::Ok, window_);
    } else if (got == update::TUpdateDownloader::TTextResult::TooLarge || text.kind == update::TUpdateText::Unreadable) {
        qCWarning(lcUpdate) << "update text refused:"
                            << (got == update::TUpdateDownloader::TTextResult::TooLarge ? Downloader->LastError
                                                                                         : text.Problem);
        MessageDlg(kServerUnavailable, TMessageKind::Warning, TMessageButtons::Ok, window_);
    } else if (update::ReadVersionNumber(QLatin1String(kProgramVersion)) >= text.LatestVersion) {
        if (PreferencesShowing())
            MessageDlg(kNoUpdates, TMessageKind::Information, TMessageButtons::Ok, window_);
    } else if (text.kind == update::TUpdateText::NoDownload) {
        // A newer version without anything to offer: nothing to say.
    } else if (MessageDlg(text.Message.trimmed(), TMessageKind::Information, TMessageButtons::OkCancel, window_)) {
        if (text.kind == update::TUpdateText::Link) {
            // Only a web page: the text must not make the desktop open files
            // or start other handlers.
            const QUrl url(text.LinkAddress, QUrl::StrictMode);
            // Parsed strictly; the scheme is lowercased and a host is required before the address
            // is opened.
            const QString scheme = url.scheme().toLower();
            if (url.isValid() && !url.host().isEmpty()
                && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
                links_->OpenLink(url);
            else
                qCWarning(lcUpdate) << "not a web page, not opened:" << text.LinkAddress;
        } else if (!ProgramFolderWritable()) {
            MessageDlg(QString::fromUtf8(kPackageManagerText), TMessageKind::Information, TMessageButtons::Ok,
                       window_);
        } else {
            // The dialog gets the download addresses, target folders and the public key from the
            // settings before it opens.
            Form_Update->UpdateUrls = text.UpdateUrls;
            Form_Update->UpdateFolders = text.UpdateFolders;
            Form_Update->PublicKey = settings.PublicKey;
            showWindow = true;
        }
    }
    end();
    if (showWindow)
        Form_Update->exec();
    // Emitted after every check that got past the re-entry guard, whatever its outcome.
    emit checkFinished();
}

} // namespace ffw
