#include "convert/run_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <numeric>

#include "services/after_done.h"
#include "services/completion_sound.h"
#include "services/desktop_notification.h"
#include "services/system_power.h"
#include "convert/engine_events.h"
#include "convert/progress_window.h"
#include "convert/run_logic.h"
#include "convert/track_plan.h"
#include "engine/convert_engine.h"
#include "engine/output_files.h"
#include "base/media_common.h"
#include "media/media_probe.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "tasks/task_states.h"
#include "tools/apply_effects.h"
#include "tools/old_film.h"
#include "tools/old_film_probe.h"
#include "ui/message_box.h"
#include "ui/message_later.h"

namespace ffw {

TRunController::TRunController(TConvertEngine &engine, TTaskListModel &list, TAfterDoneTarget &afterDone,
                               QWidget *window)
    : QObject(window), engine_(engine), list_(list), afterDone_(afterDone), window_(window)
{
    ClipMode = [] { return TClipMode::Accuracy; };
    ThreadPriority = [] { return 3; };
    ConvertAtOnce = [] { return 1; };
    AfterDoneChoice = [] { return 0; };
    CompletionSound = [] { return QString(); };
    PlaySound = [](const QString &file) { PlaySoundAsync(file); };

    progress_ = new TForm_Convert(engine_, window_);
    progress_->InTray = [this] { return InTray && InTray(); };
    progress_->OnClosed = [this] {
        // The temporary outputs of merge members go with the window.
        for (const QString &f : batch_.MergeTemp)
            if (f != QLatin1String(" "))
                QFile::remove(f);
        batch_.MergeTemp.clear();
        Merge_ID_LIST.clear();
        batch_.MergeRunning = false;
        progress_->AllowPreviewChoice(true);
    };

    Timer_merge = new QTimer(this);
    Timer_merge->setObjectName(QStringLiteral("Timer_merge"));
    Timer_merge->setInterval(500);
    Timer_merge->setSingleShot(true);
    connect(Timer_merge, &QTimer::timeout, this, &TRunController::Timer_mergeTimer);

    // The engine's reports arrive as signals in the main thread.
    auto *events = new TEngineEvents(engine_, this);
    connect(events, &TEngineEvents::progress, this, &TRunController::EngineProgress);
    connect(events, &TEngineEvents::previewPicture, this, &TRunController::EnginePreviewBitmap);
    connect(events, &TEngineEvents::taskEnded, this, &TRunController::EngineTerminate);
    connect(events, &TEngineEvents::batchEnded, this, &TRunController::EngineTerminate);
    engine_.OnCustomHook = MakeEffectsHookHandler(
        engine_, [this] { return engine_.Tag == 1; },
        [this](int taskId) { return FindTaskById(list_, taskId); });
}

TRunController::~TRunController()
{
    SetOldFilmReader(nullptr);
    EndBatch();
}

void TRunController::EndBatch()
{
    if (!batchActive_)
        return;
    batchActive_ = false;
    KeepAwake(false);
    emit batchActive(false);
}

void TRunController::TellOutputs(const QStringList &taskIds, qint64 startedMsecs)
{
    QList<QPair<int, QString>> outputs;
    for (int i = 0; i < engine_.TaskCount() && i < taskIds.size(); ++i) {
        TOutputOptions out;
        engine_.GetOutputOptions(i, 0, out);
        if (out.FileName.isEmpty())
            continue;
        // The bytes go to a hidden temporary first (a crash leaves that one
        // behind), and to the final name once complete.
        outputs.append({taskIds[i].toInt(), OutputTemporaryName(out.FileName)});
        outputs.append({taskIds[i].toInt(), out.FileName});
    }
    emit outputsCreated(outputs, startedMsecs);
}

bool TRunController::Converting() const { return engine_.Tag == 1; }

void TRunController::YCLButton_RUNClick()
{
    try {
        engine_.ClearTasks();
    } catch (...) {
        return; // a batch is still running
    }
    if (engine_.TaskCount() > 0)
        return;
    TBuilderSettings &settings = settings_;
    settings = TBuilderSettings();
    settings.ClipMode = ClipMode();
    settings.OutputFolder = OutputFolder ? OutputFolder() : QString();
    auto skipped = std::make_shared<int>(0);
    if (Naming) {
        auto counter = std::make_shared<int>(0);
        settings.OutputName = [naming = Naming(), counter, skipped](TTree &t, const QString &folder,
                                                                   const QString &ext) {
            TNameFacts facts = TaskNameFacts(t);
            facts.Counter = ++*counter;
            const TPlannedOutput plan = PlanOutput(naming, facts, folder, ext);
            // A skipped file says why in its information window.
            if (plan.Skip)
                t.Notes = QStringList{QStringLiteral("Not converted: ") + plan.Note};
            *skipped += plan.Skip ? 1 : 0;
            return plan.FileName;
        };
    }
    failedMerges_.clear();
    // Read before the engine creates the outputs: a file changed later is
    // one of this batch's.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    if (!BuildBatch(list_, engine_, settings, batch_, &Merge_ID_LIST, &lengths_)) {
        MessageDlg(QStringLiteral("                    Error ID=01                    "), TMessageKind::Warning,
                   TMessageButtons::Ok, window_);
        return;
    }
    if (engine_.TaskCount() == 0 && *skipped > 0) {
        MessageDlg(QStringLiteral("Nothing was converted: the outputs of the checked files are there already "
                                  "(Preferences, \"Output already there:\")."),
                   TMessageKind::Information, TMessageButtons::Ok, window_);
        return;
    }
    emit runStateChanged();
    progress_->PrepareBatch();

    // The old-film effect draws over the overlay film, read by the main
    // probe while the batch runs.
    if (overlayProbe_) {
        overlayProbe_->CloseFile();
        if (!overlayProbe_->LoadFile(OldFilmFileName())) {
            MessageDlg(QStringLiteral("Can not find required files, please reinstall!"), TMessageKind::Warning,
                       TMessageButtons::Ok, window_);
            return;
        }
        overlay_ = std::make_unique<TProbeOverlayReader>(*overlayProbe_);
        SetOldFilmReader(overlay_.get());
    }
    if (engine_.TaskCount() == 0)
        return;
    TellOutputs(batch_.RunTaskIDs, started);
    // What an earlier run had to say about these files is stale now.
    for (const QString &id : std::as_const(batch_.RunTaskIDs)) {
        const QModelIndex node = FindTaskIndex(list_, id.toInt());
        if (TTree *t = list_.Record(node); t && !t->Notes.isEmpty()) {
            t->Notes.clear();
            list_.TaskChanged(node);
        }
    }
    engine_.ThreadPriority = TThreadPriority(qBound(0, ThreadPriority(), 5));
    parallel_ = qMax(1, ConvertAtOnce());
    lengths_.resize(size_t(engine_.TaskCount()), 0);
    done_.assign(size_t(engine_.TaskCount()), 0.0);
    percents_.assign(size_t(engine_.TaskCount()), 0);
    ended_.assign(size_t(engine_.TaskCount()), false);
    unshownFailures_.clear();
    warnings_.clear();
    converted_ = failed_ = 0;
    progress_->BeginBatch(parallel_);
    ProcessWaitingMessages();
    if (QScreen *s = QGuiApplication::primaryScreen()) {
        progress_->adjustSize();
        const QRect g = s->geometry();
        progress_->move(g.x() + g.width() / 2 - progress_->width() / 2, g.y() + g.height() / 2 - progress_->height() / 2);
    }
    // The computer stays awake until the batch ends or is stopped.
    batchActive_ = true;
    KeepAwake(true);
    emit batchActive(true);
    // The modal window keeps the main window from input; disabling it would
    // disable the progress window, its child, as well.  The batch waits for
    // the window to be finished, not merely hidden: QDialog::exec() ends as
    // soon as the window hides, and "Background" hides it while the batch
    // goes on.
    {
        QEventLoop loop;
        bool finished = false;
        const QMetaObject::Connection c = connect(progress_, &QDialog::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        progress_->setWindowModality(Qt::ApplicationModal);
        progress_->show();
        if (!finished)
            loop.exec(QEventLoop::DialogExec);
        disconnect(c);
    }
    EndBatch();
    if (InTray && InTray()) {
        engine_.Tag = 0;
        if (CloseMainWindow)
            CloseMainWindow();
        return;
    }

    // Tasks cut off by a stop are ready to run again; failed ones stay
    // "Failed" (and are converted again on the next start).
    for (int row = 0; row < list_.TaskCount(); ++row) {
        TTree *t = list_.Record(list_.TaskIndex(row));
        if (t->State == StateConverting || t->State == StateWaiting) {
            t->State = StateReady;
            list_.TaskChanged(list_.TaskIndex(row));
        }
    }
    engine_.Tag = 0;
    emit runStateChanged();
}

void TRunController::SetStateOf(int engineTaskIndex, const QString &state)
{
    if (engineTaskIndex < 0 || engineTaskIndex >= batch_.RunTaskIDs.size())
        return;
    const QModelIndex node = FindTaskIndex(list_, batch_.RunTaskIDs[engineTaskIndex].toInt());
    if (TTree *t = list_.Record(node)) {
        t->State = state;
        list_.TaskChanged(node);
    }
}

void TRunController::EngineProgress(const TProgressInfo &info)
{
    if (engine_.Tag == 0)
        return;
    const int i = info.TaskIndex;
    if (i < 0 || size_t(i) >= done_.size())
        return;
    // A merge one member of which failed stays "Failed" while the others run.
    if (i < batch_.RunTaskIDs.size() && !failedMerges_.contains(batch_.RunTaskIDs[i])) {
        TTree *t = FindTaskById(list_, batch_.RunTaskIDs[i].toInt());
        if (t && t->State != StateConverting)
            SetStateOf(i, StateConverting);
    }
    if (info.Analysing) {
        // A step of its own before the conversion: the bar shows how much of
        // the sound is measured; the batch's bar waits for the conversion.
        TOutputOptions out;
        engine_.GetOutputOptions(i, 0, out);
        const QString caption = ShortenClipCaption(
            QStringLiteral("Measuring the loudness [%1/%2]: %3").arg(i + 1).arg(engine_.TaskCount()).arg(out.FileName));
        const double fraction = BatchFraction(done_, lengths_);
        progress_->ShowProgress(caption, qMax(0, TaskPercent(info.CurrentDuration, info.TotalDuration)), fraction);
        emit progressText(caption, qBound(0, RoundHalfEven(fraction * 100.0), 100));
        return;
    }
    const int percent = TaskPercent(info.CurrentDuration, info.TotalDuration);
    if (percent < 0)
        return; // an input of unknown length keeps the busy animation
    percents_[size_t(i)] = percent;
    done_[size_t(i)] = double(info.CurrentDuration) / double(info.TotalDuration);
    // The engine's own total is the length it converts (clip included).
    lengths_[size_t(i)] = info.TotalDuration;
    ShowProgressOf(i);
}

void TRunController::ShowProgressOf(int reported)
{
    const int count = engine_.TaskCount();
    // The engine starts the tasks in order: the lowest that has not ended
    // keeps the line until it ends, whichever task reported.
    int shown = -1;
    for (size_t k = 0; k < ended_.size(); ++k)
        if (!ended_[k]) {
            shown = int(k);
            break;
        }
    if (shown < 0)
        shown = reported;
    TOutputOptions out;
    engine_.GetOutputOptions(shown, 0, out);
    const QString caption = ShortenClipCaption(
        QStringLiteral("Current Clip [%1/%2]: %3").arg(shown + 1).arg(count).arg(out.FileName));
    // The batch counts each file by its length, so a long file weighs more
    // than a short one in the bar and in the remaining time.
    const double fraction = BatchFraction(done_, lengths_);
    progress_->ShowProgress(caption, percents_[size_t(shown)], fraction);
    emit progressText(caption, qBound(0, RoundHalfEven(fraction * 100.0), 100));
}

void TRunController::EnginePreviewBitmap(const TPreviewInfo &info)
{
    if (engine_.Tag == 0 || !info.Bitmap)
        return;
    progress_->ShowPreview(*info.Bitmap);
}

void TRunController::FinishBatch()
{
    progress_->FinishBatch();
    engine_.Tag = 0;
    EndBatch();
    emit runStateChanged();
    emit progressText(QString(), 100);
    emit batchFinished(converted_, failed_);
    if (failed_ > 0)
        progress_->ShowLine(TDesktopNotifier::BatchSummary(converted_, failed_));
    // Failures nobody has seen yet wait in one box; the after-done action
    // does not wait for it.
    if (!unshownFailures_.isEmpty()) {
        ShowMessageLater(TDesktopNotifier::BatchSummary(converted_, failed_) + QStringLiteral("\r\r") + unshownFailures_.join(u'\r'),
                         TMessageKind::Warning, (InTray && InTray()) ? nullptr : progress_);
        unshownFailures_.clear();
    }
    // Files that converted but with something the user should know (an
    // input that ended early, a track left out) are named once, at the
    // end; the list marks them and keeps the lines in the state's tip.
    if (!warnings_.isEmpty()) {
        ShowMessageLater(QStringLiteral("Converted with warnings:\r\r") + warnings_.join(u'\r'),
                         TMessageKind::Information, (InTray && InTray()) ? nullptr : progress_);
        warnings_.clear();
    }
    PerformAfterDone(AfterDoneChoice(), afterDone_);
}

void TRunController::Timer_mergeTimer()
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    try {
        engine_.ClearTasks();
    } catch (...) {
        return;
    }
    Timer_merge->stop();
    // One engine task per merge group: the members' temporary outputs are
    // its inputs, in member order; the output copies their streams into the
    // file named after the merged item.  A group whose member failed, or
    // whose join cannot be set up, is left out; the other groups go on.
    bool failed = false;
    // The joins read the members' temporaries, which are all there now: a
    // lost one is found while the join is set up, and only its merge fails.
    engine_.OpenWhenStarted = false;
    QStringList joinedIds;
    std::vector<int64_t> joinedLengths;
    QStringList group;
    int groupIndex = 0;
    for (const QString &entry : std::as_const(batch_.MergeTemp)) {
        if (entry != QLatin1String(" ")) {
            group << entry;
            continue;
        }
        batch_.JoinFlag = true;
        batch_.MergeRunning = true;
        const QString id = Merge_ID_LIST.value(groupIndex++);
        const QStringList inputs = group;
        group.clear();
        TTree *merge = FindTaskById(list_, id.toInt());
        if (!merge || inputs.isEmpty() || failedMerges_.contains(id)) {
            failed = true;
            continue;
        }
        int idx = -1;
        bool inputsOk = true;
        for (const QString &file : inputs) {
            TTree input = NewTask(file, NextTaskID++);
            const TInputOptions in = BuildInputOptions(input, settings_);
            if (idx < 0) {
                idx = AddTaskInput(engine_, engine_.TaskCount(), in, true);
                inputsOk = idx >= 0;
            } else {
                inputsOk = engine_.AddInputFile(idx, in.FileName, &in);
            }
            if (!inputsOk)
                break;
        }
        if (!inputsOk) {
            if (idx >= 0)
                engine_.RemoveTask(idx);
            failed = true;
            continue;
        }
        TTree joined;
        joined.FileName = merge->FileName;
        // The merge's name is a whole name, not a file name with an
        // extension: "My.Trip" must give "My.Trip_(new).flv".
        joined.OutputName = merge->OutputName + merge->Ext;
        joined.Ext = merge->Ext;
        joined.Width = merge->Width;
        joined.Height = merge->Height;
        joined.Video_Bitrate = merge->Video_Bitrate;
        joined.Frame_Rate = merge->Frame_Rate;
        joined.Sample_Rate = merge->Sample_Rate;
        joined.Audio_Bitrate = merge->Audio_Bitrate;
        joined.Channels = merge->Channels;
        joined.Interpolation = merge->Interpolation;
        joined.ResizeStyle = merge->ResizeStyle;
        joined.Zoom = merge->Zoom;
        joined.Norm = merge->Norm;
        joined.Volume = merge->Volume;
        joined.TypeCode = merge->TypeCode;
        joined.Formate = merge->Formate;
        joined.ProfileName = merge->ProfileName;
        joined.ProfileIndex = merge->ProfileIndex;
        joined.TaskID = merge->TaskID;
        joined.State = StateReady;
        joined.AspectRatio = QStringLiteral("1"); // no bars
        joined.VideoEncoder = QStringLiteral("copy");
        joined.AudioEncoder = QStringLiteral("copy");
        auto out = BuildOutputOptions(joined, TBuildContext{settings_, batch_});
        if (out)
            PlanJoinedTracks(inputs, *out);
        if (!out || !AddTaskOutput(engine_, idx, *out, joined, batch_)) {
            failed = true;
            continue;
        }
        joinedIds << id;
        joinedLengths.push_back(qMax<int64_t>(0, merge->Duration));
    }
    // The merges left out are marked, and the box does not hold the joins
    // of the others.
    for (const QString &id : std::as_const(Merge_ID_LIST))
        if (!joinedIds.contains(id)) {
            const QModelIndex node = FindTaskIndex(list_, id.toInt());
            if (TTree *t = list_.Record(node)) {
                t->State = StateFailed;
                list_.TaskChanged(node);
            }
        }
    if (failed)
        ShowMessageLater(QStringLiteral("          Merge Error!          "), TMessageKind::Warning,
                         progress_->isVisible() ? static_cast<QWidget *>(progress_) : window_);
    if (joinedIds.isEmpty()) {
        progress_->FinishBatch();
        engine_.Tag = 0;
        Merge_ID_LIST.clear();
        emit runStateChanged();
        progress_->close();
        return;
    }
    batch_.RunTaskIDs = joinedIds;
    TellOutputs(batch_.RunTaskIDs, started);
    // What an earlier run had to say about these files is stale now.
    for (const QString &id : std::as_const(batch_.RunTaskIDs)) {
        const QModelIndex node = FindTaskIndex(list_, id.toInt());
        if (TTree *t = list_.Record(node); t && !t->Notes.isEmpty()) {
            t->Notes.clear();
            list_.TaskChanged(node);
        }
    }
    Merge_ID_LIST.clear();
    lengths_ = joinedLengths;
    lengths_.resize(size_t(engine_.TaskCount()), 0);
    done_.assign(size_t(engine_.TaskCount()), 0.0);
    percents_.assign(size_t(engine_.TaskCount()), 0);
    ended_.assign(size_t(engine_.TaskCount()), false);
    engine_.SetPreviewBitmap(false);
    progress_->AllowPreviewChoice(false);
    engine_.StartTask(1);
}

void TRunController::ReportFailure(int engineTaskIndex, const QString &reason)
{
    QString file;
    if (engineTaskIndex >= 0 && engineTaskIndex < batch_.RunTaskIDs.size())
        if (const TTree *t = FindTaskById(list_, batch_.RunTaskIDs[engineTaskIndex].toInt()))
            file = t->Caption.isEmpty() ? QFileInfo(t->FileName).fileName() : t->Caption;
    const QString line = reason.trimmed().isEmpty() ? file : file + QStringLiteral(": ") + reason.trimmed();
    // The box of a batch the user watches comes at once, beside the window,
    // and the batch goes on; a batch in the tray or minimised says it at
    // the end.  Neither holds the next file or the after-done action.
    const bool watched = progress_->isVisible() && !(InTray && InTray()) && !(window_ && window_->isMinimized());
    if (!watched) {
        unshownFailures_ << line;
        return;
    }
    ShowMessageLater(QStringLiteral("Current file can not be conversion! Please modify its profile settings.\r"
                                    "Tip: If your video does not contain sound, so the video can not be conversion.") +
                         QStringLiteral("\r\r") + line,
                     TMessageKind::Warning, progress_);
}

void TRunController::NoteWarnings(TTree &task, const QStringList &warnings)
{
    // A merge gathers what its members and the join said.
    for (const QString &w : warnings)
        if (!task.Notes.contains(w))
            task.Notes << w;
    list_.TaskChanged(FindTaskIndex(list_, task.TaskID));
    const QString file = task.Caption.isEmpty() ? QFileInfo(task.FileName).fileName() : task.Caption;
    for (const QString &w : warnings)
        warnings_ << file + QStringLiteral(": ") + w;
}

void TRunController::EngineTerminate(const TTerminateInfo &info)
{
    if (engine_.Tag == 0)
        return;
    if (info.TaskIndex >= 0 && size_t(info.TaskIndex) < ended_.size()) {
        ended_[size_t(info.TaskIndex)] = true;
        if (info.Finished || info.Exception)
            done_[size_t(info.TaskIndex)] = 1.0;
    }
    if (info.TaskIndex == -1) {
        if (!batch_.MergeTemp.isEmpty() && !batch_.MergeRunning)
            Timer_merge->start();
        else
            FinishBatch();
    } else if (info.Finished) {
        if (size_t(info.TaskIndex) < percents_.size())
            percents_[size_t(info.TaskIndex)] = 100;
        ShowProgressOf(info.TaskIndex);
        progress_->ClearPreview();
        if (info.TaskIndex < batch_.RunTaskIDs.size()) {
            TTree *t = FindTaskById(list_, batch_.RunTaskIDs[info.TaskIndex].toInt());
            const bool waiting = t && t->IsMerge && !batch_.MergeRunning;
            if (!(waiting && failedMerges_.contains(batch_.RunTaskIDs[info.TaskIndex])))
                SetStateOf(info.TaskIndex, waiting ? StateWaiting : StateDone);
            if (t && !info.Warnings.isEmpty())
                NoteWarnings(*t, info.Warnings);
            converted_ += waiting ? 0 : 1;
            if (t && !waiting) {
                // A joined output takes its first member's time.
                const QModelIndex node = FindTaskIndex(list_, t->TaskID);
                const TTree *source = t->IsMerge && list_.rowCount(node) > 0 ? list_.Record(list_.index(0, 0, node)) : t;
                TOutputOptions out;
                engine_.GetOutputOptions(info.TaskIndex, 0, out);
                KeepSourceTime(source->FileName, info.OutputFiles.value(0, out.FileName));
            }
        }
        const QString sound = CompletionSound();
        if (!sound.isEmpty())
            PlaySound(sound);
    }
    if (info.Exception) {
        ++failed_;
        // The engine removes what a failed task wrote; only the name a merge
        // member claimed beforehand is still there, empty.
        if (info.TaskIndex >= 0 && info.TaskIndex < engine_.TaskCount()) {
            TOutputOptions out;
            engine_.GetOutputOptions(info.TaskIndex, 0, out);
            if (!batch_.MergeRunning && batch_.MergeTemp.contains(out.FileName))
                RemoveEmptyOutput(out.FileName);
        }
        // Marked in the list, so the next start converts it again.
        SetStateOf(info.TaskIndex, StateFailed);
    }
    // A member that failed spoils its merge: that group is not joined.
    if (info.Exception && !batch_.MergeRunning && info.TaskIndex >= 0 && info.TaskIndex < batch_.RunTaskIDs.size()) {
        const TTree *t = FindTaskById(list_, batch_.RunTaskIDs[info.TaskIndex].toInt());
        if (t && t->IsMerge && !failedMerges_.contains(batch_.RunTaskIDs[info.TaskIndex]))
            failedMerges_ << batch_.RunTaskIDs[info.TaskIndex];
    }
    if (info.Exception)
        ReportFailure(info.TaskIndex, info.ExceptionMsg);
}

} // namespace ffw
