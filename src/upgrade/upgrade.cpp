/*
 * Installs staged files as a unit. InstallUpdate reads and checks Update.dat, then applies one
 * TStep per listed target in order. Each Apply creates missing parent folders, moves an existing
 * regular file into the backup folder and renames the staged file into place. On the first failure
 * every step so far, the failing one included, is undone in reverse order. Only after all steps
 * succeed are Update.dat and the staging and backup folders removed.
 */
#include "upgrade/upgrade.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "update/update_dat.h"

namespace ffw::upgrade {

namespace {

// What installing one target changed, so Undo can reverse exactly that: installed means the staged
// file now sits at target; backup and createdDirs record what else was moved or made.
struct TStep {
    QString target;
    QString staged;
    QString backup;        // empty: there was no file to replace
    QStringList createdDirs; // made for this file, outermost first
    bool installed = false;
};

// POSIX rename replaces an existing destination; the error text comes from errno.
bool Rename(const QString &from, const QString &to, QString *why)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *why = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// Creates the missing folders above `path`, recording each one.
bool MakeParents(const QString &path, QStringList *created, QString *why)
{
    const QString parent = QFileInfo(path).path();
    QStringList missing;
    // Walks up from the parent until a path exists, prepending each missing one; for a/b/c/f with
    // only a present, missing becomes a/b then a/b/c, made in that order.
    for (QString p = parent; !QFileInfo::exists(p); p = QFileInfo(p).path())
        missing.prepend(p);
    for (const QString &d : missing) {
        // Stops at the first failure; folders made before it stay recorded so Undo can remove
        // them.
        if (::mkdir(QFile::encodeName(d).constData(), 0755) != 0) {
            *why = QStringLiteral("cannot create %1: %2").arg(d, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        *created << d;
    }
    // The nearest existing path may be a file, in which case the target cannot be placed.
    if (!QFileInfo(parent).isDir()) {
        *why = QStringLiteral("not a folder: %1").arg(parent);
        return false;
    }
    return true;
}

bool Apply(const QString &folder, TStep &step, QString *why)
{
    // Folders made for the backup are not recorded, since the backup folder is removed whole
    // afterwards.
    QStringList ignored;
    if (!MakeParents(step.target, &step.createdDirs, why))
        return false;
    struct stat st {};
    // lstat does not follow a link, so a link, folder or other non-regular file at the target is
    // refused rather than replaced.
    if (::lstat(QFile::encodeName(step.target).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *why = QStringLiteral("not a file, not replaced: %1").arg(step.target);
            return false;
        }
        const QString backup = update::BackupPath(folder, step.target);
        if (!MakeParents(backup, &ignored, why) || !Rename(step.target, backup, why))
            return false;
        step.backup = backup;
        // The new file keeps the permissions of the one it replaces (the
        // program stays executable).
        ::chmod(QFile::encodeName(step.staged).constData(), st.st_mode & 07777);
    }
    if (!Rename(step.staged, step.target, why))
        return false;
    step.installed = true;
    return true;
}

void Undo(TStep &step)
{
    QString ignored;
    // The new file goes back to its staged name before the backup returns, so it is kept in
    // staging rather than overwritten.
    if (step.installed)
        Rename(step.target, step.staged, &ignored);
    if (!step.backup.isEmpty())
        Rename(step.backup, step.target, &ignored);
    // Innermost folders first; rmdir removes only empty folders, so one still holding files stays.
    for (auto d = step.createdDirs.crbegin(); d != step.createdDirs.crend(); ++d)
        ::rmdir(QFile::encodeName(*d).constData());
}

} // namespace

TUpgradeResult InstallUpdate(const QString &programFolder, QString *why, QString *executable)
{
    // Passing the folder through FolderBase and adding "/" makes the trailing slash of
    // programFolder optional.
    const QString folder = update::FolderBase(programFolder) + QLatin1Char('/');
    const QString datName = folder + QLatin1String(update::kUpdateDatName);
    QFile dat(datName);
    struct stat st {};
    // A link, a non-regular Update.dat or one larger than kMaxUpdateDatBytes is refused before it
    // is opened.
    if (::lstat(QFile::encodeName(datName).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > update::kMaxUpdateDatBytes || !dat.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no readable Update.dat in %1").arg(folder);
        return BadList;
    }
    update::TUpdateList list;
    const QByteArray bytes = dat.read(update::kMaxUpdateDatBytes + 1);
    dat.close();
    // The program is started again even when the list is refused, as long as
    // its name is sound.
    const QString firstLine = QString::fromUtf8(bytes.left(bytes.indexOf('\n'))).trimmed();
    // Without a newline the whole text counts as the first line; it is taken only as a plain file
    // name of an existing file in the folder.
    if (update::IsPlainFileName(firstLine) && QFileInfo(folder + firstLine).isFile())
        *executable = firstLine;
    if (!update::ParseUpdateDat(bytes, folder, &list, why))
        return BadList;

    // Clears backups left by an earlier run, so rollback and cleanup deal only with this run's
    // files.
    update::RemoveUpdateFolder(folder, update::kBackupFolder);
    std::vector<TStep> steps;
    for (const QString &target : list.Targets) {
        TStep step;
        step.target = target;
        step.staged = update::StagedPath(folder, target);
        // The step is stored before Apply, so a failing step's partial changes are undone with the
        // rest.
        steps.push_back(step);
        if (!Apply(folder, steps.back(), why)) {
            for (auto s = steps.rbegin(); s != steps.rend(); ++s)
                Undo(*s);
            update::RemoveUpdateFolder(folder, update::kBackupFolder);
            return RolledBack;
        }
    }
    QFile::remove(datName);
    update::RemoveUpdateFolder(folder, update::kStagingFolder);
    update::RemoveUpdateFolder(folder, update::kBackupFolder);
    return Installed;
}

bool WaitForProcessEnd(qint64 pid, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Signal 0 only checks for the process: success or EPERM means it still exists, any other
    // error ends the wait; it is polled every 50 ms.
    while (::kill(pid_t(pid), 0) == 0 || errno == EPERM) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace ffw::upgrade
