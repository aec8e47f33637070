/*
 * Reads text files written by this program or by an older Windows one. DecodeLegacyText chooses
 * between UTF-8 and Windows-1252, and SplitTextLines cuts the text into lines. ReadOwnDataFile
 * loads a bounded regular file, and ShortExcerpt shortens values quoted in messages.
 */
#include "platform/text_lines.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ffw {

QString DecodeLegacyText(const QByteArray &raw)
{
    const QByteArray bytes = raw.startsWith("\xEF\xBB\xBF") ? raw.mid(3) : raw;
    // Any invalid byte sets hasError. The whole text is then decoded again as Windows-1252, or as
    // Latin-1 when that codec is not available.
    auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    auto ansi = QStringDecoder("windows-1252");
    return ansi.isValid() ? QString(ansi.decode(bytes)) : QString::fromLatin1(bytes);
}

QStringList SplitTextLines(const QString &text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines << text.mid(start, i - start);
        // CR LF counts as a single break: "a\r\nb\n" gives "a", "b", while "a\n\nb" gives "a", "",
        // "b".
        if (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

QString ShortExcerpt(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    return text.left(maxChars) + QStringLiteral("\u2026 (%1 characters)").arg(text.size());
}

bool ReadOwnDataFile(const QString &fileName, qint64 maxBytes, QByteArray *bytes)
{
    bytes->clear();
    // Opened without waiting: a FIFO with no writer would block the open.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes;
    if (ok) {
        bytes->reserve(qsizetype(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // The size is checked again while reading, because the file may have grown after
            // fstat; a read that would pass maxBytes fails instead of truncating.
            if (n < 0 || bytes->size() + n > maxBytes) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            bytes->append(buf, qsizetype(n));
        }
    }
    ::close(fd);
    if (!ok)
        bytes->clear();
    return ok;
}

} // namespace ffw
