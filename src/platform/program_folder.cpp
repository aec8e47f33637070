#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace ffw {

namespace {
QString &Override()
{
    static QString folder;
    return folder;
}

QString WithSlash(QString f)
{
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f;
}

// The XDG base folder named by `variable`, or its documented fallback under
// the home folder when the variable is unset or not absolute.
QString XdgFolder(const char *variable, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return WithSlash(value);
    return WithSlash(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

QString PerUserFolder(const char *variable, const char *fallbackUnderHome)
{
    const QString f = XdgFolder(variable, fallbackUnderHome) + QStringLiteral("flvframewell-pro/");
    QDir().mkpath(f);
    return f;
}
} // namespace

QString ProgramFolder()
{
    QString f = Override();
    if (f.isEmpty()) {
        f = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                         : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    }
    return WithSlash(f);
}

void SetProgramFolder(const QString &folder) { Override() = folder; }

bool ProgramFolderWritable()
{
    // access() answers for the real user. Root may write anywhere, so for it
    // a folder without its owner's write bit counts as read-only, as the
    // settings files do: a system install marked so keeps root's files apart.
    const QByteArray path = QFile::encodeName(ProgramFolder());
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !(st.st_mode & S_IWUSR))
        return false;
    return ::access(path.constData(), W_OK | X_OK) == 0;
}

QString SettingsFolder()
{
    return ProgramFolderWritable() ? ProgramFolder() : PerUserFolder("XDG_CONFIG_HOME", ".config");
}

QString UserDataFolder()
{
    return ProgramFolderWritable() ? ProgramFolder() : PerUserFolder("XDG_DATA_HOME", ".local/share");
}

} // namespace ffw
