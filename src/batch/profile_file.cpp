/*
 * Reads a profile file, an INI-like UTF-8 text that needs a Base line naming a built-in catalog
 * profile and may give a Name and settings that override fields of that base. The first pass
 * checks the syntax, records Base and Name, and keeps every other key with its line number. The
 * second pass applies those keys in file order to the copied base, so a Base line may come after
 * the settings it receives. Integer keys are range-checked through kIntegers and stored by
 * SetInteger.
 */
#include "batch/profile_file.h"

#include <QFile>
#include <QLocale>
#include <cmath>

#include "profiles/profile_catalog.h"

namespace ffw {

namespace {

// Reading one byte more than this tells a file of exactly 64 kB from a larger one, which is
// refused before decoding.
constexpr qint64 kMaxProfileFileBytes = 64 * 1024;

// The catalog position a Base value names, -1 when none.
int FindBase(const QString &value)
{
    // A number must be a built-in position, and numeric text is never tried as a name. A name is
    // matched without case among positions 0 to BuiltinHigh, and the first match wins.
    bool number = false;
    const int position = value.toInt(&number);
    if (number)
        return IsBuiltinProfile(position) ? position : -1;
    for (int i = 0; i <= Catalog().BuiltinHigh && i < Catalog().Formats.size(); ++i)
        if (Catalog().Formats[i].Name.compare(value, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Inclusive bounds. Width and Height allow 0, and ReadProfileFile then requires both or neither to
// be 0.
struct TIntegerKey {
    const char *Key;
    qint64 Low, High;
};

const TIntegerKey kIntegers[] = {{"Width", 0, 8192},           {"Height", 0, 8192},
                                 {"Video_Bitrate", 1, 2000000000}, {"Audio_Bitrate", 1, 2000000000},
                                 {"Sample_Rate", 1000, 384000},  {"Channels", 1, 8}};

void SetInteger(TFormat &f, const QString &key, qint64 v)
{
    // Called with the table's own spelling of the key, so matching is exact here. Width, Height
    // and Channels are narrowed to int, and their bounds keep them in range.
    if (key == QLatin1String("Width"))
        f.Width = int(v);
    else if (key == QLatin1String("Height"))
        f.Height = int(v);
    else if (key == QLatin1String("Video_Bitrate"))
        f.Video_Bitrate = v;
    else if (key == QLatin1String("Audio_Bitrate"))
        f.Audio_Bitrate = v;
    else if (key == QLatin1String("Sample_Rate"))
        f.Sample_Rate = v;
    else if (key == QLatin1String("Channels"))
        f.Channels = int(v);
}

} // namespace

int FindCatalogProfile(const QString &value)
{
    // Unlike FindBase this searches the whole catalog and prefers an exact-case name: with
    // profiles "HD" and "hd", the value "hd" finds the second.
    bool isNumber = false;
    const int position = value.toInt(&isNumber);
    if (isNumber)
        return IsCatalogPosition(position) ? position : -1;
    for (int i = 0; i < Catalog().Formats.size(); ++i)
        if (Catalog().Formats[i].Name == value)
            return i;
    for (int i = 0; i < Catalog().Formats.size(); ++i)
        if (Catalog().Formats[i].Name.compare(value, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool ReadProfileFile(const QString &fileName, TFormat *profile, QString *error)
{
    // Puts the line number in the message when it is above 0, since 0 stands for the file as a
    // whole, and always returns false so every check can return fail(...).
    auto fail = [&](int line, const QString &text) {
        if (error)
            *error = line > 0 ? QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(text)
                              : QStringLiteral("%1: %2").arg(fileName, text);
        return false;
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(0, file.errorString());
    const QByteArray bytes = file.read(kMaxProfileFileBytes + 1);
    if (bytes.size() > kMaxProfileFileBytes)
        return fail(0, QStringLiteral("larger than a profile file can be (64 kB)"));
    const QString text = QString::fromUtf8(bytes);
    // Invalid UTF-8 decodes to U+FFFD, so its presence rejects the file; a file that holds U+FFFD
    // as text is rejected too.
    if (text.contains(QChar::ReplacementCharacter))
        return fail(0, QStringLiteral("not UTF-8 text"));

    TFormat f;
    bool haveBase = false;
    QString name;
    QList<std::pair<int, std::pair<QString, QString>>> settings; // line, key, value
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        // Removing carriage returns lets CRLF files read the same; lines starting with "#" or ";"
        // are comments.
        const QString line = QString(lines[n]).remove(QLatin1Char('\r')).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // A [Profile] header is accepted in any case and any number of times and is otherwise
            // ignored.
            if (line.compare(QLatin1String("[Profile]"), Qt::CaseInsensitive) != 0)
                return fail(n + 1, QStringLiteral("unknown section %1 (only [Profile])").arg(line));
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq <= 0 rejects both a line with no "=" and a line whose key is empty.
        if (eq <= 0)
            return fail(n + 1, QStringLiteral("'%1' is not Key = Value").arg(line));
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        if (key.compare(QLatin1String("Base"), Qt::CaseInsensitive) == 0) {
            const int base = FindBase(value);
            if (base < 0)
                return fail(n + 1, QStringLiteral("no built-in profile '%1' (see flvframewell-cli profiles)").arg(value));
            // Base replaces the whole profile, so a later Base line wins over an earlier one.
            f = Catalog().Formats[base];
            haveBase = true;
        } else if (key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
            if (value.isEmpty())
                return fail(n + 1, QStringLiteral("the name is empty"));
            name = value;
        } else {
            // Other keys are checked only after the whole file is read, so a missing Base is
            // reported before any bad setting.
            settings.append({n + 1, {key, value}});
        }
    }
    if (!haveBase)
        return fail(0, QStringLiteral("no Base = line naming the built-in profile to start from"));
    for (const auto &[line, kv] : settings) {
        const auto &[key, value] = kv;
        const auto integer = std::find_if(std::begin(kIntegers), std::end(kIntegers), [&](const TIntegerKey &k) {
            return key.compare(QLatin1String(k.Key), Qt::CaseInsensitive) == 0;
        });
        if (integer != std::end(kIntegers)) {
            bool ok = false;
            // The C locale keeps parsing the same whatever the user's locale; Channels = 9 is
            // refused as outside 1 to 8.
            const qint64 v = QLocale::c().toLongLong(value, &ok);
            if (!ok || v < integer->Low || v > integer->High)
                return fail(line, QStringLiteral("'%1' is not a whole number from %2 to %3 for %4")
                                      .arg(value)
                                      .arg(integer->Low)
                                      .arg(integer->High)
                                      .arg(QLatin1String(integer->Key)));
            SetInteger(f, QLatin1String(integer->Key), v);
        } else if (key.compare(QLatin1String("Frame_Rate"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const double v = QLocale::c().toDouble(value, &ok);
            // Refuses NaN and infinity as well as anything outside above 0 up to 1000, so 29.97 is
            // accepted.
            if (!ok || !std::isfinite(v) || v <= 0 || v > 1000)
                return fail(line, QStringLiteral("'%1' is not a frame rate (above 0, at most 1000)").arg(value));
            f.Frame_Rate = v;
        } else if (key.compare(QLatin1String("VideoEncoder"), Qt::CaseInsensitive) == 0) {
            // Encoder names are taken as written and are not checked here.
            f.VideoEncoder = value;
        } else if (key.compare(QLatin1String("AudioEncoder"), Qt::CaseInsensitive) == 0) {
            f.AudioEncoder = value;
        } else {
            return fail(line, QStringLiteral("unknown key '%1' (Base, Name, Width, Height, Video_Bitrate, "
                                             "Frame_Rate, Sample_Rate, Audio_Bitrate, Channels, VideoEncoder, "
                                             "AudioEncoder)")
                                  .arg(key));
        }
    }
    // Checked on the merged result: for a base with both sizes set, a file that sets only Width =
    // 0 fails.
    if ((f.Width == 0) != (f.Height == 0))
        return fail(0, QStringLiteral("Width and Height are both 0 (sound only) or neither"));
    // Without a Name line the profile keeps its base's name.
    if (!name.isEmpty())
        f.Name = name;
    *profile = f;
    return true;
}

} // namespace ffw
