// The vendor's web pages and support address (settings with defaults), the
// program's version, and which links the program agrees to hand to the
// desktop.
#pragma once

#include <QString>
#include <QUrl>

namespace ffw {

// The version the About box shows and the update check compares.
inline constexpr char kProgramVersion[] = "2.0";

// Setup.ini keys (section "Setup") that override the defaults below.
inline constexpr char kHomePageKey[] = "HomePage";
inline constexpr char kProductPageKey[] = "ProductPage";
inline constexpr char kSupportEmailKey[] = "SupportEmail";

inline constexpr char kDefaultHomePage[] = "https://www.flvframewell.com/";
inline constexpr char kDefaultProductPage[] = "https://www.flvframewell.com/framewell-pro/";
inline constexpr char kDefaultSupportEmail[] = "support@flvframewell.com";

struct TVendorLinks {
    QString HomePage;
    QString ProductPage;
    QString SupportEmail;
    // Read from Setup.ini; an empty value falls back to the default.
    static TVendorLinks Load();
};

// Only web pages and mail: a setting edited into "file:" or another scheme
// must not make the program open local files or start other handlers.
bool IsOpenableLink(const QUrl &url);

// "mailto:" followed by the address.
QUrl MailLink(const QString &address);

// The help's index page in the program folder.
QString HelpIndexFile();

} // namespace ffw
