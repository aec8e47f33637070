// Running a task: the worker thread, the end report, stop and pause.
#include <QThread>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#include "engine/convert_task.h"
#include "base/media_common.h"
#include "base/media_logger.h"
#include "engine/previewer.h"
#include "base/library_lock.h"

namespace ffw {

// Manual-reset event: once set, it stays set and releases every waiter until Reset.
void TManualEvent::Set()
{
    std::lock_guard g(lock_);
    set_ = true;
    cond_.notify_all();
}

void TManualEvent::Reset()
{
    std::lock_guard g(lock_);
    set_ = false;
}

bool TManualEvent::IsSet() const
{
    std::lock_guard g(lock_);
    return set_;
}

bool TManualEvent::WaitFor(int ms)
{
    std::unique_lock g(lock_);
    // The predicate returns true at once if the event is already set and ignores spurious wakeups;
    // false means the timeout passed.
    return cond_.wait_for(g, std::chrono::milliseconds(ms), [this] { return set_; });
}

namespace {

// Thread priorities become nice values of the worker thread.  Raising a
// priority above normal needs a privilege most users lack; the thread then
// simply keeps the normal one.
int NiceValue(TThreadPriority p)
{
    switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
    }
    // Values outside the enum fall back to the normal priority.
    return 0;
}

// Waits for an event; in the main thread it keeps running queued calls and
// window messages between 20 ms steps, so a worker blocked in a call to the
// main thread can finish.
void WaitForEvent(TManualEvent &event)
{
    const bool main = IsMainThread();
    while (!event.WaitFor(20))
        if (main)
            ProcessWaitingMessages();
}

} // namespace

void TCustomConvertTask::SetHookCallback(THookCallback cb)
{
    std::lock_guard g(hookLock_);
    // The hook is swapped under hookLock_, so HookBound on another thread never sees it
    // half-assigned.
    hook_ = std::move(cb);
}

bool TCustomConvertTask::HookBound() const
{
    std::lock_guard g(hookLock_);
    return bool(hook_);
}

QString TCustomConvertTask::ExceptionMsg() const
{
    std::lock_guard g(stateLock_);
    return exceptionMsg_;
}

bool TCustomConvertTask::Start(bool background, TThreadPriority priority)
{
    bool endedBefore = false;
    {
        std::lock_guard g(stateLock_);
        // A task that is already running cannot be started again.
        if (running_)
            return false;
        // Stop resets EndReportedEvent on a task that never ran, so a cleared event also means it
        // was stopped before starting.
        endedBefore = ended_ || !EndReportedEvent.IsSet();
    }
    if (endedBefore) {
        // Stopped before it ever ran (or ended already): the run that starts
        // it still hears of its end, or it would wait for it for ever.
        EndTask();
        return false;
    }
    {
        std::lock_guard g(stateLock_);
        QString failure;
        // A task opened at its turn has its files counted once they are open.
        const bool opensLater = !OpenAtStart.empty();
        // Tasks that open their files at their turn get the same checks later, in
        // OpenPlannedFiles.
        if (!opensLater && outputs_.empty())
            failure = QStringLiteral("At least one output file must be specified");
        else if (!opensLater && inputs_.empty())
            failure = QStringLiteral("At least one input file must be specified");
        if (!failure.isEmpty()) {
            // The failure is recorded without marking the task running, which is what the check
            // below relies on to log it and end.
            exception_ = true;
            exceptionMsg_ = failure;
        } else {
            running_ = true;
            stopRequested_ = false;
            finished_ = false;
            ended_ = false;
        }
    }
    if (exception_ && !running_) {
        Log(llQuiet, ExceptionMsg());
        EndTask();
        return false;
    }
    ownThread_ = background;
    // Without a background thread, Run executes in the caller, and the false result means no
    // worker was started.
    if (!background) {
        Run();
        return false;
    }
    // The event is reset before the new thread exists, so waiters cannot see the previous run's
    // set state. The old worker must be joined before reassignment, because assigning over a
    // joinable std::thread terminates.
    ThreadEndEvent.Reset();
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread([this, priority] {
        const int nice = NiceValue(priority);
        // The thread id from gettid changes only the worker's nice value; a failure is ignored.
        if (nice != 0)
            setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), nice);
        Run();
        // The event is set only after Run, and so only after EndTask and its callback.
        ThreadEndEvent.Set();
    });
    return true;
}

void TCustomConvertTask::Run()
{
    finished_ = false;
    // Only the first error is kept as the task's message; later ones are just logged.
    auto record = [this](const QString &msg) {
        Log(llQuiet, msg);
        std::lock_guard g(stateLock_);
        if (!exception_) {
            exception_ = true;
            exceptionMsg_ = msg;
        }
    };
    auto guarded = [&](auto step) {
        try {
            step();
        } catch (const ConvertException &e) {
            record(e.Message());
        } catch (const std::exception &e) {
            record(QString::fromUtf8(e.what()));
        }
    };
    if (!OpenAtStart.empty()) {
        // Exchanging empties OpenAtStart, so a later Start treats the files as already open and
        // checks them directly.
        const std::vector<std::function<bool()>> steps = std::exchange(OpenAtStart, {});
        guarded([&] { OpenPlannedFiles(steps); });
        PlannedNames.clear();
    }
    bool failed = false;
    {
        std::lock_guard g(stateLock_);
        failed = exception_;
    }
    // If opening failed, Transcode is skipped, but Cleanup and EndTask still run because guarded
    // catches these exception types.
    if (!failed)
        guarded([this] { Transcode(); });
    guarded([this] { Cleanup(); });
    EndTask();
}

void TCustomConvertTask::OpenPlannedFiles(const std::vector<std::function<bool()>> &steps)
{
    for (const auto &step : steps) {
        ErrorText.clear();
        // ErrorText is cleared before each step, so a step returning false reports its own text or
        // the generic message, never a stale one.
        if (!step())
            throw ConvertException(ErrorText.isEmpty() ? QStringLiteral("Could not open the task's files") : ErrorText);
    }
    if (outputs_.empty())
        throw ConvertException(QStringLiteral("At least one output file must be specified"));
    if (inputs_.empty())
        throw ConvertException(QStringLiteral("At least one input file must be specified"));
}

void TCustomConvertTask::EndTask()
{
    {
        std::lock_guard g(stateLock_);
        running_ = false;
        ended_ = true;
    }
    // The callback runs outside stateLock_, so it may call methods that take that lock.
    if (EndCallback)
        EndCallback(*this);
}

void TCustomConvertTask::RequestStop(bool wait)
{
    stopRequested_ = true;
    // Resume wakes a paused worker so it notices the stop, since WaitWhilePaused also returns on
    // stopRequested_.
    Resume();
    // A handler running in the worker itself cannot wait for it.
    if (wait && worker_.joinable() && worker_.get_id() == std::this_thread::get_id())
        return;
    if (wait) {
        WaitForEvent(ThreadEndEvent);
        if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
            worker_.join();
    }
}

void TCustomConvertTask::Stop(bool wait)
{
    bool report = false;
    {
        std::lock_guard g(stateLock_);
        if (running_) {
            // handled below, outside the lock
        } else if (!ended_ && EndReportedEvent.IsSet()) {
            report = true;
            EndReportedEvent.Reset();
        }
    }
    if (running_) {
        RequestStop(wait);
        return;
    }
    if (report) {
        if (endReporter_.joinable())
            endReporter_.join();
        // EndTask runs on its own thread, so the caller is not held by the end callback; the
        // previous reporter is joined first.
        endReporter_ = std::thread([this] {
            EndTask();
            EndReportedEvent.Set();
        });
    }
    if (wait && !EndReportedEvent.IsSet())
        WaitForEvent(EndReportedEvent);
}

void TCustomConvertTask::WaitForEndReport()
{
    if (!EndReportedEvent.IsSet())
        WaitForEvent(EndReportedEvent);
    if (endReporter_.joinable())
        endReporter_.join();
}

void TCustomConvertTask::Suspend()
{
    // Only a running background worker can be paused; a foreground run is never paused.
    if (running_ && worker_.joinable())
        paused_ = true;
}

void TCustomConvertTask::Resume()
{
    {
        std::lock_guard g(pauseLock_);
        paused_ = false;
    }
    pauseCond_.notify_all();
}

void TCustomConvertTask::WaitWhilePaused()
{
    std::unique_lock g(pauseLock_);
    // The wait also ends when a stop is requested, even if paused_ is still set.
    pauseCond_.wait(g, [this] { return !paused_ || stopRequested_; });
}

void TCustomConvertTask::Shutdown()
{
    // Order: stop the worker or wait for it to end, join it, then wait for any pending end report
    // and join its thread.
    if (running_)
        RequestStop(true);
    else if (!ThreadEndEvent.IsSet())
        WaitForEvent(ThreadEndEvent);
    if (worker_.joinable())
        worker_.join();
    if (!EndReportedEvent.IsSet())
        WaitForEvent(EndReportedEvent);
    if (endReporter_.joinable())
        endReporter_.join();
}

} // namespace ffw
