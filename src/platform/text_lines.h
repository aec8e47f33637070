// Text files the Windows program wrote as well as ours: its ANSI code page
// or UTF-8, and CR LF, LF or CR line ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ffw {

// Valid UTF-8 (a byte-order mark dropped) is read as such, anything else as
// Windows-1252, so accented names in old files survive.
QString DecodeLegacyText(const QByteArray &bytes);
// Lines split at CR LF, LF or CR; a final line break starts no further line.
QStringList SplitTextLines(const QString &text);

// Reads a file the program keeps as its own data (settings, the catalog):
// only a regular file of at most `maxBytes` is read.  A FIFO, a device, a
// folder or anything larger gives false at once, without waiting for a
// writer and without reading further.
bool ReadOwnDataFile(const QString &fileName, qint64 maxBytes, QByteArray *bytes);

// A value quoted in an error text: whole when short, else its start marked
// as cut, with its full length ("abc… (1048576 characters)").
QString ShortExcerpt(const QString &text, qsizetype maxChars = 80);

} // namespace ffw
