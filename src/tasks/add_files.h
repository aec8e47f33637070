// Adding one file to the file list: probe it, append it as a task, give it
// the default profile. The windows' "Add Files" and "Add Folder" both use it.
#pragma once

#include <QModelIndex>
#include <QString>

namespace ffw {

class TMediaProbe;
class TTaskListModel;

struct TAddedFile {
    QModelIndex Task;      // invalid when the file was skipped
    QString TotalTimeText; // "hh:mm:ss.mmm" for the player's total-time label
    QString Error;         // the probe's reason for a skipped file
};

// Takes the next TaskID from NextTaskID. A file the probe cannot read is
// skipped without a message (its reason is returned); a video profile is
// given only to a file with video, so such a file keeps "---".
TAddedFile AddFileToList(TTaskListModel &list, TMediaProbe &probe, const QString &path, int defaultProfile);

} // namespace ffw
