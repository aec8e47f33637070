#include "profiles/format_reader.h"

#include <algorithm>
#include <limits>

#include "platform/text_lines.h"

namespace ffw {

namespace {

// Raised inside the reader; the text is what the user is shown.
struct ReadError {
    QString Text;
};

// The decimal integers of the catalog: blanks before the number are allowed,
// then an optional sign and digits, nothing after them.
template <typename Int>
Int ToInteger(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    const qsizetype firstDigit = i;
    // Accumulate as a negative number so that the minimum value fits.
    Int value = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const Int digit = Int(text[i].unicode() - u'0');
        if (value < (std::numeric_limits<Int>::min() + digit) / 10)
            throw ReadError{QStringLiteral("'%1' is not a valid integer value").arg(ShortExcerpt(text))};
        value = value * 10 - digit;
    }
    if (i == firstDigit || i != n || (!negative && value == std::numeric_limits<Int>::min()))
        throw ReadError{QStringLiteral("'%1' is not a valid integer value").arg(ShortExcerpt(text))};
    return negative ? value : Int(-value);
}

// The remaining lines of the file as the reader sees them: the header line,
// then the lines not yet consumed.  The reader always looks at the second
// line and consumes it, so a cursor stands in for deleting it.
class LineQueue {
public:
    explicit LineQueue(const QStringList &lines) : lines_(lines), next_(lines.isEmpty() ? 0 : 1) {}

    const QString &Second() const
    {
        if (next_ >= lines_.size())
            throw ReadError{QStringLiteral("List index out of bounds (%1)").arg(1)};
        return lines_[next_];
    }
    QString Take()
    {
        const QString line = Second();
        ++next_;
        return line;
    }
    void Skip() { Take(); }
    QString TakeElement() { return ElementValue(Take()); }
    int TakeInt() { return ToInteger<int>(TakeElement()); }
    qint64 TakeInt64() { return ToInteger<qint64>(TakeElement()); }

    // Whether the second line holds "<tag>", or "<tag/>" when `empty`.
    bool SecondHolds(const QString &tag, bool empty = false) const
    {
        return Second().contains(QLatin1Char('<') + tag + (empty ? QStringLiteral("/>") : QStringLiteral(">")));
    }
    // An element that may be written out, written empty ("<Tag/>") or left out.
    void TakeOptionalText(const QString &tag, QString *field)
    {
        if (SecondHolds(tag))
            *field = TakeElement();
        else if (SecondHolds(tag, true))
            Skip();
    }
    void TakeOptionalInt(const QString &tag, int *field)
    {
        if (SecondHolds(tag))
            *field = TakeInt();
    }

private:
    const QStringList &lines_;
    qsizetype next_;
};

TFormat ReadEntry(LineQueue &q)
{
    TFormat f;
    const QString opening = q.Take();
    const QStringList head = QuotedValues(opening, 5);
    f.FormatID = ToInteger<int>(head[0]);
    f.Ext = head[1];
    f.TypeCode = head[2];
    f.IconName = head[3];
    f.categoryid = ToInteger<int>(head[4]);
    const QString added = NamedAttribute(opening, QStringLiteral("added"));
    f.Generation = added.isEmpty() ? 1 : ToInteger<int>(added);
    if (f.Generation < 1)
        throw ReadError{QStringLiteral("'%1' is not a valid edition").arg(ShortExcerpt(added))};
    const QString group = NamedAttribute(opening, QStringLiteral("group"));
    f.MenuGroupAsRead = group.isEmpty() ? 0 : ToInteger<int>(group);
    f.Name = q.TakeElement();
    q.Skip();
    f.Description = q.TakeElement();
    f.SizeList = q.TakeElement();
    f.FrameRateList = q.TakeElement();
    f.VideoBitrateList = q.TakeElement();
    f.AudioBitrateList = q.TakeElement();
    f.SampleRateList = q.TakeElement();
    f.ChannelList = q.TakeElement();
    q.TakeOptionalText(QStringLiteral("AudioEnclist"), &f.AudioEnclist);
    q.TakeOptionalText(QStringLiteral("VideoEnclist"), &f.VideoEnclist);
    q.Skip();
    f.Width = q.TakeInt();
    q.Skip();
    f.Height = q.TakeInt();
    f.Video_Bitrate = q.TakeInt64();
    f.Frame_Rate = double(q.TakeInt64()) / 1000.0;  // the file holds frames per second x 1000
    f.Sample_Rate = q.TakeInt64();
    f.Audio_Bitrate = q.TakeInt64();
    f.Channels = q.TakeInt();
    f.Interpolation = q.TakeInt();
    f.ResizeStyle = q.TakeInt();
    f.Zoom = q.TakeInt();
    q.TakeOptionalText(QStringLiteral("AudioEncoder"), &f.AudioEncoder);
    q.TakeOptionalText(QStringLiteral("VideoEncoder"), &f.VideoEncoder);
    q.TakeOptionalInt(QStringLiteral("Norm"), &f.Norm);
    q.TakeOptionalInt(QStringLiteral("Formate"), &f.Formate);
    q.TakeOptionalInt(QStringLiteral("Quality"), &f.Quality);
    q.Skip();
    q.Skip();
    return f;
}

} // namespace

QString ElementValue(const QString &line)
{
    const qsizetype open = line.indexOf(u'>');
    if (open < 0)
        return QString();
    const qsizetype close = line.indexOf(u'<', open + 1);
    return close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
}

QStringList QuotedValues(const QString &line, int count)
{
    QStringList values;
    qsizetype from = 0;
    for (int k = 0; k < count; ++k) {
        const qsizetype open = from < 0 ? -1 : line.indexOf(u'"', from);
        const qsizetype close = open < 0 ? -1 : line.indexOf(u'"', open + 1);
        if (close < 0) {
            values << QString();
            from = -1;
            continue;
        }
        values << line.mid(open + 1, close - open - 1);
        from = close + 1;
    }
    return values;
}

QStringList CatalogTextLines(const QByteArray &bytes) { return SplitTextLines(DecodeLegacyText(bytes)); }

TFormatReadResult ReadFormatEntries(const QStringList &lines)
{
    TFormatReadResult result;
    LineQueue q(lines);
    try {
        while (!q.Second().contains(QStringLiteral("</Product>")))
            result.Entries << ReadEntry(q);
    } catch (const ReadError &e) {
        result.Error = e.Text;
    }
    return result;
}

void SortAndRenumberCategories(QList<TFormat> &entries)
{
    // A stable sort gives exactly the order of a neighbour-swapping bubble
    // sort by category, without its quadratic time on long files.
    std::stable_sort(entries.begin(), entries.end(), [](const TFormat &a, const TFormat &b) {
        return a.Generation != b.Generation ? a.Generation < b.Generation : a.categoryid < b.categoryid;
    });
    // Categories are numbered from 1 on in ascending order, the first one
    // included: a catalog starting at another number would otherwise put its
    // first two groups under one number.  With one edition this is the
    // numbering of the runs of the sorted list.
    QList<int> asRead;
    for (const TFormat &f : entries)
        asRead << f.categoryid;
    std::sort(asRead.begin(), asRead.end());
    asRead.erase(std::unique(asRead.begin(), asRead.end()), asRead.end());
    const auto number = [&asRead](int value) {
        return int(std::lower_bound(asRead.begin(), asRead.end(), value) - asRead.begin()) + 1;
    };
    for (TFormat &f : entries) {
        const int category = number(f.categoryid);
        // A group that names no category of the catalog is ignored.
        const bool grouped = f.MenuGroupAsRead != 0 && asRead.contains(f.MenuGroupAsRead);
        f.categoryid = grouped ? number(f.MenuGroupAsRead) : category;
        f.MenuGroupAsRead = 0;
    }
}

int FirstEditionCount(const QList<TFormat> &entries)
{
    return int(std::count_if(entries.begin(), entries.end(), [](const TFormat &f) { return f.Generation == 1; }));
}

QString NamedAttribute(const QString &line, const QString &name)
{
    const QString key = u' ' + name + QStringLiteral("=\"");
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return QString();
    const qsizetype open = at + key.size();
    const qsizetype close = line.indexOf(u'"', open);
    return close < 0 ? QString() : line.mid(open, close - open);
}

} // namespace ffw
