// The merge dialog's lists without widgets: the files not in any merged
// item, the merged items and their members, with each file's TaskID.  The
// dialog shows this state; the tests drive it directly.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ffw {

// Next number for "Merged Item n": 1 when the program starts, never reset,
// so a split item's number is not given again.
extern int MergeItemCounter;

struct TMergeItem {
    QString Name;
    int TaskID = 0;
    QStringList Members;   // paths, in merge order
    QList<int> MemberIDs;  // their TaskIDs
};

// A merged item's name as it may be used for a file in the output folder:
// separators and characters a file name cannot hold become "_", leading dots
// and surrounding blanks go.  Empty when nothing usable is left.
QString SafeMergeName(const QString &name);

class TMergeState {
public:
    QStringList Files;   // ListBox1: files not in any merged item
    QList<int> FileIDs;  // ListBox11
    QList<TMergeItem> Items;
    int SelectedMergeItem = -1;

    // Makes a new merged item of the files at `rows` (at least two), in list
    // order, named "Merged Item n" with a fresh TaskID.  Returns its index,
    // or -1 when fewer than two valid rows are given.
    int Merge(QList<int> rows);
    // Moves every member of the item back to the end of Files.
    bool Split(int item);
    // Moves the files at `rows` to the end of the item's members.
    bool AddToItem(int item, QList<int> rows);
    // Moves one member back to the end of Files; an item keeps at least two.
    bool TakeOut(int item, int member);
    // Swaps a member with its neighbour (delta -1 up, +1 down).
    bool MoveMember(int item, int member, int delta);
    // Gives the item a new name, made safe; an unusable name changes nothing.
    bool Rename(int item, const QString &name);

    bool HasItemNamed(const QString &name) const;

private:
    bool ValidItem(int item) const { return item >= 0 && item < Items.size(); }
};

} // namespace ffw
