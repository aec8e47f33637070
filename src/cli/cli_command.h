// Commands of flvframewell-cli register themselves, one file each, so that
// adding a command touches no other file.
#pragma once

#include <QStringList>
#include <QTextStream>
#include <functional>

namespace ffw::cli {

// args: the words after the command name.  Returns the process exit code.
using CommandFn = std::function<int(const QStringList &args, QTextStream &out, QTextStream &err)>;

struct CliCommand {
    CliCommand(const char *name, const char *summary, const char *usage, CommandFn fn);
};

struct RegisteredCommand {
    QString Name, Summary, Usage;
    CommandFn Fn;
};
const std::vector<RegisteredCommand> &Commands();

// A file named on the command line, as the libraries are to see it: always
// an absolute path, so that names such as "pipe:0.flv", "concat:a|b" or
// "file:x" are read as the files they name and never as a protocol.
QString CommandLineFile(const QString &arg);

// A path on the tool's one-path-a-line output.  Printed as it is, unless it
// holds a control character (a line break above all) or a double quote:
// then it stands in double quotes with C escapes: \" \\ \n \r \t and \xHH
// (always two hex digits) for the bytes of any other control character.
QString CommandLinePathText(const QString &path);
// The escapes of CommandLinePathText applied to every backslash, control
// character and (when `quote`) double quote of `text`, without quoting it.
QString CEscapedText(const QString &text, bool quote);

// Runs the tool; used by main() and by the tests.
int RunCli(const QStringList &args, QTextStream &out, QTextStream &err);

} // namespace ffw::cli
