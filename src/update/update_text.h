// The update text the vendor's site offers: the latest version, a message
// for the user, and either a web page ("<link>") or a list of files to
// download ("<download>" ... "<end>").
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ffw::update {

// Where the text lies on the update host.
inline constexpr char kUpdateTextPath[] = "/update/vexel/up.txt";
// Larger texts are refused before they are read.
inline constexpr qint64 kMaxUpdateTextBytes = 64 * 1024;

struct TUpdateText {
    enum Kind {
        Unreadable,  // not text, or a download list without its end
        NoDownload,  // no "<download>": nothing to offer
        Link,        // a message and a web page to open
        Download     // a message and files to fetch
    };
    Kind kind = Unreadable;
    double LatestVersion = 1.0;
    QString Message;
    QString LinkAddress;
    QStringList UpdateUrls;
    QStringList UpdateFolders;
    QString Problem; // why an unreadable text was refused
};

// A version as the About box and the text's first line show it; 1.0 when
// it is not a decimal number.
double ReadVersionNumber(const QString &text);

TUpdateText ParseUpdateText(const QByteArray &bytes);

// The place of one download, relative to the program folder: the folder line
// without its 8-character prefix (one leading "\" or "/" dropped, "\" read as
// "/") followed by the address's file name.  Empty, with `why` set, when the
// address names no file or the folder or name would lead outside the program
// folder (an absolute folder, "." or "..").
QString DownloadTargetRelative(const QString &url, const QString &folderLine, QString *why);

} // namespace ffw::update
