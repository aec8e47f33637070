/*
 * Builds the record of a task just added: the input path also serves as the output name, and the
 * profile, size and state texts all start at StateNone.
 */
#include "tasks/task_record.h"

#include <QFileInfo>

namespace ffw {

TTree NewTask(const QString &fileName, int taskId)
{
    TTree t;
    t.FileName = fileName;
    t.Caption = QFileInfo(fileName).fileName();
    t.OutputName = fileName;
    t.TaskID = taskId;
    t.ProfileName = StateNone;
    t.EstimatedSize = StateNone;
    t.State = StateNone;
    t.ProfileIndex = -1;
    t.Volume = -1;
    return t;
}

} // namespace ffw
