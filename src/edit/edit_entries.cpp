#include "edit/edit_entries.h"

#include "edit/edit_geometry.h"
#include "tasks/task_list_model.h"

namespace ffw {

namespace {
// Replaces the task's first entry named `caption` by a new checked one
// carrying `lines`.
QModelIndex RebuildEntry(TTaskListModel &model, const QModelIndex &task, const QString &caption,
                         const QStringList &lines)
{
    const QModelIndex old = model.FindEntry(task, caption);
    if (old.isValid())
        model.RemoveNodes({old}); // clears the task's flag; the caller sets it again
    TTree entry;
    entry.Caption = caption;
    const QModelIndex added = model.AddEntry(task, entry, true, true);
    for (const QString &line : lines)
        model.AddDetail(added, line);
    return added;
}

// A task already converted is converted again once its picture changes.
void SettingChanged(TTree &t)
{
    if (t.State == StateDone)
        t.State = StateReady;
}
} // namespace

QModelIndex ApplyCropResult(TTaskListModel &model, const QModelIndex &taskIndex, const TTree &result)
{
    const QModelIndex task = model.TopIndex(taskIndex);
    TTree *t = model.Record(task);
    if (!t)
        return {};
    const bool wasOn = t->CropOn;
    CopyCropFields(*t, result);
    t->CropOn = wasOn;
    if (t->CropRight - t->CropLeft <= 0 || t->CropBottom - t->CropTop <= 0) {
        model.TaskChanged(task);
        return {};
    }
    const QModelIndex entry = RebuildEntry(model, task, QStringLiteral("Crop"), CropDetailLines(*t));
    t->CropOn = true;
    SettingChanged(*t);
    model.TaskChanged(task);
    return entry;
}

QModelIndex ApplyEffectResult(TTaskListModel &model, const QModelIndex &taskIndex, const TTree &result)
{
    const QModelIndex task = model.TopIndex(taskIndex);
    TTree *t = model.Record(task);
    if (!t)
        return {};
    CopyEffectFields(*t, result);
    const QModelIndex entry = RebuildEntry(model, task, QStringLiteral("Effect"), EffectDetailLines(*t));
    t->EffectOn = true;
    SettingChanged(*t);
    model.TaskChanged(task);
    return entry;
}

} // namespace ffw
