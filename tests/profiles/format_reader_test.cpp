/*
 * These tests check how format.dat entries are turned into TFormat records. The catalog lines come
 * from the catalog_text helpers, which can drop, replace or cut lines. The reader stops at the
 * first bad number or at running out of lines, reports the error, and keeps the entries read
 * before it. CatalogTextLines turns raw bytes into lines whatever the line breaks and code page,
 * and its result feeds ReadFormatEntries. The element and attribute helpers are checked on their
 * own. SortAndRenumberCategories is then run on hand-built lists to check ordering by edition and
 * category, the group move and renumbering.
 */
#include <gtest/gtest.h>

#include "catalog_text.h"
#include "profiles/format_reader.h"

namespace ffw {
namespace {

using test::CatalogBytes;
using test::CatalogLines;
using test::EntryLines;
using test::EntryFields;
using test::Replaced;
using test::Without;

TFormatReadResult Read(const QList<QStringList> &entries, bool closed = true)
{
    // Every catalog built here gets the standard header line and, unless closed is false, the
    // "</Product>" end line.
    return ReadFormatEntries(CatalogLines(entries, closed));
}

TEST(FormatReader, ReadsEveryFieldOfAnEntry)
{
    const TFormatReadResult r = Read({EntryLines()});
    ASSERT_EQ(r.Error, QString());
    ASSERT_EQ(r.Entries.size(), 1);
    // The expected record is compared as a whole with operator==, so a field read into the wrong
    // member fails this test.
    TFormat want;
    want.FormatID = 7;
    want.Ext = ".mp4";
    want.TypeCode = "PS3 ";  // the trailing blank is part of the code
    want.IconName = "ICONMP4";
    want.categoryid = 1;
    want.Name = "MP4 Video";
    want.Description = "Plays everywhere.";
    want.SizeList = "320*240,640*480";
    want.FrameRateList = "25 fps,29.97 fps";
    want.VideoBitrateList = "768 kbps,1024 kbps";
    want.AudioBitrateList = "96 kbps,128 kbps";
    want.SampleRateList = "44100 Hz,48000 Hz";
    want.ChannelList = "1 Channel Mono,2 Channels Stereo";
    want.AudioEnclist = "aac,mp3";
    want.VideoEnclist = "x264,mpeg4";
    want.Width = 640;
    want.Height = 480;
    want.Video_Bitrate = 1024000;
    // The default "29970" is in thousandths, which gives 29.97.
    want.Frame_Rate = 29.97;
    want.Sample_Rate = 44100;
    want.Audio_Bitrate = 128000;
    want.Channels = 2;
    want.Interpolation = 3;
    want.ResizeStyle = 4;
    want.Zoom = 5;
    want.AudioEncoder = "aac";
    want.VideoEncoder = "x264";
    want.Norm = 2;
    want.Formate = 6;
    EXPECT_EQ(r.Entries[0], want);
}

TEST(FormatReader, NeverReadsTheHeaderLineAndStopsAtProduct)
{
    // A header that itself holds "</Product>" does not end the catalog.
    QStringList lines = CatalogLines({EntryLines(), EntryLines()});
    lines[0] = QStringLiteral("<Product></Product>");
    TFormatReadResult r = ReadFormatEntries(lines);
    EXPECT_EQ(r.Error, QString());
    EXPECT_EQ(r.Entries.size(), 2);

    // Lines after the end line are not looked at.
    lines.insert(1 + 2 * EntryLines().size() + 1, QStringLiteral("garbage <Width>x</Width>"));
    r = ReadFormatEntries(lines);
    EXPECT_EQ(r.Error, QString());
    EXPECT_EQ(r.Entries.size(), 2);

    // Only the header and the end line: an empty catalog without error.
    r = ReadFormatEntries({QStringLiteral("<Product>"), QStringLiteral("</Product>")});
    EXPECT_EQ(r.Error, QString());
    EXPECT_TRUE(r.Entries.isEmpty());
}

TEST(FormatReader, EmptyAudioListWithoutVideoList)
{
    // "<AudioEnclist/>" is consumed, the missing video list consumes nothing,
    // and the next line (the one before Width) is skipped.  A second entry
    // behind it shows that the reader stays in step.
    QStringList first = Replaced(EntryLines(), "<AudioEnclist>", "      <AudioEnclist/>");
    // The video list line is dropped entirely, so the entry is one line shorter than the usual
    // layout.
    first = Without(first, "<VideoEnclist>");
    const TFormatReadResult r = Read({first, EntryLines({.Name = "Second"})});
    ASSERT_EQ(r.Error, QString());
    ASSERT_EQ(r.Entries.size(), 2);
    EXPECT_EQ(r.Entries[0].AudioEnclist, QString());
    EXPECT_EQ(r.Entries[0].VideoEnclist, QString());
    EXPECT_EQ(r.Entries[0].Width, 640);
    EXPECT_EQ(r.Entries[0].Height, 480);
    EXPECT_EQ(r.Entries[1].Name, "Second");
    EXPECT_EQ(r.Entries[1].VideoEnclist, "x264,mpeg4");
}

TEST(FormatReader, OptionalLinesLeftOutOrEmpty)
{
    struct Case {
        const char *What;
        QStringList Lines;
        QString Audio, Video;
        int Norm, Formate;
    };
    // A left-out Norm or Formate reads as 0, and a left-out or empty encoder reads as an empty
    // string.
    const QStringList full = EntryLines();
    const Case cases[] = {
        {"all present", full, "aac", "x264", 2, 6},
        {"encoders written empty",
         Replaced(Replaced(full, "<AudioEncoder>", "<AudioEncoder/>"), "<VideoEncoder>", "<VideoEncoder/>"), "", "", 2, 6},
        {"encoders, norm and format left out",
         Without(Without(Without(Without(full, "<AudioEncoder>"), "<VideoEncoder>"), "<Norm>"), "<Formate>"), "", "", 0, 0},
        {"only the video encoder", Without(Without(full, "<AudioEncoder>"), "<Norm>"), "", "x264", 0, 6},
        {"enclists left out", Without(Without(full, "<AudioEnclist>"), "<VideoEnclist>"), "aac", "x264", 2, 6},
    };
    for (const Case &c : cases) {
        // The "Next" entry behind the changed one shows that the reader stays aligned after the
        // optional lines are handled.
        const TFormatReadResult r = Read({c.Lines, EntryLines({.Name = "Next"})});
        ASSERT_EQ(r.Error, QString()) << c.What;
        ASSERT_EQ(r.Entries.size(), 2) << c.What;
        EXPECT_EQ(r.Entries[0].AudioEncoder, c.Audio) << c.What;
        EXPECT_EQ(r.Entries[0].VideoEncoder, c.Video) << c.What;
        EXPECT_EQ(r.Entries[0].Norm, c.Norm) << c.What;
        EXPECT_EQ(r.Entries[0].Formate, c.Formate) << c.What;
        EXPECT_EQ(r.Entries[1].Name, "Next") << c.What;
    }
}

TEST(FormatReader, FrameRateInThousandths)
{
    // Each value is divided by 1000: 23976 gives 23.976 and 14985 gives 14.985.
    const std::pair<const char *, double> cases[] = {
        {"25000", 25.0}, {"23976", 23.976}, {"29970", 29.97}, {"14985", 14.985}, {"0", 0.0}};
    for (const auto &[text, fps] : cases) {
        const TFormatReadResult r = Read({EntryLines({.FrameRate = text})});
        ASSERT_EQ(r.Entries.size(), 1) << text;
        EXPECT_DOUBLE_EQ(r.Entries[0].Frame_Rate, fps) << text;
    }
}

TEST(FormatReader, BadNumbersStopTheReadingAndKeepEarlierEntries)
{
    struct Case {
        const char *What;
        QStringList Bad;
        QString Error;
    };
    const Case cases[] = {
        {"width not a number", EntryLines({.Width = "abc"}), "'abc' is not a valid integer value"},
        {"width with a unit", EntryLines({.Width = "640 "}), "'640 ' is not a valid integer value"},
        {"width beyond 32 bits", EntryLines({.Width = "2147483648"}), "'2147483648' is not a valid integer value"},
        {"frame rate decimal", EntryLines({.FrameRate = "29.97"}), "'29.97' is not a valid integer value"},
        {"category empty", EntryLines({.Category = ""}), "'' is not a valid integer value"},
        {"format id", EntryLines({.Id = "x1"}), "'x1' is not a valid integer value"},
        {"quotes missing", Replaced(EntryLines(), "<Format", "  <Format id=7>"), "'' is not a valid integer value"},
        {"edition not a number",
         Replaced(EntryLines(), "<Format", "  <Format id=\"7\" ext=\".mp4\" type=\"\" icon=\"I\" category=\"1\" added=\"new\">"),
         "'new' is not a valid integer value"},
        {"edition 0",
         Replaced(EntryLines(), "<Format", "  <Format id=\"7\" ext=\".mp4\" type=\"\" icon=\"I\" category=\"1\" added=\"0\">"),
         "'0' is not a valid edition"},
    };
    for (const Case &c : cases) {
        // Entries A and B come before the bad one and are kept. The entry after it is never
        // reached, so exactly two entries remain.
        const TFormatReadResult r = Read({EntryLines({.Name = "A"}), EntryLines({.Name = "B"}), c.Bad, EntryLines()});
        EXPECT_EQ(r.Error, c.Error) << c.What;
        ASSERT_EQ(r.Entries.size(), 2) << c.What;
        EXPECT_EQ(r.Entries[1].Name, "B") << c.What;
    }
}

TEST(FormatReader, EditionAndGroupComeFromTheOpeningLine)
{
    // An entry with no "added" attribute gets edition 1 and group 0. "added" and "group" set the
    // edition and the menu group of the second entry.
    const TFormatReadResult r = Read(
        {EntryLines(),
         Replaced(EntryLines({.Name = "B"}), "<Format",
                  "  <Format id=\"8\" ext=\".mkv\" type=\"\" icon=\"I\" category=\"3\" added=\"2\" group=\"1\">")});
    ASSERT_EQ(r.Error, QString());
    ASSERT_EQ(r.Entries.size(), 2);
    EXPECT_EQ(r.Entries[0].Generation, 1);
    EXPECT_EQ(r.Entries[0].MenuGroupAsRead, 0);
    EXPECT_EQ(r.Entries[1].Generation, 2);
    EXPECT_EQ(r.Entries[1].MenuGroupAsRead, 1);
    EXPECT_EQ(r.Entries[1].categoryid, 3);
    // Only one of the two entries is of the first edition.
    EXPECT_EQ(FirstEditionCount(r.Entries), 1);
}

TEST(FormatReader, AHugeBadValueIsQuotedAsAShortMarkedExcerpt)
{
    // The value is 1,000,001 characters long with the trailing x. The error quotes only its first
    // 80 characters plus an ellipsis, followed by the length, and stays under 200 characters.
    const QString huge(1000000, QLatin1Char('9'));
    const TFormatReadResult r = Read({EntryLines({.Width = huge + "x"})});
    EXPECT_LT(r.Error.size(), 200);
    EXPECT_TRUE(r.Error.startsWith("'" + huge.left(80) + QChar(0x2026))) << r.Error.left(200).toStdString();
    EXPECT_TRUE(r.Error.contains("(1000001 characters)")) << r.Error.left(200).toStdString();
}

TEST(FormatReader, NumbersTheReaderAccepts)
{
    // A leading blank, a plus sign and the smallest 32-bit value are all accepted.
    EXPECT_EQ(Read({EntryLines({.Width = " 42"})}).Entries.value(0).Width, 42);
    EXPECT_EQ(Read({EntryLines({.Width = "-2147483648"})}).Entries.value(0).Width, -2147483648);
    EXPECT_EQ(Read({EntryLines({.Width = "+8"})}).Entries.value(0).Width, 8);
    // Bit rates and sample rates are 64-bit.
    const QStringList big = Replaced(EntryLines(), "<Video_Bitrate>", "<Video_Bitrate>5000000000</Video_Bitrate>");
    EXPECT_EQ(Read({big}).Entries.value(0).Video_Bitrate, 5000000000LL);
}

TEST(FormatReader, LinesRunningOutBeforeTheEnd)
{
    const QStringList whole = EntryLines();
    // The entry is cut to between 0 lines and all 30 lines, and the catalog is left unclosed.
    // Every case reports the same out-of-bounds error.
    for (int keep : {0, 1, 5, 20, int(whole.size()) - 1, int(whole.size())}) {
        const TFormatReadResult r = Read({EntryLines({.Name = "Complete"}), whole.mid(0, keep)}, false);
        EXPECT_EQ(r.Error, "List index out of bounds (1)") << keep;
        // A second entry that is complete is kept; only "</Product>" is missing.
        ASSERT_EQ(r.Entries.size(), keep == whole.size() ? 2 : 1) << keep;
        EXPECT_EQ(r.Entries[0].Name, "Complete");
    }
    // An empty list, and a list holding only the header, fail the same way as a cut entry.
    EXPECT_EQ(ReadFormatEntries({}).Error, "List index out of bounds (1)");
    EXPECT_EQ(ReadFormatEntries({QStringLiteral("<Product>")}).Error, "List index out of bounds (1)");
}

TEST(FormatReader, LineBreaksAndCodePages)
{
    const QByteArray crlf = CatalogBytes({EntryLines()});
    QByteArray lf = crlf, cr = crlf;
    lf.replace("\r\n", "\n");
    cr.replace("\r\n", "\r");
    // CRLF, LF and a lone CR all split lines the same way. A blank line between two breaks is kept
    // as an empty line.
    const QStringList lines = CatalogTextLines(crlf);
    EXPECT_EQ(lines, CatalogLines({EntryLines()}));  // the last line break adds no line
    EXPECT_EQ(CatalogTextLines(lf), lines);
    EXPECT_EQ(CatalogTextLines(cr), lines);
    EXPECT_EQ(CatalogTextLines("a\r\n\r\nb"), QStringList({"a", "", "b"}));

    // A file of the Windows program (code page 1252) and a UTF-8 file.
    QByteArray ansi = crlf, utf8 = crlf;
    // These bytes are not valid UTF-8, so they are read as code page 1252, where 0xE9 is é and
    // 0x80 is €. The UTF-8 spelling gives the same name.
    ansi.replace("MP4 Video", "Vid\xe9o \x80");
    utf8.replace("MP4 Video", "Vid\xc3\xa9o \xe2\x82\xac");
    EXPECT_EQ(ReadFormatEntries(CatalogTextLines(ansi)).Entries.value(0).Name, QString::fromUtf8("Vidéo €"));
    EXPECT_EQ(ReadFormatEntries(CatalogTextLines(utf8)).Entries.value(0).Name, QString::fromUtf8("Vidéo €"));
}

TEST(FormatReader, ValueExtraction)
{
    // ElementValue takes the text between the first tag's ">" and the next "<". A self-closing tag
    // or a line without tags gives an empty value, and an unclosed value runs to the end of the
    // line.
    EXPECT_EQ(ElementValue("\t  <Name>MP4 Video</Name>"), "MP4 Video");
    EXPECT_EQ(ElementValue("<Name a=\"x\">v<b>w</b></Name>"), "v");
    EXPECT_EQ(ElementValue("<Name/>"), "");
    EXPECT_EQ(ElementValue("no tags"), "");
    EXPECT_EQ(ElementValue("<Name>open"), "open");
    // Only double-quoted values are collected: 'x' is skipped, "" gives an empty item, and the
    // list is padded with empty strings up to the requested count of 4.
    EXPECT_EQ(QuotedValues("<F a=\"1\" b='x' c=\"\" d=\"two words\">", 4),
              QStringList({"1", "", "two words", ""}));
    const QString opening = "  <Format id=\"7\" ext=\".mp4\" type=\"\" icon=\"I\" category=\"3\" added=\"2\" group=\"1\">";
    EXPECT_EQ(NamedAttribute(opening, "added"), "2");
    EXPECT_EQ(NamedAttribute(opening, "group"), "1");
    EXPECT_EQ(NamedAttribute(opening, "id"), "7");
    // "d" does not match the end of "id", and a name that is not there gives an empty string.
    EXPECT_EQ(NamedAttribute(opening, "d"), "") << "a name is matched whole";
    EXPECT_EQ(NamedAttribute(opening, "size"), "");
}

// "name:category" of each entry, in order.
QString CategoryShape(const QList<TFormat> &list)
{
    QStringList s;
    for (const TFormat &f : list)
        s << QStringLiteral("%1:%2").arg(f.Name).arg(f.categoryid);
    return s.join(' ');
}

// Editions and groups as the reader takes them from the opening line: a
// later edition's entries follow every earlier one whatever their category,
// and a group moves an entry in the menu without moving its position.
TEST(CategorySort, LaterEditionsFollowAndGroupsMoveOnlyTheMenu)
{
    struct In {
        int Category;
        const char *Name;
        int Added;
        int Group;
    };
    auto entries = [](std::initializer_list<In> list) {
        QList<TFormat> out;
        for (const In &i : list) {
            TFormat f;
            f.categoryid = i.Category;
            f.Name = i.Name;
            f.Generation = i.Added;
            f.MenuGroupAsRead = i.Group;
            out << f;
        }
        return out;
    };
    const struct {
        QList<TFormat> In;
        const char *Out;
    } cases[] = {
        // The shipped shape: video, Flash, sound in the file; new video and
        // sound appended as edition 2.
        {entries({{1, "v1", 1, 0}, {3, "f1", 1, 0}, {2, "a1", 1, 0}, {1, "v2", 2, 0}, {2, "a2", 2, 0}}),
         "v1:1 a1:2 f1:3 v2:1 a2:2"},
        // Edition 2 written before edition 1 in the file changes nothing.
        {entries({{2, "a2", 2, 0}, {1, "v1", 1, 0}, {2, "a1", 1, 0}}), "v1:1 a1:2 a2:2"},
        // A category only a later edition has gets the next number in order.
        {entries({{1, "v1", 1, 0}, {3, "f1", 1, 0}, {2, "n2", 2, 0}}), "v1:1 f1:3 n2:2"},
        // Copy profiles kept at their Flash positions but shown with the videos.
        {entries({{1, "v1", 1, 0}, {3, "f1", 1, 0}, {3, "c1", 1, 1}, {2, "a1", 1, 0}}), "v1:1 a1:2 f1:3 c1:1"},
        // A group that names no category of the catalog is ignored.
        {entries({{1, "v1", 1, 0}, {3, "f1", 1, 7}}), "v1:1 f1:2"},
    };
    for (const auto &c : cases) {
        QList<TFormat> list = c.In;
        // Entries are grouped by edition first and by category inside each edition. A group that
        // names a category of the catalog moves the entry to that category's number, but not its
        // position in the list.
        SortAndRenumberCategories(list);
        EXPECT_EQ(CategoryShape(list), c.Out) << CategoryShape(c.In).toStdString();
        // Sorting consumes the group: every entry's MenuGroupAsRead is 0 afterwards.
        for (const TFormat &f : list)
            EXPECT_EQ(f.MenuGroupAsRead, 0);
    }
}

// Equal categories keep their input order, and distinct categories are renumbered 1, 2, 3 in
// ascending order. For example -1 becomes 1 and 0 becomes 2.
TEST(CategorySort, MixedCategoriesAreSortedStablyAndRenumbered)
{
    auto entries = [](std::initializer_list<std::pair<int, const char *>> list) {
        QList<TFormat> out;
        for (const auto &[category, name] : list) {
            TFormat f;
            f.categoryid = category;
            f.Name = name;
            out << f;
        }
        return out;
    };
    struct Case {
        QList<TFormat> In;
        QString Out;
    };
    const Case cases[] = {
        {entries({{5, "a"}, {1, "b"}, {3, "c"}, {1, "d"}, {5, "e"}, {3, "f"}}), "b:1 d:1 c:2 f:2 a:3 e:3"},
        {entries({{1, "a"}, {2, "b"}, {2, "c"}, {3, "d"}}), "a:1 b:2 c:2 d:3"},
        {entries({{3, "a"}, {3, "b"}}), "a:1 b:1"},
        // A catalog that does not start at 1 still gets one number per group.
        {entries({{4, "a"}, {2, "b"}, {9, "c"}}), "b:1 a:2 c:3"},
        {entries({{0, "a"}, {0, "b"}, {-1, "c"}}), "c:1 a:2 b:2"},
        {{}, ""},
    };
    // An empty list stays empty without error.
    for (const Case &c : cases) {
        QList<TFormat> list = c.In;
        SortAndRenumberCategories(list);
        EXPECT_EQ(CategoryShape(list), c.Out) << CategoryShape(c.In).toStdString();
    }
}

} // namespace
} // namespace ffw
