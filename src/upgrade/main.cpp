// Upgrade: started by the program after a completed, verified update
// download.  It waits for the program to end, installs the files listed in
// Update.dat beside it, and starts the program again.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

#include "upgrade/upgrade.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Upgrade"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Installs a downloaded FLV Framewell Pro update."));
    parser.addHelpOption();
    const QCommandLineOption waitPid(QStringLiteral("wait-pid"),
                                     QStringLiteral("Wait for the program with this process id to end first."),
                                     QStringLiteral("pid"));
    parser.addOption(waitPid);
    // process() handles --help itself and ends the program on an unknown option.
    parser.process(app);

    using namespace ffw::upgrade;
    // The program folder is the folder Upgrade itself lies in.
    const QString folder = QCoreApplication::applicationDirPath();
    if (parser.isSet(waitPid)) {
        bool ok = false;
        const qint64 pid = parser.value(waitPid).toLongLong(&ok);
        // A missing, non-numeric or non-positive pid, or a program still running after 60 s, ends
        // Upgrade with StillRunning before any file is touched.
        if (!ok || pid <= 0 || !WaitForProcessEnd(pid, 60000)) {
            std::fprintf(stderr, "Upgrade: the program did not end; nothing was changed.\n");
            return StillRunning;
        }
    }
    QString why;
    QString executable;
    const TUpgradeResult result = InstallUpdate(folder, &why, &executable);
    if (result != Installed)
        std::fprintf(stderr, "Upgrade: %s; nothing was changed.\n", qPrintable(why));
    // The program is started again whenever InstallUpdate named it, also after BadList or
    // RolledBack, with the program folder as working directory.
    if (!executable.isEmpty() && !QProcess::startDetached(folder + QLatin1Char('/') + executable, {}, folder))
        std::fprintf(stderr, "Upgrade: cannot start %s.\n", qPrintable(executable));
    // The exit code is the TUpgradeResult value.
    return result;
}
