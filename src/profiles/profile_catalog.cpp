#include "profiles/profile_catalog.h"
#include "profiles/profile_choice.h"
#include "profiles/user_profiles.h"

#include <QFile>
#include <QLocale>
#include <QtGlobal>

#include "base/settings.h"
#include "engine/loudness_analysis.h"
#include "platform/program_folder.h"
#include "platform/text_lines.h"

// The qrc of the profile pictures lives in a static library; the linker keeps
// it only when something refers to it.
static void InitProfileIconResources() { Q_INIT_RESOURCE(profile_icons); }

namespace ffw {

TCatalog &Catalog()
{
    static TCatalog catalog;
    return catalog;
}

namespace {

ProfileErrorDisplay &ErrorDisplay()
{
    static ProfileErrorDisplay display;
    return display;
}

// User.ini writes the frame rate with the writer's decimal separator, so
// both "29.97" and "29,97" occur.
// A slot's loudness target and ceiling; absent or out of range: off, -1 dBTP.
void ReadLoudness(const TIniFile &ini, const QString &section, TFormat *f)
{
    auto number = [&](const char *key, double fallback, bool (*valid)(double, QString *)) {
        bool ok = false;
        const double v = QLocale::c().toDouble(ini.ReadString(section, QLatin1String(key), QString()).trimmed(), &ok);
        return ok && valid(v, nullptr) ? v : fallback;
    };
    f->Loudness = number("Loudness", 0, &LoudnessTargetValid);
    f->TruePeak = number("TruePeak", kDefaultTruePeak, &TruePeakValid);
}

double ReadFrameRate(const TIniFile &ini, const QString &section)
{
    const QString text = ini.ReadString(section, QStringLiteral("Frame_Rate"), QString()).trimmed();
    if (text.isEmpty())
        return -1;
    bool ok = false;
    double v = QLocale().toDouble(text, &ok);
    if (!ok)
        v = QLocale::c().toDouble(QString(text).replace(u',', u'.'), &ok);
    return ok ? v : -1;
}

} // namespace

void SetProfileErrorDisplay(ProfileErrorDisplay display) { ErrorDisplay() = std::move(display); }

void ShowProfileError(const QString &text)
{
    if (ErrorDisplay())
        ErrorDisplay()(text);
    else
        qWarning("%s", qPrintable(text));
}

QString ProfileGroupCaption(int group)
{
    static const char *const captions[kProfileMenuGroups] = {"Recent", "Common Video", "Common Audio",
                                                             "FLV Video", "User Defined"};
    return group >= 0 && group < kProfileMenuGroups ? QString::fromLatin1(captions[group]) : QString();
}

namespace {
TProfileMenuGroup EmptyGroup(int group)
{
    TProfileMenuGroup g;
    g.Number = group;
    g.Caption = ProfileGroupCaption(group);
    g.Id = QStringLiteral("R%1").arg(group);
    return g;
}

TProfileMenuItem MenuItem(int position, QChar letter)
{
    return {Catalog().Formats[position].Name, letter + QString::number(position), position};
}
} // namespace

TProfileMenuGroup BuildRecentGroup()
{
    TProfileMenuGroup g = EmptyGroup(0);
    const TIniFile setup = SetupIni();
    for (int n = 1; n <= kRecentProfileSlots; ++n) {
        const int value = setup.ReadInteger(QStringLiteral("ProFiles"), QStringLiteral("Recent_%1").arg(n), -1);
        // A value that names no profile (an edited file, a catalog that
        // shrank) is left out instead of indexing past the catalog.
        if (IsCatalogPosition(value))
            g.Items << MenuItem(value, u'H');
    }
    return g;
}

TProfileMenuGroup BuildCategoryGroup(int group, QChar letter)
{
    TProfileMenuGroup g = EmptyGroup(group);
    for (int i = 0; i < Catalog().Formats.size(); ++i) {
        if (Catalog().Formats[i].categoryid == group)
            g.Items << MenuItem(i, letter);
    }
    return g;
}

QList<TProfileMenuGroup> BuildProfileMenu()
{
    QList<TProfileMenuGroup> menu{BuildRecentGroup()};
    for (int group = 1; group < kProfileMenuGroups; ++group)
        menu << BuildCategoryGroup(group);
    return menu;
}

int ProfilePositionFromId(const QString &id)
{
    if (id.size() < 2)
        return -1;
    bool ok = false;
    const int position = id.mid(1).toInt(&ok);
    return ok && position >= 0 ? position : -1;
}

void LoadUserProfiles(const QString &userIniPath)
{
    const TIniFile ini(userIniPath);
    Catalog().UserSlots.clear();
    for (int slot = 1; slot <= kUserProfileSlots; ++slot) {
        const QString s = QStringLiteral("Save_%1").arg(slot);
        const int index = ini.ReadInteger(s, QStringLiteral("Index"), -1);
        Catalog().UserSlots << (index == -1 ? -1 : int(Catalog().Formats.size()));
        if (index == -1)
            continue;
        // The lists, extension, icon and description come from the base
        // profile; a slot whose base is gone keeps them empty.
        TFormat f = IsBuiltinProfile(index) ? Catalog().Formats[index] : TFormat{};
        auto integer = [&](const char *key) { return ini.ReadInteger(s, QString::fromLatin1(key), -1); };
        f.Name = DecodeProfileName(ini.ReadString(s, QStringLiteral("Name"), QString()));
        f.categoryid = integer("categoryid");
        f.Width = integer("Width");
        f.Height = integer("Height");
        f.Video_Bitrate = ini.ReadInt64(s, QStringLiteral("Video_Bitrate"), -1);
        f.Frame_Rate = ReadFrameRate(ini, s);
        f.Sample_Rate = ini.ReadInt64(s, QStringLiteral("Sample_Rate"), -1);
        f.Audio_Bitrate = ini.ReadInt64(s, QStringLiteral("Audio_Bitrate"), -1);
        f.Channels = integer("Channels");
        f.Interpolation = integer("Interpolation");
        f.ResizeStyle = integer("ResizeStyle");
        f.Zoom = integer("Zoom");
        f.AudioEncoder = ini.ReadString(s, QStringLiteral("AudioEncoder"), QString());
        f.VideoEncoder = ini.ReadString(s, QStringLiteral("VideoEncoder"), QString());
        f.Norm = integer("Norm");
        f.Quality = std::max(0, integer("Quality")); // absent in profiles saved before quality existed
        ReadLoudness(ini, s, &f);
        f.Formate = integer("Formate");
        Catalog().Formats << f;
    }
}

namespace {
constexpr qint64 kMaxCatalogBytes = 16 * 1024 * 1024;
}

bool LoadProfileCatalog(QString *error)
{
    Catalog().Formats.clear();
    Catalog().Menu.clear();
    Catalog().BuiltinHigh = -1;
    Catalog().DefaultProfile = 0;

    // The catalog is a small regular file; a FIFO or a link to a device in
    // its place would hang or flood the start, and counts as missing.
    QByteArray bytes;
    if (!ReadOwnDataFile(ProgramFolder() + QStringLiteral("format.dat"), kMaxCatalogBytes, &bytes)) {
        if (error)
            *error = QString::fromLatin1(kMissingCatalogText);
        return false;
    }

    TFormatReadResult read = ReadFormatEntries(CatalogTextLines(bytes));
    // A damaged catalog is reported, and the load carries on with the
    // entries read before the fault so that they stay sorted, counted as
    // built-in and reachable from the menu.
    if (!read.Error.isEmpty())
        ShowProfileError(read.Error);
    SortAndRenumberCategories(read.Entries);
    Catalog().Formats = std::move(read.Entries);
    Catalog().BuiltinHigh = int(Catalog().Formats.size()) - 1;
    // Setup.ini may have been written against an older catalog; its
    // positions move with the profiles they named.  A settings file that
    // cannot be written keeps its old numbers for this run.
    try {
        CarryStoredPositions(Catalog().BuiltinHigh + 1, FirstEditionBuiltins());
    } catch (const std::exception &e) {
        qWarning("profile positions of Setup.ini not carried over: %s", e.what());
    }

    LoadUserProfiles(SettingsFolder() + QStringLiteral("User.ini"));
    Catalog().Menu = BuildProfileMenu();

    // A default that names no profile falls back to the first one.
    Catalog().DefaultProfile = SetupIni().ReadInteger(QStringLiteral("ProFiles"), QStringLiteral("Default"), 0);
    if (!IsCatalogPosition(Catalog().DefaultProfile))
        Catalog().DefaultProfile = Catalog().Formats.isEmpty() ? -1 : 0;
    return true;
}

QString ProfileIconPath(const QString &iconName)
{
    static const bool initialised = (InitProfileIconResources(), true);
    Q_UNUSED(initialised);
    if (iconName.isEmpty() || iconName.contains(u'/'))
        return QString();
    const QString path = QStringLiteral(":/profiles/icons/%1.png").arg(iconName);
    return QFile::exists(path) ? path : QString();
}

} // namespace ffw
