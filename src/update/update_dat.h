// Update.dat and the files it names: shared by the program, which writes it
// after a verified download, and by Upgrade, which installs what it lists.
// Qt Core only, so Upgrade links nothing of the converter.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ffw::update {

inline constexpr char kUpdateDatName[] = "Update.dat";
// Downloads wait here, under their path relative to the program folder, until
// Upgrade moves them into place.
inline constexpr char kStagingFolder[] = ".update";
// Upgrade keeps the files it replaces here until every step has succeeded.
inline constexpr char kBackupFolder[] = ".update-backup";
// Update.dat is a handful of lines; anything larger is not ours.
inline constexpr qint64 kMaxUpdateDatBytes = 64 * 1024;

// The folder without its trailing "/" (cleaned, absolute).
QString FolderBase(const QString &programFolder);

// Why `target` (an absolute path) may not be installed into the program
// folder, or an empty text when it may: it must lie strictly inside the
// folder, name no "." or ".." part, not be Update.dat or one of the update's
// own folders, and no part of it that exists may be a symbolic link.
QString InstallTargetProblem(const QString &programFolder, const QString &target);

// Where the download for `target` waits (the staging folder mirrors the
// program folder).
QString StagedPath(const QString &programFolder, const QString &target);
QString BackupPath(const QString &programFolder, const QString &target);

// Line 1 the program's executable name, then one target per line, CR LF.
QByteArray FormatUpdateDat(const QString &executableName, const QStringList &targets);

struct TUpdateList {
    QString ExecutableName;
    QStringList Targets;
};

// Reads and checks Update.dat's text: a plain executable name, at least one
// target, every target installable (InstallTargetProblem), no target twice,
// and each staged file present as a regular file.  False with the reason
// otherwise.
bool ParseUpdateDat(const QByteArray &bytes, const QString &programFolder, TUpdateList *list, QString *why);

// The executable name is one plain file name in the program folder.
bool IsPlainFileName(const QString &name);

// Removes a folder of the update (staging or backup) with everything in it;
// links inside are removed, never followed.
void RemoveUpdateFolder(const QString &programFolder, const char *name);

} // namespace ffw::update
