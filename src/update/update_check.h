// The update check: fetches the update text from the update host, compares
// versions, shows the vendor's message, opens its web page or starts the
// update window; and the automatic schedule that runs it.
#pragma once

#include <QDate>
#include <QObject>

#include <functional>

class QWidget;

namespace ffw {

class TForm_Preferences;
class TForm_Update;
class TLinkLauncher;

namespace update {
class TUpdateDownloader;
}

class TUpdateCheck : public QObject {
    Q_OBJECT
public:
    // `window` parents the boxes and the update window; the preferences give
    // "Update Now", the schedule's choices and whether the check was asked
    // for there; `links` opens the vendor's page.
    TUpdateCheck(QWidget *window, TForm_Preferences *preferences, TLinkLauncher *links);

    void CheckForUpdates();
    // The schedule of one showing of the main window; runs the check (after
    // the window has appeared) when it is due and wanted.
    void RunSchedule(const QDate &today);

    update::TUpdateDownloader *Downloader = nullptr;
    TForm_Update *Form_Update = nullptr;
    // Starts Upgrade from the program folder and asks the program to end;
    // replaceable for tests.
    std::function<bool()> HandOver;
    // The hand-over's own body: starts Upgrade, waiting for this process,
    // and emits programEndRequested; false (with an error box) when Upgrade
    // cannot be started.
    bool StartUpgrade();

    bool Checking() const { return checking_; }

signals:
    // A check has ended (tests wait for it).
    void checkFinished();
    // Upgrade has started and waits for the program to end; the main window
    // closes and ends the program.
    void programEndRequested();

private:
    bool PreferencesShowing() const;

    QWidget *window_;
    TForm_Preferences *preferences_;
    TLinkLauncher *links_;
    bool checking_ = false;
};

// What the check says instead of downloading when the program folder belongs
// to the system (the package manager updates such an installation).
extern const char kPackageManagerText[];

} // namespace ffw
