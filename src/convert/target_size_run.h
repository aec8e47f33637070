// Converts one file into a target size: two passes where the encoder has
// them (one capped pass where not), the last pass redone at a scaled rate
// when the result is over the target or far under it.  Every pass writes
// apart from the final name; the file that meets the target gets the final
// name only when it is complete.  The pass logs live in a folder of their
// own that goes with the run, whatever way it ends.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "convert/target_size.h"
#include "engine/engine_options.h"
#include "tasks/task_record.h"

namespace ffw {

class TConvertEngine;
struct TProgressInfo;

struct TTargetJob {
    TInputOptions Input;
    TOutputOptions Output;     // as built for the task; FileName is the final name
    TTargetRequest Request;    // before any measurement
    // The profile's own picture rate (bit/s), 0 when it sets a quality: a
    // target that leaves more than this changes nothing.
    int64_t ProfileBitRate = 0;
    // The profile sets a constant quality: what it makes is only known once
    // made, so it is made first and kept when it fits.
    bool ProfileQuality = false;
};

// Fills the request from a task and its built output: the output's
// duration, every kept sound track (copied ones by their packets), the
// picture's size and rate.
TTargetRequest TargetRequestFor(const TTree &task, const TOutputOptions &output, int64_t targetBytes);

struct TTargetOutcome {
    bool Finished = false;
    bool Stopped = false;
    QString Error;
    QString Output;            // the final file
    int64_t Bytes = 0;
    int EncodePasses = 0;      // engine runs, all passes and redos
    QStringList Warnings;
};

// One run of the engine on one task, waited for in a local event loop; the
// engine's own handlers come back when it is over.  `stop` is polled while
// it runs (true stops it), `progress` gets the engine's reports.
struct TEnginePass {
    bool Finished = false;
    bool Stopped = false;
    QString Output, Error;
    QStringList Warnings;
};
TEnginePass RunEnginePass(TConvertEngine &engine, const TInputOptions &input, const TOutputOptions &output,
                          const std::function<bool()> &stop,
                          const std::function<void(const TProgressInfo &info)> &progress);

class TTargetSizeRun {
public:
    // An engine with its libraries loaded and no task running; its hook
    // handler stays, its progress and end handlers are the run's while it runs.
    explicit TTargetSizeRun(TConvertEngine &engine) : engine_(engine) {}

    // pass (1-based), of passes so far, and the engine's report.
    std::function<void(int pass, int passes, const TProgressInfo &info)> OnProgress;
    // Polled while a pass runs: true stops the run.
    std::function<bool()> StopRequested;

    TTargetOutcome Run(const TTargetJob &job);

private:
    using TPassResult = TEnginePass;
    TPassResult RunPass(const TInputOptions &input, const TOutputOptions &output);

    TConvertEngine &engine_;
    int pass_ = 0, passes_ = 1;
    bool stopped_ = false;
};

} // namespace ffw
