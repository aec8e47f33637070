/*
 * Probes one path, turns the probe's result into a task record, reads the duration text and
 * appends the task to the model with the given profile.
 */
#include "tasks/add_files.h"

#include "media/media_probe.h"
#include "tasks/task_fill.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"

namespace ffw {

TAddedFile AddFileToList(TTaskListModel &list, TMediaProbe &probe, const QString &path, int defaultProfile)
{
    TAddedFile added;
    if (!probe.LoadFile(path)) {
        added.Error = probe.LastErrMsg;
        return added;
    }
    TTree task;
    if (!FillTaskFromProbe(probe, path, NextTaskID, task)) {
        added.Error = probe.LastErrMsg;
        probe.CloseFile();
        return added;
    }
    // The counter moves only after the record is filled, so a skipped file uses no TaskID.
    ++NextTaskID;
    QString info;
    if (probe.GetFileInfoText(info)) {
        // Skips "Duration:" and the space after it and keeps 12 characters: "Duration:
        // 00:01:23.450, start" gives "00:01:23.450".
        const int p = info.indexOf(QStringLiteral("Duration:"));
        if (p >= 0)
            added.TotalTimeText = info.mid(p + 10, 12);
    }
    ApplyProfileToTask(task, defaultProfile); // keeps "---" when the profile does not fit
    added.Task = list.AppendTask(task);
    probe.CloseFile();
    return added;
}

} // namespace ffw
