/*
 * Keeps Setup.ini's record of profile choices: [LastClick], the default profile and the ten recent
 * slots. It also moves stored positions when the count of built-in profiles changes.
 * RecordProfileChoice reads the slots, shifts them and writes back only what changed, then
 * rebuilds group 0 of Catalog().Menu. CarryStoredPositions runs while the catalog loads, before
 * the menu exists.
 */
#include "profiles/profile_choice.h"

#include "base/settings.h"
#include "profiles/profile_catalog.h"
#include "tasks/task_fill.h"

namespace ffw {

namespace {
const QString kProFiles = QStringLiteral("ProFiles");
const QString kLastClick = QStringLiteral("LastClick");
QString RecentKey(int slot) { return QStringLiteral("Recent_%1").arg(slot); }
} // namespace

// Short input is padded with -1 and anything past ten is ignored. Example: {5, 7, 3, -1, ...} with
// position 7 gives {7, 5, -1, 3, ...}, so the old slot of 7 becomes a hole rather than closing up.
QList<int> ShiftRecentSlots(const QList<int> &recent, int position)
{
    QList<int> in = recent;
    while (in.size() < kRecentProfileSlots)
        in << -1;
    QList<int> out = in.mid(0, kRecentProfileSlots);
    for (int k = kRecentProfileSlots - 1; k >= 1; --k)
        out[k] = in[k - 1] == position ? -1 : in[k - 1];
    out[0] = position;
    return out;
}

QList<int> ReadRecentSlots()
{
    const TIniFile setup = SetupIni();
    QList<int> recent;
    for (int n = 1; n <= kRecentProfileSlots; ++n)
        recent << setup.ReadInteger(kProFiles, RecentKey(n), -1);
    return recent;
}

bool RecordProfileChoice(int position, const QString &rootId, int subitem)
{
    TIniFile setup = SetupIni();
    setup.WriteString(kLastClick, QStringLiteral("Root"), rootId);
    setup.WriteInteger(kLastClick, QStringLiteral("Subitem"), subitem);
    // Choosing the current default again stores only [LastClick] and reports no change.
    if (position == Catalog().DefaultProfile)
        return false;
    Catalog().DefaultProfile = position;
    setup.WriteInteger(kProFiles, QStringLiteral("Default"), position);
    const QList<int> before = ReadRecentSlots();
    const QList<int> after = ShiftRecentSlots(before, position);
    // Slot 10 first, as the list moves down, so an interrupted write loses
    // the oldest entry rather than duplicating the newest.
    for (int k = kRecentProfileSlots; k >= 1; --k) {
        // Unchanged slots are skipped, but an absent key is written so the file ends up holding
        // all ten.
        if (after[k - 1] != before[k - 1] || !setup.ValueExists(kProFiles, RecentKey(k)))
            setup.WriteInteger(kProFiles, RecentKey(k), after[k - 1]);
    }
    if (!Catalog().Menu.isEmpty())
        Catalog().Menu[0] = BuildRecentGroup();
    return true;
}

namespace {
const QString kBuiltinCount = QStringLiteral("Builtin_Count");
}

int StoredBuiltinCount(int firstEditionCount)
{
    return SetupIni().ReadInteger(kProFiles, kBuiltinCount, firstEditionCount);
}

void CarryStoredPositions(int count, int firstEditionCount)
{
    const int stored = StoredBuiltinCount(firstEditionCount);
    if (stored == count)
        return;
    TIniFile setup = SetupIni();
    QStringList keys{QStringLiteral("Default")};
    for (int n = 1; n <= kRecentProfileSlots; ++n)
        keys << RecentKey(n);
    for (const QString &key : keys) {
        if (!setup.ValueExists(kProFiles, key))
            continue;
        const int before = setup.ReadInteger(kProFiles, key, -1);
        // Only keys present in the file are moved, each through CarriedPosition from the stored
        // count to the new one.
        const int after = CarriedPosition(before, stored, count);
        if (after != before)
            setup.WriteInteger(kProFiles, key, after);
    }
    // The count is written after the positions, so if a position write is refused the old count
    // stays and the next load carries them again.
    setup.WriteInteger(kProFiles, kBuiltinCount, count);
}

TLastClick ReadLastClick()
{
    const TIniFile setup = SetupIni();
    return {setup.ReadString(kLastClick, QStringLiteral("Root"), QString()),
            setup.ReadInteger(kLastClick, QStringLiteral("Subitem"), -1)};
}

int ProfileItemHeight(int descriptionLength)
{
    const int n = qMax(0, descriptionLength);
    // Example: 130 characters are two full runs and a started third, so 17 * 3 + 27 = 78; a length
    // of 0 or less gives 27.
    return 17 * (n / 63 + (n % 63 > 0 ? 1 : 0)) + 27;
}

} // namespace ffw
