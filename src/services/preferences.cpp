/*
 * Supplies the list texts of the Preferences window and turns the [Setup] section of Setup.ini
 * into a TPreferenceValues. Read starts from Defaults, so each key missing from the file keeps its
 * default value. List indexes are checked against the size of their text list, so a stored index
 * read back always names an existing entry.
 */
#include "services/preferences.h"

#include <QThread>

#include "base/settings.h"
#include "platform/program_folder.h"

namespace ffw {

QStringList PriorityTexts()
{
    return {QStringLiteral("Idle"),   QStringLiteral("Lowest"), QStringLiteral("Lower"),
            QStringLiteral("Normal"), QStringLiteral("Higher"), QStringLiteral("Highest")};
}

QStringList SnapshotFormatTexts()
{
    return {QStringLiteral("JPEG (High Quality)"),
            QStringLiteral("Windows Bitmap BMP"),
            QStringLiteral("Tagged Graphics TGA"),
            QStringLiteral("Tagged Image File Format TIFF"),
            QStringLiteral("Graphics Interchange Format GIF "),
            QStringLiteral("Portable Network Graphic PNG")};
}

QStringList UpdateIntervalTexts()
{
    return {QStringLiteral("Every Day"), QStringLiteral("Every Week"), QStringLiteral("Every Month")};
}

QStringList ExistingOutputTexts()
{
    return {QStringLiteral("Give the new output the next number"), QStringLiteral("Skip the file"),
            QStringLiteral("Replace it (only an output of this program)")};
}

int UpdateIntervalDays(int index)
{
    static const int days[] = {1, 7, 30};
    // Any index outside 0..2 counts as a week: UpdateIntervalDays(0) gives 1, while
    // UpdateIntervalDays(5) and UpdateIntervalDays(-1) both give 7.
    return index >= 0 && index < 3 ? days[index] : 7;
}

int MaxConvertAtOnce() { return qMax(1, QThread::idealThreadCount()); }

TPreferenceValues TPreferenceValues::Defaults()
{
    TPreferenceValues v;
    // The default folders follow the program: beside it, or in the user's
    // own data folder for a system-wide install.
    v.SnapshotFolder = UserDataFolder() + QStringLiteral("Snapshot");
    v.SoundFile = ProgramFolder() + QStringLiteral("Complete.wav");
    return v;
}

TPreferenceValues TPreferenceValues::Read(const TIniFile &ini)
{
    namespace k = setup_keys;
    const TPreferenceValues d = Defaults();
    TPreferenceValues v = d;
    // Reads an integer and falls back to def when it lies outside 0..count-1; a stored ThreadMode
    // of 9 against six priorities gives the default 3.
    auto index = [&](const QString &key, int def, int count) {
        const int i = ini.ReadInteger(k::Section, key, def);
        return i >= 0 && i < count ? i : def;
    };
    v.SnapshotFolder = ini.ReadString(k::Section, k::Snapshot, d.SnapshotFolder);
    v.SoundFile = ini.ReadString(k::Section, k::SoundFile, d.SoundFile);
    // A negative stored counter is raised to 0.
    v.SnapshotCount = qMax(0, ini.ReadInteger(k::Section, k::SnapshotCount, 0));
    v.SnapshotFormat = index(k::SnapshotFormat, d.SnapshotFormat, SnapshotFormatTexts().size());
    v.Priority = index(k::ThreadMode, d.Priority, PriorityTexts().size());
    v.SoundOn = ini.ReadBool(k::Section, k::Sound, d.SoundOn);
    v.ClipAccuracy = ini.ReadBool(k::Section, k::ClipMode, d.ClipAccuracy);
    v.UpdateCheck = ini.ReadBool(k::Section, k::Update, d.UpdateCheck);
    v.UpdateInterval = index(k::Autoupdate, d.UpdateInterval, UpdateIntervalTexts().size());
    // Clamped to 1..MaxConvertAtOnce(): a stored 8 reads as 4 where QThread::idealThreadCount() is
    // 4, and a stored 0 reads as 1.
    v.ConvertAtOnce = qBound(1, ini.ReadInteger(k::Section, k::ConvertAtOnce, 1), MaxConvertAtOnce());
    v.NamePattern = ini.ReadString(k::Section, k::NamePattern, QString());
    v.ExistingOutputs = index(k::ExistingOutputs, d.ExistingOutputs, ExistingOutputTexts().size());
    return v;
}

} // namespace ffw
