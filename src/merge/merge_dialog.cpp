/*
 * Lets the user group files into merged items, reorder and rename them, and hands the edited
 * TMergeState back. Each button calls one TMergeState operation and, when it succeeds, refills the
 * three lists from state_ and recomputes which buttons are enabled. The three lists show the loose
 * files, the items, and the members of SelectedMergeItem. The Fill functions block signals, so
 * repopulating a list does not re-enter the selection slots. Renaming uses a frameless line edit
 * laid over ListBox2's viewport, driven by eventFilter and guarded by editing_.
 */
#include "merge/merge_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/message_box.h"

namespace ffw {

namespace {
QPushButton *MakeButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // No button becomes default when focused, so Enter goes to the dialog's default OK button.
    b->setAutoDefault(false);
    return b;
}

QListWidget *MakeList(QWidget *parent, const char *name, QAbstractItemView::SelectionMode mode)
{
    auto *l = new QListWidget(parent);
    l->setObjectName(QLatin1String(name));
    l->setSelectionMode(mode);
    return l;
}
} // namespace

TForm_Merge::TForm_Merge(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form_Merge"));
    setWindowTitle(QStringLiteral("Merge"));
    // ListBox1 allows many selected rows for Merge and Add; the other two select one row, since
    // Split, take-out and moves act on a single row.
    ListBox1 = MakeList(this, "ListBox1", QAbstractItemView::ExtendedSelection);
    ListBox2 = MakeList(this, "ListBox2", QAbstractItemView::SingleSelection);
    ListBox3 = MakeList(this, "ListBox3", QAbstractItemView::SingleSelection);
    ListBox1->setMinimumWidth(300);
    YCLButton_1 = MakeButton(this, "YCLButton_1", QStringLiteral(">>"));
    YCLButton_1->setToolTip(QStringLiteral("Add the selected files to the merged item"));
    YCLButton2 = MakeButton(this, "YCLButton2", QStringLiteral("<<"));
    YCLButton2->setToolTip(QStringLiteral("Take the selected file out of the merged item"));
    button_merge = MakeButton(this, "button_merge", QStringLiteral("Merge"));
    button_split = MakeButton(this, "button_split", QStringLiteral("Split"));
    Button_up = MakeButton(this, "Button_up", QStringLiteral("Move Up"));
    button_down = MakeButton(this, "button_down", QStringLiteral("Move Down"));
    Button_OK = MakeButton(this, "Button_OK", QStringLiteral("OK"));
    button_cancel = MakeButton(this, "button_cancel", QStringLiteral("Cancel"));
    Button_OK->setDefault(true);

    auto *arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(YCLButton_1);
    arrows->addWidget(YCLButton2);
    arrows->addStretch();
    auto *right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Merged items:"), this));
    right->addWidget(ListBox2);
    auto *itemButtons = new QHBoxLayout;
    itemButtons->addWidget(button_merge);
    itemButtons->addWidget(button_split);
    right->addLayout(itemButtons);
    right->addWidget(new QLabel(QStringLiteral("Files of the merged item:"), this));
    right->addWidget(ListBox3);
    auto *orderButtons = new QHBoxLayout;
    orderButtons->addWidget(Button_up);
    orderButtons->addWidget(button_down);
    right->addLayout(orderButtons);
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Files:"), this));
    left->addWidget(ListBox1);
    auto *lists = new QHBoxLayout;
    lists->addLayout(left, 3);
    lists->addLayout(arrows);
    lists->addLayout(right, 2);
    auto *ends = new QHBoxLayout;
    ends->addStretch();
    ends->addWidget(Button_OK);
    ends->addWidget(button_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(ends);

    // The in-place editor: no frame, hidden until a rename starts.
    Edit1 = new QLineEdit(ListBox2->viewport());
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFrame(false);
    Edit1->hide();
    // Both filters route events to eventFilter: ListBox2 for Enter and F2, which start a rename,
    // and Edit1 for the keys and focus loss that end it.
    Edit1->installEventFilter(this);
    ListBox2->installEventFilter(this);

    connect(button_merge, &QPushButton::clicked, this, &TForm_Merge::button_mergeClick);
    connect(button_split, &QPushButton::clicked, this, &TForm_Merge::button_splitClick);
    connect(YCLButton_1, &QPushButton::clicked, this, &TForm_Merge::YCLButton_1Click);
    connect(YCLButton2, &QPushButton::clicked, this, &TForm_Merge::YCLButton2Click);
    connect(Button_up, &QPushButton::clicked, this, &TForm_Merge::Button_upClick);
    connect(button_down, &QPushButton::clicked, this, &TForm_Merge::button_downClick);
    connect(Button_OK, &QPushButton::clicked, this, [this] {
        // A rename still open is committed first, so State() after accept holds the typed name.
        if (editing_)
            Edit1Exit();
        accept();
    });
    connect(button_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TForm_Merge::ListBox1ListBoxClick);
    connect(ListBox2, &QListWidget::itemSelectionChanged, this, &TForm_Merge::ListBox2ListBoxClick);
    connect(ListBox3, &QListWidget::itemSelectionChanged, this, &TForm_Merge::ListBox3ListBoxClick);
    // A click on the item already selected (after working on its members)
    // selects it again for "Split".
    connect(ListBox2, &QListWidget::itemClicked, this, &TForm_Merge::ListBox2ListBoxClick);
    connect(ListBox2, &QListWidget::itemDoubleClicked, this, &TForm_Merge::ListBox2ListBoxDblClick);
    connect(Edit1, &QLineEdit::editingFinished, this, &TForm_Merge::Edit1Exit);
    resize(720, 400);
}

void TForm_Merge::SetState(const TMergeState &state)
{
    state_ = state;
    // No item is selected at open, so the member list starts empty and Split is disabled.
    state_.SelectedMergeItem = -1;
    FillFiles();
    FillItems();
    FillMembers();
    FormActivate();
}

void TForm_Merge::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    FormActivate();
}

void TForm_Merge::FormActivate()
{
    const int item = state_.SelectedMergeItem;
    // Take-out needs at least three members because TakeOut refuses to leave an item with fewer
    // than two. Add needs an open item, recognised here by it having members. Up and Down stay off
    // until a member is selected.
    const int members = item >= 0 ? int(state_.Items[item].Members.size()) : 0;
    Button_up->setEnabled(false);
    button_down->setEnabled(false);
    button_merge->setEnabled(SelectedRows(ListBox1).size() >= 2);
    YCLButton2->setEnabled(members >= 3 && !SelectedRows(ListBox3).isEmpty());
    YCLButton_1->setEnabled(members > 0 && !SelectedRows(ListBox1).isEmpty());
    button_split->setEnabled(item >= 0);
}

void TForm_Merge::FillFiles()
{
    // Blocked so clearing and refilling does not run ListBox1ListBoxClick.
    QSignalBlocker block(ListBox1);
    ListBox1->clear();
    ListBox1->addItems(state_.Files);
}

void TForm_Merge::FillItems()
{
    QSignalBlocker block(ListBox2);
    ListBox2->clear();
    for (const TMergeItem &i : std::as_const(state_.Items))
        ListBox2->addItem(i.Name);
    // Restoring the row under the blocker highlights the item without running ListBox2ListBoxClick
    // again.
    if (state_.SelectedMergeItem >= 0)
        ListBox2->setCurrentRow(state_.SelectedMergeItem);
}

void TForm_Merge::FillMembers()
{
    QSignalBlocker block(ListBox3);
    ListBox3->clear();
    if (state_.SelectedMergeItem >= 0)
        ListBox3->addItems(state_.Items[state_.SelectedMergeItem].Members);
}

QList<int> TForm_Merge::SelectedRows(QListWidget *list) const
{
    QList<int> rows;
    for (QListWidgetItem *i : list->selectedItems())
        rows << list->row(i);
    // Sorted so that first() is the topmost selected row, which the buttons act on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TForm_Merge::SelectRow(QListWidget *list, int row)
{
    // Out-of-range rows, such as -1 after a list has just emptied, select nothing.
    if (row < 0 || row >= list->count())
        return;
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void TForm_Merge::button_mergeClick()
{
    // Merge returns -1 when fewer than two distinct valid rows were chosen, and the lists stay as
    // they are.
    if (state_.Merge(SelectedRows(ListBox1)) < 0)
        return;
    FillFiles();
    FillItems();
    FillMembers();
    ListBox2->setFocus();
    FormActivate();
}

void TForm_Merge::button_splitClick()
{
    if (!state_.Split(state_.SelectedMergeItem))
        return;
    FillFiles();
    FillItems();
    FillMembers();
    FormActivate();
}

void TForm_Merge::YCLButton_1Click()
{
    const QList<int> rows = SelectedRows(ListBox1);
    if (!state_.AddToItem(state_.SelectedMergeItem, rows))
        return;
    FillFiles();
    FillMembers();
    // Selects the row the first added file had, or the new last row. With rows {2,3} taken from
    // five files, three remain and row 2 is selected; when none remain the row is -1 and nothing
    // is selected.
    SelectRow(ListBox1, qMin(rows.first(), int(ListBox1->count()) - 1));
    YCLButton_1->setEnabled(ListBox1->count() > 0);
}

void TForm_Merge::YCLButton2Click()
{
    const int item = state_.SelectedMergeItem;
    QList<int> rows = SelectedRows(ListBox3);
    // Only the topmost selected member is taken out; an item index of -1 means nothing is open.
    if (item < 0 || rows.isEmpty() || !state_.TakeOut(item, rows.first()))
        return;
    FillFiles();
    FillMembers();
    // The returned file is appended at the end of ListBox1, and the file selection is cleared so
    // the member buttons apply.
    ListBox1->clearSelection();
    SelectRow(ListBox3, qMin(rows.first(), int(ListBox3->count()) - 1));
    UpdateMemberButtons();
}

void TForm_Merge::Button_upClick()
{
    const QList<int> rows = SelectedRows(ListBox3);
    if (rows.isEmpty() || !state_.MoveMember(state_.SelectedMergeItem, rows.first(), -1))
        return;
    FillMembers();
    // The selection follows the moved member to its new row.
    SelectRow(ListBox3, rows.first() - 1);
    UpdateMemberButtons();
}

void TForm_Merge::button_downClick()
{
    const QList<int> rows = SelectedRows(ListBox3);
    if (rows.isEmpty() || !state_.MoveMember(state_.SelectedMergeItem, rows.first(), +1))
        return;
    FillMembers();
    SelectRow(ListBox3, rows.first() + 1);
    UpdateMemberButtons();
}

void TForm_Merge::ListBox1ListBoxClick()
{
    const int selected = int(SelectedRows(ListBox1).size());
    button_merge->setEnabled(selected >= 2);
    // Add needs an open item, shown by a non-empty member list.
    YCLButton_1->setEnabled(selected >= 1 && ListBox3->count() > 0);
    // Selecting files clears the member selection, so only one side holds a selection and the
    // member buttons go off.
    if (selected > 0) {
        QSignalBlocker block(ListBox3);
        ListBox3->clearSelection();
        Button_up->setEnabled(false);
        button_down->setEnabled(false);
        YCLButton2->setEnabled(false);
    }
}

void TForm_Merge::ListBox2ListBoxClick()
{
    const QList<int> rows = SelectedRows(ListBox2);
    if (rows.isEmpty())
        return;
    // The list row equals the index in state_.Items because FillItems adds one row per item in
    // order.
    state_.SelectedMergeItem = rows.first();
    FillMembers();
    button_split->setEnabled(true);
    Button_up->setEnabled(false);
    button_down->setEnabled(false);
    YCLButton2->setEnabled(false);
    YCLButton_1->setEnabled(!SelectedRows(ListBox1).isEmpty());
}

void TForm_Merge::ListBox3ListBoxClick()
{
    if (SelectedRows(ListBox3).isEmpty())
        return;
    {
        QSignalBlocker block(ListBox1);
        ListBox1->clearSelection();
    }
    button_merge->setEnabled(false);
    // Split goes off while a member is selected; clicking the item again re-enables it through the
    // itemClicked connection.
    button_split->setEnabled(false);
    YCLButton_1->setEnabled(false);
    UpdateMemberButtons();
}

void TForm_Merge::UpdateMemberButtons()
{
    const QList<int> rows = SelectedRows(ListBox3);
    const int n = ListBox3->count();
    const bool any = !rows.isEmpty();
    Button_up->setEnabled(any && rows.first() > 0);
    // Up needs a row above and Down a row below: among three members, row 0 allows only Down and
    // row 2 only Up.
    button_down->setEnabled(any && rows.first() < n - 1);
    // Take-out again needs three members so that at least two remain.
    YCLButton2->setEnabled(any && n >= 3);
}

void TForm_Merge::ListBox2ListBoxDblClick()
{
    QListWidgetItem *item = ListBox2->currentItem();
    if (!item)
        return;
    const QRect r = ListBox2->visualItemRect(item);
    // The editor covers the item's rectangle inside the viewport, spans the viewport width and is
    // at least 16 pixels high.
    Edit1->setGeometry(r.left() + 2, r.top() + 3, ListBox2->viewport()->width() - 3, qMax(r.height() - 2, 16));
    Edit1->setText(item->text());
    editing_ = true;
    Edit1->show();
    Edit1->raise();
    Edit1->setFocus();
    Edit1->selectAll();
}

void TForm_Merge::Edit1Exit()
{
    if (!editing_)
        return;
    // Cleared before hiding, because hiding the focused editor sends FocusOut, which calls
    // Edit1Exit again; that call now returns at once.
    editing_ = false;
    Edit1->hide();
    const int row = ListBox2->currentRow();
    if (row < 0)
        return;
    // Rename cleans the text with SafeMergeName and refuses a name that cleans to nothing, keeping
    // the old one.
    if (!state_.Rename(row, Edit1->text())) {
        MessageDlg(QStringLiteral("This name can not be used for a file."), TMessageKind::Warning,
                   TMessageButtons::Ok, this);
    }
    QSignalBlocker block(ListBox2);
    // The row shows the name the state holds: the cleaned name, or the old one after a refusal.
    ListBox2->item(row)->setText(state_.Items[row].Name);
    ListBox2->setFocus();
}

bool TForm_Merge::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (watched == ListBox2 && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2)) {
            ListBox2ListBoxDblClick();
            // Consumed so this Enter does not also reach the dialog and press OK.
            return true;
        }
        // Up and Down end the edit the same way Enter does.
        if (watched == Edit1 && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Up ||
                                 key == Qt::Key_Down)) {
            Edit1Exit();
            return true;
        }
    } else if (watched == Edit1 && event->type() == QEvent::FocusOut) {
        // Losing focus commits the rename, and the event still passes on.
        Edit1Exit();
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace ffw
