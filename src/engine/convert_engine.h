// The conversion engine component: the task list the rest of the program
// fills (one task per job: input files with their TInputOptions, an output
// file with its TOutputOptions), the records of its four events, and the run
// state that StartTask, Pause, Resume and Stop drive.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/convert_task.h"
#include "engine/engine_options.h"
#include "base/media_component.h"

namespace ffw {

class TFastDIB;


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

struct TTerminateInfo {
    int TaskIndex = -1;
    bool Finished = false;
    bool Exception = false;
    QString ExceptionMsg;
    // The names the task's outputs were written under (one per output file;
    // another numbered name when a file appeared under the planned one while
    // the task ran; empty for an output that was not kept).
    QStringList OutputFiles;
    // What the task noticed without failing: an input that ended far before
    // its length (cut short or damaged while it was read).
    QStringList Warnings;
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
    // Tasks open their files when their turn comes, not when they are
    // added: a queued task then costs a few kB and no descriptor, and a file
    // that cannot be opened fails its task alone when it starts (AddTask,
    // AddInputFile and SetOutputFile only check the task's room).  Off: the
    // files are opened at once and the calls report what failed.
    bool OpenWhenStarted = false;

    TCustomHookEvent OnCustomHook;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

    bool Working() const { return working_; }
    bool AllDone() const { return allDone_; }
    // The run is paused as a whole (Pause until Resume).
    bool Paused() const;

    // Drops the four event handlers; safe while tasks run, from any thread.
    // A handler already called still runs to its end.
    void DetachHandlers();

    // Called back by the tasks (see TCustomConvertTask's callbacks).
    virtual void DoCustomHook(TCustomConvertTask &task, TFastDIB &bitmap, int frameNumber, int64_t pts,
                              bool &bitmapChanged, bool &stopHook);
    virtual void DoPreviewBitmap(TCustomConvertTask &task, TFastDIB &bitmap, int frameNumber, int64_t pts);
    virtual void DoProgress(TCustomConvertTask &task, const TProgressInfo &info);
    virtual void DoTerminate(TCustomConvertTask &task);

protected:
    // The index of a task in Tasks, -1 when it is not there.
    int IndexOfTask(const TCustomConvertTask *task) const;
    // Starts the task at NextTask.  Every caller (StartTask, the end of a
    // task, Resume) holds TerminateLock already; it is not taken again here.
    void StartNextTaskLocked();
    // Hands a copy of TerminateInfo to the handler: through a TDoTerminateThread
    // in Background mode (in order, after the reports before it), otherwise
    // directly.
    void DeliverTerminate(const TTerminateInfo &info);
    // Marks the run done and delivers its final report; the caller holds
    // TerminateLock.
    void DeliverFinalLocked();
    // Runs `fn` in the main thread when TriggerEventInMainThread is set.
    void CallEvent(const std::function<void()> &fn) const;
    void BindTask(TConvertTask &task);
    // Raises "Cannot %s while working." while a run is on.
    void BusyCheck(const char *operation) const;
    int TaskFlags() const { return (preview_ ? 1 : 0) | (previewBitmap_ ? 2 : 0); }
    // A copy of a handler, taken under the handlers' lock.
    template <class E> E Handler(const E &member) const
    {
        std::lock_guard g(handlersLock_);
        return member;
    }
    // Whether the calling thread is inside one of this engine's handlers.
    bool InHandler() const;
    // Runs a handler marked as being inside this engine's handlers.
    template <class F> void RunHandler(F fn) const;

    // Who writes what.  The task list is changed by the program's thread
    // while no run is on (BusyCheck), and read by the workers during a run.
    std::vector<std::unique_ptr<TConvertTask>> Tasks;
    // The run's counters: written under TerminateLock, by StartTask, Stop and
    // the thread that reports a task's end (a worker, or the caller).
    int EndedCount = 0;
    int NextTask = -1;
    int Remaining = 0;
    std::atomic<bool> allDone_{false};  // set under TerminateLock by the thread that ends the run
    // Set by StartTask and ClearTasks under TerminateLock; read without it by
    // the program's thread (BusyCheck) and by the end reports.
    bool Background = false;
    bool working_ = false;

    // Lock order, outermost first; a lock is never taken while one below it
    // in this list is held:
    //   1. TerminateLock (recursive: a task that fails at start reports its
    //      end from inside the start of the next task)
    //   2. HookLock, PreviewLock, ProgressLock (one at a time, by the worker
    //      that reports; the handler runs under it, in the main thread for
    //      preview and progress)
    //   3. deliveryLock_, handlersLock_ (leaves: nothing is taken under them)
    // The media libraries' lock (base/library_lock.h) is held only around
    // library calls: a thread holding it never waits for the main thread.
    // Each guards its event record below while a worker fills it and the
    // handler reads it.
    std::mutex HookLock, PreviewLock, ProgressLock;
    // Guards the run's counters, the pause fields and TerminateInfo.
    // Recursive: a task that fails at start reports its end from inside the
    // starting of the next task, which already holds it.
    std::recursive_mutex TerminateLock;
    // Pause of the whole run (under TerminateLock): tasks that end meanwhile
    // start no other task, and the final report waits, until Resume.
    bool RunPaused = false;
    int DeferredStarts = 0;
    bool DeferredFinal = false;
    THookInfo HookInfo;                 // under HookLock
    TPreviewInfo PreviewInfo;           // under PreviewLock
    TProgressInfo ProgressInfo;         // under ProgressLock
    TTerminateInfo TerminateInfo;       // under TerminateLock

private:
    friend class TDoTerminateThread;
    // Set by the program's thread; the tasks get copies when bound and started.
    bool preview_ = false;
    bool previewBitmap_ = false;
    int progressInterval_ = 500;
    // Guards the four On... handlers against DetachHandlers from any thread.
    mutable std::mutex handlersLock_;
    // The end reports on their way to the handler, in order: lastDelivery_
    // under deliveryLock_; pendingDeliveries_ counted by the report threads.
    std::mutex deliveryLock_;
    std::shared_ptr<TManualEvent> lastDelivery_;
    std::atomic<int> pendingDeliveries_{0};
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

    // Runs the tasks: ParallelTasks > 0 on worker threads, that many at
    // once; 0 one after another in the calling thread.
    void StartTask(int ParallelTasks);
    void Pause();
    void Resume();
    void Stop(bool WaitForEnd);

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
    // The steps that open one input or one output of a task; run at once or
    // at the task's turn (OpenWhenStarted).
    bool OpenInputStep(TConvertTask &task, int index, const QString &fileName, const TInputOptions *options);
    bool OpenOutputStep(TConvertTask &task, const QString &fileName, const std::optional<TOutputOptions> &options);
};

// Passes the ExtOptions pairs of one group to the task's option parser.
void ApplyExtOptionGroup(TCustomConvertTask &task, const QList<TExtOption> &options, int group);

} // namespace ffw
