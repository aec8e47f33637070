/*
 * Parses the vendor's update text. The first line holds the latest version, followed by a message
 * up to "<download>" that may carry a "<link>" address. After the marker come pairs of address and
 * folder lines closed by "<end>". ParseUpdateText reports the outcome through kind and Problem.
 * DownloadTargetRelative turns one pair into a path relative to the program folder.
 */
#include "update/update_text.h"

#include <QLocale>
#include <QStringDecoder>
#include <QUrl>

namespace ffw::update {

namespace {
const QString kDownloadMarker = QStringLiteral("<download>");
const QString kLinkMarker = QStringLiteral("<link>");
const QString kEndMarker = QStringLiteral("<end>");

// Text for a person: UTF-8 without control characters other than line breaks
// and tabs.
bool DecodeText(const QByteArray &bytes, QString *text)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    *text = utf8(bytes);
    if (utf8.hasError())
        return false;
    for (QChar c : *text) {
        // Only C0 controls are rejected; line breaks and tabs pass because the message spans
        // lines.
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}
} // namespace

double ReadVersionNumber(const QString &text)
{
    bool ok = false;
    // The C locale reads "2.5" with a dot regardless of the user's locale. Unreadable text counts
    // as 1.0.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? v : 1.0;
}

TUpdateText ParseUpdateText(const QByteArray &bytes)
{
    TUpdateText t;
    QString text;
    if (bytes.isEmpty()) {
        t.Problem = QStringLiteral("the update text is empty");
        return t;
    }
    if (bytes.size() > kMaxUpdateTextBytes) {
        t.Problem = QStringLiteral("the update text is larger than 64 KiB");
        return t;
    }
    if (!DecodeText(bytes, &text)) {
        t.Problem = QStringLiteral("the update text is not text");
        return t;
    }
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    t.LatestVersion = ReadVersionNumber(firstBreak < 0 ? text : text.left(firstBreak));
    const QString rest = firstBreak < 0 ? QString() : text.mid(firstBreak + 1);
    const qsizetype download = rest.indexOf(kDownloadMarker);
    // Without the marker, only the version is kept and no message is set.
    if (download < 0) {
        t.kind = TUpdateText::NoDownload;
        return t;
    }
    const QString message = rest.left(download);
    const qsizetype link = message.indexOf(kLinkMarker);
    if (link >= 0) {
        // The character before "<download>" (the message's line break) ends
        // the message and is not part of the address.
        const QString last = message.right(1);
        // Example: for the message "New version\n<link> ADDR\n", Message becomes "New version\n\n"
        // and the address, taken between the marker and the final character, trims to "ADDR".
        t.Message = message.left(link) + last;
        t.LinkAddress = message.mid(link + kLinkMarker.size(),
                                    message.size() - 1 - (link + kLinkMarker.size())).trimmed();
        t.kind = TUpdateText::Link;
        return t;
    }
    t.Message = message;

    QStringList lines = rest.mid(download + kDownloadMarker.size()).split(QLatin1Char('\n'));
    // The marker is followed by its line feed: what stands after it on the
    // same line is not part of the list.
    lines.removeFirst();
    for (QString &l : lines) {
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    }
    // Lines are taken two at a time until one is exactly "<end>". For example, "A", "F", "<end>"
    // after the marker's line gives one pair.
    for (qsizetype i = 0;; i += 2) {
        if (i >= lines.size()) {
            t.Problem = QStringLiteral("the download list has no \"<end>\"");
            return t;
        }
        if (lines[i] == kEndMarker)
            break;
        if (i + 1 >= lines.size() || lines[i + 1] == kEndMarker) {
            t.Problem = QStringLiteral("the download list has an address without its folder");
            return t;
        }
        t.UpdateUrls << lines[i];
        t.UpdateFolders << lines[i + 1];
    }
    // A list that opens with "<end>" names nothing to download.
    if (t.UpdateUrls.isEmpty()) {
        t.Problem = QStringLiteral("the download list is empty");
        return t;
    }
    t.kind = TUpdateText::Download;
    return t;
}

QString DownloadTargetRelative(const QString &url, const QString &folderLine, QString *why)
{
    QString folder = folderLine.mid(8);
    // Backslashes become "/" so either separator gives the same path.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (folder.startsWith(QLatin1Char('/')))
        folder.remove(0, 1);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // The text after the address's last "/", read from its path
    // so a query or fragment does not become part of the name.
    const QString name = QUrl(url).path().section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        *why = QStringLiteral("the address names no file: %1").arg(url);
        return QString();
    }
    // Only one leading "/" was removed above, so a folder starting with two still lands here.
    if (folder.startsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("an absolute target folder: %1").arg(folderLine);
        return QString();
    }
    // Empty parts are skipped, so "lib//x/" with the name "a.so" gives "lib/x/a.so". An empty
    // folder gives just "a.so".
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : parts) {
        if (p == QLatin1String(".") || p == QLatin1String("..")) {
            *why = QStringLiteral("a target folder leading outside the program folder: %1").arg(folderLine);
            return QString();
        }
    }
    return parts.join(QLatin1Char('/')) + (parts.isEmpty() ? QString() : QStringLiteral("/")) + name;
}

} // namespace ffw::update
