#include "services/link_launcher.h"

#include <QDesktopServices>

#include "services/vendor_links.h"

namespace ffw {

TLinkLauncher::TLinkLauncher()
    : Launch([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

bool TLinkLauncher::OpenLink(const QUrl &url) const
{
    if (!IsOpenableLink(url))
        return false;
    Launch(url);
    return true;
}

void TLinkLauncher::OpenHelp() const
{
    Launch(QUrl::fromLocalFile(HelpIndexFile()));
}

} // namespace ffw
