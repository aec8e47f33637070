// File names are bytes on this system, and not always UTF-8 (a card from an
// old camera, an archive made on another system).  A QString carries such a
// name without loss: each byte that is not part of a valid UTF-8 sequence
// stands as the lone surrogate U+DC80 + (byte - 0x80), a code unit no valid
// name decodes to, and becomes that byte again when the name goes back to
// the system.  Qt's file classes do not know this form (they would turn the
// byte into U+FFFD and miss the file): code that checks, opens, creates or
// renames a file the user named goes through NativeName.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QUrl;

namespace ffw {

QString NameFromNative(const QByteArray &bytes);
QByteArray NativeName(const QString &name);

// The foreign byte a code unit stands for, or -1.
int ForeignByte(char16_t unit);
// True when the name holds bytes that are not UTF-8.
bool HasForeignBytes(const QString &name);

// The local file a URL names (a file manager's drop), its percent-encoded
// bytes kept; '' when the URL is not a local file.
QString NativeLocalFile(const QUrl &url);

// The names in `folder` that hold foreign bytes (Qt's own listing leaves
// them out), as full paths.
QStringList ForeignNamesInFolder(const QString &folder);

// The process's arguments from argv, each through NameFromNative.
QStringList NativeArguments(int argc, char **argv);

// What the system says about a name, without following a last link for
// `Lexists`.  `Size` is -1 when the name is not a regular file.
struct TNativeFile {
    bool Exists = false;
    bool IsFile = false;     // a regular file (links followed)
    bool IsDir = false;
    int64_t Size = -1;
};
TNativeFile NativeFileInfo(const QString &name);

} // namespace ffw
