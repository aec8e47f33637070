#include "merge/merge_apply.h"

#include <QFileInfo>
#include <QSet>

#include "edit/edit_entries.h"
#include "media/media_probe.h"
#include "tasks/task_fill.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"

namespace ffw {

namespace {
const QString kEffect = QStringLiteral("Effect");

QString DurationClock(int64_t us)
{
    const int64_t s = us / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                             (long long)(s % 60));
}

bool ProbeFile(TMediaProbe &probe, const QString &path, int taskId, TTree &out)
{
    if (!probe.LoadFile(path))
        return false;
    const bool ok = FillTaskFromProbe(probe, path, taskId, out);
    probe.CloseFile();
    return ok;
}
} // namespace

TMergeOpening ReadMergeState(const TTaskListModel &list)
{
    TMergeOpening o;
    for (int row = 0; row < list.TaskCount(); ++row) {
        const QModelIndex node = list.TaskIndex(row);
        const TTree *t = list.Record(node);
        if (!t->IsMerge) {
            o.State.Files << t->FileName;
            o.State.FileIDs << t->TaskID;
            continue;
        }
        TMergeItem item;
        item.Name = t->FileName;
        item.TaskID = t->TaskID;
        for (int m = 0; m < list.rowCount(node); ++m) {
            const TTree *member = list.Record(list.index(m, 0, node));
            if (member->Caption == kEffect)
                break;
            item.Members << member->FileName;
            item.MemberIDs << member->TaskID;
        }
        o.SavedMergeTasks << *t;
        o.State.Items << item;
    }
    return o;
}

void SumMergeMembers(TTree &task, const QList<TTree> &members)
{
    task.Duration = 0;
    task.HasVideo = false;
    task.HasAudio = false;
    task.SourceWidth = task.SourceHeight = 0;
    bool sized = false;
    for (const TTree &m : members) {
        task.Duration += m.Duration;
        task.HasVideo = task.HasVideo || m.HasVideo;
        task.HasAudio = task.HasAudio || m.HasAudio;
        // The probe gives -1 x -1 for a file without a picture.
        if (!sized && m.SourceWidth > 0 && m.SourceHeight > 0) {
            task.SourceWidth = m.SourceWidth;
            task.SourceHeight = m.SourceHeight;
            sized = true;
        }
    }
    task.DurationText = DurationClock(task.Duration);
    if (task.ProfileIndex >= 0 && task.ProfileName != StateNone) {
        const double mb = double(task.Duration) / 1000000.0 *
                          (double(task.Audio_Bitrate) / 1000 / 8 + double(task.Video_Bitrate) / 1000 / 8) / 1000;
        task.EstimatedSize = task.Quality > 0 && task.Width > 0 ? SizeByQualityText() : EstimatedSizeText(mb);
    }
}

TMergeApplied ApplyMergeState(TTaskListModel &list, TMediaProbe &probe, const TMergeOpening &opening,
                              const TMergeState &state, int profile,
                              const std::function<void(const QModelIndex &)> &giveProfile)
{
    TMergeApplied done;
    // 1. Tasks whose file went into a merged item, and former merge tasks, go;
    // plain tasks still listed stay as they are.
    QSet<int> kept(state.FileIDs.begin(), state.FileIDs.end());
    QSet<int> present;
    for (int row = list.TaskCount() - 1; row >= 0; --row) {
        const QModelIndex node = list.TaskIndex(row);
        const TTree *t = list.Record(node);
        if (!t->IsMerge && kept.contains(t->TaskID)) {
            present.insert(t->TaskID);
            continue;
        }
        if (!t->IsMerge && (t->ClipOn || t->CropOn || t->EffectOn))
            done.DroppedEdits.prepend(QFileInfo(t->FileName).fileName());
        // A merge task is removed as a whole: the list's rule that keeps two
        // members applies to the user's "Remove", not here.
        list.RemoveNodes({node});
    }

    // 2. Files that came out of merged items come back with their old IDs.
    UpdatingList = true;
    for (int i = 0; i < state.Files.size(); ++i) {
        const int id = state.FileIDs[i];
        if (present.contains(id))
            continue;
        TTree task;
        if (!ProbeFile(probe, state.Files[i], id, task)) {
            done.Unreadable << state.Files[i];
            continue;
        }
        ApplyProfileToTask(task, profile);
        done.ReaddedTasks << list.AppendTask(task);
    }

    // 3. One merge task per merged item, its members probed again.
    for (const TMergeItem &item : state.Items) {
        QList<TTree> members;
        for (int k = 0; k < item.Members.size(); ++k) {
            // A member keeps the TaskID its file had as a task, so a split
            // gives the file its old TaskID back; files new to the item
            // (none today) would take a fresh one.
            const int id = k < item.MemberIDs.size() ? item.MemberIDs[k] : NextTaskID++;
            TTree m;
            if (!ProbeFile(probe, item.Members[k], id, m)) {
                done.Unreadable << item.Members[k];
                continue;
            }
            m.Volume = -1;
            members << m;
        }
        if (members.isEmpty())
            continue;
        const TTree *saved = nullptr;
        for (const TTree &s : opening.SavedMergeTasks)
            if (s.TaskID == item.TaskID)
                saved = &s;
        TTree task;
        if (saved) {
            task = *saved;
            task.FileName = item.Name;
            task.Caption = QFileInfo(item.Name).fileName();
            if (task.ProfileName != StateNone && task.ProfileIndex >= 0)
                task.State = StateReady;
        } else {
            task = NewTask(item.Name, item.TaskID);
            task.Caption = QFileInfo(item.Name).fileName();
            task.IsMerge = true;
        }
        SumMergeMembers(task, members);
        const QModelIndex node = list.AppendTask(task);
        for (const TTree &m : members)
            list.AddEntry(node, m, false);
        if (!saved && giveProfile) {
            giveProfile(node);
            // The profile's estimate counts the merge's whole duration.
            SumMergeMembers(*list.Record(node), members);
            list.TaskChanged(node);
        }
        if (list.Record(node)->EffectOn)
            ApplyEffectResult(list, node, *list.Record(node));
        if (!saved)
            done.NewMergeTasks << node;
        done.MergeTasks << node;
    }
    UpdatingList = false;
    return done;
}

} // namespace ffw
