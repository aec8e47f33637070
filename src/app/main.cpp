// Program entry: one copy per user session, the main window, the splash,
// then the event loop until the main window closes.
#include <QApplication>
#include <QScreen>

#include <clocale>

#include "ui/program_style.h"
#include "app/main_window.h"
#include "app/splash_window.h"
#include "engine/previewer_window.h"
#include "platform/open_files.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Qt takes the user's locale for the C library too; the media libraries
    // read option numbers with it, which must stay "." whatever the desktop.
    setlocale(LC_NUMERIC, "C");
    ffw::RaiseOpenFileLimit(); // a batch of many files holds them all open
    QApplication::setApplicationName(QStringLiteral("FLV Framewell Pro"));
    ffw::ApplyProgramStyle(app);
    QApplication::setApplicationDisplayName(QStringLiteral("FLV Framewell Pro"));

    ffw::TSingleInstance instance;
    if (!instance.Acquire()) {
        // Another copy runs: it comes to the front if it is this very
        // program; either way this copy ends without showing anything.
        instance.ActivateRunningCopy(ffw::TSingleInstance::OwnModulePath());
        return 0;
    }

    // The engine's own preview window; the engine library knows only its interface.
    ffw::InstallPreviewWindow();

    ffw::TForm1 form;
    if (form.TerminationRequested())
        return 0;
    QObject::connect(&instance, &ffw::TSingleInstance::ActivationRequested, &form, &ffw::TForm1::BringToFront);

    {
        ffw::Tlogo_flash splash;
        if (QScreen *s = QGuiApplication::primaryScreen())
            splash.move(s->geometry().topLeft() + ffw::Tlogo_flash::CentredPosition(s->geometry().size()));
        splash.exec();
    }

    // A logout or `kill` ends the program as "Exit" does: the running files
    // are stopped and finished under their names, the list is kept.
    ffw::TTerminationSignals termination;
    QObject::connect(&termination, &ffw::TTerminationSignals::received, &form, [&form](int signalNumber) {
        form.EndSession();
        QCoreApplication::exit(128 + signalNumber);
    });

    form.show();
    return app.exec();
}
