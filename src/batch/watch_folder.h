// A watched folder: the files that arrive in it, each handed out once it has
// stopped growing, and the record of what was done with them that survives
// restarts.  The folder's changes come from the system's file notifications
// (QFileSystemWatcher, inotify on Linux); only the files still arriving are
// looked at again until their size settles, never the whole folder on a clock.
#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace ffw {

// What tells one version of a file from another: a file copied in again, or
// written anew, is a new file.
struct TFileIdentity {
    qint64 Size = -1;
    qint64 ModifiedNs = -1;
    bool operator==(const TFileIdentity &) const = default;
};

// The identity of a regular file; Size -1 when it is not one (or is gone).
TFileIdentity FileIdentity(const QString &fileName);

// What was done with the files of a watched folder: a journal of one line a
// result, appended whole and flushed to the disk before the next file is
// taken, so a crash loses at most the line being written (a broken last line
// is ignored).  Opening compacts it into a new file that replaces the old one
// by a rename.
class TWatchState {
public:
    enum class TResult { Done, Failed };

    // False with the system's reason when the journal cannot be read or made.
    bool Open(const QString &fileName, QString *error);
    // Whether this version of the file has a result.
    bool Has(const QString &path, const TFileIdentity &id) const;
    // Notes a result; false with the reason when it could not be written.
    bool Record(const QString &path, const TFileIdentity &id, TResult result, QString *error);
    int Size() const { return int(entries_.size()); }

private:
    struct TEntry {
        TFileIdentity Id;
        TResult Result = TResult::Done;
    };
    static QByteArray Line(const QString &path, const TEntry &e);
    QString fileName_;
    QHash<QString, TEntry> entries_;
};

// Watches one folder (not its subfolders) and hands out each regular file
// whose size and time have not changed for `settleMs`, once per version of
// the file.  Hidden files (names beginning with ".") are never handed out:
// copy tools and this program write their partial files under such names.
class TFolderWatcher : public QObject {
    Q_OBJECT
public:
    TFolderWatcher(const QString &folder, int settleMs, QObject *parent = nullptr);

    // Begins watching and looks at what is there already.  False when the
    // folder is not there or cannot be watched.
    bool Start(QString *error);
    const QString &Folder() const { return folder_; }
    // Files waiting for their size to settle.
    int Waiting() const { return int(waiting_.size()); }
    // Makes the next version of `path` count as new again (after it was
    // handed out and dealt with).
    void Forget(const QString &path)
    {
        handed_.remove(path);
        Look();
    }
    // Looks at the folder again soon.
    void Look()
    {
        if (!rescan_.isActive())
            rescan_.start();
    }
    // Versions that are not to be handed out (already done).
    std::function<bool(const QString &path, const TFileIdentity &id)> Known;

signals:
    void FileReady(const QString &path, const ffw::TFileIdentity &id);
    void FolderGone();
    void FolderBack();

private:
    void Rescan();
    void Settle();
    void CheckFolder();

    struct TWaiting {
        TFileIdentity Id;
        qint64 SinceMs = 0;
    };
    QString folder_;
    int settleMs_;
    bool gone_ = false;
    QFileSystemWatcher notifications_;
    QTimer rescan_, settle_, comeBack_;
    QElapsedTimer clock_;
    QHash<QString, TWaiting> waiting_;
    QHash<QString, TFileIdentity> handed_;
};

} // namespace ffw
