#include "convert/run_logic.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "convert/option_builder.h"
#include "engine/convert_engine.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"

namespace ffw {

int RoundHalfEven(double value) { return int(std::nearbyint(value)); }

int TaskPercent(int64_t currentDuration, int64_t totalDuration)
{
    if (totalDuration <= 0)
        return -1;
    return qBound(0, RoundHalfEven(double(currentDuration) / double(totalDuration) * 100.0), 100);
}

int OverallPercent(int percent, int taskIndex, int taskCount)
{
    if (taskCount <= 0)
        return 0;
    return qBound(0, RoundHalfEven(double(percent) / taskCount + 100.0 / taskCount * taskIndex), 100);
}

int64_t RemainingTime(int value, int maximum, int64_t elapsed, int64_t previous)
{
    if (maximum - value <= 0)
        return previous; // a full bar keeps the last estimate
    if (value <= 0)
        return -1;
    return int64_t(std::llround(double(maximum - value) / double(value) * double(elapsed)));
}

QString FormatClock(int64_t t)
{
    const int64_t s = t / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", (long long)(s / 3600), (long long)((s / 60) % 60),
                             (long long)(s % 60));
}

QString ShortenClipCaption(QString s)
{
    const QChar sep = QLatin1Char('/');
    // Only the path is shortened: "[1/2]" in the caption is no folder.
    const int colon = s.indexOf(QStringLiteral("]: "));
    const int pathStart = colon >= 0 ? colon + 3 : 0;
    while (s.size() > 63) {
        // The marker of the previous round goes with its separator.
        const int marker = s.indexOf(QStringLiteral("/.."), pathStart);
        if (marker >= 0 && marker + 1 > 3)
            s.remove(marker, 3);
        int e = -1, b = -1;
        for (int i = s.size() - 1; i >= pathStart; --i) {
            if (s[i] != sep)
                continue;
            if (e < 0) {
                if (i > 0 && s[i - 1] != QLatin1Char('.'))
                    e = i;
            } else if (i + 1 < s.size() && s[i + 1] != QLatin1Char('.')) {
                b = i;
                break;
            }
        }
        if (b < 0 || e < 0)
            break;
        s.replace(b + 1, e - b - 1, QStringLiteral(".."));
    }
    if (s.size() > 63)
        s = s.left(63) + QStringLiteral("..");
    return s;
}

QRect FitRect(int sw, int sh, int bw, int bh)
{
    if (sw <= 0 || sh <= 0 || bw <= 0 || bh <= 0)
        return {};
    const double a = double(sw) / bw, b = double(sh) / bh;
    if (a >= b) {
        const int c = RoundHalfEven((bh - sh / a) / 2);
        return QRect(QPoint(0, c), QPoint(bw - 1, bh - c - 1));
    }
    const int c = RoundHalfEven((bw - sw / b) / 2);
    return QRect(QPoint(c, 0), QPoint(bw - c - 1, bh - 1));
}

namespace {
bool MergeHasAudio(const TTaskListModel &list, const QModelIndex &merge)
{
    for (int m = 0; m < list.rowCount(merge); ++m)
        if (list.Record(list.index(m, 0, merge))->HasAudio)
            return true;
    return false;
}
} // namespace

bool BuildBatch(TTaskListModel &list, TConvertEngine &engine, const TBuilderSettings &settings, QStringList *mergeIds)
{
    RunTaskIDs.clear();
    MergeTemp.clear();
    mergeIds->clear();
    int idx = 0;
    for (int row = 0; row < list.TaskCount(); ++row) {
        const QModelIndex node = list.TaskIndex(row);
        if (!list.IsChecked(node))
            continue;
        TTree *task = list.Record(node);
        CurrentTask = task;
        if (task->ProfileName == StateNone || task->State == StateDone)
            continue;
        if (task->IsMerge) {
            *mergeIds << QString::number(task->TaskID);
            for (int m = 0; m < list.rowCount(node); ++m) {
                TTree *member = list.Record(list.index(m, 0, node));
                if (member->Caption == QLatin1String("Effect"))
                    continue;
                CurrentTask = member;
                const TInputOptions in = BuildInputOptions(settings);
                idx = AddTaskInput(engine, idx, in, true);
                CurrentTask = task;
                task->SourceWidth = member->SourceWidth;
                task->SourceHeight = member->SourceHeight;
                if (idx >= 0) {
                    std::optional<TOutputOptions> out = BuildOutputOptions(settings);
                    if (out && !out->DisableAudio && !member->HasAudio && MergeHasAudio(list, node)) {
                        // The joined sound would lose its place at this member:
                        // it gets silence as long as its pictures.
                        TInputOptions silence;
                        silence.FileName = QStringLiteral("anullsrc=r=44100:cl=stereo");
                        silence.FileFormat = QStringLiteral("lavfi");
                        if (!engine.AddInputFile(idx, silence.FileName, &silence)) {
                            QFile::remove(out->FileName); // the name claimed for the member
                            return false;
                        }
                        if (out->Duration == NoMediaTime && member->Duration > 0)
                            out->Duration = member->Duration;
                    }
                    if (!out || !AddTaskOutput(engine, idx, *out))
                        return false;
                }
            }
            MergeTemp << QStringLiteral(" ");
            continue;
        }
        const TInputOptions in = BuildInputOptions(settings);
        idx = AddTaskInput(engine, idx, in, true);
        if (idx < 0)
            return false;
        CurrentTask = task;
        const auto out = BuildOutputOptions(settings);
        if (!out || !AddTaskOutput(engine, idx, *out))
            return false;
    }
    return true;
}

bool RemoveEmptyOutput(const QString &output)
{
    const QFileInfo info(output);
    return !output.isEmpty() && info.isFile() && !info.isSymLink() && info.size() == 0 && QFile::remove(output);
}

bool KeepSourceTime(const QString &source, const QString &output)
{
    const QFileInfo from(source);
    if (!from.isFile() || !QFileInfo(output).isFile())
        return false;
    QFile to(output);
    // Only the time is changed: the file is opened for appending, which
    // neither truncates nor writes.
    return to.open(QIODevice::Append) && to.setFileTime(from.lastModified(), QFileDevice::FileModificationTime);
}

QModelIndex FindTaskIndex(const TTaskListModel &list, int taskId)
{
    for (int row = 0; row < list.TaskCount(); ++row) {
        const QModelIndex node = list.TaskIndex(row);
        if (list.Record(node)->TaskID == taskId)
            return node;
        for (int m = 0; m < list.rowCount(node); ++m) {
            const QModelIndex child = list.index(m, 0, node);
            const TTree *member = list.Record(child);
            if (member->TaskID == taskId && member->FileName.contains(QLatin1Char('/')))
                return child;
        }
    }
    return {};
}

TTree *FindTaskById(const TTaskListModel &list, int taskId) { return list.Record(FindTaskIndex(list, taskId)); }

} // namespace ffw
