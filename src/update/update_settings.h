// The update check's settings and schedule: where the update text lies,
// which key signs the downloads, and when the automatic check runs.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

namespace ffw {
class TIniFile;
}

namespace ffw::update {

// Setup.ini [Setup] keys.  The host is a base address ("https://host" or
// "http://host:port"); the public key is a raw 32-byte Ed25519 key in base64.
inline constexpr char kUpdateHostKey[] = "UpdateHost";
inline constexpr char kUpdatePublicKeyKey[] = "UpdatePublicKey";
inline constexpr char kDateKey[] = "Date";
inline constexpr char kDateCountKey[] = "Date_count";
inline constexpr char kDefaultDate[] = "2010-02-02";

inline constexpr char kDefaultUpdateHost[] = "https://www.flvframewell.com";
// The vendor's release signing key.
inline constexpr char kDefaultUpdatePublicKey[] = "Rzd/rXa2gJAfgg3k1DRYzuGZ1ZLRzt+8167AHx2p3zo=";

struct TUpdateSettings {
    QString Host;
    QByteArray PublicKey; // raw, 32 bytes when usable
    // The update text's full address.
    QString TextAddress() const;
    // Blank or missing values give the defaults.
    static TUpdateSettings Load(const TIniFile &ini);
};

// The automatic schedule, run each time the main window is shown: counts a
// new day of use, and when the count reaches the interval (1, 7 or 30 days
// for interval index 0, 1, 2) resets it and answers true.  Writes "Date" and
// "Date_count" as it goes (EIniFileException when refused).
bool CountUpdateDay(TIniFile &ini, const QDate &today, int intervalIndex);

// After a completed download: "Date_count" 0, "Date" today.
void ResetUpdateSchedule(TIniFile &ini, const QDate &today);

} // namespace ffw::update
