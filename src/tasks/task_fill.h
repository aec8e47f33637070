// Filling a task from what the probe found and giving it a profile: the
// steps of adding a file and of choosing a profile that do not touch the
// file list, shared by the windows and the command-line tool.
#pragma once

#include <QString>

#include "tasks/task_record.h"

namespace ffw {

class TMediaProbe;
struct TFormat;

// The task of the file open in `probe`, as adding it to the list makes it:
// texts cut from the probe's information text, duration, streams, source
// picture size, no profile yet.  Returns false (the file is skipped) when the
// probe has no information for it.
bool FillTaskFromProbe(TMediaProbe &probe, const QString &fileName, int taskId, TTree &task);

// The "Duration" and "Size" column texts cut from the probe's information
// text; empty when the text has no such line.
QString DurationTextFromInfo(const QString &infoText);
QString SizeTextFromInfo(const QString &infoText);

// Estimated output size in MB (units of 1 000 000 bytes) of `durationUs`
// microseconds at the profile's bit rates.
double EstimatedSizeMB(int64_t durationUs, const TFormat &profile);
// "0.00" followed by " MB", always with "." as the decimal separator.
QString EstimatedSizeText(double megabytes);
// What "Estimated Size" says for a picture made at a constant quality: its
// size follows the picture's content, which no formula knows, so none is given.
QString SizeByQualityText();

// A catalog position written while the catalog held `storedCount` built-in
// profiles, read with `count` of them: built-in positions that still exist
// stay (later editions only append), user profiles move with the end of the
// built-in ones, a built-in profile that is gone gives -1; negative values
// stay as they are.
int CarriedPosition(int position, int storedCount, int count);

// Whether a profile may go to a task: a video profile only to a file with
// video, an audio-only profile (width 0) to any file.
bool ProfileFitsTask(const TTree &task, const TFormat &profile);

// Gives catalog profile `position` to the task: profile name and index, the
// copied output fields, the estimated size and "Ready".  Returns false and
// changes nothing when the profile does not fit the task or the position lies
// outside the catalog.
bool ApplyProfileToTask(TTree &task, int position);

} // namespace ffw
