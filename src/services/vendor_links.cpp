/*
 * Reads the vendor's page and mail addresses from the Setup section of Setup.ini, each trimmed and
 * falling back to its built-in default when blank, and screens links before the desktop gets them.
 */
#include "services/vendor_links.h"

#include "base/settings.h"
#include "platform/program_folder.h"

namespace ffw {

namespace {

QString ReadLink(const char *key, const char *def)
{
    const QString value =
        SetupIni().ReadString(QStringLiteral("Setup"), QLatin1String(key), QString()).trimmed();
    return value.isEmpty() ? QString::fromLatin1(def) : value;
}

} // namespace

TVendorLinks TVendorLinks::Load()
{
    TVendorLinks links;
    links.HomePage = ReadLink(kHomePageKey, kDefaultHomePage);
    links.ProductPage = ReadLink(kProductPageKey, kDefaultProductPage);
    links.SupportEmail = ReadLink(kSupportEmailKey, kDefaultSupportEmail);
    return links;
}

bool IsOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mailto link needs an address after the scheme, so MailLink of an empty address gives an
    // empty path and is refused; web links need a host.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QUrl MailLink(const QString &address)
{
    return QUrl(QStringLiteral("mailto:") + address.trimmed());
}

QString HelpIndexFile()
{
    // Appended to ProgramFolder directly, with no separator added here.
    return ProgramFolder() + QStringLiteral("Help/index.html");
}

} // namespace ffw
