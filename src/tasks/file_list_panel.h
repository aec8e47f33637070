// The file list panel of the main window: the list `Tree1` over the task
// model, the welcome picture `MAIN_LOGO` over an empty list, and the list's
// commands (add files, add folder, remove, clear, select, check).
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace ffw {

class TMediaProbe;
class TTaskListModel;

class TFileListPanel : public QWidget {
    Q_OBJECT
public:
    explicit TFileListPanel(QWidget *parent = nullptr);

    TTaskListModel *Model() const { return model_; }
    QTreeView *Tree1 = nullptr;
    QWidget *MAIN_LOGO = nullptr;          // welcome picture over an empty list
    QPushButton *YCLButton_add = nullptr;  // "Add Files" on the welcome picture
    QPushButton *YCLButton_ADD1 = nullptr; // "Add Files" under the list
    QPushButton *YCLButton_remove = nullptr;

    // The probe that reads added files (the main window's MainProbe).
    void SetProbe(TMediaProbe *probe) { probe_ = probe; }

    // Pickers, replaceable so tests need no modal dialog.
    std::function<QStringList(QWidget *)> ChooseFiles;
    std::function<QString(QWidget *)> ChooseFolder;

    // The handlers of the buttons and menu items.
    void YCLButton_addClick();
    void N34531Click(); // "Add Folder"
    void AddFiles(const QStringList &paths);
    void YCLButton_removeClick();
    void Clear1Click();
    void SelectAll1Click();
    void CheckAll1Click();
    void UncheckAll1Click();

    // The list's context menu.  The profile and editing entries belong to the
    // main window, which connects them; they stay disabled until it does.
    QMenu *TreePopupMenu = nullptr;
    QAction *ChangeProfile1 = nullptr;
    QAction *Effect1 = nullptr;  // "Add Effect"
    QAction *AddClip1 = nullptr;
    QAction *AddCrop1 = nullptr;
    QAction *Remove1 = nullptr;
    QAction *Clear2 = nullptr;
    QAction *CheckAll2 = nullptr;
    QAction *UncheckAll2 = nullptr;
    QAction *INFO1 = nullptr;
    // Enables the menu's items for a menu opened on `node` (invalid: on
    // empty space).
    void Tree1GetPopupMenu(const QModelIndex &node);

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

private:
    void UpdateState();
    void SelectionChanged();

    TTaskListModel *model_ = nullptr;
    TMediaProbe *probe_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QString currentFileName_;
    QStringList log_;
};

} // namespace ffw
