// The file list kept on disk, so a restart or a crash does not lose it: every
// task with all its settings, its entries, detail lines and merge members,
// and the outputs a running batch has created.
//
// The file is JSON Lines: a header line naming the format and its version,
// then one line per task.  A damaged or cut-off line costs that task only;
// the others are read.  Later versions only add keys, so a newer file is
// read for what this version knows and an older one for what it has.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>

#include "tasks/task_record.h"

class QTimer;

namespace ffw {

class TTaskListModel;

inline constexpr int TaskListVersion = 2;

// Where the list is kept: beside the program's settings (Setup.ini).
QString TaskListFileName();

// An output file a batch created for a task, when that batch began, and the
// proof that the file at that path is the one the batch wrote: its identity
// (device and inode), the folder it was written into and what it was when
// the program last saw it.  A record without that proof (one written by an
// older version) never lets a file be removed.
struct TOutputRecord {
    TOutputRecord() = default;
    TOutputRecord(QString file, qint64 started) : FileName(std::move(file)), StartedMsecs(started) {}

    QString FileName;
    qint64 StartedMsecs = 0;

    bool Seen = false; // the identity below is set
    quint64 Device = 0;
    quint64 Inode = 0;
    QString Folder;         // the real path of the folder it was written into
    qint64 Size = 0;        // when last seen
    qint64 ModifiedNs = 0;  // its modification time when last seen
    qint64 SeenMsecs = 0;   // when it was last seen
};

// Takes the file at the record's path as the batch's own (the first time it
// is there after the batch began) or notes how it grew.  A file whose
// identity differs from the one recorded is left out of the record.
// Returns whether the record changed.
bool SeeOutput(TOutputRecord &record);
// By TaskID.
using TOutputRecords = QHash<int, QList<TOutputRecord>>;

// One node of the list as it was saved.
struct TSavedNode {
    TTree Data;
    bool HasCheckBox = false;
    bool Checked = false;
    QList<TSavedNode> Children;
};

struct TSavedTask {
    TSavedNode Node;
    QList<TOutputRecord> Outputs;
    // The task's file, or members of a merge, that are no longer on disk
    // (MarkGoneFiles); such a task is not restored.
    QStringList GoneFiles;
};

struct TSavedList {
    bool Recognised = false; // the header names this format
    int Version = 0;
    // How many built-in profiles the catalog held when the list was written
    // (-1: not said, a list written before the catalog had editions).
    int BuiltinCount = -1;
    QList<TSavedTask> Tasks;
    int DamagedLines = 0;  // task lines that could not be read at all
    int DamagedValues = 0; // values of the wrong type or out of range: left at their defaults

    // Tasks that can come back (their files are all there) and are not "Done".
    int UnfinishedCount() const;
    int GoneCount() const;
};

QByteArray WriteTaskList(const TTaskListModel &list, const TOutputRecords &outputs);
TSavedList ReadTaskList(const QByteArray &text);
// Moves the profile positions of the saved tasks to a catalog of `count`
// built-in profiles (see CarriedPosition); a list that does not say its
// count was written against the first edition's `firstEditionCount`.
void CarrySavedPositions(TSavedList &saved, int count, int firstEditionCount);
// Reads the file (a missing, unreadable or oversized file gives an empty
// list) and marks the files that are gone.
TSavedList LoadTaskList(const QString &fileName);
void MarkGoneFiles(TSavedList &saved);

// Appends the saved tasks whose files are all there, with their check boxes,
// entries and members.  Tasks cut off by the end of the last run
// ("Converting", "Waiting") are "Ready" again.  TaskIDs stay unless one is
// already taken; NextTaskID moves past them.  Returns how many came back.
int RestoreTaskList(TTaskListModel &list, const TSavedList &saved);

// An output a batch began is removed before its task runs again only when it
// is provably that very file: a regular file (not a link) at the recorded
// path, in the recorded folder, with the recorded device and inode, no
// smaller than when last seen and last changed while the batch still ran;
// never one of `inputs` (the files of every saved task and merge member).
// Empty when it may be removed, else why it stays.
QString CutOffOutputKept(const TOutputRecord &record, const QStringList &inputs = {});
inline bool IsCutOffOutput(const TOutputRecord &record, const QStringList &inputs = {})
{
    return CutOffOutputKept(record, inputs).isEmpty();
}
// The files the saved tasks read: every task's file and every merge member.
QStringList SavedInputFiles(const TSavedList &saved);
// Removes the cut-off outputs of every task that did not end "Done".
// Returns the files removed.
QStringList RemoveCutOffOutputs(const TSavedList &saved);

// Saves the list on every change: coalesced while the user edits (adding
// a hundred files writes a few times, not a hundred), at once while a batch
// runs (its states and outputs are what a crash must not lose).  The file is
// replaced atomically.
class TTaskListSaver : public QObject {
    Q_OBJECT
public:
    static constexpr int DelayMs = 250;

    TTaskListSaver(TTaskListModel &list, const QString &fileName, QObject *parent = nullptr);

    // Nothing is written before the list of the last run has been dealt
    // with, so an unanswered question cannot lose it.
    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }

    void ScheduleSave();
    bool SaveNow();
    int SaveCount() const { return saves_; }
    QString FileName() const { return fileName_; }

    // A batch created these outputs (TaskID, file) after `startedMsecs`:
    // each file's identity is taken at once when it is there, or when it
    // first appears; while the batch runs the files are looked at again
    // every RefreshMs (and at every save) so a crash finds them as they were.
    void RecordOutputs(const QList<QPair<int, QString>> &outputs, qint64 startedMsecs);
    static constexpr int RefreshMs = 1000;
    // While a batch runs every change is written at once; when it ends its
    // outputs are finished or were stopped by the user, so they are forgotten.
    void SetBatchRunning(bool running);
    const TOutputRecords &Outputs() const { return outputs_; }

private:
    void Changed();

    TTaskListModel &list_;
    QString fileName_;
    bool SeeOutputs();

    QTimer *timer_ = nullptr;
    QTimer *refresh_ = nullptr;
    TOutputRecords outputs_;
    bool enabled_ = false;
    bool batchRunning_ = false;
    int saves_ = 0;
};

} // namespace ffw
