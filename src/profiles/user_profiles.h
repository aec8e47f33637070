// The user's own profiles: User.ini slots 1 (newest) to 20, the catalog
// positions that hold them, saving a task's values as a new profile and
// removing one again.  The "User Defined" group of the menu follows the slots.
#pragma once

#include <QList>
#include <QString>

namespace ffw {

struct TTree;

// A name as stored in User.ini: what an INI line cannot hold as it is (line
// breaks and other control characters, blanks at either end, a quote at
// either end) is written between two pairs of double quotes with backslash
// escapes; any other name is written as typed.  The reader takes one pair of
// quotes off, so DecodeProfileName gets the text as TIniFile reads it.
QString EncodeProfileName(const QString &name);
QString DecodeProfileName(const QString &read);

// Saves task `t` (whose profile must be a built-in one) as the newest user
// profile named `name`: the slots move down one (slot 20 is dropped from the
// file), slot 1 is written, the catalog gains the entry and the "User
// Defined" group is rebuilt.  Returns the new catalog position.  A refused
// write raises EIniFileException; the catalog and the menu then stay as
// they were.
int SaveUserProfile(const TTree &t, const QString &name);

// Removes the profile of slot `slot` (1 ... 20): the slots after it move up
// and slot 20 becomes empty.  The catalog keeps the entry (tasks may use it)
// but the menu no longer offers it.  A refused write raises
// EIniFileException.
void RemoveUserProfile(int slot);

// Whether a name the user typed for a new profile is taken: by a built-in
// profile, or by one of the user's own (its catalog position). Names compare
// without blanks at either end and without regard to case, as a user reads
// them in the menu.
struct TProfileNameUse {
    bool Builtin = false;
    int UserPosition = -1;
};
TProfileNameUse ProfileNameUse(const QString &name);

// The "User Defined" group from the slots: items "U" + position with the
// slot's name.
void RebuildUserGroup();

QString UserIniPath();

} // namespace ffw
