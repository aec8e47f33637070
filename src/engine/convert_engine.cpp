/*
 * Drives a list of conversion tasks. TConvertEngine builds each task from input and output option
 * records, either opening files at once or queuing the opening steps in OpenAtStart, and then
 * starts the tasks one after another or several at a time. Tasks report preview, progress, hook
 * and end events through the callbacks set in BindTask; each Do* method fills a shared info record
 * under its own lock and runs the attached handler, in the main thread when
 * TriggerEventInMainThread is set. TerminateLock guards the run counters and pause flags, and
 * DoTerminate starts the next task or, once all have ended, sends the final report.
 */
#include "engine/convert_engine.h"

#include <QDateTime>
#include <optional>
#include <thread>

#include "base/media_common.h"
#include "base/fastdib.h"

namespace ffw {

// Delivers one end report from a thread of its own, after the report
// before it, so that the worker that ended never waits for the handler.
class TDoTerminateThread {
public:
    // Reports are chained: each thread waits for the event of the report launched before it, so
    // handlers see end reports in launch order even though each runs on its own thread.
    static void Launch(TCustomConvertEngine &engine, const TTerminateInfo &info)
    {
        // This thread sets done, and the thread of the next report waits on it.
        auto done = std::make_shared<TManualEvent>(false);
        std::shared_ptr<TManualEvent> previous;
        {
            std::lock_guard g(engine.deliveryLock_);
            previous = engine.lastDelivery_;
            engine.lastDelivery_ = done;
        }
        // The destructor waits until this count falls to zero, which keeps the engine captured by
        // reference alive for the thread.
        ++engine.pendingDeliveries_;
        std::thread([&engine, info, previous, done] {
            // Waits in one-second slices until the previous report has finished.
            if (previous)
                while (!previous->WaitFor(1000)) {
                }
            // The handler is read where it runs: in the main thread, which is
            // where the program detaches its handlers.
            engine.CallEvent([&] {
                if (TTerminateEvent handler = engine.Handler(engine.OnTerminate))
                    engine.RunHandler([&] { handler(&engine, info); });
            });
            // Set only after the handler returns, so the next report starts only then.
            done->Set();
            --engine.pendingDeliveries_;
        }).detach();
    }
};

namespace {
// The engines whose handler the calling thread is running, innermost last.
thread_local std::vector<const TCustomConvertEngine *> HandlerStack;
} // namespace

template <class F> void TCustomConvertEngine::RunHandler(F fn) const
{
    // The Pop guard removes the entry on every exit from this function, including an exception
    // thrown by fn.
    HandlerStack.push_back(this);
    struct Pop {
        ~Pop() { HandlerStack.pop_back(); }
    } pop;
    fn();
}

bool TCustomConvertEngine::InHandler() const
{
    // The whole stack is searched, so a handler of another engine nested inside one of this
    // engine's still counts as inside.
    return std::find(HandlerStack.begin(), HandlerStack.end(), this) != HandlerStack.end();
}

void TCustomConvertEngine::DetachHandlers()
{
    // All four handlers are cleared together under handlersLock_.
    std::lock_guard g(handlersLock_);
    OnCustomHook = nullptr;
    OnPreviewBitmap = nullptr;
    OnProgress = nullptr;
    OnTerminate = nullptr;
}

bool TCustomConvertEngine::Paused() const
{
    // TerminateLock is not mutable, so this const method casts it to take the lock.
    std::lock_guard g(const_cast<std::recursive_mutex &>(TerminateLock));
    return RunPaused;
}

void ApplyExtOptionGroup(TCustomConvertTask &task, const QList<TExtOption> &options, int group)
{
    // Only the options of the given group are set, in list order.
    for (const TExtOption &o : options)
        if (o.Group == group)
            task.SetOption(o.Name, o.Value);
}

TCustomConvertEngine::TCustomConvertEngine() : TLibraryUser(EngineLibrarySet) {}

TCustomConvertEngine::~TCustomConvertEngine()
{
    // Running tasks are stopped and waited for first (a worker may be
    // waiting for the main thread inside an event, which the wait keeps
    // serving); then the end reports still on their way are dropped, and
    // nobody may be inside an event when the records go away.
    {
        // With Remaining at 0, a task that ends now starts no other.
        std::lock_guard g(TerminateLock);
        Remaining = 0;
    }
    for (auto &t : Tasks)
        t->Shutdown();
    DetachHandlers();
    // Polls every 5 ms until every end report thread has finished its handler.
    while (pendingDeliveries_ > 0) {
        ProcessWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taking and releasing each lock waits out any thread still inside the matching Do* method
    // before the tasks are freed.
    for (std::mutex *m : {&HookLock, &PreviewLock, &ProgressLock}) {
        m->lock();
        m->unlock();
    }
    TerminateLock.lock();
    TerminateLock.unlock();
    Tasks.clear();
}

int TCustomConvertEngine::IndexOfTask(const TCustomConvertTask *task) const
{
    // Gives -1 when the task is not in the list, for example after ClearTasks has swapped it out.
    for (size_t i = 0; i < Tasks.size(); ++i)
        if (Tasks[i].get() == task)
            return int(i);
    return -1;
}

void TCustomConvertEngine::CallEvent(const std::function<void()> &fn) const
{
    if (TriggerEventInMainThread)
        CallInMainThread(fn);
    else
        fn();
}

void TCustomConvertEngine::DoCustomHook(TCustomConvertTask &task, TFastDIB &bitmap, int frameNumber, int64_t pts,
                                        bool &bitmapChanged, bool &stopHook)
{
    // Always called in the worker.
    const TCustomHookEvent handler = Handler(OnCustomHook);
    if (!handler)
        return;
    // The handler runs with HookLock held, so hooks of parallel tasks run one at a time and share
    // HookInfo; the handler's changes to BitmapChanged and StopHook are copied back to the
    // caller's flags.
    std::lock_guard g(HookLock);
    HookInfo.TaskIndex = IndexOfTask(&task);
    HookInfo.Bitmap = &bitmap;
    HookInfo.FrameNumber = frameNumber;
    HookInfo.PTS = pts;
    HookInfo.BitmapChanged = bitmapChanged;
    HookInfo.StopHook = stopHook;
    RunHandler([&] { handler(this, &HookInfo); });
    bitmapChanged = HookInfo.BitmapChanged;
    stopHook = HookInfo.StopHook;
}

// The preview and progress handlers are read in the thread that runs them,
// which in the main-thread mode is the thread that attaches and detaches
// them.

void TCustomConvertEngine::DoPreviewBitmap(TCustomConvertTask &task, TFastDIB &bitmap, int frameNumber, int64_t pts)
{
    // In the worker-thread mode a missing handler skips the work; in the main-thread mode the
    // handler is read only in the main thread, so the record is filled regardless.
    if (!TriggerEventInMainThread && !Handler(OnPreviewBitmap))
        return;
    std::lock_guard g(PreviewLock);
    PreviewInfo.TaskIndex = IndexOfTask(&task);
    PreviewInfo.Bitmap = &bitmap;
    PreviewInfo.FrameNumber = frameNumber;
    PreviewInfo.PTS = pts;
    // PreviewLock stays held while CallEvent runs, so another task cannot refill PreviewInfo
    // meanwhile.
    CallEvent([this] {
        if (const TPreviewBitmapEvent handler = Handler(OnPreviewBitmap))
            RunHandler([&] { handler(this, PreviewInfo); });
    });
}

void TCustomConvertEngine::DoProgress(TCustomConvertTask &task, const TProgressInfo &info)
{
    if (!TriggerEventInMainThread && !Handler(OnProgress))
        return;
    std::lock_guard g(ProgressLock);
    // The task's record is copied whole and its TaskIndex is then replaced by the task's position
    // in this engine's list.
    ProgressInfo = info;
    ProgressInfo.TaskIndex = IndexOfTask(&task);
    CallEvent([this] {
        if (const TProgressEvent handler = Handler(OnProgress))
            RunHandler([&] { handler(this, &ProgressInfo); });
    });
}

void TCustomConvertEngine::DeliverTerminate(const TTerminateInfo &info)
{
    // Only the tasks run by the calling thread report from it; every other
    // report travels on a thread of its own, so that no worker and no
    // stop-report thread ever waits for a handler.
    if (Background || !working_) {
        TDoTerminateThread::Launch(*this, info);
        return;
    }
    CallEvent([&] {
        if (const TTerminateEvent handler = Handler(OnTerminate))
            RunHandler([&] { handler(this, info); });
    });
}

void TCustomConvertEngine::DeliverFinalLocked()
{
    // Done before the handler hears of it, so that the handler may clear the
    // list and start the next batch.
    allDone_ = true;
    // The record is reset so the final report carries no fields of the last task: TaskIndex -1 and
    // Finished true mark the end of the run.
    TerminateInfo = TTerminateInfo();
    TerminateInfo.TaskIndex = -1;
    TerminateInfo.Finished = true;
    DeliverTerminate(TerminateInfo);
}

void TCustomConvertEngine::DoTerminate(TCustomConvertTask &task)
{
    // TerminateLock is recursive: in a foreground run the handler runs while it is held here, and
    // may call Pause, Stop or ClearTasks, which take it again in the same thread.
    std::lock_guard g(TerminateLock);
    TerminateInfo.TaskIndex = IndexOfTask(&task);
    TerminateInfo.Finished = task.Finished();
    TerminateInfo.Exception = task.Exception();
    TerminateInfo.ExceptionMsg = task.ExceptionMsg();
    TerminateInfo.OutputFiles = task.WrittenFiles();
    TerminateInfo.Warnings = task.Warnings();
    DeliverTerminate(TerminateInfo);
    // Counted after the report, so a handler run directly still sees the count without this task.
    ++EndedCount;
    // Example: three tasks, all started, Remaining 0; the third end makes EndedCount 3 and the
    // final report follows, or, in a paused run, waits in DeferredFinal until Resume or Stop.
    if (Remaining < 1 && EndedCount >= int(Tasks.size())) {
        if (!allDone_ && !DeferredFinal) {
            if (RunPaused)
                DeferredFinal = true;
            else
                DeliverFinalLocked();
        }
    } else if (Remaining > 0 && Background) {
        // A paused run starts nothing new until Resume.
        if (RunPaused)
            ++DeferredStarts;
        else
            StartNextTaskLocked();
    }
}

void TCustomConvertEngine::StartNextTaskLocked()
{
    // NextTask is -1 after ClearTasks, so nothing starts until StartTask resets it.
    if (Remaining <= 0 || NextTask < 0 || NextTask >= int(Tasks.size()))
        return;
    --Remaining;
    TConvertTask *task = Tasks[size_t(NextTask)].get();
    // Counted before it starts: a task that fails at once reports its end
    // from inside Start and the next one follows from there.
    ++NextTask;
    // The engine's interval is handed to the task multiplied by 1000.
    task->ProgressInterval = int64_t(progressInterval_) * 1000;
    task->Start(Background, ThreadPriority);
}

void TCustomConvertEngine::BindTask(TConvertTask &task)
{
    // Every event of the task comes back through these callbacks to the Do* methods.
    task.PreviewCallback = [this](TCustomConvertTask &t, TFastDIB &b, int n, int64_t pts) { DoPreviewBitmap(t, b, n, pts); };
    task.ProgressCallback = [this](TCustomConvertTask &t, const TProgressInfo &info) { DoProgress(t, info); };
    task.EndCallback = [this](TCustomConvertTask &t) { DoTerminate(t); };
}

void TCustomConvertEngine::BusyCheck(const char *operation) const
{
    // Changes to the task list throw while a run is on.
    if (working_)
        throw ConvertException(QStringLiteral("Cannot %1 while working.").arg(QLatin1String(operation)));
}

void TCustomConvertEngine::SetPreview(bool value)
{
    preview_ = value;
    // Each task gets the change: bit 1 goes in the first argument when turning on and in the
    // second when turning off.
    for (auto &t : Tasks)
        t->ChangePreviewFlags(value ? 1 : 0, value ? 0 : 1);
}

void TCustomConvertEngine::SetPreviewBitmap(bool value)
{
    previewBitmap_ = value;
    // The same as SetPreview, with bit 2.
    for (auto &t : Tasks)
        t->ChangePreviewFlags(value ? 2 : 0, value ? 0 : 2);
}

namespace {

// A caller's record kept for a step that runs later.
template <class T> std::optional<T> CopyOf(const T *record)
{
    // The record is copied so a step run at start reads its own copy rather than the caller's
    // record; null gives nullopt.
    return record ? std::optional<T>(*record) : std::nullopt;
}

} // namespace

template <class F> bool TConvertEngine::Guarded(F step, const TConvertTask &task)
{
    try {
        // A step that returns false leaves the task's ErrorText as the message; the two caught
        // exception kinds give their own message, and any other exception propagates.
        if (step())
            return true;
        LastErrMsg = task.ErrorText;
    } catch (const ConvertException &e) {
        LastErrMsg = e.Message();
    } catch (const std::exception &e) {
        LastErrMsg = QString::fromUtf8(e.what());
    }
    return false;
}

TConvertTask *TConvertEngine::TaskWithRoom(int TaskIndex, bool output)
{
    TConvertTask *task = Task(TaskIndex);
    if (!task) {
        LastErrMsg = QStringLiteral("Invalid task index %1").arg(TaskIndex);
        return nullptr;
    }
    // The planned counts include steps queued for start, so the limit holds before anything is
    // opened.
    if ((output ? task->PlannedOutputs : task->PlannedInputs) >= task->Capacity()) {
        LastErrMsg = QString::asprintf(output ? "max output files %d reached" : "max input files %d reached",
                                       task->Capacity());
        return nullptr;
    }
    return task;
}

TConvertTask *TConvertEngine::Task(int TaskIndex) const
{
    if (TaskIndex < 0 || TaskIndex >= TaskCount())
        return nullptr;
    return Tasks[size_t(TaskIndex)].get();
}

void TConvertEngine::ApplyInputOptions(TConvertTask &task, int index, const QString &fileName,
                                       const TInputOptions *options)
{
    // With no record the slot is reset and no option is applied.
    if (!options) {
        task.InputOptions[size_t(index)] = TInputOptions();
        return;
    }
    TInputOptions o = *options;
    if (o.FileName.isEmpty())
        o.FileName = fileName;
    task.InputOptions[size_t(index)] = o;
    // The record's extended options are set first, group Other then Codec, and the record's own
    // format, start time and program after them.
    const QList<TExtOption> ext = ParseExtOptions(o.ExtOptions);
    ApplyExtOptionGroup(task, ext, egOther);
    ApplyExtOptionGroup(task, ext, egCodec);
    if (!o.FileFormat.isEmpty())
        task.SetOption(QStringLiteral("f"), o.FileFormat);
    if (o.StartTime != NoMediaTime)
        task.SetStartTime(o.StartTime);
    if (o.ProgramID >= 0)
        task.SetOption(QStringLiteral("programid"), QString::number(o.ProgramID));
}

int TConvertEngine::AddTask(const QString &FileName, const TInputOptions *InputOptions)
{
    BusyCheck("AddTask");
    // The per-task file limit is kept within 1 to 512. Example: MaxFilesPerTask 0 gives 1, and
    // 1000 gives 512.
    auto task = std::make_unique<TConvertTask>(MaxFilesPerTask < 1 ? 1 : MaxFilesPerTask > 512 ? 512 : MaxFilesPerTask);
    task->SetVerbosity(Verbosity);
    task->SetPreviewFlags(TaskFlags());
    task->PlannedInputs = 1;
    // With OpenWhenStarted the opening is queued for start, and the new index is returned without
    // anything being opened.
    if (OpenWhenStarted) {
        TConvertTask *t = task.get();
        t->OpenAtStart.push_back([this, t, FileName, options = CopyOf(InputOptions)] {
            return OpenInputStep(*t, 0, FileName, options ? &*options : nullptr);
        });
    } else if (!Guarded([&] { return OpenInputStep(*task, 0, FileName, InputOptions); }, *task)) {
        // A failed open leaves no task in the list, and the unique_ptr frees it.
        return -1;
    }
    BindTask(*task);
    Tasks.push_back(std::move(task));
    return TaskCount() - 1;
}

bool TConvertEngine::AddInputFile(int TaskIndex, const QString &FileName, const TInputOptions *InputOptions)
{
    BusyCheck("AddInputFile");
    TConvertTask *task = TaskWithRoom(TaskIndex, false);
    if (!task)
        return false;
    // The slot index is the count before the increment; a failed open gives the slot back.
    const int index = task->PlannedInputs++;
    if (OpenWhenStarted) {
        task->OpenAtStart.push_back([this, task, index, FileName, options = CopyOf(InputOptions)] {
            return OpenInputStep(*task, index, FileName, options ? &*options : nullptr);
        });
        return true;
    }
    if (Guarded([&] { return OpenInputStep(*task, index, FileName, InputOptions); }, *task))
        return true;
    --task->PlannedInputs;
    task->InputOptions[size_t(index)] = TInputOptions();
    return false;
}

namespace {

// How one field of an output record reaches the task: as an option of the
// task's parser, as a generic option, or written directly.  A field whose
// value is std::nullopt (its "not set" value) is left alone.
using TCopyValue = std::optional<QString>;
struct TOutputCopy {
    const char *Name;
    bool Generic;
    TCopyValue (*Value)(const TOutputOptions &o);
    void (*Apply)(TConvertTask &task, const TOutputOptions &o) = nullptr;
};

// Each Value helper maps a field's unset value to nullopt: empty text, zero or below, below zero,
// or false; AlwaysNumber sets its field every time.
template <auto F> TCopyValue IfText(const TOutputOptions &o) { return (o.*F).isEmpty() ? TCopyValue() : o.*F; }
template <auto F> TCopyValue IfPositive(const TOutputOptions &o)
{
    return o.*F > 0 ? TCopyValue(QString::number(o.*F)) : TCopyValue();
}
template <auto F> TCopyValue IfNotNegative(const TOutputOptions &o)
{
    return o.*F >= 0 ? TCopyValue(QString::number(o.*F)) : TCopyValue();
}
template <auto F> TCopyValue AlwaysNumber(const TOutputOptions &o) { return QString::number(o.*F); }
template <auto F> TCopyValue OneIfSet(const TOutputOptions &o)
{
    return o.*F ? TCopyValue(QStringLiteral("1")) : TCopyValue();
}

TOutputCopy CopyAsOption(const char *name, TCopyValue (*value)(const TOutputOptions &)) { return {name, false, value}; }
TOutputCopy CopyAsGeneric(const char *name, TCopyValue (*value)(const TOutputOptions &)) { return {name, true, value}; }
// Direct rows carry neither a name nor a Value function; ApplyOutputOptions calls Apply instead.
TOutputCopy CopyDirect(void (*apply)(TConvertTask &, const TOutputOptions &)) { return {"", false, nullptr, apply}; }

// The fields between the presets and the frame size, in the record's order.
const std::vector<TOutputCopy> &OutputCopies()
{
    using O = TOutputOptions;
    // The table is built once on first use and shared by every call.
    static const std::vector<TOutputCopy> rows = {
        CopyAsOption("f", IfText<&O::FileFormat>),
        CopyAsGeneric("packetsize", IfPositive<&O::PacketSize>),
        CopyAsGeneric("muxrate", IfPositive<&O::MuxRate>),
        CopyDirect([](TConvertTask &t, const O &o) {
            if (o.MuxDelay > 0)
                t.MutableOptions().MuxMaxDelay = o.MuxDelay;
        }),
        CopyDirect([](TConvertTask &t, const O &o) {
            if (o.MuxPreload > 0)
                t.MutableOptions().MuxPreload = o.MuxPreload;
        }),
        CopyAsOption("an", OneIfSet<&O::DisableAudio>),
        CopyAsOption("vol", IfNotNegative<&O::AudioVolume>),
        CopyAsOption("ac", IfPositive<&O::AudioChannels>),
        CopyAsOption("ar", IfPositive<&O::AudioSampleRate>),
        CopyAsGeneric("ab", IfPositive<&O::AudioBitrate>),
        CopyAsGeneric("abt", IfPositive<&O::AudioBitrateTolerance>),
        CopyAsOption("alang", IfText<&O::AudioLanguage>),
        CopyAsOption("async", AlwaysNumber<&O::AudioSync>),
        CopyAsOption("atag", IfText<&O::AudioTag>),
        CopyAsOption("vn", OneIfSet<&O::DisableVideo>),
        CopyAsOption("r", IfText<&O::FrameRate>),
        CopyAsOption("aspect", IfText<&O::AspectRatio>),
        CopyAsOption("croptop", IfNotNegative<&O::CropTop>),
        CopyAsOption("cropbottom", IfNotNegative<&O::CropBottom>),
        CopyAsOption("cropleft", IfNotNegative<&O::CropLeft>),
        CopyAsOption("cropright", IfNotNegative<&O::CropRight>),
        CopyAsOption("padtop", IfNotNegative<&O::PadTop>),
        CopyAsOption("padbottom", IfNotNegative<&O::PadBottom>),
        CopyAsOption("padleft", IfNotNegative<&O::PadLeft>),
        CopyAsOption("padright", IfNotNegative<&O::PadRight>),
        CopyAsOption("padcolor", [](const O &o) -> TCopyValue { return QString::number(ColorToRGB(o.PadColor)); }),
        CopyAsGeneric("g", IfPositive<&O::GOPSize>),
        CopyAsGeneric("vb", IfPositive<&O::VideoBitrate>),
        // The rate-control fields describe the video; the library's options of
        // these names also reach audio encoders, so they go in by their video
        // form.
        CopyAsGeneric("vmaxrate", IfPositive<&O::MaxRate>),
        CopyAsGeneric("vminrate", IfPositive<&O::MinRate>),
        CopyAsGeneric("bt", IfPositive<&O::BitrateTolerance>),
        CopyAsGeneric("vbufsize", IfPositive<&O::BufferSize>),
        CopyAsOption("vsync", AlwaysNumber<&O::VideoSync>),
        CopyAsOption("vtag", IfText<&O::VideoTag>),
        CopyAsOption("vlang", IfText<&O::VideoLanguage>),
        CopyAsOption("sn", OneIfSet<&O::DisableSubtitle>),
        CopyAsOption("slang", IfText<&O::SubtitleLanguage>),
        CopyAsOption("isync", [](const O &o) -> TCopyValue { return o.InputSync ? QStringLiteral("1") : QStringLiteral("0"); }),
        CopyAsOption("copyts", OneIfSet<&O::CopyTimestamps>),
        CopyDirect([](TConvertTask &t, const O &o) {
            if (o.BurnSubtitle.IsSet())
                t.MutableOptions().BurnSubtitle = o.BurnSubtitle;
        }),
        CopyDirect([](TConvertTask &t, const O &o) {
            if (o.StartTime != NoMediaTime)
                t.SetStartTime(o.StartTime);
            if (o.Duration != NoMediaTime)
                t.SetRecordingTime(o.Duration);
        }),
        CopyDirect([](TConvertTask &t, const O &o) {
            TOptionState &st = t.MutableOptions();
            const TStreamInfo &info = o.Info;
            // Timestamp 0 stamps the current time, a negative one leaves the field unset, and a
            // positive one is converted.
            if (info.Timestamp == 0)
                st.RecordingTimestamp = QDateTime::currentSecsSinceEpoch();
            else if (info.Timestamp > 0)
                st.RecordingTimestamp = DateTimeToUnix(info.Timestamp);
            // Empty values add no metadata entry.
            auto meta = [&st](const char *key, const QString &value) {
                if (!value.isEmpty())
                    st.Metadata.append({QLatin1String(key), value});
            };
            if (info.Year > 0)
                meta("year", QString::number(info.Year));
            if (info.Track > 0)
                meta("track", QString::number(info.Track));
            meta("title", info.Title);
            meta("author", info.Author);
            meta("copyright", info.Copyright);
            meta("comment", info.Comment);
            meta("album", info.Album);
            meta("genre", info.Genre);
        }),
    };
    return rows;
}

} // namespace

void TConvertEngine::ApplyOutputOptions(TConvertTask &task, const TOutputOptions &o, const QList<TExtOption> &ext)
{
    auto set = [&task](const char *name, const QString &value) { task.SetOption(QLatin1String(name), value); };

    // The target preset first: everything after it may refine it.
    if (o.Target >= 1 && o.Target <= 3) {
        static const char *const types[] = {"vcd", "svcd", "dvd"};
        const QString norm = o.TargetNorm == 1 ? QStringLiteral("pal") : o.TargetNorm == 2 ? QStringLiteral("ntsc")
                                                                                             : QString();
        task.ApplyTarget(QLatin1String(types[o.Target - 1]), norm,
                         o.TargetFallbackNorm == 1 ? QStringLiteral("pal") : QStringLiteral("ntsc"));
    }
    // Codecs, then the presets that depend on them.
    ApplyExtOptionGroup(task, ext, egCodec);
    if (!o.AudioCodec.isEmpty()) set("acodec", o.AudioCodec);
    if (!o.VideoCodec.isEmpty()) set("vcodec", o.VideoCodec);
    if (!o.SubtitleCodec.isEmpty()) set("scodec", o.SubtitleCodec);
    ApplyExtOptionGroup(task, ext, egPreset);
    if (!o.AudioPreset.isEmpty()) set("apre", o.AudioPreset);
    if (!o.VideoPreset.isEmpty()) set("vpre", o.VideoPreset);
    if (!o.SubtitlePreset.isEmpty()) set("spre", o.SubtitlePreset);

    // Every other field, in the record's order.
    ApplyExtOptionGroup(task, ext, egOther);
    // Direct rows run every time and check their own fields; option rows are skipped when their
    // value is unset.
    for (const TOutputCopy &row : OutputCopies()) {
        if (row.Apply) {
            row.Apply(task, o);
            continue;
        }
        const std::optional<QString> value = row.Value(o);
        if (!value)
            continue;
        if (row.Generic)
            task.SetGenericOption(QLatin1String(row.Name), *value);
        else
            task.SetOption(QLatin1String(row.Name), *value);
    }

    // The chosen tracks, for the output about to be opened.
    TOptionState &state = task.MutableOptions();
    // The track choices replace any earlier ones in the task's state.
    state.AudioTracks = o.AudioTracks;
    state.SubtitleTracks = o.Subtitles;
    state.KeepAttachments = o.KeepAttachments;
    task.AddTrackNotes(o.TrackNotes);

    // Frame size and filters last: crops applied above work on the input size.
    ApplyExtOptionGroup(task, ext, egFrameSize);
    if (!o.FrameSize.isEmpty()) set("s", o.FrameSize);
    ApplyExtOptionGroup(task, ext, egFilters);
    if (!o.VideoFilters.isEmpty()) set("vfilters", o.VideoFilters);
    // The hook callback routes frames through DoCustomHook, which returns at once when no
    // OnCustomHook handler is attached.
    if (o.Hook) {
        task.HookRequested = true;
        task.SetHookCallback([this](TCustomConvertTask &t, TFastDIB &b, int n, int64_t pts, bool &changed, bool &stop) {
            DoCustomHook(t, b, n, pts, changed, stop);
        });
    }
}

bool TConvertEngine::SetOutputFile(int TaskIndex, const QString &FileName, const TOutputOptions *OutputOptions)
{
    BusyCheck("SetOutputFile");
    TConvertTask *task = TaskWithRoom(TaskIndex, true);
    if (!task)
        return false;
    const int index = task->PlannedOutputs++;
    // A null record stays nullopt, so OpenOutputStep applies no options, and the stored slot holds
    // a default record.
    std::optional<TOutputOptions> options = CopyOf(OutputOptions);
    if (options) {
        if (options->FileName.isEmpty())
            options->FileName = FileName;
    }
    task->OutputOptions[size_t(index)] = options.value_or(TOutputOptions());
    if (OpenWhenStarted) {
        task->PlannedNames.push_back(std::make_unique<TOutputNameReservation>(FileName));
        task->OpenAtStart.push_back([this, task, FileName, options] { return OpenOutputStep(*task, FileName, options); });
        return true;
    }
    if (Guarded([&] { return OpenOutputStep(*task, FileName, options); }, *task))
        return true;
    --task->PlannedOutputs;
    if (index < task->Capacity())
        task->OutputOptions[size_t(index)] = TOutputOptions();
    return false;
}

bool TConvertEngine::OpenInputStep(TConvertTask &task, int index, const QString &fileName,
                                   const TInputOptions *options)
{
    ApplyInputOptions(task, index, fileName, options);
    return task.OpenInput(fileName);
}

bool TConvertEngine::OpenOutputStep(TConvertTask &task, const QString &fileName,
                                    const std::optional<TOutputOptions> &options)
{
    QList<TExtOption> ext;
    bool join = false;
    if (options) {
        ext = ParseExtOptions(options->ExtOptions);
        join = options->JoinInputs;
        ApplyOutputOptions(task, *options, ext);
    }
    // A negative result from OpenOutput is a failure; the new-stream options are applied only
    // after a successful open.
    if (task.OpenOutput(fileName, join) < 0)
        return false;
    // The new-stream options add to the output just opened.
    ApplyExtOptionGroup(task, ext, egNewStream);
    return true;
}

void TConvertEngine::RemoveTask(int TaskIndex)
{
    BusyCheck("RemoveTask");
    // An index out of range is ignored.
    if (TaskIndex >= 0 && TaskIndex < TaskCount())
        Tasks.erase(Tasks.begin() + TaskIndex);
}

void TConvertEngine::ClearTasks()
{
    std::vector<std::unique_ptr<TConvertTask>> old;
    {
        // The task that ended the run may still be inside DoTerminate.
        std::lock_guard g(TerminateLock);
        // A finished run may be cleared, even from inside the final report's handler.
        if (working_ && !allDone_)
            throw ConvertException(QStringLiteral("Cannot ClearTasks while working."));
        // The tasks are swapped out under the lock and freed after it is released, so
        // TerminateLock is not held while they wait for their threads.
        old.swap(Tasks);
        LastErrMsg.clear();
        EndedCount = 0;
        NextTask = -1;
        Remaining = 0;
        allDone_ = false;
        Background = false;
        working_ = false;
        RunPaused = false;
        DeferredStarts = 0;
        DeferredFinal = false;
    }
    // Each task waits for its own threads as it goes.
    old.clear();
}

void TConvertEngine::StartTask(int ParallelTasks)
{
    BusyCheck("StartTask");
    // The end reports of an earlier Stop are delivered before the tasks are
    // started again.
    for (auto &t : Tasks)
        t->WaitForEndReport();
    {
        std::lock_guard g(TerminateLock);
        EndedCount = 0;
        NextTask = 0;
        Remaining = TaskCount();
        allDone_ = false;
        // ParallelTasks above 0 runs the tasks on worker threads, that many at a time; 0 or less
        // runs them from the calling thread in turn.
        Background = ParallelTasks > 0;
        working_ = true;
        RunPaused = false;
        DeferredStarts = 0;
        DeferredFinal = false;
        if (Tasks.empty()) {
            // Nothing will end, so the run ends here.
            DeliverFinalLocked();
            return;
        }
    }
    int started = 0;
    for (;;) {
        {
            std::lock_guard g(TerminateLock);
            // Example: five tasks with ParallelTasks 2 start two here, and each end starts one
            // more from DoTerminate.
            if (Remaining <= 0 || (Background && started >= ParallelTasks))
                break;
            StartNextTaskLocked();
        }
        ++started;
    }
}

void TConvertEngine::Pause()
{
    std::lock_guard g(TerminateLock);
    // Only worker threads can wait; the calling-thread mode has none.
    if (working_ && Background && !allDone_)
        RunPaused = true;
    for (auto &t : Tasks)
        if (!t->Suspended())
            t->Suspend();
}

void TConvertEngine::Resume()
{
    std::lock_guard g(TerminateLock);
    RunPaused = false;
    for (auto &t : Tasks)
        t->Resume();
    // Starts as many tasks as ended during the pause, up to what remains; then the final report
    // deferred by the pause goes out.
    while (DeferredStarts > 0 && Remaining > 0) {
        --DeferredStarts;
        StartNextTaskLocked();
    }
    DeferredStarts = 0;
    if (DeferredFinal) {
        DeferredFinal = false;
        DeliverFinalLocked();
    }
}

void TConvertEngine::Stop(bool WaitForEnd)
{
    // A handler cannot wait: the worker whose event it serves waits for it.
    // The stop is requested; the end reports tell when it is done.
    const bool wait = WaitForEnd && !InHandler();
    {
        // A stop ends a pause too.
        std::lock_guard g(TerminateLock);
        Remaining = 0;
        RunPaused = false;
        DeferredStarts = 0;
    }
    // Each task's Stop runs with TerminateLock released.
    for (size_t i = 0; i < Tasks.size(); ++i)
        Tasks[i]->Stop(wait);
    std::lock_guard g(TerminateLock);
    // A run that ended while paused had its final report deferred; the stop delivers it now.
    if (DeferredFinal) {
        DeferredFinal = false;
        DeliverFinalLocked();
    }
}

void TConvertEngine::GetOutputOptions(int TaskIndex, int OutputIndex, TOutputOptions &Options)
{
    TConvertTask *task = Task(TaskIndex);
    // An invalid task or output index gives a default record.
    if (!task || OutputIndex < 0 || OutputIndex >= task->Capacity()) {
        Options = TOutputOptions();
        return;
    }
    Options = task->OutputOptions[size_t(OutputIndex)];
}

} // namespace ffw
