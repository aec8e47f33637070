/*
 * Keeps the user's saved profiles as numbered slots in User.ini and mirrors them into the catalog
 * and its User Defined menu group. Saving moves each stored slot down by one and puts the task in
 * slot 1. Removing moves the later slots up and blanks the last one. Both write the file in a
 * single WriteValues call. Slot values travel as text so numbers are not rounded again, and names
 * are quoted and escaped when the reader would change them. Catalog().UserSlots holds catalog
 * positions in slot order, padded with -1.
 */
#include "profiles/user_profiles.h"

#include "base/settings.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "tasks/task_record.h"

namespace ffw {

namespace {

// Keys read as whole numbers; a slot with any of them missing reads that key as -1.
const char *const kIntegerKeys[] = {"Index", "categoryid", "Width", "Height", "Video_Bitrate", "Sample_Rate",
                                    "Audio_Bitrate", "Channels", "Interpolation", "ResizeStyle", "Zoom", "Norm",
                                    "Formate", "Quality"};
const char *const kTextKeys[] = {"Name", "AudioEncoder", "VideoEncoder"};
// Decibels with their sign, written as numbers with a point ("-23", "-1.5").
const char *const kLoudnessKeys[] = {"Loudness", "TruePeak"};

// The section name of slot n, counted from 1.
QString Slot(int n) { return QStringLiteral("Save_%1").arg(n); }

// One slot's keys as they stand in the file, numbers as text so nothing is
// rounded on the way (64-bit rates, 29.97).
struct TSlotValues {
    QList<QPair<QString, QString>> Values;
};

TSlotValues ReadSlot(const TIniFile &ini, int n)
{
    TSlotValues v;
    for (const char *key : kIntegerKeys) {
        // Missing numbers are carried as -1.
        const QString k = QString::fromLatin1(key);
        // The text is kept only if it parses as an integer, so "abc" and an empty value both
        // become "-1".
        QString text = ini.ReadString(Slot(n), k, QString()).trimmed();
        bool ok = false;
        text.toLongLong(&ok);
        v.Values << qMakePair(k, ok ? text : QStringLiteral("-1"));
    }
    QString rate = ini.ReadString(Slot(n), QStringLiteral("Frame_Rate"), QString()).trimmed();
    if (rate.isEmpty())
        rate = QStringLiteral("-1");
    v.Values << qMakePair(QStringLiteral("Frame_Rate"), rate);
    // Absent in slots saved before loudness existed: they stay absent.
    for (const char *key : kLoudnessKeys)
        if (const QString text = ini.ReadString(Slot(n), QLatin1String(key), QString()).trimmed(); !text.isEmpty())
            v.Values << qMakePair(QString::fromLatin1(key), text);
    for (const char *key : kTextKeys) {
        const QString k = QString::fromLatin1(key);
        // Carried as the user wrote it: decoded, then stored again.
        const QString text = ini.ReadString(Slot(n), k, QString());
        // Decoding and then encoding stores the name in the form EncodeProfileName gives it,
        // whatever form it was read in.
        v.Values << qMakePair(k, k == QLatin1String("Name") ? EncodeProfileName(DecodeProfileName(text)) : text);
    }
    return v;
}

void AddSlot(QList<TIniValue> &out, int n, const TSlotValues &v)
{
    for (const auto &[key, value] : v.Values)
        out << TIniValue{Slot(n), key, value};
}

TSlotValues TaskSlot(const TTree &t, const QString &name)
{
    TSlotValues v;
    const auto num = [&](const char *key, qint64 value) {
        // Integers are written exactly. Frame_Rate and the loudness values below use 15
        // significant digits, so 29.97 comes back as 29.97.
        v.Values << qMakePair(QString::fromLatin1(key), QString::number(value));
    };
    num("Index", t.ProfileIndex);
    // Every saved profile gets category 4, the User Defined group.
    num("categoryid", 4);
    num("Width", t.Width);
    num("Height", t.Height);
    num("Video_Bitrate", t.Video_Bitrate);
    num("Sample_Rate", t.Sample_Rate);
    num("Audio_Bitrate", t.Audio_Bitrate);
    num("Channels", t.Channels);
    num("Interpolation", t.Interpolation);
    num("ResizeStyle", t.ResizeStyle);
    num("Zoom", t.Zoom);
    num("Norm", t.Norm);
    num("Formate", t.Formate);
    num("Quality", t.Quality);
    v.Values << qMakePair(QStringLiteral("Frame_Rate"), QString::number(t.Frame_Rate, 'g', 15));
    v.Values << qMakePair(QStringLiteral("Loudness"), QString::number(t.Loudness, 'g', 15));
    v.Values << qMakePair(QStringLiteral("TruePeak"), QString::number(t.TruePeak, 'g', 15));
    v.Values << qMakePair(QStringLiteral("Name"), EncodeProfileName(name));
    v.Values << qMakePair(QStringLiteral("AudioEncoder"), t.AudioEncoder);
    v.Values << qMakePair(QStringLiteral("VideoEncoder"), t.VideoEncoder);
    return v;
}

// Written into the last slot when a profile is removed: every number is -1 and every text is
// empty, and no loudness keys are added.
TSlotValues EmptySlot()
{
    TSlotValues v;
    for (const char *key : kIntegerKeys)
        v.Values << qMakePair(QString::fromLatin1(key), QStringLiteral("-1"));
    v.Values << qMakePair(QStringLiteral("Frame_Rate"), QStringLiteral("-1"));
    for (const char *key : kTextKeys)
        v.Values << qMakePair(QString::fromLatin1(key), QString());
    return v;
}

bool NeedsQuotes(const QString &name)
{
    if (name.isEmpty())
        return false;
    // The reader takes one pair of matching quotes off a value, so a name
    // that begins or ends with a quote is wrapped too.
    const auto quote = [](QChar c) { return c == u'"' || c == u'\''; };
    // For example, " clip" or "'a'" need quotes, while "my clip" does not.
    if (name.front().isSpace() || name.back().isSpace() || quote(name.front()) || quote(name.back()))
        return true;
    for (QChar c : name)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

QString EncodeProfileName(const QString &name)
{
    if (!NeedsQuotes(name))
        return name;
    // For a, tab, b this yields ""a\tb"": two quotes at each end and the tab written as a
    // backslash and t.
    QString out = QStringLiteral("\"");
    for (QChar c : name) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '"': out += QStringLiteral("\\\""); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.category() == QChar::Other_Control)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    // The outer pair is taken off by the reader, the inner one says "escaped".
    return QStringLiteral("\"") + out + QStringLiteral("\"\"");
}

QString DecodeProfileName(const QString &stored)
{
    // Unquoted text is returned as is. The reader has already removed the outer pair, so an
    // escaped name arrives with one quote at each end.
    if (stored.size() < 2 || stored.front() != u'"' || stored.back() != u'"')
        return stored;
    QString out;
    const QString body = stored.mid(1, stored.size() - 2);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        // A backslash as the last character is kept literally.
        if (c != u'\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        const QChar e = body[++i];
        switch (e.unicode()) {
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'u': {
            bool ok = false;
            const ushort code = body.mid(i + 1, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 4;
            } else {
                out += e;
            }
            break;
        }
        default: out += e; // \\ and \"
        }
    }
    return out;
}

QString UserIniPath() { return SettingsFolder() + QStringLiteral("User.ini"); }

void RebuildUserGroup()
{
    // Menu group 4 is User Defined; without it there is nothing to rebuild.
    if (Catalog().Menu.size() <= 4)
        return;
    TProfileMenuGroup &g = Catalog().Menu[4];
    g.Items.clear();
    for (int position : std::as_const(Catalog().UserSlots)) {
        // The -1 padding of empty slots is skipped, so the group lists only real profiles, in slot
        // order.
        if (!IsCatalogPosition(position))
            continue;
        // The identifier is U followed by the catalog position, for example U57.
        g.Items << TProfileMenuItem{Catalog().Formats[position].Name, QStringLiteral("U%1").arg(position), position};
    }
}

int SaveUserProfile(const TTree &t, const QString &name)
{
    TIniFile ini(UserIniPath());
    // Slot 20 is dropped; the file is rewritten once, so a failure leaves it
    // as it was.
    QList<TIniValue> values;
    // All reads happen before the single write. Slot n is stored as n + 1, so the old last slot is
    // not carried over.
    for (int n = kUserProfileSlots - 1; n >= 1; --n)
        AddSlot(values, n + 1, ReadSlot(ini, n));
    AddSlot(values, 1, TaskSlot(t, name));
    ini.WriteValues(values);

    // Starts from the profile the task came from, so any field not assigned below keeps that
    // profile's value, or the default.
    TFormat f = IsCatalogPosition(t.ProfileIndex) ? Catalog().Formats[t.ProfileIndex] : TFormat{};
    f.Name = name;
    f.categoryid = 4;
    f.Width = t.Width;
    f.Height = t.Height;
    f.Video_Bitrate = t.Video_Bitrate;
    f.Frame_Rate = t.Frame_Rate;
    f.Sample_Rate = t.Sample_Rate;
    f.Audio_Bitrate = t.Audio_Bitrate;
    f.Channels = t.Channels;
    f.Interpolation = t.Interpolation;
    f.ResizeStyle = t.ResizeStyle;
    f.Zoom = t.Zoom;
    f.AudioEncoder = t.AudioEncoder;
    f.VideoEncoder = t.VideoEncoder;
    f.Norm = t.Norm;
    f.Formate = t.Formate;
    Catalog().Formats << f;
    // The catalog only grows: the new profile takes the next position, and that position is
    // returned.
    const int position = int(Catalog().Formats.size()) - 1;
    // Padding to full length first means the cut after prepend drops exactly the old last slot, as
    // the file does.
    while (Catalog().UserSlots.size() < kUserProfileSlots)
        Catalog().UserSlots << -1;
    Catalog().UserSlots.prepend(position);
    Catalog().UserSlots = Catalog().UserSlots.mid(0, kUserProfileSlots);
    RebuildUserGroup();
    return position;
}

void RemoveUserProfile(int slot)
{
    // slot is counted from 1, like the sections; any other value does nothing.
    if (slot < 1 || slot > kUserProfileSlots)
        return;
    TIniFile ini(UserIniPath());
    QList<TIniValue> values;
    for (int n = slot; n < kUserProfileSlots; ++n)
        AddSlot(values, n, ReadSlot(ini, n + 1));
    AddSlot(values, kUserProfileSlots, EmptySlot());
    ini.WriteValues(values);
    // Padded first so that removeAt(slot - 1) is in range. The appended -1 keeps the length at
    // kUserProfileSlots.
    while (Catalog().UserSlots.size() < kUserProfileSlots)
        Catalog().UserSlots << -1;
    Catalog().UserSlots.removeAt(slot - 1);
    Catalog().UserSlots << -1;
    RebuildUserGroup();
}

TProfileNameUse ProfileNameUse(const QString &name)
{
    TProfileNameUse use;
    const QString wanted = name.trimmed();
    const auto same = [&wanted](const QString &other) {
        return other.trimmed().compare(wanted, Qt::CaseInsensitive) == 0;
    };
    // Built-in names take precedence: a match returns at once, without looking at user slots.
    // Matching ignores case and surrounding blanks, so " Clip " matches "clip".
    for (int p = 0; p <= Catalog().BuiltinHigh && p < Catalog().Formats.size(); ++p) {
        if (same(Catalog().Formats[p].Name)) {
            use.Builtin = true;
            return use;
        }
    }
    // The first matching slot is the one saved most recently, because saving always puts the new
    // profile in slot 1.
    for (const int position : std::as_const(Catalog().UserSlots)) {
        if (IsCatalogPosition(position) && same(Catalog().Formats[position].Name)) {
            use.UserPosition = position;
            break;
        }
    }
    return use;
}

} // namespace ffw
