/*
 * Splits a profile's comma list in a single pass with one index. Leading blanks and control
 * characters are skipped, a quoted item is read up to its closing quote, and the text up to the
 * next comma is appended unchanged, so trailing blanks stay in the item.
 */
#include "profiles/comma_list.h"

namespace ffw {

namespace {
bool IsBlankOrControl(QChar c) { return c.unicode() <= u' '; }
} // namespace

QStringList SplitCommaList(const QString &text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (true) {
        while (i < n && IsBlankOrControl(text[i]))
            ++i;
        if (i >= n)
            break;
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Text between the closing quote and the next comma is kept
            // rather than silently dropped.
        }
        // An unclosed quote takes the rest of the text, and then no comma is found. Example: a ,
        // "b""c" x, gives "a ", b"c x and an empty last item.
        const qsizetype comma = text.indexOf(u',', i);
        const qsizetype end = comma < 0 ? n : comma;
        item += QStringView(text).mid(i, end - i);
        items << item;
        if (comma < 0)
            break;
        i = comma + 1;
        if (i >= n) {
            items << QString();
            break;
        }
    }
    return items;
}

} // namespace ffw
