/*
 * Passes URLs to the desktop through QDesktopServices, and when the desktop refuses one, warns the
 * user with the local path or the address so it can be opened by hand. TLinkLauncher sends links
 * and the help page through its replaceable Launch member, which calls OpenOnDesktop by default.
 */
#include "services/link_launcher.h"

#include <QDesktopServices>

#include "services/vendor_links.h"
#include "ui/message_box.h"

namespace ffw {

bool OpenOnDesktop(const QUrl &url, QWidget *parent)
{
    if (QDesktopServices::openUrl(url))
        return true;
    const QString where = url.isLocalFile() ? url.toLocalFile() : url.toString();
    const QString what = url.isLocalFile() ? QStringLiteral("open it") : QStringLiteral("open this address");
    MessageDlg(QStringLiteral("No program on this desktop could %1:\n\n%2\n\nOpen it with a program of your "
                              "choice.")
                   .arg(what, where),
               TMessageKind::Warning, TMessageButtons::Ok, parent);
    return false;
}

TLinkLauncher::TLinkLauncher()
    : Launch([](const QUrl &url) { OpenOnDesktop(url); })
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
