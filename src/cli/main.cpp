#include <QCoreApplication>
#include <QTextStream>
#include <clocale>
#include <cstdio>

#include "cli/cli_command.h"
#include "platform/native_names.h"
#include "platform/open_files.h"

int main(int argc, char **argv)
{
    // Taken as the bytes they are: a file name that is not UTF-8 still
    // names its file (Qt's own list would have replaced those bytes).
    const QStringList args = ffw::NativeArguments(argc, argv);
    QCoreApplication app(argc, argv);
    // Qt takes the user's locale for the C library as well; the media
    // libraries read option numbers ("0.71", "29.97") with it, so numbers
    // keep the point whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    ffw::RaiseOpenFileLimit(); // a batch of many files holds them all open
    QCoreApplication::setApplicationName(QStringLiteral("flvframewell-cli"));
    QTextStream out(stdout), err(stderr);
    const int rc = ffw::cli::RunCli(args.mid(1), out, err);
    out.flush();
    err.flush();
    return rc;
}
