// The main window's part of the update check: it makes the check once,
// which connects "Update Now", and counts the days of use on every showing.
#include <QCoreApplication>
#include <QDate>

#include "app/main_window.h"
#include "update/update_check.h"

namespace ffw {

void TForm1::UpdateScheduleOnShow()
{
    if (!Preferences())
        return;
    if (!Updater) {
        Updater = new TUpdateCheck(this, Preferences(), &Links);
        // Once the update window has closed: the window closes the usual way
        // (stopping what runs), then the program ends and Upgrade takes over.
        connect(Updater, &TUpdateCheck::programEndRequested, this, [this] {
            close();
            QCoreApplication::quit();
        }, Qt::QueuedConnection);
    }
    Updater->RunSchedule(QDate::currentDate());
}

} // namespace ffw
