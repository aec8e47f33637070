// Moving files of the list into merge tasks and back: reading the list into
// the merge dialog's state, and writing a confirmed state into the list.
#pragma once

#include <QList>
#include <QModelIndex>
#include <functional>

#include "merge/merge_logic.h"
#include "tasks/task_record.h"

namespace ffw {

class TMediaProbe;
class TTaskListModel;

// What the dialog opens on, and the merge tasks as they were then (their
// records keep profile, settings, effects and output name).
struct TMergeOpening {
    TMergeState State;
    QList<TTree> SavedMergeTasks;
};
TMergeOpening ReadMergeState(const TTaskListModel &list);

struct TMergeApplied {
    QList<QModelIndex> ReaddedTasks; // files that came out of merged items
    QList<QModelIndex> NewMergeTasks; // merge tasks that need a profile
    QList<QModelIndex> MergeTasks;    // every merge task, in item order
    QStringList Unreadable;           // member or file paths the probe refused
    // Files that went into a merged item with a clip, crop or effects of
    // their own: a member converts whole, with the item's settings.
    QStringList DroppedEdits;
};

// Writes the confirmed dialog into the list.  Plain tasks still in
// `state.Files` stay; the others are removed; files that left a merged item
// come back as tasks with their old TaskIDs and `profile`; each merged item
// becomes a merge task whose members are probed again.  `giveProfile` is
// called for each new merge task once its duration and picture size are
// known (the window applies the current profile through its own path).
TMergeApplied ApplyMergeState(TTaskListModel &list, TMediaProbe &probe, const TMergeOpening &opening,
                              const TMergeState &state, int profile,
                              const std::function<void(const QModelIndex &)> &giveProfile);

// The merge task's figures from its members: summed duration and its text,
// video when any member has it, the first member's picture size, and the
// estimated size from the task's own bit rates when it has a profile.
void SumMergeMembers(TTree &task, const QList<TTree> &members);

} // namespace ffw
