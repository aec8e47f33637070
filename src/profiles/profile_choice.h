// What choosing a profile remembers: the last clicked item, the default
// profile and the recent list in Setup.ini, and the "Recent" group rebuilt
// from it.  The windows only call these.
#pragma once

#include <QList>
#include <QString>

namespace ffw {

// The recent list after choosing `position`: every slot moves down one (the
// tenth falls off), a slot that held `position` becomes -1, and slot 1 holds
// `position`.  `recent` holds Recent_1 ... Recent_10.
QList<int> ShiftRecentSlots(const QList<int> &recent, int position);

// Setup.ini [ProFiles] "Recent_1" ... "Recent_10" (-1 for an empty slot).
QList<int> ReadRecentSlots();

// Records the choice of catalog position `position` from the item at
// `subitem` in the group `rootId` ("R0" ... "R4"): [LastClick] always; when
// the profile differs from the default, the new default and the shifted
// recent list, and the "Recent" group of Catalog().Menu rebuilt.  Returns
// whether the recent list changed.  A refused write raises
// EIniFileException after what was written before it.
bool RecordProfileChoice(int position, const QString &rootId, int subitem);

// [LastClick] "Root" and "Subitem": the item drawn as the last choice.
struct TLastClick {
    QString Root;
    int Subitem = -1;
};
TLastClick ReadLastClick();

// Setup.ini [ProFiles] "Builtin_Count": how many built-in profiles the
// positions of Setup.ini were written against.  Absent in files written
// before the catalog had editions: `firstEditionCount` then.
int StoredBuiltinCount(int firstEditionCount);

// Carries [ProFiles] "Default" and "Recent_1" ... "Recent_10" over to a
// catalog of `count` built-in profiles, and records the count.  Nothing is
// written when nothing changes.
void CarryStoredPositions(int count, int firstEditionCount);

// Height of a profile item in the menu for a description of `length`
// characters: 17 pixels per started run of 63 characters, plus 27.
int ProfileItemHeight(int descriptionLength);
inline constexpr int kProfileItemWidth = 380;
inline constexpr int kGroupItemWidth = 130;
inline constexpr int kGroupItemHeight = 25;

} // namespace ffw
