// The About box: the version and two links, the support mail and the home
// page.
#pragma once

#include <QColor>
#include <QDialog>
#include <QLabel>

#include "services/link_launcher.h"
#include "services/vendor_links.h"

class QPushButton;

namespace ffw {

// A label that acts as a link: underlined, hand cursor, its colour following
// the mouse (`Label1MouseEnter`, `Label1MouseLeave`).
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    static inline const QColor HoverColour = QColor(185, 207, 252);
    static inline const QColor RestColour = QColor(115, 137, 202);

    explicit TLinkLabel(const QString &text, QWidget *parent = nullptr);
    QColor TextColour() const;

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void SetTextColour(const QColor &colour);
};

class TForm_About : public QDialog {
    Q_OBJECT
public:
    explicit TForm_About(const TVendorLinks &links, QWidget *parent = nullptr);

    void Label1Click();
    void Label2Click();

    TLinkLauncher Links;

private:
    QLabel *ver = nullptr;          // the version, "2.0"
    TLinkLabel *Label1 = nullptr;   // the support mail
    TLinkLabel *Label2 = nullptr;   // the home page
    QPushButton *Button_OK = nullptr;
};

} // namespace ffw
