// The merge dialog "Merge": files on the left, merged items and the members
// of the selected item on the right.  It edits a TMergeState; the main window
// reads the state back after "OK".
#pragma once

#include <QDialog>

#include "merge/merge_logic.h"

class QListWidget;
class QLineEdit;
class QPushButton;

namespace ffw {

class TForm_Merge : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Merge(QWidget *parent = nullptr);

    void SetState(const TMergeState &state);
    const TMergeState &State() const { return state_; }

    void button_mergeClick();
    void button_splitClick();
    void YCLButton_1Click();
    void YCLButton2Click();
    void Button_upClick();
    void button_downClick();
    void ListBox1ListBoxClick();
    void ListBox2ListBoxClick();
    void ListBox3ListBoxClick();
    // Shows the editor over the selected merged item (double click, Enter, F2).
    void ListBox2ListBoxDblClick();
    void Edit1Exit();

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListWidget *ListBox1 = nullptr; // files not in a merged item
    QListWidget *ListBox2 = nullptr; // merged items
    QListWidget *ListBox3 = nullptr; // members of the selected item
    QPushButton *YCLButton_1 = nullptr; // add the selected files to the item
    QPushButton *YCLButton2 = nullptr;  // take the selected member out
    QPushButton *button_merge = nullptr;
    QPushButton *button_split = nullptr;
    QPushButton *Button_up = nullptr;
    QPushButton *button_down = nullptr;
    QLineEdit *Edit1 = nullptr; // renames a merged item in place
    QPushButton *Button_OK = nullptr;
    QPushButton *button_cancel = nullptr;

    void FormActivate();
    void FillFiles();
    void FillItems();
    void FillMembers();
    QList<int> SelectedRows(QListWidget *list) const;
    void SelectRow(QListWidget *list, int row);
    void UpdateMemberButtons();

    TMergeState state_;
    bool editing_ = false;
};

} // namespace ffw
