#include "cli/cli_command.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace ffw::cli {

namespace {
std::vector<RegisteredCommand> &Registry()
{
    static std::vector<RegisteredCommand> list;
    return list;
}

void PrintHelp(QTextStream &out)
{
    out << "flvframewell-cli: FLV Framewell Pro from the command line\n\n"
           "Usage: flvframewell-cli COMMAND [ARGUMENTS]\n"
           "       flvframewell-cli COMMAND --help\n\n"
           "Commands:\n";
    auto cmds = Registry();
    std::sort(cmds.begin(), cmds.end(), [](auto &a, auto &b) { return a.Name < b.Name; });
    for (const auto &c : cmds)
        out << "  " << c.Name.leftJustified(12) << c.Summary << "\n";
}
} // namespace

CliCommand::CliCommand(const char *name, const char *summary, const char *usage, CommandFn fn)
{
    Registry().push_back({QString::fromUtf8(name), QString::fromUtf8(summary), QString::fromUtf8(usage), std::move(fn)});
}

const std::vector<RegisteredCommand> &Commands() { return Registry(); }

QString CommandLineFile(const QString &arg)
{
    if (arg.isEmpty())
        return arg;
    return QDir::cleanPath(QFileInfo(arg).absoluteFilePath());
}

int RunCli(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h") ||
        args[0] == QLatin1String("help")) {
        PrintHelp(args.isEmpty() ? err : out);
        return args.isEmpty() ? 2 : 0;
    }
    for (const auto &c : Registry()) {
        if (c.Name != args[0])
            continue;
        const QStringList rest = args.mid(1);
        if (rest.contains(QLatin1String("--help")) || rest.contains(QLatin1String("-h"))) {
            out << c.Usage;
            if (!c.Usage.endsWith(QLatin1Char('\n')))
                out << "\n";
            return 0;
        }
        return c.Fn(rest, out, err);
    }
    err << "flvframewell-cli: unknown command '" << args[0] << "'\n";
    PrintHelp(err);
    return 2;
}

} // namespace ffw::cli
