/*
 * Turns ExtOptions text and the option values of task records into typed values, and holds the pad
 * colour conversions and the built-in preset texts. ParseExtOptions makes every line break one LF
 * and splits each line into a lower-cased name and a raw value. It then tags each line with a
 * group from ExtOptionGroup, so the caller can decide when the line applies. StrToInt and
 * StrToInt64 share one integer parser that differs only in the range passed to it, while
 * StrToFloat checks a decimal pattern and reads it in the C locale; all three throw EConvertError.
 * A pad colour goes through ColorToRGB, then PadColorToYuv, then PadColorInRange for the output's
 * range.
 */
#include "engine/engine_options.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace ffw {

// Matching is exact and case-sensitive, so callers must pass the name already lower-cased; any
// name not listed, including an empty one, is egOther.
int ExtOptionGroup(const QString &n)
{
    if (n == QLatin1String("newvideo") || n == QLatin1String("newaudio") || n == QLatin1String("newsubtitle"))
        return egNewStream;
    if (n == QLatin1String("apre") || n == QLatin1String("vpre") || n == QLatin1String("spre"))
        return egPreset;
    if (n == QLatin1String("acodec") || n == QLatin1String("vcodec") || n == QLatin1String("scodec"))
        return egCodec;
    if (n == QLatin1String("s"))
        return egFrameSize;
    if (n == QLatin1String("vfilters"))
        return egFilters;
    return egOther;
}

QList<TExtOption> ParseExtOptions(const QString &text)
{
    QString t = text.trimmed();
    // "\r\n" must be replaced before a lone '\r', otherwise each CR LF would become two breaks
    // with an empty line between them.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Trimming happened first, so a trailing "<CRLF>" still leaves an empty last line, and that
    // line becomes an option with an empty name in group egOther.
    t.replace(QLatin1String("<CRLF>"), QLatin1String("\n"));
    QList<TExtOption> out;
    if (t.isEmpty())
        return out;
    const QStringList lines = t.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        TExtOption o;
        // Only the first '=' splits the line, so "vf=a=b" gives the name "vf" and the value "a=b";
        // the name is lower-cased, but neither part is trimmed.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            o.Name = line.toLower();
        } else {
            o.Name = line.left(eq).toLower();
            o.Value = line.mid(eq + 1);
        }
        o.Group = ExtOptionGroup(o.Name);
        out << o;
    }
    return out;
}

namespace {

// Parses the integer syntax of the option values: optional blanks, a sign,
// then decimal digits or hexadecimal digits after "$", "0x" or "x".
bool ParseInteger(const QString &text, int64_t lo, int64_t hi, int64_t &result)
{
    const QString s = text;
    qsizetype i = 0;
    // Only blanks before the sign are skipped; a trailing blank or any other stray character fails
    // in the digit loop.
    while (i < s.size() && s[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == QLatin1Char('0') && (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    } else if (i < s.size() && (s[i] == QLatin1Char('x') || s[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    }
    // An empty text, or a sign or prefix with no digits after it ("-", "0x", "$"), is rejected
    // here.
    if (i >= s.size())
        return false;
    // Magnitudes up to 2^64 fit; the range check comes afterwards.
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        const int c = s[i].unicode();
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // This is v * base + d > max rearranged so that it can be tested before multiplying, which
        // means v never wraps.
        if (v > (std::numeric_limits<unsigned long long>::max() - unsigned(d)) / unsigned(base))
            return false;
        v = v * unsigned(base) + unsigned(d);
    }
    // Hexadecimal values may give the bit pattern of a negative number, as
    // "$FFFFFFFF" does for an Integer.
    if (base == 16 && !negative && hi == std::numeric_limits<int>::max() && v <= 0xFFFFFFFFULL) {
        result = int64_t(int32_t(uint32_t(v)));
        return true;
    }
    // For the int64 range any hexadecimal magnitude is taken as a bit pattern, so
    // "$FFFFFFFFFFFFFFFF" gives -1. For the int range, a hexadecimal value above 0xFFFFFFFF falls
    // through and fails the range check below.
    if (base == 16 && !negative && hi == std::numeric_limits<int64_t>::max()) {
        result = int64_t(v);
        return true;
    }
    if (negative) {
        // For lo = INT_MIN the limit is 2147483647 + 1 = 2147483648, so "-2147483648" passes and
        // "-2147483649" fails; negating lo + 1 rather than lo keeps the negation from overflowing.
        if (v > uint64_t(-(lo + 1)) + 1)
            return false;
        // Negating v - 1 and then subtracting 1 reaches the int64 minimum without ever forming
        // +2^63 as a signed value.
        result = v == 0 ? 0 : -int64_t(v - 1) - 1;
    } else {
        if (v > uint64_t(hi))
            return false;
        result = int64_t(v);
    }
    return result >= lo && result <= hi;
}

} // namespace

// Accepts decimal or hexadecimal text within the int range: "$FFFFFFFF" gives -1 and " -12" gives
// -12. The error message quotes the text unchanged.
int StrToInt(const QString &text)
{
    int64_t v = 0;
    if (!ParseInteger(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return int(v);
}

int64_t StrToInt64(const QString &text)
{
    int64_t v = 0;
    if (!ParseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

double StrToFloat(const QString &text)
{
    // Decimal numbers with "." whatever the locale: the option builder
    // writes them that way.  Blanks around the number are allowed, nothing
    // else; infinities and NaN are not numbers here.
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    // The pattern needs at least one digit: "5.", ".5" and "1e3" pass, while "." and "1e" do not.
    if (re.match(text).hasMatch()) {
        // The C locale always reads '.' as the decimal point, whatever the user's locale. The text
        // is trimmed first because the pattern allowed blanks around the number.
        const double v = QLocale::c().toDouble(text.trimmed());
        // A text that matches the pattern can still overflow, as "1e999" does, and is then
        // rejected like a malformed one.
        if (std::isfinite(v))
            return v;
    }
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

TYuvColor PadColorToYuv(int rgb)
{
    // Any byte above the third is ignored.
    const int r = rgb & 0xFF;
    const int g = (rgb >> 8) & 0xFF;
    const int b = (rgb >> 16) & 0xFF;
    // Fixed-point factors: x * 1024 + 0.5 for the colour-space weights.
    TYuvColor c;
    // White (255,255,255) gives Y = (1026*255 + 512) >> 10 = 255 and U = ((-255 + 511) >> 10) +
    // 128 = 128, with V also 128; black gives Y 0 and U, V 128.
    c.Y = (307 * r + 602 * g + 117 * b + 512) >> 10;
    c.U = ((-173 * r - 340 * g + 512 * b + 511) >> 10) + 128;
    c.V = ((512 * r - 429 * g - 84 * b + 511) >> 10) + 128;
    return c;
}

TYuvColor PadColorInRange(const TYuvColor &full, bool fullRangeOutput)
{
    if (fullRangeOutput)
        return full;
    // Rounded to nearest; the chroma's distance from 128 keeps its sign.
    const auto narrow = [](int v, int centre, int span) {
        const int d = (v - centre) * span;
        // Integer division truncates toward zero, so the magnitude is rounded and the sign put
        // back afterwards. For example, U 0 gives d = -128*224 = -28672, and 128 - 28799/255 = 128
        // - 112 = 16.
        return centre + (d >= 0 ? (d + 127) / 255 : -((-d + 127) / 255));
    };
    // Y 255 gives 16 + (55845 + 127)/255 = 16 + 219 = 235, and Y 0 gives 16.
    return TYuvColor{16 + narrow(full.Y, 0, 219), narrow(full.U, 128, 224), narrow(full.V, 128, 224)};
}

int ColorToRGB(int color)
{
    // Any bits above the low 24 are dropped.
    if (color >= 0)
        return color & 0xFFFFFF;
    // System colours (0x80000000 | index) take the classic desktop defaults:
    // the engine has no window system to ask, and the picture must not
    // depend on the desktop theme.
    static const int sys[] = {
        0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
        0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
        0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
        0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF9933, 0xC8D0D4};
    // Only the low byte selects the system colour; the bits between it and the sign bit are
    // ignored.
    const int index = color & 0xFF;
    if (index < int(sizeof sys / sizeof sys[0]))
        return sys[index];
    // An index beyond the 31 table entries gives 0, which is black.
    return 0;
}

namespace {

// The x264 presets of the program, in the options of the libx264 wrapper of
// the libraries we build with.  The old generic "partitions", "flags2" and
// "directpred"/"wpredp"/"cqp" options became private options of the wrapper
// ("partitions", "mixed-refs", "weightb", "8x8dct", "fast-pskip", "mbtree",
// "b-pyramid", "direct-pred", "weightp", "qp"); the remaining lines keep the
// values of the original presets.
struct TPreset {
    // Text holds one "name=value" line per option, and each line ends in a line break.
    const char *Name;
    const char *Text;
};

// Both fragments end in "\n", so adjacent string literals join into separate lines; both macros
// are undefined after the table.
#define X264_COMMON "coder=1\nflags=+loop\ncmp=+chroma\n"
#define X264_RC "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\n"

const TPreset kPresets[] = {
    {"libx264-baseline", "coder=0\nbf=0\nweightb=0\n8x8dct=0\nmbtree=1\nweightp=0\n"},
    {"libx264-default",
     X264_COMMON "partitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=7\nme_range=16\n" X264_RC
                 "b_strategy=1\nbf=3\nrefs=3\ndirect-pred=1\ntrellis=1\n"
                 "mixed-refs=1\nweightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nweightp=2\n"},
    {"libx264-fastfirstpass",
     X264_COMMON "partitions=none\nme_method=dia\nsubq=2\nme_range=16\n" X264_RC
                 "b_strategy=1\nbf=3\nrefs=1\ndirect-pred=3\ntrellis=0\n"
                 "b-pyramid=none\nweightb=0\nmixed-refs=0\n8x8dct=0\nfast-pskip=1\nmbtree=1\nweightp=2\n"},
    {"libx264-hq",
     X264_COMMON "partitions=i8x8,i4x4,p8x8,b8x8\nme_method=umh\nsubq=8\nme_range=16\n" X264_RC
                 "b_strategy=2\nbf=3\nrefs=4\ndirect-pred=3\ntrellis=1\n"
                 "weightb=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nweightp=2\n"},
    {"libx264-ipod320", "coder=0\nbf=0\nweightb=0\n8x8dct=0\nlevel=1.3\nmaxrate=768000\nbufsize=3000000\nweightp=0\n"},
    {"libx264-ipod640",
     "coder=0\nbf=0\nrefs=1\nweightb=0\n8x8dct=0\nlevel=3.0\nmaxrate=10000000\nbufsize=10000000\nweightp=0\n"},
    {"libx264-lossless_fast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=i4x4,p8x8\nme_method=hex\nsubq=3\nme_range=16\n" X264_RC
     "b_strategy=1\ndirect-pred=1\nfast-pskip=1\nqp=0\nweightp=0\n"},
    {"libx264-lossless_max",
     X264_COMMON "partitions=i8x8,i4x4,p8x8,p4x4\nme_method=esa\nsubq=8\nme_range=16\n" X264_RC
                 "b_strategy=1\nrefs=16\ndirect-pred=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=1\nqp=0\nweightp=2\n"},
    {"libx264-lossless_medium",
     X264_COMMON "partitions=i4x4,p8x8,p4x4\nme_method=hex\nsubq=5\nme_range=16\n" X264_RC
                 "b_strategy=1\ndirect-pred=1\nfast-pskip=1\nqp=0\nweightp=2\n"},
    {"libx264-lossless_slow",
     X264_COMMON "partitions=i8x8,i4x4,p8x8,p4x4\nme_method=umh\nsubq=6\nme_range=16\n" X264_RC
                 "b_strategy=1\nrefs=2\ndirect-pred=1\n8x8dct=1\nfast-pskip=1\nqp=0\nweightp=2\n"},
    {"libx264-lossless_slower",
     X264_COMMON "partitions=i8x8,i4x4,p8x8,p4x4\nme_method=umh\nsubq=8\nme_range=16\n" X264_RC
                 "b_strategy=1\nrefs=4\ndirect-pred=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=1\nqp=0\nweightp=2\n"},
    {"libx264-lossless_ultrafast",
     "coder=0\ncmp=+chroma\npartitions=none\nme_method=dia\nsubq=0\nme_range=16\n" X264_RC
     "b_strategy=1\ndirect-pred=1\nfast-pskip=1\nqp=0\nweightp=0\n"},
    {"libx264-main", "8x8dct=0\n"},
    {"libx264-max",
     X264_COMMON "partitions=all\nme_method=tesa\nsubq=10\nme_range=24\n" X264_RC
                 "b_strategy=2\nbf=3\nrefs=16\ndirect-pred=3\ntrellis=2\n"
                 "weightb=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=0\nmbtree=1\nweightp=2\n"},
    {"libx264-normal",
     X264_COMMON "partitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=6\nme_range=16\n" X264_RC
                 "b_strategy=1\nbf=3\nrefs=2\ndirect-pred=3\ntrellis=0\n"
                 "weightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nweightp=2\n"},
    {"libx264-slowfirstpass",
     X264_COMMON "partitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=6\nme_range=16\n" X264_RC
                 "b_strategy=1\nbf=3\nrefs=1\ndirect-pred=3\ntrellis=0\n"
                 "weightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nweightp=2\n"},
};

#undef X264_COMMON
#undef X264_RC

} // namespace

// Linear search in table order. The returned text is a string literal with static lifetime, so it
// must not be freed.
const char *BuiltinPreset(const QString &name)
{
    for (const TPreset &p : kPresets)
        if (name.compare(QLatin1String(p.Name), Qt::CaseInsensitive) == 0)
            return p.Text;
    return nullptr;
}

// Names keep the table's spelling and order.
QStringList BuiltinPresetNames()
{
    QStringList out;
    for (const TPreset &p : kPresets)
        out << QLatin1String(p.Name);
    return out;
}

} // namespace ffw
