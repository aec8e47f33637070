// The list of installed items that the uninstaller removes, and the rules
// that keep a damaged or hostile list from reaching outside the installation.
#pragma once

#include <QString>
#include <QStringList>

namespace ffw::uninstall {

inline constexpr char kListHeader[] = "Framewell Uninstall";
inline constexpr char kListFileName[] = "Uninstall.txt";
// The names the install step gives the desktop entry and its icon; the only
// files outside the installation folder the uninstaller may remove.
inline constexpr char kDesktopEntryName[] = "flvframewell-pro.desktop";
inline constexpr char kIconBaseName[] = "flvframewell-pro";

enum class TItemKind { File, Dir, SDir };

struct TUninstallItem {
    TItemKind Kind = TItemKind::File;
    QString Path;
};

// Reads `fileName` into `lines` (header first). False when the file is
// missing, unreadable, not a regular file, or its first line is not exactly
// the header.
bool LoadUninstallList(const QString &fileName, QStringList *lines);

// "<SDIR>" is looked for first and, like "<DIR>", anywhere in the line; the
// path is what follows the marker's length from the start of the line.
TUninstallItem ParseItem(const QString &line);

// Decides which paths the uninstaller may touch: anything inside its own
// folder (judged on the real location of the item's parent, so ".." and
// linked folders cannot lead outside), the folder itself, and the desktop
// entry and icon by their exact names. Never "/" or the home folder.
class TRemovalGuard {
public:
    explicit TRemovalGuard(const QString &ownFolder, const QString &homeFolder);

    // Empty when `path` may be removed, else why not.
    QString Refusal(const QString &path, TItemKind kind) const;
    // Whether `folder` may be removed by the upward walk of a "<SDIR>" item:
    // inside the own folder or the own folder itself.
    bool InsideOrSelf(const QString &folder) const;

private:
    QString RealLocation(const QString &path) const;

    QString own_;
    QString home_;
};

// Removes a plain item: a file or a link (never followed). A folder is never
// removed this way, empty or not. Missing items are no error. False when
// something stayed.
bool RemovePath(const QString &path);
// Removes `folder` if it is empty.
bool RemoveEmptyFolder(const QString &folder);
// The "<SDIR>" walk: removes `folder`, then each folder above it in turn,
// each only when empty and only while `guard` allows it.
void RemoveFolderUpward(const QString &folder, const TRemovalGuard &guard);

} // namespace ffw::uninstall
