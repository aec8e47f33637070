// Writing a confirmed crop or effects dialog back into the file list: the
// task's fields, its flag, and its "Crop" or "Effect" entry with the detail
// lines rebuilt.
#pragma once

#include <QModelIndex>

#include "tasks/task_record.h"

namespace ffw {

class TTaskListModel;

// The crop fields of `result` go into the task.  Only a rectangle of some
// width and height turns the crop on and (re)lists the "Crop" entry; the
// entry is returned (invalid when nothing was listed).
QModelIndex ApplyCropResult(TTaskListModel &model, const QModelIndex &task, const TTree &result);
// The effect fields of `result` go into the task, the effects are turned on
// and the "Effect" entry is (re)listed with one line per effect not at 0.
QModelIndex ApplyEffectResult(TTaskListModel &model, const QModelIndex &task, const TTree &result);

} // namespace ffw
