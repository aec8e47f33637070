/*
 * Checks and lays out an update's files inside the program folder. Each target must lie strictly
 * inside the folder, avoid the update's own staging and backup folders, and pass through no
 * existing symbolic link. Staged and backup copies mirror the target's path under those folders.
 * FormatUpdateDat writes the list that ParseUpdateDat reads back, which re-runs the target checks
 * and requires each staged copy to exist. Every path function starts from FolderBase, so they all
 * compare the same text.
 */
#include "update/update_dat.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <filesystem>
#include <sys/stat.h>

namespace ffw::update {

namespace {

// lstat does not follow a final symbolic link, so callers see the link itself rather than what it
// points to.
bool LStat(const QString &path, struct stat *st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

} // namespace

QString FolderBase(const QString &programFolder)
{
    QString f = QDir::cleanPath(QDir(programFolder).absolutePath());
    // Example: "/opt/ffw/" becomes "/opt/ffw"; the size check keeps the root "/" intact.
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    return f;
}

QString InstallTargetProblem(const QString &programFolder, const QString &target)
{
    const QString base = FolderBase(programFolder);
    if (!target.startsWith(QLatin1Char('/')))
        return QStringLiteral("not an absolute path: %1").arg(target);
    if (target.contains(QChar(0)))
        return QStringLiteral("a path with a NUL character");
    // Comparing with base plus "/" keeps "/opt/ffw2/x" from passing for base "/opt/ffw". A base of
    // "/" is refused because every absolute path would lie inside it.
    if (base == QLatin1String("/") || !target.startsWith(base + QLatin1Char('/')))
        return QStringLiteral("outside the program folder: %1").arg(target);
    const QStringList parts = target.mid(base.size() + 1).split(QLatin1Char('/'));
    for (const QString &p : parts) {
        // An empty part comes from "//" or a trailing "/".
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return QStringLiteral("leads outside the program folder: %1").arg(target);
    }
    if (parts.first() == QLatin1String(kStagingFolder) || parts.first() == QLatin1String(kBackupFolder)
        || (parts.size() == 1 && parts.first() == QLatin1String(kUpdateDatName)))
        return QStringLiteral("names the update's own files: %1").arg(target);
    // A link anywhere on the way could lead the file out of the folder.  The
    // program folder itself may be reached through a link (an install under
    // a linked /opt); only what lies inside it is judged.
    QString path = base;
    for (const QString &p : parts) {
        path += QLatin1Char('/') + p;
        struct stat st {};
        if (!LStat(path, &st))
            break; // the rest will be created
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("passes through a symbolic link: %1").arg(path);
    }
    return QString();
}

QString StagedPath(const QString &programFolder, const QString &target)
{
    const QString base = FolderBase(programFolder);
    // target.mid keeps the leading "/", so base "/opt/ffw" and target "/opt/ffw/lib/a.so" give
    // "/opt/ffw/.update/lib/a.so". The target must already lie under the base.
    return base + QLatin1Char('/') + QLatin1String(kStagingFolder) + target.mid(base.size());
}

QString BackupPath(const QString &programFolder, const QString &target)
{
    const QString base = FolderBase(programFolder);
    return base + QLatin1Char('/') + QLatin1String(kBackupFolder) + target.mid(base.size());
}

QByteArray FormatUpdateDat(const QString &executableName, const QStringList &targets)
{
    QByteArray out = executableName.toUtf8() + "\r\n";
    for (const QString &t : targets)
        out += t.toUtf8() + "\r\n";
    return out;
}

bool IsPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

bool ParseUpdateDat(const QByteArray &bytes, const QString &programFolder, TUpdateList *list, QString *why)
{
    auto fail = [why](const QString &text) {
        *why = text;
        return false;
    };
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return fail(QStringLiteral("Update.dat is not UTF-8 text"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break leaves an empty last line, which is dropped so it is not read as a
    // target. Both LF and the CR LF written by FormatUpdateDat are accepted.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    // The first line is the executable, so fewer than two lines means no target.
    if (lines.size() < 2)
        return fail(QStringLiteral("Update.dat lists no file"));
    TUpdateList result;
    result.ExecutableName = lines.takeFirst();
    if (!IsPlainFileName(result.ExecutableName))
        return fail(QStringLiteral("Update.dat names no program: %1").arg(result.ExecutableName));
    struct stat st {};
    const QString base = FolderBase(programFolder);
    // Because of lstat, a symbolic link standing under the program's name is refused, not
    // followed.
    if (!LStat(base + QLatin1Char('/') + result.ExecutableName, &st) || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("the program %1 is not in %2").arg(result.ExecutableName, base));
    QSet<QString> seen;
    // Targets are checked in order and the first problem ends the parse, so `why` names one
    // problem only.
    for (const QString &target : lines) {
        const QString problem = InstallTargetProblem(programFolder, target);
        if (!problem.isEmpty())
            return fail(problem);
        if (seen.contains(target))
            return fail(QStringLiteral("listed twice: %1").arg(target));
        seen.insert(target);
        const QString staged = StagedPath(programFolder, target);
        if (!LStat(staged, &st) || !S_ISREG(st.st_mode))
            return fail(QStringLiteral("the downloaded file is missing: %1").arg(staged));
        result.Targets << target;
    }
    *list = result;
    // `list` is replaced only when every target has passed. On failure it is untouched and only
    // `why` is set.
    return true;
}

void RemoveUpdateFolder(const QString &programFolder, const char *name)
{
    // The error code absorbs failures, so a missing or unremovable folder reports nothing to the
    // caller.
    std::error_code ec;
    // remove_all removes links themselves and does not descend into them.
    std::filesystem::remove_all(QFile::encodeName(FolderBase(programFolder) + QLatin1Char('/') + QLatin1String(name))
                                    .toStdString(),
                                ec);
}

} // namespace ffw::update
