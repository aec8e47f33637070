// Output names made from a pattern the user chooses, the source folder tree
// mirrored under the output folder, and what to do when an output of that
// name is already there.  Whatever the pattern and the file's tags give, the
// name stays inside the output folder, fits the file system and is not taken
// by another file of the batch.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ffw {

struct TTree;

// What happens to a planned output whose name a file already holds.
enum class TExistingOutputs {
    Number,  // the next free numbered name, as the program always did
    Skip,    // the source is not converted again
    Replace, // the file is replaced once the new output is complete
};

// The words that name the policy in settings and on the command line
// ("number", "skip", "replace"); false for any other word.
bool ParseExistingOutputs(const QString &word, TExistingOutputs *policy);
QString ExistingOutputsWord(TExistingOutputs policy);

struct TOutputNaming {
    // Empty, or the default pattern, gives NAME_(new).EXT exactly as before.
    QString Pattern;
    // Keep each source's folders below its root (the folder that was added)
    // under the output folder.
    bool MirrorTree = false;
    TExistingOutputs Existing = TExistingOutputs::Number;
};

// The pattern that gives the program's own names.
inline constexpr const char *kDefaultNamePattern = "{name}_(new)";

// The words a pattern may hold, with what they stand for.
// {name} the source's name without extension   {folder} its folder's name
// {date} the source's date (yyyy-MM-dd)        {today} the conversion date
// {time} the source's time (hh-mm-ss)          {profile} the profile's name
// {counter} the file's number in the batch ({counter:3} for 001)
// {width} {height} {size} the output picture (WIDTHxHEIGHT)
// {title} the file's title tag (the name when it has none)
// A "/" in the pattern itself makes subfolders.
QStringList NamePatternWords();

// Empty when `pattern` is usable; otherwise what is wrong with it.
QString CheckNamePattern(const QString &pattern);

// What the words of a pattern are filled with for one source.
struct TNameFacts {
    QString Source;     // the source file (absolute)
    QString SourceRoot; // the folder the source was found under; empty: none
    QString Profile;
    QString Title;
    int Counter = 1;
    int Width = 0, Height = 0;
    QDateTime SourceDate; // invalid: the file's modification time
    QDateTime Today;      // invalid: now
};

// The facts a task gives: its file, profile and picture size.
TNameFacts TaskNameFacts(const TTree &task);

// The pattern filled in: a relative path ("/" between folders), every part
// made safe: no "/" from a value, no "." or ".." part, no control
// characters, no leading "." (the engine's hidden temporaries begin so),
// each part within the file system's name limit.  No extension.
QString ExpandNamePattern(const QString &pattern, const TNameFacts &facts);

// One output as planned.
struct TPlannedOutput {
    QString FileName;     // absolute; empty when Skip
    bool Skip = false;    // an output is there and the policy says skip
    bool Replace = false; // FileName is an existing output the engine replaces
    QString Note;         // why the plan differs from what was asked, if it does
};

// The output of one source in `outputFolder` (ends with "/") with extension
// `ext` (".mp4"): the folders it needs are created; a name the batch or the
// disk already holds is numbered, skipped or marked for replacing as the
// policy says.  Replacing is only planned for a file this program wrote
// (OutputMarked) that is not the source itself; anything else is numbered.
TPlannedOutput PlanOutput(const TOutputNaming &naming, const TNameFacts &facts, const QString &outputFolder,
                          const QString &ext);

// The same for an exact name given by the caller (a cluster job's
// --output): no pattern, no numbering; Number refuses a name that is taken.
TPlannedOutput PlanExactOutput(const QString &fileName, TExistingOutputs policy, const QString &source);

} // namespace ffw
