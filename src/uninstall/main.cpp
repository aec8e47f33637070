// The uninstaller: removes the installation listed in Uninstall.txt beside it.
#include <QApplication>

#include "uninstall/uninstall_window.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FLV Framewell Pro Uninstall"));
    QApplication::setApplicationDisplayName(QStringLiteral("FLV Framewell Pro Uninstall"));

    // "--silent" is for package scripts and tests: no question, no message
    // boxes, no browser page.
    const bool silent = QCoreApplication::arguments().contains(QStringLiteral("--silent"));
    ffw::uninstall::TForm1 window(QCoreApplication::applicationFilePath(),
                                  silent ? ffw::uninstall::TUninstallHooks::Silent()
                                         : ffw::uninstall::TUninstallHooks::Desktop());
    if (!window.FormCreate())
        return window.ListError() ? 1 : 0;
    window.show();
    if (silent)
        QObject::connect(&window, &ffw::uninstall::TForm1::removalFinished, &app, [&window] {
            if (window.isVisible()) // items left in place: report through the exit code
                QCoreApplication::exit(window.Refused().isEmpty() ? 0 : 2);
        });
    return app.exec();
}
