#include "uninstall/uninstall_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "platform/text_lines.h"

namespace ffw::uninstall {

namespace {
constexpr qint64 kMaxListSize = 4 * 1024 * 1024;

std::filesystem::path NativePath(const QString &path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

bool IsWithin(const QString &path, const QString &folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}
} // namespace

bool LoadUninstallList(const QString &fileName, QStringList *lines)
{
    lines->clear();
    // A list that is a FIFO or a link to a device would hang or flood the
    // start; an installation's list is a small regular file.
    QByteArray bytes;
    if (!ReadOwnDataFile(fileName, kMaxListSize, &bytes))
        return false;
    const QStringList read = SplitTextLines(DecodeLegacyText(bytes));
    if (read.isEmpty() || read.first() != QLatin1String(kListHeader))
        return false;
    *lines = read;
    return true;
}

TUninstallItem ParseItem(const QString &line)
{
    if (line.contains(QLatin1String("<SDIR>")))
        return {TItemKind::SDir, line.mid(6)};
    if (line.contains(QLatin1String("<DIR>")))
        return {TItemKind::Dir, line.mid(5)};
    return {TItemKind::File, line};
}

TRemovalGuard::TRemovalGuard(const QString &ownFolder, const QString &homeFolder)
{
    const QString own = QFileInfo(ownFolder).canonicalFilePath();
    own_ = own.isEmpty() ? QDir::cleanPath(ownFolder) : own;
    const QString home = QFileInfo(homeFolder).canonicalFilePath();
    home_ = home.isEmpty() ? QDir::cleanPath(homeFolder) : home;
}

QString TRemovalGuard::RealLocation(const QString &path) const
{
    // The item itself is not resolved (a link is removed as a link); its
    // parent is, so a linked folder on the way cannot carry it elsewhere.
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    if (parent.isEmpty())
        return QString();
    if (parent == QLatin1String("/"))
        return QLatin1Char('/') + info.fileName();
    return parent + QLatin1Char('/') + info.fileName();
}

bool TRemovalGuard::InsideOrSelf(const QString &folder) const
{
    if (own_ == QLatin1String("/") || own_ == home_)
        return false;
    const QFileInfo info(folder);
    const QString real = info.exists() && !info.isSymLink() ? info.canonicalFilePath() : RealLocation(folder);
    return !real.isEmpty() && (real == own_ || IsWithin(real, own_));
}

QString TRemovalGuard::Refusal(const QString &path, TItemKind kind) const
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("empty path");
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("not an absolute path");
    const QString real = RealLocation(path);
    if (real.isEmpty())
        return QString(); // its folder is gone already: nothing to remove
    if (real == QLatin1String("/") || real == home_ || IsWithin(home_, real))
        return QStringLiteral("the root or home folder");
    if (own_ == QLatin1String("/") || own_ == home_)
        return QStringLiteral("the uninstaller is not inside an installation folder");
    const QFileInfo info(real);
    // A plain line removes one file or link; folders go only through their
    // own lines and only when empty, so a line naming a folder that holds
    // the user's videos (or the program folder itself) removes nothing.
    if (kind == TItemKind::File && info.isDir() && !info.isSymLink())
        return QStringLiteral("a folder on a file line");
    if (real == own_ || IsWithin(real, own_))
        return QString();
    if (kind == TItemKind::File) {
        const QString name = info.fileName();
        const QString parent = info.path();
        if (name == QLatin1String(kDesktopEntryName) && parent.endsWith(QLatin1String("/applications")))
            return QString();
        if ((name == QLatin1String(kIconBaseName) + QLatin1String(".svg") ||
             name == QLatin1String(kIconBaseName) + QLatin1String(".png")) &&
            parent.contains(QLatin1String("/icons/")) && parent.endsWith(QLatin1String("/apps")))
            return QString();
    }
    return QStringLiteral("outside the installation folder");
}

bool RemovePath(const QString &path)
{
    std::error_code ec;
    const auto native = NativePath(path);
    const auto status = std::filesystem::symlink_status(native, ec);
    if (ec || !std::filesystem::exists(status))
        return true;
    // A folder stays whatever it holds: only "<DIR>" and "<SDIR>" lines
    // remove folders, and only empty ones.
    if (std::filesystem::is_directory(status))
        return false;
    // A link is removed as a link, never what it points to.
    return std::filesystem::remove(native, ec) && !ec;
}

bool RemoveEmptyFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir())
        return false;
    return QDir().rmdir(folder);
}

void RemoveFolderUpward(const QString &folder, const TRemovalGuard &guard)
{
    QString p = QDir::cleanPath(folder);
    for (;;) {
        if (!guard.InsideOrSelf(p))
            return;
        RemoveEmptyFolder(p);
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return;
        p = p.left(slash);
    }
}

} // namespace ffw::uninstall
