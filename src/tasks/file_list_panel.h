// The file list panel of the main window: the list `Tree1` over the task
// model, the welcome picture `MAIN_LOGO` over an empty list, and the list's
// commands (add files, add folder, remove, clear, select, check).
#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QAction;
class QHBoxLayout;
class QStackedWidget;
class QItemSelectionModel;
class QTreeView;

namespace ffw {

class TMediaProbe;
class TTaskListModel;
class TYCLButton;
struct TTree;

// Commands whose windows come with their own parts of the program (a dialog
// of the list's entries, the profile menu) are enabled by the list's rules
// only once the part that carries them out has marked them available.
inline constexpr const char *kAvailableProperty = "ffwAvailable";
bool IsCommandAvailable(const QObject *command);
void SetCommandAvailable(QObject *command);

// The media files a drop brings: dropped files as they are, dropped folders
// scanned as "Add Folder" does.
QStringList DroppedMediaFiles(const QList<QUrl> &urls);

// The open dialog's filters, the first (every media file) chosen at start.
QStringList OpenDialogFilters();

class TFileListPanel : public QWidget {
    Q_OBJECT
public:
    explicit TFileListPanel(QWidget *parent = nullptr);

    TTaskListModel *Model() const { return model_; }
    // The list's selection, to follow and to read.
    QItemSelectionModel *Selection() const;
    // Selects `node` alone (its row); makes it the current one; shows its
    // entries; repaints the list after a change the model did not announce.
    void SelectAlone(const QModelIndex &node);
    void SetCurrent(const QModelIndex &node);
    void Expand(const QModelIndex &node);
    void Repaint();
    // "Remove" is offered: something removable is selected.
    bool CanRemove() const;
    // The row of buttons under the list; the main window adds its own.
    QHBoxLayout *ButtonRow() const { return buttonRow_; }

    // The probe that reads added files (the main window's own).
    void SetProbe(TMediaProbe *probe) { probe_ = probe; }

    // Pickers, replaceable so tests need no modal dialog.
    std::function<QStringList(QWidget *)> ChooseFiles;
    std::function<QString(QWidget *)> ChooseFolder;

    // The handlers of the buttons and menu items.
    void YCLButton_addClick();
    void N34531Click(); // "Add Folder"
    // Adds files in the given order. Files already in the list are added
    // again only when the user says so; files that cannot be read are named
    // with their reasons in one message after the others are in.
    void AddFiles(const QStringList &paths);
    void YCLButton_removeClick();
    void Clear1Click();
    void SelectAll1Click();
    void CheckAll1Click();
    void UncheckAll1Click();

    // The list's context menu.  The profile and editing entries belong to the
    // main window, which connects them; they stay disabled until it does.
    QAction *ChangeProfile1 = nullptr;
    QAction *Effect1 = nullptr;  // "Add Effect"
    QAction *AddClip1 = nullptr;
    QAction *AddCrop1 = nullptr;
    QAction *Tracks2 = nullptr;  // "Tracks...": the tracks the output carries
    QAction *Remove1 = nullptr;
    QAction *Clear2 = nullptr;
    QAction *CheckAll2 = nullptr;
    QAction *UncheckAll2 = nullptr;
    QAction *INFO1 = nullptr;
    // Enables the menu's items for a menu opened on `node` (invalid: on
    // empty space).
    void Tree1GetPopupMenu(const QModelIndex &node);
    // The ones of `paths` whose file is already a task of the list.
    QStringList FilesAlreadyListed(const QStringList &paths) const;

    // Gives catalog profile `position` to the selected tasks that can take
    // it (ApplyProfile): the task of the first selected node and every
    // selected task.  Returns how many took it; *first is the first of them.
    int ApplyProfile(int position, TTree **first = nullptr);
    // The task of the first selected node (invalid when nothing is selected).
    QModelIndex FirstSelectedTask() const;

    // The file of the current selection (empty when nothing is selected).
    QString CurrentFileName() const { return currentFileName_; }
    // Lines the probe gave for files it could not read (nobody shows them).
    const QStringList &mmoLog() const { return log_; }

signals:
    // Something the main window's buttons and menus follow changed: the
    // selection, the tasks, their check boxes or states.
    void listChanged();
    // The file that belongs to the selection changed.
    void currentFileChanged(const QString &fileName);
    // "Information" in the context menu.
    void informationRequested();

protected:
    // Files and folders dropped onto the list are added like "Add Files".
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    QTreeView *Tree1 = nullptr;
    QWidget *MAIN_LOGO = nullptr;          // welcome picture over an empty list
    TYCLButton *YCLButton_add = nullptr;  // "Add Files" on the welcome picture
    TYCLButton *YCLButton_ADD1 = nullptr; // "Add Files" under the list
    TYCLButton *YCLButton_remove = nullptr;
    QMenu *TreePopupMenu = nullptr;

    // Rows firstRow ... lastRow changed; -1: all of them, anew.
    void FitProfileColumn(int firstRow = -1, int lastRow = -1);
    int minimumProfileWidth_ = 0;
    int widestProfile_ = 0;
    void UpdateState();
    void SelectionChanged();

    TTaskListModel *model_ = nullptr;
    TMediaProbe *probe_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QHBoxLayout *buttonRow_ = nullptr;
    QString currentFileName_;
    QStringList log_;
};

} // namespace ffw
