/*
 * Holds the merge dialog's model. Files and FileIDs are parallel lists of loose files, and Items
 * holds the merged items with parallel Members and MemberIDs. Every operation moves a path and its
 * ID together, so the pairs stay aligned. The operations check their indices and return false or
 * -1 without changing anything on bad input. SafeMergeName turns a typed name into one usable as
 * an output file name.
 */
#include "merge/merge_logic.h"

#include <algorithm>

#include "tasks/task_globals.h"

namespace ffw {

// Lives for the whole run, so item names keep counting up across dialog openings.
int MergeItemCounter = 1;

QString SafeMergeName(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        // What Linux refuses ("/", NUL) and what the other systems the
        // output may be copied to refuse as well.
        if (c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
            c == u'<' || c == u'>' || c == u'|' || c.unicode() == 0x7f)
            safe += u'_';
        else
            safe += c;
    }
    // Example: " ..a/b " becomes "..a_b" after this trim, then "a_b" once the dots are stripped;
    // the second trim catches spaces that followed the dots.
    safe = safe.trimmed();
    // A leading dot would hide the output (and ".." would name a folder).
    while (safe.startsWith(u'.'))
        safe.remove(0, 1);
    safe = safe.trimmed();
    // Beyond 200 characters the "_(new_n)" suffix and extension would not fit
    // in a file name of 255 bytes.
    while (safe.toUtf8().size() > 200)
        safe.chop(1);
    return safe;
}

bool TMergeState::HasItemNamed(const QString &name) const
{
    return std::any_of(Items.begin(), Items.end(), [&](const TMergeItem &i) { return i.Name == name; });
}

int TMergeState::Merge(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    // Duplicates and out-of-range rows are dropped before the count check, so {3,3} is not a merge
    // of two files.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= Files.size(); }),
               rows.end());
    if (rows.size() < 2)
        return -1;
    TMergeItem item;
    for (int r : rows) {
        item.Members << Files[r];
        item.MemberIDs << FileIDs[r];
    }
    // Removed from the highest row down so the lower indices stay valid.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        Files.removeAt(*r);
        FileIDs.removeAt(*r);
    }
    item.Name = QStringLiteral("Merged Item %1").arg(MergeItemCounter);
    // Example: with the counter at 1 and "Merged Item 1" taken, the item gets "Merged Item 2" and
    // the counter ends at 3.
    while (HasItemNamed(item.Name))
        item.Name = QStringLiteral("Merged Item %1").arg(++MergeItemCounter);
    ++MergeItemCounter;
    item.TaskID = NextTaskID++;
    Items << item;
    SelectedMergeItem = int(Items.size()) - 1;
    return SelectedMergeItem;
}

bool TMergeState::Split(int item)
{
    if (!ValidItem(item))
        return false;
    const TMergeItem gone = Items.takeAt(item);
    // Members return to the end of the file list in their item order, and no item stays selected.
    Files << gone.Members;
    FileIDs << gone.MemberIDs;
    SelectedMergeItem = -1;
    return true;
}

bool TMergeState::AddToItem(int item, QList<int> rows)
{
    if (!ValidItem(item))
        return false;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= Files.size(); }),
               rows.end());
    if (rows.isEmpty())
        return false;
    TMergeItem &target = Items[item];
    for (int r : rows) {
        target.Members << Files[r];
        target.MemberIDs << FileIDs[r];
    }
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        Files.removeAt(*r);
        FileIDs.removeAt(*r);
    }
    return true;
}

bool TMergeState::TakeOut(int item, int member)
{
    if (!ValidItem(item))
        return false;
    TMergeItem &from = Items[item];
    // Refusing below three keeps at least two members in the item.
    if (from.Members.size() < 3 || member < 0 || member >= from.Members.size())
        return false;
    Files << from.Members.takeAt(member);
    FileIDs << from.MemberIDs.takeAt(member);
    return true;
}

bool TMergeState::MoveMember(int item, int member, int delta)
{
    if (!ValidItem(item))
        return false;
    TMergeItem &m = Items[item];
    const int other = member + delta;
    if (member < 0 || member >= m.Members.size() || other < 0 || other >= m.Members.size() || delta == 0)
        return false;
    // Both lists swap together so each member keeps its ID.
    m.Members.swapItemsAt(member, other);
    m.MemberIDs.swapItemsAt(member, other);
    return true;
}

bool TMergeState::Rename(int item, const QString &name)
{
    if (!ValidItem(item))
        return false;
    const QString safe = SafeMergeName(name);
    if (safe.isEmpty())
        return false;
    Items[item].Name = safe;
    return true;
}

} // namespace ffw
