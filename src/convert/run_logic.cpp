#include "convert/run_logic.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/media_common.h"
#include "convert/option_builder.h"
#include "engine/convert_engine.h"
#include "tasks/task_list_model.h"
#include "platform/native_names.h"

namespace ffw {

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
    const QString marker = QString(QChar(0x2026)); // "…"
    // Only the path is shortened: "[1/2]" in the caption is no folder.
    const int colon = s.indexOf(QStringLiteral("]: "));
    const int pathStart = colon >= 0 ? colon + 3 : 0;
    const int name = s.lastIndexOf(sep);
    if (s.size() <= 63 || name < pathStart)
        return s.size() > 63 ? s.left(63) + marker : s;
    // The folders nearest the file name give way first, one per round, all
    // of them behind one marker: "/media/Work/…/clip.mp4", then "…/clip.mp4".
    QStringList folders = s.mid(pathStart, name - pathStart).split(sep);
    const QString head = s.left(pathStart);
    const QString file = s.mid(name);
    bool cut = false;
    while (!folders.isEmpty()) {
        const QString candidate = head + folders.join(sep) + (cut ? sep + marker : QString()) + file;
        if (candidate.size() <= 63)
            return candidate;
        folders.removeLast();
        cut = true;
    }
    s = head + marker + file;
    if (s.size() > 63)
        s = s.left(63) + marker;
    return s;
}

double BatchFraction(const std::vector<double> &done, const std::vector<int64_t> &lengths)
{
    double total = 0, part = 0;
    const bool weighted = done.size() == lengths.size() &&
                          std::all_of(lengths.begin(), lengths.end(), [](int64_t l) { return l > 0; });
    for (size_t i = 0; i < done.size(); ++i) {
        const double w = weighted ? double(lengths[i]) : 1.0;
        total += w;
        part += w * qBound(0.0, done[i], 1.0);
    }
    return total > 0 ? part / total : 0.0;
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
// Whether a file added earlier still opens as media: its container's header
// is read and let go at once, so the start is refused while nothing runs,
// yet a queued task keeps no file open until its turn.
bool InputStillOpens(const QString &fileName)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, MediaFileName(fileName).constData(), nullptr, nullptr) < 0)
        return false;
    avformat_close_input(&ctx);
    return true;
}

} // namespace

bool BuildBatch(TTaskListModel &list, TConvertEngine &engine, const TBuilderSettings &settings, TBatchRun &batch,
                QStringList *mergeIds, std::vector<int64_t> *lengths)
{
    // A queued file holds nothing until its turn: batches of thousands of
    // files cost a few kB each, and one that cannot be opened then fails alone.
    engine.OpenWhenStarted = true;
    if (lengths)
        lengths->clear();
    // The length the output of a task will have: the clip's, else the source's.
    const auto addLength = [&](const std::optional<TOutputOptions> &out, const TTree &source) {
        if (!lengths)
            return;
        if (out && out->Duration != NoMediaTime && out->Duration > 0)
            lengths->push_back(out->Duration);
        else
            lengths->push_back(qMax<int64_t>(0, source.Duration));
    };
    batch = TBatchRun();
    const TBuildContext context{settings, batch};
    mergeIds->clear();
    int idx = 0;
    for (int row = 0; row < list.TaskCount(); ++row) {
        const QModelIndex node = list.TaskIndex(row);
        if (!list.IsChecked(node))
            continue;
        TTree *task = list.Record(node);
        if (task->ProfileName == StateNone || task->State == StateDone)
            continue;
        if (task->IsMerge) {
            *mergeIds << QString::number(task->TaskID);
            for (int m = 0; m < list.rowCount(node); ++m) {
                TTree *member = list.Record(list.index(m, 0, node));
                if (member->Caption == QLatin1String("Effect"))
                    continue;
                const TInputOptions in = BuildInputOptions(*member, settings);
                idx = AddTaskInput(engine, idx, in, true);
                task->SourceWidth = member->SourceWidth;
                task->SourceHeight = member->SourceHeight;
                if (idx >= 0) {
                    std::optional<TOutputOptions> out = BuildOutputOptions(*task, context);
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
                    if (!out || !AddTaskOutput(engine, idx, *out, *task, batch))
                        return false;
                    addLength(out, *member);
                }
            }
            batch.MergeTemp << QStringLiteral(" ");
            continue;
        }
        const TInputOptions in = BuildInputOptions(*task, settings);
        if (!InputStillOpens(in.FileName))
            return false;
        idx = AddTaskInput(engine, idx, in, true);
        if (idx < 0)
            return false;
        const auto out = BuildOutputOptions(*task, context);
        if (!out && settings.OutputName) {
            // Its output is there, and the user's choice skips such files.
            engine.RemoveTask(idx);
            continue;
        }
        if (!out || !AddTaskOutput(engine, idx, *out, *task, batch))
            return false;
        addLength(out, *task);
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
    // By the system's names: either may be a name that is not UTF-8.
    struct stat from {}, to {};
    const QByteArray out = NativeName(output);
    if (::stat(NativeName(source).constData(), &from) != 0 || !S_ISREG(from.st_mode) ||
        ::stat(out.constData(), &to) != 0 || !S_ISREG(to.st_mode))
        return false;
    // Only the modification time changes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, from.st_mtim};
    return ::utimensat(AT_FDCWD, out.constData(), times, 0) == 0;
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
