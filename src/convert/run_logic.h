// The arithmetic and text rules of a running batch: percentages, the
// remaining-time estimate, clocks, the shortened caption of the current file
// and the fitting of preview pictures. No widgets, so tests take them alone.
#pragma once

#include <QModelIndex>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "base/numbers.h"

namespace ffw {

class TConvertEngine;
class TTaskListModel;
struct TBatchRun;
struct TBuilderSettings;

// Percent of the current task; -1 when the input's length is unknown.
int TaskPercent(int64_t currentDuration, int64_t totalDuration);
// The batch bar: round(percent / count + 100 / count * taskIndex).
int OverallPercent(int percent, int taskIndex, int taskCount);
// Estimated microseconds left, from the batch bar's value v of maximum m
// after `elapsed`; negative when nothing can be said yet (v = 0).
int64_t RemainingTime(int value, int maximum, int64_t elapsed, int64_t previous);
// "hh:mm:ss", hours not limited to two digits.
QString FormatClock(int64_t microseconds);
// The current-file line cut to at most 65 characters: folders nearest the
// file name give way first (replaced by one "…", which no folder is named),
// then the end of the text.
QString ShortenClipCaption(QString s);
// The target rectangle of a sw x sh picture fitted into a bw x bh box.
QRect FitRect(int sw, int sh, int bw, int bh);

// Builds the engine tasks of every checked task that has a profile and is
// not "Done", in list order, noting them in `batch` (cleared first). Returns
// false when an engine task or output could not be made ("Error ID=01");
// `mergeIds` receives the TaskIDs of merge tasks.
// `lengths`, when given, receives each engine task's length in microseconds
// (the clip's when clipped; 0 when unknown), the weight of its progress in
// the batch.
bool BuildBatch(TTaskListModel &list, TConvertEngine &engine, const TBuilderSettings &settings, TBatchRun &batch,
                QStringList *mergeIds, std::vector<int64_t> *lengths = nullptr);
// The share of the batch done (0 .. 1): each task's share done weighted by
// its length; equal weights while no length is known.
double BatchFraction(const std::vector<double> &done, const std::vector<int64_t> &lengths);

// The node of the task (or merge member) whose TaskID is `taskId`, in tree
// order; invalid, or nullptr, when there is none.
struct TTree;
// A finished output takes its source's modification time, so a converted
// film sorts with the day it was shot.  False when either file is missing or
// the time cannot be set.
bool KeepSourceTime(const QString &source, const QString &output);
// Removes `output` when it is an empty regular file: the engine creates each
// output when the task is set up, so a task that failed before writing
// anything would otherwise leave an empty file behind.  True when removed.
bool RemoveEmptyOutput(const QString &output);

QModelIndex FindTaskIndex(const TTaskListModel &list, int taskId);
TTree *FindTaskById(const TTaskListModel &list, int taskId);

} // namespace ffw
