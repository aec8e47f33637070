#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace ffw {

namespace {
QString &Override()
{
    static QString folder;
    return folder;
}
} // namespace

QString ProgramFolder()
{
    QString f = Override();
    if (f.isEmpty()) {
        f = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                         : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    }
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f;
}

void SetProgramFolder(const QString &folder) { Override() = folder; }

} // namespace ffw
