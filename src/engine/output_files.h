// The engine's own output files: how their names fit the file system, which
// names the tasks of this process have taken, the hidden temporary a task
// writes into, and how a finished temporary gets its final name without
// ever replacing a file somebody else put there meanwhile.
#pragma once

#include <QString>

namespace ffw {

// The longest file name (bytes) the folder's file system takes; 255 when it
// cannot be asked.
int FileNameLimit(const QString &folder);

// `text` cut to at most `bytes` bytes of UTF-8, never inside a character.
QString CutToUtf8Bytes(const QString &text, int bytes);

// folder + base + tail, the base shortened so that base + tail fit the file
// system's name limit.  `folder` ends with "/" or is empty.
QString FittedFileName(const QString &folder, const QString &base, const QString &tail);

// Whether a name is in use: a file (or a link, even a dangling one) is
// there, or a task of this process will write it.
bool OutputNameTaken(const QString &fileName);
// Whether a task of this process will write the name.
bool OutputNameReserved(const QString &fileName);

// folder + base + "_(new)" + ext, or "_(new_1)", "_(new_2)" ... when that is
// taken; the base is shortened to the file system's name limit.
QString NumberedOutputName(const QString &folder, const QString &base, const QString &ext);

// Notes that this process created `fileName` empty and exclusively to claim
// the name (merge members share a folder with other processes): the task
// writing that name may replace this very file, and nothing else.  The file
// is held open until then, so that no other file can take its identity.
void NoteClaimedOutputFile(const QString &fileName);

// Every output the engine completes carries this mark (an extended
// attribute), the proof that this program wrote the file.
bool OutputMarked(const QString &fileName);
// Notes that the task writing `fileName` may replace the output of this
// program that is there now (and only that very file) when it completes.
// False, noting nothing, when the file there is not one of ours.
bool NoteReplaceableOutputFile(const QString &fileName);

// An output name a task will write, held from the moment the task is set up
// until it is destroyed, so the next name of a batch is numbered past it.
class TOutputNameReservation {
public:
    TOutputNameReservation() = default;
    explicit TOutputNameReservation(const QString &fileName);
    ~TOutputNameReservation();
    TOutputNameReservation(const TOutputNameReservation &) = delete;
    TOutputNameReservation &operator=(const TOutputNameReservation &) = delete;

private:
    QString key_;
};

// The hidden temporary a task writes its output into: created exclusively
// in the output's folder when the task starts, renamed to the final name
// when the output is complete, removed when it is not.
class TOutputTemporary {
public:
    TOutputTemporary() = default;
    ~TOutputTemporary(); // removes a temporary still there
    TOutputTemporary(const TOutputTemporary &) = delete;
    TOutputTemporary &operator=(const TOutputTemporary &) = delete;

    // Creates the temporary for `finalName`; false with the system's reason.
    bool Create(const QString &finalName, QString *error);
    const QString &Name() const { return name_; }
    bool Exists() const { return !name_.isEmpty(); }
    // Gives the temporary its final name: the name asked for, or the next
    // free numbered one when a file appeared under it meanwhile (the
    // placeholder this process claimed for it excepted).  Returns the name
    // used; empty with the reason when the rename failed (the temporary
    // stays, and goes with Remove or the destructor).
    QString Commit(const QString &finalName, QString *error);
    void Remove();

private:
    QString name_;
};

// The name the temporary of `finalName` gets when nothing is in its way
// (the usual case): what a crashed batch leaves behind, for the saved list
// to know it.
QString OutputTemporaryName(const QString &finalName);

// Whether a name is one of the engine's temporaries.
bool IsOutputTemporaryName(const QString &fileName);

} // namespace ffw
