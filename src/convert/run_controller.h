// The run controller: turns the checked tasks into engine tasks, shows the
// progress window that starts them, and follows the engine's reports on the
// main thread (task states, bars, preview pictures, the end of the batch).
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "batch/output_naming.h"
#include "convert/option_builder.h"

class QTimer;
class QWidget;

namespace ffw {

class TAfterDoneTarget;
class TConvertEngine;
class TForm_Convert;
class TMediaProbe;
class TProbeOverlayReader;
class TTaskListModel;
struct TPreviewInfo;
struct TProgressInfo;
struct TTerminateInfo;

class TRunController : public QObject {
    Q_OBJECT
public:
    TRunController(TConvertEngine &engine, TTaskListModel &list, TAfterDoneTarget &afterDone, QWidget *window);
    ~TRunController() override;

    // What the batch reads from the program when it starts.
    std::function<QString()> OutputFolder;
    std::function<TClipMode()> ClipMode;
    std::function<int()> ThreadPriority; // 0 "Idle" .. 5 "Highest"
    std::function<int()> ConvertAtOnce;
    // How outputs are named and what happens to outputs that are there.
    std::function<TOutputNaming()> Naming;
    std::function<int()> AfterDoneChoice;
    // The sound after each finished task: empty when it is off.
    std::function<QString()> CompletionSound;
    std::function<void(const QString &)> PlaySound;
    // The main window hidden in the tray when the progress window closes
    // means the tray's "Exit" ended the run: the program closes.
    std::function<bool()> InTray;
    std::function<void()> CloseMainWindow;
    // The probe that reads the old-film overlay while a batch runs: the
    // main window's own, lent for the batch.  Without one the batch has no
    // overlay film.
    void SetOverlayProbe(TMediaProbe *probe) { overlayProbe_ = probe; }

    TForm_Convert *Progress() const { return progress_; }
    QStringList Merge_ID_LIST;
    // The batch's engine tasks and merge temporaries, as built.
    const TBatchRun &Batch() const { return batch_; }

    // The start button and "Actions" > "Start Conversion".
    void YCLButton_RUNClick();
    bool Converting() const;

    void EngineProgress(const TProgressInfo &info);
    void EnginePreviewBitmap(const TPreviewInfo &info);
    void EngineTerminate(const TTerminateInfo &info);
    // The joining step of merges, 500 ms after the member conversions ended.
    QTimer *Timer_merge = nullptr;
    void Timer_mergeTimer();

signals:
    // Task states or the converting flag changed: the list and the start
    // button follow.
    void runStateChanged();
    // The current file line, percent and tray picture of the latest report.
    void progressText(const QString &caption, int overall);
    // The batch ended normally: how many tasks converted and failed.
    void batchFinished(int converted, int failed);
    // The engine created these outputs (TaskID, file) for a batch or its
    // joining step that began at `startedMsecs` (ms since the epoch).
    void outputsCreated(const QList<QPair<int, QString>> &outputs, qint64 startedMsecs);
    // A batch runs (the progress window is up) or has ended, stopped or not.
    void batchActive(bool active);

private:
    void SetStateOf(int engineTaskIndex, const QString &state);
    void FinishBatch();
    void EndBatch();
    void TellOutputs(const QStringList &taskIds, qint64 startedMsecs);

    TConvertEngine &engine_;
    TTaskListModel &list_;
    TAfterDoneTarget &afterDone_;
    QWidget *window_;
    TForm_Convert *progress_ = nullptr;
    TMediaProbe *overlayProbe_ = nullptr;
    std::unique_ptr<TProbeOverlayReader> overlay_;
    TBuilderSettings settings_;
    TBatchRun batch_;
    // Per engine task: its length (the weight of its progress), the share
    // done, and whether it has ended.
    std::vector<int64_t> lengths_;
    std::vector<double> done_;
    std::vector<int> percents_;
    std::vector<bool> ended_;
    // Files that failed, with their reasons, not yet shown in a box.
    QStringList unshownFailures_;
    void ReportFailure(int engineTaskIndex, const QString &reason);
    // The end report's warnings of a finished file: kept on the task and
    // listed at the end of the batch.
    QStringList warnings_;
    void NoteWarnings(TTree &task, const QStringList &warnings);
    // The current-file line and "Current Progress" follow the lowest task
    // not ended, so two files at once do not take turns; the batch bar.
    void ShowProgressOf(int engineTaskIndex);
    int parallel_ = 1;
    int converted_ = 0;
    int failed_ = 0;
    // Merge tasks (TaskIDs) a member of which failed to convert.
    QStringList failedMerges_;
    bool batchActive_ = false;
};

} // namespace ffw
