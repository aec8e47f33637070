/*
 * Builds the About dialog: a large bold title, a form with the version and two link labels, and an
 * OK button that accepts. TLinkLabel makes a plain label act as a link: underlined, hand cursor,
 * focusable, its text colour switched as the mouse enters and leaves, and a clicked signal raised
 * by a left-button release inside it or by Space, Return or Enter. Each label's clicked reaches a
 * dialog handler that gives the label's own text to the Links launcher.
 */
#include "services/about_window.h"

#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace ffw {

TLinkLabel::TLinkLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    // Reachable and usable from the keyboard as well.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
    // Starts in the rest colour; enterEvent and leaveEvent swap it for the hover colour and back
    // by replacing the palette's WindowText role, which is also what TextColour reads back.
    SetTextColour(RestColour);
}

QColor TLinkLabel::TextColour() const
{
    return palette().color(QPalette::WindowText);
}

void TLinkLabel::SetTextColour(const QColor &colour)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

void TLinkLabel::enterEvent(QEnterEvent *event)
{
    SetTextColour(HoverColour);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent *event)
{
    SetTextColour(RestColour);
    QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the label and released outside it does not count as a click, as with a
    // button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void TLinkLabel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit clicked();
        // Returning without passing the key on leaves the event accepted, so Enter opens the link
        // instead of reaching the dialog's OK button.
        return;
    }
    QLabel::keyPressEvent(event);
}

TForm_About::TForm_About(const TVendorLinks &links, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form_About"));
    setWindowTitle(QStringLiteral("About"));
    setModal(true);

    auto *root = new QVBoxLayout(this);
    root->setSpacing(12);
    root->setContentsMargins(24, 20, 24, 16);

    auto *title = new QLabel(QStringLiteral("FLV Framewell Pro"), this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.6);
    tf.setBold(true);
    title->setFont(tf);
    root->addWidget(title);

    auto *form = new QFormLayout;
    form->setHorizontalSpacing(16);
    ver = new QLabel(QString::fromLatin1(kProgramVersion), this);
    ver->setObjectName(QStringLiteral("ver"));
    form->addRow(QStringLiteral("Version"), ver);
    Label1 = new TLinkLabel(links.SupportEmail, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setToolTip(QStringLiteral("Write to the support"));
    form->addRow(QStringLiteral("Support"), Label1);
    Label2 = new TLinkLabel(links.HomePage, this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setToolTip(QStringLiteral("Open the home page"));
    form->addRow(QStringLiteral("Home Page"), Label2);
    root->addLayout(form);

    auto *buttons = new QDialogButtonBox(this);
    Button_OK = buttons->addButton(QDialogButtonBox::Ok);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->setText(QStringLiteral("OK"));
    root->addWidget(buttons);

    connect(Button_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Label1, &TLinkLabel::clicked, this, &TForm_About::Label1Click);
    connect(Label2, &TLinkLabel::clicked, this, &TForm_About::Label2Click);
}

void TForm_About::Label1Click()
{
    // The label's text is the support address itself, passed through MailLink before Links opens
    // it.
    Links.OpenLink(MailLink(Label1->text()));
}

void TForm_About::Label2Click()
{
    // The home page label's text is used unchanged as the URL.
    Links.OpenLink(QUrl(Label2->text()));
}

} // namespace ffw
