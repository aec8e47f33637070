// Hands the vendor's links and the help page to the desktop.
#pragma once

#include <QUrl>

#include <functional>

class QWidget;

namespace ffw {

// Hands a folder, file or web page to the desktop. When the desktop has no
// program for it, says so with the path (or address), so the user can open
// it another way; returns whether the desktop took it.
bool OpenOnDesktop(const QUrl &url, QWidget *parent = nullptr);

class TLinkLauncher {
public:
    TLinkLauncher();

    // Opens a web page or a mail; any other scheme is refused (false) and
    // never reaches the desktop.
    bool OpenLink(const QUrl &url) const;
    // Opens the help's index page in the program folder.  Whether it exists
    // is left to the desktop, which reports a missing file itself.
    void OpenHelp() const;

    // What actually asks the desktop; tests put a recorder here so no
    // browser or mail program starts.
    std::function<void(const QUrl &)> Launch;
};

} // namespace ffw
