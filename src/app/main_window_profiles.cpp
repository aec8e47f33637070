// The main window's profile bar and menu, the detail panel that follows the
// selection, and giving profiles to tasks.
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>

#include "base/settings.h"
#include "preview/preview_panel.h"
#include "services/preferences_window.h"
#include "profiles/profile_bar.h"
#include "profiles/profile_catalog.h"
#include "profiles/profile_choice.h"
#include "profiles/profile_controls.h"
#include "profiles/profile_menu.h"
#include "profiles/profile_settings_window.h"
#include "profiles/quick_settings.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"

namespace ffw {

namespace {
// "hh:mm:ss.mmm" of a duration in microseconds, as the player's labels show.
QString ClockText(int64_t us)
{
    // Negative durations count as zero. For example, 3,723,004,000 us gives 3,723,004 ms, which
    // shows as 01:02:03.004; the hours field pads to two digits but grows beyond 99.
    const int64_t ms = qMax<int64_t>(0, us) / 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}
} // namespace

void TForm1::SetupPreview()
{
    // The preview asks for everything it needs through these callbacks, so it reads the current
    // file and the preferences at the moment of use rather than holding copies.
    Preview->SetPlayer(PreviewPlayer.get());
    Preview->CurrentFileName = [this] { return FileList->CurrentFileName(); };
    // Until the preferences window exists, the snapshot callbacks answer an empty folder and zero,
    // and a new count is dropped.
    Preview->SnapshotFolder = [] { return Form_Preferences ? Form_Preferences->SnapshotFolder() : QString(); };
    Preview->SnapshotFormat = [] { return Form_Preferences ? Form_Preferences->SnapshotFormat() : 0; };
    Preview->SnapshotCount = [] { return Form_Preferences ? Form_Preferences->SnapshotCount() : 0; };
    Preview->SetSnapshotCount = [](int count) {
        if (Form_Preferences)
            Form_Preferences->SetSnapshotCount(count);
    };
    Preview->OpenFolder = [this](const QString &folder) { OpenFolder(folder); };
    Preview->ShowNote = [this](const QString &note) { statusBar()->showMessage(note, 8000); };
    // Selecting another file stops the player; nothing selected turns it off.
    connect(FileList, &TFileListPanel::currentFileChanged, Preview, [this](const QString &file) {
        if (file.isEmpty())
            Preview->NothingSelected();
        else
            Preview->FileSelected();
        // Both branches end by showing the start position, so a cleared or newly selected file
        // never keeps the old position.
        Preview->ShowStartPosition();
    });
}

void TForm1::SetupProfiles()
{
    PROMenu = new TProfileMenu(this);
    connect(PROMenu, &TProfileMenu::profileChosen, this, &TForm1::PROMENUClick);
    // Hiding the menu, chosen or not, redraws the bar in its Normal state.
    connect(PROMenu, &QMenu::aboutToHide, profile_bar, [this] { profile_bar->DrawProfileBar(TProfileBar::Normal); });
    connect(profile_bar, &TProfileBar::pressed, this, &TForm1::profile_barMouseDown);
    connect(Button_profile, &QPushButton::clicked, this, &TForm1::Button_profileClick);
    SetCommandAvailable(casdf1);
    connect(casdf1, &QAction::triggered, this, &TForm1::casdf1Click);
    SetCommandAvailable(FileList->ChangeProfile1);
    connect(FileList->ChangeProfile1, &QAction::triggered, this, &TForm1::ChangeProfile1Click);
    connect(FileList->Selection(), &QItemSelectionModel::selectionChanged, this, &TForm1::Tree1Change);
    // At start the bar shows the catalog's default profile before any task has one.
    ShowProfileOnBar(Catalog().DefaultProfile);
}

void TForm1::ShowProfileOnBar(int position)
{
    // A position outside the catalog leaves the bar showing what it showed.
    if (!IsCatalogPosition(position))
        return;
    profile_bar->CurrentCategory = Catalog().Formats[position].categoryid;
    // The '&' mnemonic markers of the menu name are dropped so they are not drawn on the bar.
    profile_bar->CurrentProfileName = QString(Catalog().Formats[position].Name).remove(u'&');
    profile_bar->DrawProfileBar(TProfileBar::Normal);
}

QPoint TForm1::ProfileMenuPosition() const
{
    // Above the bar, at its left end: the profile lists then open to the
    // right without covering the groups, also on a small screen.
    const QPoint barTop = profile_bar->mapToGlobal(QPoint(0, 0));
    // The menu's preferred height is subtracted so that its bottom edge meets the bar's top edge.
    return {barTop.x(), barTop.y() - PROMenu->sizeHint().height()};
}

void TForm1::profile_barMouseDown()
{
    // The group of the last choice opens by itself.
    PROMenu->PopupFromBar(ProfileMenuPosition());
}

void TForm1::ChangeProfile1Click() { PROMenu->popup(ProfileMenuPosition()); }

void TForm1::casdf1Click() { ChangeProfile1Click(); }

void TForm1::Button_profileClick()
{
    // Opens the menu so that it ends at the button's top edge, the same way the bar's menu sits
    // above the bar.
    PROMenu->popup(Button_profile->mapToGlobal(QPoint(0, -PROMenu->sizeHint().height())));
}

void TForm1::FillLists(int position, TTree &task)
{
    // One filling serves both the quick settings and the dialog, so the two always show the same
    // choices.
    const TProfileControls c = FillProfileControls(position, task);
    QuickSettings->ShowControls(c);
    Form_seting->ShowControls(c);
}

void TForm1::ClearLists()
{
    QuickSettings->ClearControls();
    Form_seting->ClearControls();
}

int TForm1::ApplyProfile(int position)
{
    // The flag makes Tree1Change ignore the selection changes that applying causes. It stays set
    // on return; the caller clears it.
    UpdatingList = true;
    TTree *first = nullptr;
    const int given = FileList->ApplyProfile(position, &first);
    // Only the first task that took the profile fills the lists; with none, they keep their old
    // values.
    if (first)
        FillLists(position, *first);
    QuickSettings->Button_set->setEnabled(IsCommandAvailable(QuickSettings->Button_set));
    // The menu command follows the button, which follows the command's availability rules.
    ProfileSettings1->setEnabled(QuickSettings->Button_set->isEnabled());
    return given;
}

void TForm1::PROMENUClick(int position, const QString &rootId, int subitem, const QString &caption)
{
    // A choice with no file selected changes nothing at all.
    if (!IsCatalogPosition(position) || !FileList->FirstSelectedTask().isValid())
        return;
    // The bar changes only when at least one task took the profile, and it then shows the menu
    // caption rather than the catalog name.
    const int given = ApplyProfile(position);
    if (given > 0) {
        profile_bar->CurrentCategory = Catalog().Formats[position].categoryid;
        profile_bar->CurrentProfileName = QString(caption).remove(u'&');
        profile_bar->DrawProfileBar(TProfileBar::Normal);
        try {
            // Group 0 is rebuilt only when recording reports that the choice changed it.
            if (RecordProfileChoice(position, rootId, subitem))
                PROMenu->RebuildGroup(0);
        } catch (const EIniFileException &e) {
            // What was chosen stays chosen; only remembering it failed.
            ShowAppError(e.Message(), this);
            // The group is rebuilt after a failed write too, so the menu matches whatever the
            // settings now hold.
            PROMenu->RebuildGroup(0);
        }
    }
    // Cleared here even when no task took the profile, since ApplyProfile set it in either case.
    UpdatingList = false;
    FileList->Repaint();
}

void TForm1::Tree1Change()
{
    // Selection changes made while the list is being updated are ignored.
    if (UpdatingList)
        return;
    const QModelIndexList rows = FileList->Selection()->selectedRows();
    if (rows.isEmpty()) {
        ClearLists();
        QuickSettings->Button_set->setEnabled(false);
        ProfileSettings1->setEnabled(false);
        // With nothing selected the length reads 00:00:00.000.
        Preview->ShowLength(ClockText(0));
        return;
    }
    // Two or more selected: the lists keep showing the first one's values.
    if (rows.size() > 1)
        return;
    // Set while the lists are filled, so their change handlers do not write back into the task.
    UpdatingList = true;
    // TopIndex maps the selected row to the task whose record is shown.
    const QModelIndex task = FileList->Model()->TopIndex(rows.first());
    TTree *t = FileList->Model()->Record(task);
    if (t) {
        Preview->ShowLength(ClockText(t->Duration));
        // A task with no catalog profile clears the lists and disables the settings button.
        if (t->ProfileIndex < 0 || !IsCatalogPosition(t->ProfileIndex)) {
            ClearLists();
            QuickSettings->Button_set->setEnabled(false);
        } else {
            QuickSettings->Button_set->setEnabled(IsCommandAvailable(QuickSettings->Button_set));
            FillLists(t->ProfileIndex, *t);
        }
        ProfileSettings1->setEnabled(QuickSettings->Button_set->isEnabled());
    }
    UpdatingList = false;
}

} // namespace ffw
