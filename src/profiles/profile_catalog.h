// The profile catalog: the built-in profiles of format.dat followed by the
// user's own profiles of User.ini, known everywhere by their position.
#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "profiles/format_reader.h"

namespace ffw {

// Text shown when the catalog file cannot be read; the program then ends.
inline constexpr const char *kMissingCatalogText = "Can not find required files, please reinstall!";

// Where errors of the load that do not stop the program go.  The main
// window sets the application's error display; by default they are logged
// with qWarning.  Passing an empty function restores the default.
using ProfileErrorDisplay = std::function<void(const QString &text)>;
void SetProfileErrorDisplay(ProfileErrorDisplay display);
void ShowProfileError(const QString &text);

// One entry of the profile menu.  Id is the item's name and hint: a letter
// ("C" built at start, "H" recent list, "U" rebuilt after a save) and the
// catalog position.
struct TProfileMenuItem {
    QString Caption;
    QString Id;
    int Position = -1;
};

// One group of the profile menu: 0 "Recent" ... 4 "User Defined", Id "R0" ... "R4".
struct TProfileMenuGroup {
    int Number = 0;
    QString Caption;
    QString Id;
    QList<TProfileMenuItem> Items;
};

inline constexpr int kProfileMenuGroups = 5;
inline constexpr int kRecentProfileSlots = 10;
inline constexpr int kUserProfileSlots = 20;

// The program's profiles, with what is derived from them.  Positions
// 0 ... BuiltinHigh are the built-in profiles sorted by category, the user
// profiles follow.  Entries are only ever appended.
struct TCatalog {
    QList<TFormat> Formats;
    // Position of the last built-in profile, -1 when the catalog file held none.
    int BuiltinHigh = -1;
    // Position given to newly added files; -1 only while the catalog is empty.
    int DefaultProfile = 0;
    // The menu as data; the menu window draws it.
    QList<TProfileMenuGroup> Menu;
    // The catalog position of each User.ini slot's profile (index 0 = slot 1),
    // -1 for an empty slot; kept in step by saving and removing user profiles.
    QList<int> UserSlots;
};

// The one catalog of the process.  This module owns it: LoadProfileCatalog
// fills it once while the main window (or a command) starts, saving and
// removing user profiles and the default choice change it, everything else
// reads it.  There is one catalog because Setup.ini and User.ini, which it
// mirrors, are one per program folder.
TCatalog &Catalog();

// How many built-in profiles came with the catalog's first edition: the
// count that settings written before editions existed were written against.
inline int FirstEditionBuiltins() { return FirstEditionCount(Catalog().Formats.mid(0, Catalog().BuiltinHigh + 1)); }

inline bool IsCatalogPosition(int position) { return position >= 0 && position < Catalog().Formats.size(); }
inline bool IsBuiltinProfile(int position) { return position >= 0 && position <= Catalog().BuiltinHigh; }

QString ProfileGroupCaption(int group);
// The "Recent" group from Setup.ini [ProFiles] "Recent_1" ... "Recent_10";
// empty slots and positions outside the catalog are left out.
TProfileMenuGroup BuildRecentGroup();
// Group 1 ... 4: the profiles of that category in catalog order, their
// identifiers made of `letter` and the position.
TProfileMenuGroup BuildCategoryGroup(int group, QChar letter = u'C');
QList<TProfileMenuGroup> BuildProfileMenu();
// The catalog position an item identifier names ("C12" -> 12), -1 when the
// identifier names none.
int ProfilePositionFromId(const QString &id);

// Appends the user profiles of User.ini slots 1 to 20 to the catalog.
void LoadUserProfiles(const QString &userIniPath);

// Loads the catalog from the program folder: format.dat, the user profiles,
// the menu and the default profile.  Returns false, with the text to show
// the user in *error, when format.dat cannot be read; the program must then
// end.  Damaged content is reported through the error display and the load
// goes on with what was read.
bool LoadProfileCatalog(QString *error);

// Resource path of the picture named by a profile's IconName, empty when the
// program has none of that name.
QString ProfileIconPath(const QString &iconName);

} // namespace ffw
