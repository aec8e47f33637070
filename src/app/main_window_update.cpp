// The main window's part of the update check: it makes the check once,
// which connects "Update Now", and counts the days of use on every showing.
#include <QDate>

#include "app/main_window.h"
#include "update/update_check.h"

namespace ffw {

void TForm1::UpdateScheduleOnShow()
{
    if (!Preferences())
        return;
    if (!Updater)
        Updater = new TUpdateCheck(this, Preferences(), &Links);
    Updater->RunSchedule(QDate::currentDate());
}

} // namespace ffw
