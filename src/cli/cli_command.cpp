/*
 * Holds the command registry and the shared command-line helpers. Each CliCommand object appends
 * its name, summary, usage and function to a static list when it is constructed. RunCli looks up
 * the first word in that list, answers --help from the usage text, and otherwise calls the command
 * with the remaining words. The path helpers make names absolute and escape paths for printing.
 */
#include "cli/cli_command.h"
#include "platform/native_names.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace ffw::cli {

namespace {
std::vector<RegisteredCommand> &Registry()
{
    // A function-local static, so commands registered from other files' static objects find the
    // list built, whatever order they are constructed in.
    static std::vector<RegisteredCommand> list;
    return list;
}

void PrintHelp(QTextStream &out)
{
    out << "flvframewell-cli: FLV Framewell Pro from the command line\n\n"
           "Usage: flvframewell-cli COMMAND [ARGUMENTS]\n"
           "       flvframewell-cli COMMAND --help\n\n"
           "Commands:\n";
    // Sorts a copy by name for the listing, leaving the registry in registration order.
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
    // An empty argument stays empty rather than becoming the current folder.
    return QDir::cleanPath(QFileInfo(arg).absoluteFilePath());
}

namespace {
// Control characters, and the bytes of a name that are not UTF-8.
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || ForeignByte(c) >= 0; }
} // namespace

QString CEscapedText(const QString &text, bool quote)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        default:
            if (quote && c == QLatin1Char('"')) {
                escaped += QLatin1String("\\\"");
                break;
            }
            if (!IsControl(c.unicode())) {
                escaped += c;
                break;
            }
            // A control character is written as \xHH escapes, one for each byte NativeName gives
            // for it, with two lowercase hex digits each.
            for (const char byte : NativeName(QString(c)))
                escaped += QStringLiteral("\\x%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

QString CommandLinePathText(const QString &path)
{
    // Quoting only when needed leaves ordinary paths printed unchanged.
    const bool plain = std::none_of(path.cbegin(), path.cend(), [](QChar c) {
        return IsControl(c.unicode()) || c == QLatin1Char('"');
    });
    if (plain)
        return path;
    return QLatin1Char('"') + CEscapedText(path, true) + QLatin1Char('"');
}

int RunCli(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.isEmpty() || args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h") ||
        args[0] == QLatin1String("help")) {
        PrintHelp(args.isEmpty() ? err : out);
        // No command at all prints the help on the error stream with status 2; asking for help
        // prints it on standard output with status 0.
        return args.isEmpty() ? 2 : 0;
    }
    for (const auto &c : Registry()) {
        if (c.Name != args[0])
            continue;
        const QStringList rest = args.mid(1);
        // --help or -h anywhere among the command's words shows its usage instead of running it.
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
