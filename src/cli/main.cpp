#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "cli/cli_command.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flvframewell-cli"));
    QTextStream out(stdout), err(stderr);
    const int rc = ffw::cli::RunCli(app.arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return rc;
}
