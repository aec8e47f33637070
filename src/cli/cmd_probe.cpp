// flvframewell-cli probe FILE...: the description the file information
// window shows, for each file.
#include <QDir>
#include <QFileInfo>

#include "cli/cli_command.h"
#include "media/media_probe.h"
#include "platform/program_folder.h"

namespace ffw::cli {

namespace {

int RunProbe(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.isEmpty()) {
        err << "Usage: flvframewell-cli probe FILE...\n";
        return 2;
    }
    TMediaProbe probe;
    if (!probe.LibrariesLoaded()) {
        // The program's own LibAV folder when there is one; a tool built
        // without the program takes the libraries it was linked with.
        const QString libAV = ProgramFolder() + QStringLiteral("LibAV");
        if (!probe.LoadLibraries(QFileInfo(libAV).isDir() ? libAV : QString())) {
            err << probe.LastErrMsg << "\n";
            return 1;
        }
    }
    int rc = 0;
    bool first = true;
    for (const QString &arg : args) {
        const QString file = CommandLineFile(arg);
        QString text;
        if (!probe.LoadFile(file) || !probe.GetFileInfoText(text)) {
            err << probe.LastErrMsg.replace(QLatin1String("\r\n"), QLatin1String("\n")) << "\n";
            err.flush();
            rc = 1;
            continue;
        }
        if (!first)
            out << "\n";
        first = false;
        // A name with a line break would end its line early: it is shown
        // quoted and escaped, as convert prints its outputs.
        const QString nameLine = QStringLiteral("File Name: ") + file;
        const QString quoted = CommandLinePathText(file);
        if (quoted != file && text.startsWith(nameLine))
            text.replace(0, nameLine.size(), QStringLiteral("File Name: ") + quoted);
        out << text.replace(QLatin1String("\r\n"), QLatin1String("\n")) << "\n";
        out.flush();
        probe.CloseFile();
    }
    return rc;
}

const CliCommand command(
    "probe", "print the media information of files",
    "Usage: flvframewell-cli probe FILE...\n\n"
    "Prints the description of each file: container, size, duration, bit rate,\n"
    "metadata and one line per stream (lines end with LF here; the program itself\n"
    "joins them with CR LF).  A file name holding a control character or a double\n"
    "quote is shown in double quotes with C escapes, as `convert` prints paths.\n"
    "A file that cannot be read is reported on standard\n"
    "error; the other files are still probed and the exit code is 1.\n",
    RunProbe);

} // namespace

} // namespace ffw::cli
