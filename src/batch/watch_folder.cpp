/*
 * Keeps a journal of results for a watched folder and hands out its files once they stop changing.
 * TWatchState::Open loads and compacts the journal, Has answers from memory, and Record appends a
 * line and syncs it before memory is updated. TFolderWatcher turns directory notifications into a
 * delayed Rescan, which puts new, unhandled file versions into waiting_. The Settle timer hands
 * each one out once its identity has stayed the same for settleMs. CheckFolder polls every second
 * while the folder is gone.
 */
#include "batch/watch_folder.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/native_names.h"

namespace ffw {

namespace {

QString Reason(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Loops because write may store only part of the buffer. An EINTR is retried, while any other
// failure or a zero-byte write returns false.
bool WriteAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

TFileIdentity FileIdentity(const QString &fileName)
{
    struct stat st {};
    if (::stat(NativeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    // The modification time is taken in nanoseconds, from the stat seconds and nanoseconds, so two
    // writes within one second still differ; 12 s and 5 ns give 12000000005.
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// path (percent-encoded bytes) TAB size TAB time TAB done|failed
QByteArray TWatchState::Line(const QString &path, const TEntry &e)
{
    // The path is percent-encoded with '/' kept, so a tab or line break in a name cannot split
    // fields or lines; Open reverses this with fromPercentEncoding.
    return NativeName(path).toPercentEncoding("/") + '\t' +
           QByteArray::number(e.Id.Size) + '\t' + QByteArray::number(e.Id.ModifiedNs) + '\t' +
           (e.Result == TResult::Done ? "done" : "failed") + '\n';
}

bool TWatchState::Open(const QString &fileName, QString *error)
{
    fileName_ = fileName;
    entries_.clear();
    QFile file(fileName);
    // A missing journal is no error: nothing is read and the compaction below makes an empty
    // journal.
    if (file.exists() && !file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray all = file.isOpen() ? file.readAll() : QByteArray();
    // Only whole lines count: the last one may have been cut by a crash.
    const QList<QByteArray> lines = all.left(all.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split('\t');
        // Lines with any other field count are passed over, including the empty piece after the
        // last break.
        if (f.size() != 4)
            continue;
        bool okSize = false, okTime = false;
        TEntry e{{f[1].toLongLong(&okSize), f[2].toLongLong(&okTime)},
                 f[3] == "failed" ? TResult::Failed : TResult::Done};
        // A line with a bad number or an unknown result word is dropped. A later line for the same
        // path replaces an earlier one in the insert below.
        if (!okSize || !okTime || (f[3] != "done" && f[3] != "failed"))
            continue;
        entries_.insert(NameFromNative(QByteArray::fromPercentEncoding(f[0])), e);
    }
    // The compacted journal replaces the old one only once it is on the disk.
    QByteArray compact;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        compact += Line(it.key(), it.value());
    const QByteArray temp = NativeName(fileName + QStringLiteral(".new"));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The compacted lines are written to NAME.new, synced, then renamed over the journal, so a
    // crash leaves either the old journal or the whole new one.
    if (fd < 0 || !WriteAll(fd, compact) || ::fsync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(temp.constData(), NativeName(fileName).constData()) != 0) {
        const int e = errno;
        if (fd >= 0)
            ::unlink(temp.constData());
        if (error)
            *error = Reason(e);
        return false;
    }
    return true;
}

bool TWatchState::Has(const QString &path, const TFileIdentity &id) const
{
    const auto it = entries_.constFind(path);
    return it != entries_.cend() && it->Id == id;
}

bool TWatchState::Record(const QString &path, const TFileIdentity &id, TResult result, QString *error)
{
    const TEntry e{id, result};
    // The journal is opened anew for each result in append mode, and O_CREAT makes it again if it
    // was removed since Open.
    const int fd = ::open(NativeName(fileName_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // One write of the whole line, so that a line is there whole or cut at
    // its end, never mixed with another.
    if (fd < 0 || !WriteAll(fd, Line(path, e)) || ::fdatasync(fd) != 0) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = Reason(code);
        return false;
    }
    ::close(fd);
    // Memory is updated only after fdatasync succeeded, so Has never reports a result the journal
    // lacks.
    entries_.insert(path, e);
    return true;
}

TFolderWatcher::TFolderWatcher(const QString &folder, int settleMs, QObject *parent)
    : QObject(parent), folder_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())), settleMs_(settleMs)
{
    // Thousands of files arriving at once make one look at the folder, not
    // thousands.
    rescan_.setSingleShot(true);
    rescan_.setInterval(200);
    connect(&rescan_, &QTimer::timeout, this, &TFolderWatcher::Rescan);
    // The settle check runs at a quarter of the settle time, kept between 50 ms and 1 s; settleMs
    // 2000 gives 500 ms, and 100 gives 50.
    settle_.setInterval(std::clamp(settleMs / 4, 50, 1000));
    connect(&settle_, &QTimer::timeout, this, &TFolderWatcher::Settle);
    comeBack_.setInterval(1000);
    connect(&comeBack_, &QTimer::timeout, this, &TFolderWatcher::CheckFolder);
    connect(&notifications_, &QFileSystemWatcher::directoryChanged, this, &TFolderWatcher::Look);
    clock_.start();
}

bool TFolderWatcher::Start(QString *error)
{
    if (!QFileInfo(folder_).isDir()) {
        if (error)
            *error = QStringLiteral("%1 is not a folder").arg(folder_);
        return false;
    }
    if (!notifications_.addPath(folder_)) {
        if (error)
            *error = QStringLiteral("the system does not report the changes of %1").arg(folder_);
        return false;
    }
    Rescan();
    return true;
}

void TFolderWatcher::CheckFolder()
{
    // Polled by comeBack_ after Rescan found the folder gone. It does nothing until the folder is
    // there and can be watched again.
    if (!QFileInfo(folder_).isDir() || !notifications_.addPath(folder_))
        return;
    gone_ = false;
    comeBack_.stop();
    emit FolderBack();
    Rescan();
}

void TFolderWatcher::Rescan()
{
    DIR *dir = ::opendir(NativeName(folder_).constData());
    if (!dir) {
        // Gone (or unreadable): what waited is forgotten and found again
        // when the folder is back; nothing of it was handed out half.
        if (!gone_) {
            gone_ = true;
            waiting_.clear();
            settle_.stop();
            notifications_.removePath(folder_);
            emit FolderGone();
        }
        comeBack_.start();
        return;
    }
    const qint64 now = clock_.elapsed();
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QString path = folder_ + QLatin1Char('/') + NameFromNative(QByteArray(entry->d_name));
        if (waiting_.contains(path))
            continue;
        const TFileIdentity id = FileIdentity(path);
        if (id.Size < 0)
            continue;
        const auto handed = handed_.constFind(path);
        // A version already handed out, or one Known reports, is not queued again; a changed size
        // or time makes it a new version.
        if ((handed != handed_.cend() && *handed == id) || (Known && Known(path, id)))
            continue;
        // The identity seen now and the time of this look start the file's settle period.
        waiting_.insert(path, {id, now});
    }
    ::closedir(dir);
    if (!waiting_.isEmpty() && !settle_.isActive())
        settle_.start();
}

void TFolderWatcher::Settle()
{
    const qint64 now = clock_.elapsed();
    QStringList ready;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const TFileIdentity id = FileIdentity(it.key());
        // A file that is gone, or is no longer a regular file, before it settled is dropped from
        // waiting.
        if (id.Size < 0) {
            it = waiting_.erase(it);
            continue;
        }
        // A changed size or time restarts the file's wait from now.
        if (!(id == it->Id)) {
            *it = {id, now};
        } else if (now - it->SinceMs >= settleMs_) {
            ready << it.key();
        }
        ++it;
    }
    // In name order, so a camera's clips go in the order they were taken.
    ready.sort();
    for (const QString &path : ready) {
        // Taken out of waiting_ and noted in handed_, so later rescans skip this version until
        // Forget.
        const TFileIdentity id = waiting_.take(path).Id;
        handed_.insert(path, id);
        emit FileReady(path, id);
    }
    if (waiting_.isEmpty())
        settle_.stop();
}

} // namespace ffw
