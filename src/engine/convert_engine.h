// The conversion engine component: the task list the rest of the program
// fills (one task per job: input files with their TInputOptions, an output
// file with its TOutputOptions), the records of its four events, and the run
// state that StartTask, Pause, Resume and Stop drive.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/convert_task.h"
#include "engine/engine_options.h"
#include "engine/media_component.h"

namespace ffw {

class TFastDIB;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

struct THookInfo {
    int TaskIndex = -1;
    TFastDIB *Bitmap = nullptr;   // the decoded frame, 24-bit, input size
    int FrameNumber = 0;
    int64_t PTS = 0;              // microseconds
    bool BitmapChanged = true;    // in/out: write the bitmap back into the frame
    bool StopHook = false;        // in/out: no more frames for this task
};
using PHookInfo = THookInfo *;

struct TPreviewInfo {
    int TaskIndex = -1;
    TFastDIB *Bitmap = nullptr;   // the picture about to be encoded, output size
    int FrameNumber = 0;
    int64_t PTS = 0;
};

struct TProgressInfo {
    int TaskIndex = -1;
    int FileIndex = -1;
    int FrameNumber = -1;
    int FPS = 0;
    float Quality = -1;
    float BitRate = 0;            // kbit/s
    int64_t CurrentSize = 0;
    int64_t CurrentDuration = 0;  // microseconds
    int64_t TotalDuration = -1;   // microseconds
};
using PProgressInfo = TProgressInfo *;

struct TTerminateInfo {
    int TaskIndex = -1;
    bool Finished = false;
    bool Exception = false;
    QString ExceptionMsg;
};

using TCustomHookEvent = std::function<void(void *sender, PHookInfo info)>;
using TPreviewBitmapEvent = std::function<void(void *sender, const TPreviewInfo &info)>;
using TProgressEvent = std::function<void(void *sender, PProgressInfo info)>;
using TTerminateEvent = std::function<void(void *sender, const TTerminateInfo &info)>;

class TCustomConvertEngine : public TLibraryUser {
public:
    TCustomConvertEngine();
    ~TCustomConvertEngine() override;

    static QString Version() { return QStringLiteral("3.2"); }
    QString About;

    bool Preview() const { return preview_; }
    void SetPreview(bool value);
    bool PreviewBitmap() const { return previewBitmap_; }
    void SetPreviewBitmap(bool value);
    int ProgressInterval() const { return progressInterval_; }
    // Values of 100 ms or less become 100.
    void SetProgressInterval(int ms) { progressInterval_ = ms <= 100 ? 100 : ms; }

    TThreadPriority ThreadPriority = tpNormal;
    bool TriggerEventInMainThread = true;
    int MaxFilesPerTask = 20;
    int Verbosity = 1;

    TCustomHookEvent OnCustomHook;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

    bool Working() const { return working_; }
    bool AllDone() const { return allDone_; }

protected:
    // Raises "Cannot %s while working." while a run is on.
    void BusyCheck(const char *operation) const;
    int TaskFlags() const { return (preview_ ? 1 : 0) | (previewBitmap_ ? 2 : 0); }

    std::vector<std::unique_ptr<TConvertTask>> Tasks;
    int EndedCount = 0;
    int NextTask = -1;
    int Remaining = 0;
    bool allDone_ = false;
    bool Background = false;
    bool working_ = false;

    std::mutex HookLock, PreviewLock, ProgressLock, TerminateLock;
    THookInfo HookInfo;
    TPreviewInfo PreviewInfo;
    TProgressInfo ProgressInfo;
    TTerminateInfo TerminateInfo;

private:
    bool preview_ = false;
    bool previewBitmap_ = false;
    int progressInterval_ = 500;
};

class TConvertEngine : public TCustomConvertEngine {
public:
    // Creates a task with FileName as its first input; the new task's index,
    // or -1 with LastErrMsg.  Raises only while a run is on.
    int AddTask(const QString &FileName, const TInputOptions *InputOptions);
    bool AddInputFile(int TaskIndex, const QString &FileName, const TInputOptions *InputOptions);
    bool SetOutputFile(int TaskIndex, const QString &FileName, const TOutputOptions *OutputOptions);
    void RemoveTask(int TaskIndex);
    void ClearTasks();
    int TaskCount() const { return int(Tasks.size()); }
    // The stored options of one output of a task; the defaults when none
    // are stored.
    void GetOutputOptions(int TaskIndex, int OutputIndex, TOutputOptions &Options);

    // The task at an index (nullptr outside the list).
    TConvertTask *Task(int TaskIndex) const;

private:
    // The task at an index when it can take one more input or output file;
    // otherwise nullptr with LastErrMsg.
    TConvertTask *TaskWithRoom(int TaskIndex, bool output);
    // Runs one opening step; on False or an exception LastErrMsg gets the
    // task's error text or the exception's message.
    template <class F> bool Guarded(F step, const TConvertTask &task);
    // Steps shared by AddTask and AddInputFile.
    void ApplyInputOptions(TConvertTask &task, int index, const QString &fileName, const TInputOptions *options);
    void ApplyOutputOptions(TConvertTask &task, const TOutputOptions &o, const QList<TExtOption> &ext);
};

// Passes the ExtOptions pairs of one group to the task's option parser.
void ApplyExtOptionGroup(TCustomConvertTask &task, const QList<TExtOption> &options, int group);

} // namespace ffw
