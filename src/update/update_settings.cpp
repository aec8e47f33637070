/*
 * Reads the update host and signing key from the Setup section, using defaults for blank values.
 * It also keeps the automatic check's day count and last day in that same section.
 */
#include "update/update_settings.h"

#include "base/settings.h"
#include "services/preferences.h"
#include "update/update_text.h"

namespace ffw::update {

namespace {
const QString kSection = QStringLiteral("Setup");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");
} // namespace

QString TUpdateSettings::TextAddress() const
{
    // Trailing slashes are dropped so a host given with or without them gives the same address.
    QString base = Host;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(kUpdateTextPath);
}

TUpdateSettings TUpdateSettings::Load(const TIniFile &ini)
{
    TUpdateSettings s;
    s.Host = ini.ReadString(kSection, QLatin1String(kUpdateHostKey), QString()).trimmed();
    if (s.Host.isEmpty())
        s.Host = QLatin1String(kDefaultUpdateHost);
    QString key = ini.ReadString(kSection, QLatin1String(kUpdatePublicKeyKey), QString()).trimmed();
    if (key.isEmpty())
        key = QLatin1String(kDefaultUpdatePublicKey);
    // A key that does not decode to 32 bytes is not refused here; VerifyFileSignature rejects it
    // by size.
    s.PublicKey = QByteArray::fromBase64(key.toLatin1());
    return s;
}

bool CountUpdateDay(TIniFile &ini, const QDate &today, int intervalIndex)
{
    const int interval = UpdateIntervalDays(intervalIndex);
    const QString todayText = today.toString(kDateFormat);
    int count = ini.ReadInteger(kSection, QLatin1String(kDateCountKey), 0);
    // A day counts once, however often the window is shown. With interval 7 and count 6, the first
    // showing on a new day writes 7, resets it to 0 and answers true. A second showing that day
    // adds nothing and answers false.
    if (ini.ReadString(kSection, QLatin1String(kDateKey), QLatin1String(kDefaultDate)) != todayText) {
        ++count;
        ini.WriteInteger(kSection, QLatin1String(kDateCountKey), count);
        ini.WriteString(kSection, QLatin1String(kDateKey), todayText);
    }
    if (count < interval)
        return false;
    ini.WriteInteger(kSection, QLatin1String(kDateCountKey), 0);
    return true;
}

void ResetUpdateSchedule(TIniFile &ini, const QDate &today)
{
    ini.WriteInteger(kSection, QLatin1String(kDateCountKey), 0);
    ini.WriteString(kSection, QLatin1String(kDateKey), today.toString(kDateFormat));
}

} // namespace ffw::update
