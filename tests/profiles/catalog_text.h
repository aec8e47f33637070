// Builds format.dat texts for the tests: one entry in the layout the reader
// demands, with values that tell the fields apart.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ffw::test {

struct EntryFields {
    // The defaults differ from one another so that a value landing in the wrong field shows up.
    // FrameRate is in thousandths, so "29970" is read as 29.97.
    QString Id = QStringLiteral("7");
    QString Ext = QStringLiteral(".mp4");
    QString TypeCode = QStringLiteral("PS3 ");
    QString Icon = QStringLiteral("ICONMP4");
    QString Category = QStringLiteral("1");
    QString Name = QStringLiteral("MP4 Video");
    QString Width = QStringLiteral("640");
    QString FrameRate = QStringLiteral("29970");
    QString Extra;  // more attributes of the opening line, ` added="2"`
    QString VideoEncoder = QStringLiteral("x264");
};

// The lines of one entry; the optional lines are all present.
inline QStringList EntryLines(const EntryFields &e = {})
{
    // The element order is fixed. "</Lists><Settings>" shares a single line, and a comment line
    // sits between Width and Height, so a reader that skips lines by position has to step over
    // both.
    return {
        QStringLiteral("  <Format id=\"%1\" ext=\"%2\" type=\"%3\" icon=\"%4\" category=\"%5\"%6>")
            .arg(e.Id, e.Ext, e.TypeCode, e.Icon, e.Category, e.Extra),
        QStringLiteral("    <Name>%1</Name>").arg(e.Name),
        QStringLiteral("    <Lists>"),
        QStringLiteral("      <Description>Plays everywhere.</Description>"),
        QStringLiteral("      <SizeList>320*240,640*480</SizeList>"),
        QStringLiteral("      <FrameRateList>25 fps,29.97 fps</FrameRateList>"),
        QStringLiteral("      <VideoBitrateList>768 kbps,1024 kbps</VideoBitrateList>"),
        QStringLiteral("      <AudioBitrateList>96 kbps,128 kbps</AudioBitrateList>"),
        QStringLiteral("      <SampleRateList>44100 Hz,48000 Hz</SampleRateList>"),
        QStringLiteral("      <ChannelList>1 Channel Mono,2 Channels Stereo</ChannelList>"),
        QStringLiteral("      <AudioEnclist>aac,mp3</AudioEnclist>"),
        QStringLiteral("      <VideoEnclist>x264,mpeg4</VideoEnclist>"),
        QStringLiteral("    </Lists><Settings>"),
        QStringLiteral("      <Width>%1</Width>").arg(e.Width),
        QStringLiteral("      <!-- by -->"),
        QStringLiteral("      <Height>480</Height>"),
        QStringLiteral("      <Video_Bitrate>1024000</Video_Bitrate>"),
        QStringLiteral("      <Frame_Rate>%1</Frame_Rate>").arg(e.FrameRate),
        QStringLiteral("      <Sample_Rate>44100</Sample_Rate>"),
        QStringLiteral("      <Audio_Bitrate>128000</Audio_Bitrate>"),
        QStringLiteral("      <Channels>2</Channels>"),
        QStringLiteral("      <Interpolation>3</Interpolation>"),
        QStringLiteral("      <ResizeStyle>4</ResizeStyle>"),
        QStringLiteral("      <Zoom>5</Zoom>"),
        QStringLiteral("      <AudioEncoder>aac</AudioEncoder>"),
        QStringLiteral("      <VideoEncoder>%1</VideoEncoder>").arg(e.VideoEncoder),
        QStringLiteral("      <Norm>2</Norm>"),
        QStringLiteral("      <Formate>6</Formate>"),
        QStringLiteral("    </Settings>"),
        QStringLiteral("  </Format>"),
    };
}

// Removes the first line of `lines` that contains `text`.
inline QStringList Without(QStringList lines, const QString &text)
{
    // Only the first line that contains the text is removed, and the list is returned unchanged
    // when no line matches. The list is taken by value, so the caller's list is never altered.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(text)) {
            lines.removeAt(i);
            break;
        }
    }
    return lines;
}

// Replaces the first line of `lines` that contains `text`.
inline QStringList Replaced(QStringList lines, const QString &text, const QString &line)
{
    // The loop works by reference on the by-value copy, so only the returned list carries the new
    // line. A text that matches nothing leaves the list as it was.
    for (QString &l : lines) {
        if (l.contains(text)) {
            l = line;
            break;
        }
    }
    return lines;
}

// The opening "<Product>" line always comes first and the entries follow one after another. With
// closed set to false the "</Product>" line is left out, so tests can make the lines run out
// before the end.
inline QStringList CatalogLines(const QList<QStringList> &entries, bool closed = true)
{
    QStringList lines{QStringLiteral("<Product name=\"test\">")};
    for (const QStringList &e : entries)
        lines << e;
    if (closed)
        lines << QStringLiteral("</Product>");
    return lines;
}

inline QByteArray CatalogBytes(const QList<QStringList> &entries, bool closed = true)
{
    // Lines are joined with CRLF and one more CRLF closes the last line, then the whole text is
    // encoded as UTF-8 for writing as a format.dat file.
    return CatalogLines(entries, closed).join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

} // namespace ffw::test
