// The option records, the ExtOptions text and the value conversions.
#include <gtest/gtest.h>

#include "engine/engine_options.h"

using namespace ffw;

// Leading and trailing blanks are dropped, and every kind of line break, as well as the literal
// "<CRLF>", splits entries. Names are lower-cased. The trailing "\r\n  " adds no entry, so the
// count is 5.
TEST(ExtOptions, LineBreaksOfEveryKindAndTheLiteralCrlfSplitLines)
{
    const QList<TExtOption> o =
        ParseExtOptions(QStringLiteral("  VN=1<CRLF>acodec=mp3\r\ncroptop=20\rs=640x480\nvfilters=a=b,c\r\n  "));
    ASSERT_EQ(o.size(), 5);
    EXPECT_EQ(o[0].Name, "vn");
    EXPECT_EQ(o[0].Value, "1");
    EXPECT_EQ(o[0].Group, egOther);
    EXPECT_EQ(o[1].Name, "acodec");
    EXPECT_EQ(o[1].Group, egCodec);
    EXPECT_EQ(o[2].Name, "croptop");
    EXPECT_EQ(o[2].Value, "20");
    EXPECT_EQ(o[3].Group, egFrameSize);
    // Split at the first "=" only.
    EXPECT_EQ(o[4].Name, "vfilters");
    EXPECT_EQ(o[4].Value, "a=b,c");
    EXPECT_EQ(o[4].Group, egFilters);
}

// Groups: 0 for new streams, 1 for presets, 2 for codecs, 3 for "s", 4 for vfilters, and 5 for
// everything else, including fpre and the empty name.
TEST(ExtOptions, GroupsAndNamesWithoutValue)
{
    struct {
        const char *Name;
        int Group;
    } cases[] = {{"newvideo", 0}, {"newaudio", 0}, {"newsubtitle", 0}, {"apre", 1}, {"vpre", 1}, {"spre", 1},
                 {"acodec", 2},   {"vcodec", 2},   {"scodec", 2},      {"s", 3},    {"vfilters", 4}, {"fpre", 5},
                 {"b", 5},        {"", 5}};
    for (const auto &c : cases)
        EXPECT_EQ(ExtOptionGroup(QLatin1String(c.Name)), c.Group) << c.Name;
    // A name without "=" has an empty value. An empty line between entries is kept as an entry
    // with no name, but text made only of blanks gives no entries.
    const QList<TExtOption> o = ParseExtOptions(QStringLiteral("NewVideo\n\nshortest"));
    ASSERT_EQ(o.size(), 3);
    EXPECT_EQ(o[0].Name, "newvideo");
    EXPECT_TRUE(o[0].Value.isEmpty());
    EXPECT_EQ(o[0].Group, egNewStream);
    EXPECT_TRUE(o[1].Name.isEmpty());
    EXPECT_TRUE(ParseExtOptions(QStringLiteral(" \r\n ")).isEmpty());
}

// Accepted forms are an optional sign, decimal digits, "$" or "0x" hex, and leading spaces;
// trailing spaces are not accepted. "$FFFFFFFF" reads as the 32-bit pattern -1, while the decimal
// 2147483648 is out of range. Each rejected text is named in the error message.
TEST(ValueConversions, IntegersDecimalAndHexadecimal)
{
    struct {
        const char *Text;
        int Value;
    } good[] = {{"0", 0},     {"42", 42},   {"-7", -7},        {"+9", 9},           {"$10", 16},
                {"0x1F", 31}, {"  12", 12}, {"$FFFFFFFF", -1}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}};
    for (const auto &c : good)
        EXPECT_EQ(StrToInt(QLatin1String(c.Text)), c.Value) << c.Text;
    for (const char *bad : {"", "abc", "12 ", "1.5", "2147483648", "0x", "$", "--1", "1e3", "0x1G"}) {
        try {
            StrToInt(QLatin1String(bad));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(QLatin1String(bad)));
        }
    }
    // The 64-bit version accepts 9e9, but a 20-digit value still throws.
    EXPECT_EQ(StrToInt64(QStringLiteral("9000000000")), 9000000000LL);
    EXPECT_THROW(StrToInt64(QStringLiteral("99999999999999999999")), EConvertError);
}

// Exponents are accepted. A comma decimal, nan, inf and an overflowing 1e999 are all refused.
TEST(ValueConversions, FloatsAndFlags)
{
    EXPECT_DOUBLE_EQ(StrToFloat(QStringLiteral("0.44")), 0.44);
    EXPECT_DOUBLE_EQ(StrToFloat(QStringLiteral("-3")), -3);
    EXPECT_DOUBLE_EQ(StrToFloat(QStringLiteral("1e2")), 100);
    for (const char *bad : {"", "x", "1,5", "nan", "inf", "1e999"})
        EXPECT_THROW(StrToFloat(QLatin1String(bad)), EConvertError) << bad;
    // Only the exact text "0" is false; "", "00" and " 0" all count as true.
    EXPECT_FALSE(FlagValue(QStringLiteral("0")));
    for (const char *on : {"1", "yes", "", "00", " 0"})
        EXPECT_TRUE(FlagValue(QLatin1String(on))) << on;
}

TEST(PadColor, FixedPointConversion)
{
    // The low byte of the value is red: 255 gives Y 76 and V 255. White gives Y 255 with neutral
    // chroma.
    EXPECT_EQ(PadColorToYuv(255), (TYuvColor{76, 85, 255}));
    EXPECT_EQ(PadColorToYuv(16777215), (TYuvColor{255, 128, 128}));
    EXPECT_EQ(PadColorToYuv(0), (TYuvColor{0, 128, 128}));
    // The default is black too: Y 16 once narrowed to a limited-range output.
    EXPECT_EQ(TYuvColor{}, (TYuvColor{0, 128, 128}));
    // Blue in the third byte.
    EXPECT_EQ(PadColorToYuv(0xFF0000), (TYuvColor{29, 255, 107}));
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
    // A system colour becomes a plain RGB value.
    EXPECT_GE(ColorToRGB(int(0x8000000F)), 0);
}

// Without full range, Y is narrowed to 16-235 and chroma to 16-240. For example, black goes to 16,
// white to 235, and grey Y 128 to about 16 + 128 × 219 / 255 ≈ 126. With full range, the colour is
// returned unchanged.
TEST(PadColor, NarrowedToTheOutputsRange)
{
    struct Case {
        int Rgb;
        TYuvColor Limited;
    } cases[] = {
        {0x000000, {16, 128, 128}},  // legal black
        {0xFFFFFF, {235, 128, 128}}, // legal white
        {0x0000FF, {81, 90, 240}},   // red: chroma at the ends of 16-240
        {0xFF0000, {41, 240, 110}},  // blue
        {0x808080, {126, 128, 128}},
    };
    for (const Case &c : cases) {
        const TYuvColor full = PadColorToYuv(c.Rgb);
        EXPECT_EQ(PadColorInRange(full, false), c.Limited) << std::hex << c.Rgb;
        EXPECT_EQ(PadColorInRange(full, true), full) << std::hex << c.Rgb;
    }
    EXPECT_EQ(PadColorInRange(TYuvColor{}, false), (TYuvColor{16, 128, 128}));
}

// Several fields start at -1 or NoMediaTime. AudioSync and PadColor start at 0, TargetFallbackNorm
// at 1, and joining is off.
TEST(Records, Defaults)
{
    const TInputOptions in;
    EXPECT_EQ(in.StartTime, NoMediaTime);
    EXPECT_EQ(in.ProgramID, -1);
    const TOutputOptions out;
    EXPECT_EQ(out.MuxDelay, -1);
    EXPECT_EQ(out.AudioVolume, -1);
    EXPECT_EQ(out.VideoSync, -1);
    EXPECT_EQ(out.AudioSync, 0);
    EXPECT_EQ(out.CropTop, -1);
    EXPECT_EQ(out.PadColor, 0);
    EXPECT_EQ(out.StartTime, NoMediaTime);
    EXPECT_EQ(out.Duration, NoMediaTime);
    EXPECT_EQ(out.Info.Timestamp, -1);
    EXPECT_EQ(out.Info.Year, -1);
    EXPECT_EQ(out.TargetFallbackNorm, 1);
    EXPECT_FALSE(out.JoinInputs);
}

// There are 16 built-in names, each starting with "libx264-". They are found when upper-cased, so
// the lookup ignores case; "default" is not among them.
TEST(Presets, SixteenBuiltInNamesFoundIgnoringCase)
{
    const QStringList names = BuiltinPresetNames();
    EXPECT_EQ(names.size(), 16);
    for (const QString &n : names) {
        EXPECT_TRUE(n.startsWith("libx264-"));
        EXPECT_NE(BuiltinPreset(n.toUpper()), nullptr) << n.toStdString();
    }
    EXPECT_EQ(BuiltinPreset(QStringLiteral("default")), nullptr);
}
