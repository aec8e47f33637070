// The file list: tasks (level 0), their entries "Effect", "Clip", "Crop" and
// the members of a merge (level 1), and detail lines under an entry (level 2),
// each node holding one TTree record. A model without widgets, so the list's
// rules are tested without a view.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>

#include <memory>
#include <vector>

#include "tasks/task_record.h"

namespace ffw {

class TTaskListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { ColFileName, ColDuration, ColSize, ColProfile, ColEstimatedSize, ColStates, ColumnCount };
    enum Role {
        // The picture of a node: for tasks 0 (file) or 1 (merge); for child
        // nodes 1 "Effect", 2 "Merge", 3 "Clip", 4 "Crop", 0 a merge member,
        // 5 a detail line; -1 none.
        ImageIndexRole = Qt::UserRole + 1,
        LevelRole,
        // True for a task whose last conversion left notes (TTree::Notes).
        HasNotesRole,
    };

    explicit TTaskListModel(QObject *parent = nullptr);
    ~TTaskListModel() override;

    static QStringList Headers();
    static const int ColumnWidths[ColumnCount]; // 0 = the view's default

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Tasks
    int TaskCount() const { return int(tasks_.size()); }
    QModelIndex TaskIndex(int row) const { return index(row, 0); }
    // Appends a task with its check box checked.
    QModelIndex AppendTask(const TTree &task);
    // Level 1: an "Effect", "Clip" or "Crop" entry (with a check box bound
    // to the task's flag) or a merge member (a full record, no check box).
    QModelIndex AddEntry(const QModelIndex &task, const TTree &entry, bool withCheckBox, bool checked = true);
    // Level 2: a detail line under an entry.
    QModelIndex AddDetail(const QModelIndex &entry, const QString &caption);
    // Removes every child of a node (a dialog rewriting an entry's lines).
    void ClearChildren(const QModelIndex &node);

    // The record of any node, and of the task a node belongs to.
    TTree *Record(const QModelIndex &node) const;
    TTree *TopTask(const QModelIndex &node) const;
    QModelIndex TopIndex(const QModelIndex &node) const;
    static int Level(const QModelIndex &node);
    // Whether `a` comes before `b` in the list as it is shown (tree order).
    static bool TreeOrderLess(const QModelIndex &a, const QModelIndex &b);
    bool IsChecked(const QModelIndex &node) const;
    // The entry named `caption` under a task, or an invalid index.
    QModelIndex FindEntry(const QModelIndex &task, const QString &caption) const;
    // Tells the views a task's record changed (its columns).
    void TaskChanged(const QModelIndex &task);

    // The file that belongs to a selected node: a merge task's first member,
    // a member's own file, otherwise its task's file.
    QString FileOfNode(const QModelIndex &node) const;

    // "Remove": detail lines are never removed on their own; an "Effect",
    // "Clip" or "Crop" entry clears its task's flag; removing a member of a
    // merge that has only two removes nothing (returns false).
    bool RemoveNodes(const QModelIndexList &selected);
    void Clear();
    // "Check All" / "Uncheck All": every task's check box, entries untouched.
    void SetAllTasksChecked(bool checked);
    // The start button's rule: some task is checked and "Ready".
    bool CanStart() const;

private:
    struct TNode;
    TNode *NodeOf(const QModelIndex &index) const;
    QModelIndex IndexOf(const TNode *node, int column = 0) const;
    void RemoveNode(TNode *node);

    std::vector<std::unique_ptr<TNode>> tasks_;
};

// "Add Folder": whether a folder entry is taken (not hidden, with one of the
// supported extensions, any case), and the matching files of one folder (its
// subfolders are not searched), in the folder's name order.
bool IsSupportedMediaName(const QString &fileName);
QStringList SupportedFilesInFolder(const QString &folder);
// Every extension IsSupportedMediaName takes as a whole (lower case, no dot,
// each once): what the open dialog offers.
QStringList SupportedMediaExtensions();

} // namespace ffw
