// The user's preferences as Setup.ini keeps them: keys, defaults and the
// texts of their lists.
#pragma once

#include <QString>
#include <QStringList>

namespace ffw {

class TIniFile;

QStringList PriorityTexts();       // "Idle" .. "Highest", the engine's priority order
QStringList SnapshotFormatTexts(); // "JPEG (High Quality)" .. "Portable Network Graphic PNG"
QStringList UpdateIntervalTexts(); // "Every Day", "Every Week", "Every Month"
QStringList ExistingOutputTexts(); // what to do with an output that is there, in TExistingOutputs order
// Days between automatic update checks for each interval.
int UpdateIntervalDays(int index);

// The values the Preferences window holds; "Cancel" restores all of them but
// the snapshot counter.
struct TPreferenceValues {
    int AfterDone = 0;
    int Priority = 3;
    QString SnapshotFolder;
    int SnapshotFormat = 0;
    QString SoundFile;
    bool SoundOn = true;
    bool ClipAccuracy = true;
    bool UpdateCheck = true;
    int UpdateInterval = 1;
    int SnapshotCount = 0;
    int ConvertAtOnce = 1;
    // How outputs are named: a pattern (empty: NAME_(new)) and what happens
    // when an output of that name is there (TExistingOutputs, in order).
    QString NamePattern;
    int ExistingOutputs = 0;

    // The state after "Default" and on a start without Setup.ini (the
    // counter is the caller's to keep).
    static TPreferenceValues Defaults();
    // From [Setup]; indexes outside their list and unreadable numbers give
    // the defaults.
    static TPreferenceValues Read(const TIniFile &ini);
};

// How many conversions may run at once: 1 .. the number of cores.
int MaxConvertAtOnce();

namespace setup_keys {
inline const QString Section = QStringLiteral("Setup");
inline const QString Snapshot = QStringLiteral("Snapshot");
inline const QString SoundFile = QStringLiteral("SoundFile");
inline const QString SnapshotCount = QStringLiteral("Snapshot_count");
inline const QString SnapshotFormat = QStringLiteral("Snapshot_format");
inline const QString ThreadMode = QStringLiteral("ThreadMode");
inline const QString Sound = QStringLiteral("Sound");
inline const QString ClipMode = QStringLiteral("ClipMode");
inline const QString Update = QStringLiteral("Update");
inline const QString Autoupdate = QStringLiteral("Autoupdate");
// Not in the files of older versions, which then convert one file at a time.
inline const QString ConvertAtOnce = QStringLiteral("ConvertAtOnce");
inline const QString NamePattern = QStringLiteral("NamePattern");
inline const QString ExistingOutputs = QStringLiteral("ExistingOutputs");
} // namespace setup_keys

} // namespace ffw
