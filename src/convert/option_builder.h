// Turns one task record into the engine's two option records and hands them
// to the engine.  This is where the program's knowledge of containers and
// encoders lives: which library encoder stands behind a profile's encoder
// name, which container needs which sample rate or codec, how a picture is
// letterboxed into the profile's frame, where the output goes and its name.
//
// The windows and the command-line tool share it: neither the clip mode nor
// the output folder is read from a widget, the caller passes them.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "engine/engine_options.h"
#include "engine/output_files.h"
#include "profiles/profile_encoders.h"
#include "tasks/task_record.h"

namespace ffw {

class TConvertEngine;

// How a clip is cut: "Accuracy" decodes from the start and drops pictures up
// to the clip's start; "Speed" seeks in the input.
enum class TClipMode { Accuracy, Speed };

struct TBuilderSettings {
    TClipMode ClipMode = TClipMode::Accuracy;
    // The output folder as the main window shows it; a trailing "/" is added
    // when missing.
    QString OutputFolder;
    // Where merge members are written; the program folder's "Merge" when empty.
    QString MergeFolder;
    // Names a task's output in a folder (ends with "/") with an extension;
    // an empty name leaves the task out.  Unset: NAME_(new).EXT, numbered.
    // The task may take a note of what the naming decided (a skipped file says why).
    std::function<QString(TTree &task, const QString &folder, const QString &ext)> OutputName;
};

// What one batch notes while its engine tasks are built and run.  The run
// controller owns one for the window's batches, the convert command one for
// its run; nothing else holds batch state.
struct TBatchRun {
    // The TaskID (decimal text) of the task behind each engine task, in order.
    QStringList RunTaskIDs;
    // Output names of the merge members, each group ended by " ".
    QStringList MergeTemp;
    // Set while the joined outputs of the merges are built and converted.
    bool MergeRunning = false;
    // Set for the joining step: the outputs join their inputs one after
    // the other.
    bool JoinFlag = false;
};

// What the output record depends on besides the task: the caller's
// settings and the batch it belongs to.
struct TBuildContext {
    const TBuilderSettings &Settings;
    const TBatchRun &Batch;
};

// The extension of the profiles that keep the source's container.
inline constexpr const char *kSourceExtension = ".*";
// Whether the task's profile copies the pictures rather than converting them
// (its video encoder is "copy"): no crop, fitting or effects apply, and a
// clip starts at the key picture before its start.
bool TaskCopiesPictures(const TTree &t);

// The input record of a task (a merge member for each member).
TInputOptions BuildInputOptions(const TTree &task, const TBuilderSettings &settings);
// The output record of a task; nothing when the task has no profile ("---")
// or is "Done".  Writes the encoder names of the task ("Default" cleared,
// lower-cased), which the list then shows.  Checks the output folder for
// existing files to number the output name, so build and add one task
// completely before the next.
std::optional<TOutputOptions> BuildOutputOptions(TTree &task, const TBuildContext &context);

// NewTask: a new engine task for the options' file (its index, or -1).
// Otherwise the file is added to task TaskIndex, which is returned.
int AddTaskInput(TConvertEngine &engine, int TaskIndex, const TInputOptions &Options, bool NewTask);
// Sets the output of engine task TaskIndex, built for `task`.  On success
// notes the task's TaskID in the batch's RunTaskIDs (not while a merge is
// joined) and a merge member's output in its MergeTemp; on failure removes
// the engine task.
bool AddTaskOutput(TConvertEngine &engine, int TaskIndex, const TOutputOptions &Options, const TTree &task,
                   TBatchRun &batch);

// A number as the shortest decimal text with "." whatever the locale
// (25 -> "25", 29.97 -> "29.97", 4/3 -> "1.33333333333333").
QString DecimalText(double value);

// The picture fitted into a W x H frame keeping the source's proportions:
// the picture size inside the bars and the bars, each an even number of
// pixels.  Used for the output record; exposed for the tests and the windows.
struct TPictureFit {
    int Width = 0, Height = 0;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
};
TPictureFit FitPicture(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight);

// NumberedOutputName (engine/output_files.h) gives the output file name
// for a base and extension in a folder.  The same name, created empty so that
// no other process takes it meanwhile:
QString ClaimNumberedName(const QString &folder, const QString &base, const QString &ext);

} // namespace ffw
