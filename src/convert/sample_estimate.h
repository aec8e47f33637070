// What a task's output will weigh and how long it will take, measured: a
// few seconds from three places of the clip (its start, middle and end
// third) converted with the task's own options, or a short clip converted
// whole once.  Picture and sound the output copies are counted from the
// source's packets, so only what is really encoded is sampled.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "convert/option_builder.h"
#include "convert/sample_quality.h"
#include "engine/engine_options.h"
#include "tasks/task_record.h"

namespace ffw {

class TConvertEngine;

struct TSampleJob {
    TInputOptions Input;
    TOutputOptions Output; // as built for the task; its FileName only gives the container's extension
    int64_t SampleUs = 3000000;
    // Each converted sample's picture compared with its source (PSNR, SSIM).
    bool MeasureQuality = false;
};

struct TSampleEstimate {
    int64_t Bytes = 0, MinBytes = 0, MaxBytes = 0;
    double Seconds = 0, MinSeconds = 0, MaxSeconds = 0;
    int Samples = 0;      // pieces converted (the short piece for the container's header not counted)
    bool Whole = false;   // the clip was short: converted whole once, its size is exact
    bool Target = false;  // a target-size task: the estimate is its target
    // The samples' mean PSNR and SSIM, when asked and the picture is converted.
    std::optional<TSampleQuality> Quality;
};

// Converts the samples on an idle engine with its libraries loaded into a
// temporary folder of its own that goes with the call, whatever way it ends.
// `stop` is polled while a sample runs.
TResult<TSampleEstimate> EstimateBySamples(TConvertEngine &engine, const TTree &task, const TSampleJob &job,
                                           const std::function<bool()> &stop = {});

// The settings to build a task's options with only to measure them: no
// output name is planned, none is created.
TBuilderSettings MeasuringSettings(const TBuilderSettings &settings);

// A task's estimate with its options as the builder makes them (clip,
// crop, effects and tracks included): its target when it has one.
TResult<TSampleEstimate> EstimateTask(TConvertEngine &engine, TTree &task, const TBuilderSettings &settings,
                                      int64_t targetBytes = 0, bool measureQuality = false,
                                      const std::function<bool()> &stop = {});

// A target-size task's estimate: its target, the most it may weigh.
TSampleEstimate TargetEstimate(int64_t targetBytes);

// "12.34 MB (11.90 MB - 12.80 MB), 00:00:14 (00:00:12 - 00:00:16)", and
// "; PSNR 38.21 dB, SSIM 0.9712" when measured.
QString SampleEstimateText(const TSampleEstimate &estimate);

} // namespace ffw
