/*
 * Sends every message either to the handler installed with SetMessageHandler or to a QMessageBox.
 * Handler() keeps that handler in a function-local static; while it is non-empty, ShowMessageLater
 * and MessageDlg pass the text to it and show no box. Otherwise Prepare sets the box's title, line
 * breaks and icon. ShowMessageLater then shows a non-modal box and returns at once, while
 * MessageDlg runs a modal loop and turns the button pressed into true or false.
 */
#include "ui/message_box.h"
#include "ui/message_later.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>

Q_LOGGING_CATEGORY(lcMessages, "ffw.message", QtWarningMsg)

namespace ffw {

namespace {
TMessageHandler &Handler()
{
    static TMessageHandler h;
    return h;
}
} // namespace

void SetMessageHandler(TMessageHandler handler) { Handler() = std::move(handler); }

namespace {
void Prepare(QMessageBox &box, const QString &text, TMessageKind kind)
{
    box.setWindowTitle(QApplication::applicationDisplayName());
    // The texts break their lines with a lone carriage return, which a Qt
    // label does not show as a break.
    QString shown = text;
    // The pair "\r\n" is replaced first so that it becomes one break: "a\r\nb" gives "a\nb",
    // whereas replacing lone '\r' first would leave "a\n\nb".
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(shown);
    switch (kind) {
    case TMessageKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMessageKind::Error: box.setIcon(QMessageBox::Critical); break;
    case TMessageKind::Information: box.setIcon(QMessageBox::Information); break;
    case TMessageKind::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
}
} // namespace

void ShowMessageLater(const QString &text, TMessageKind kind, QWidget *parent)
{
    qCInfo(lcMessages).noquote() << "message box:" << text;
    if (Handler()) {
        // The handler's answer is dropped here, and it is always told the box has only OK.
        Handler()(text, kind, TMessageButtons::Ok);
        return;
    }
    auto *box = new QMessageBox(parent);
    // Nothing keeps the pointer after this function returns, so the box deletes itself when the
    // user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    Prepare(*box, text, kind);
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
}

bool MessageDlg(const QString &text, TMessageKind kind, TMessageButtons buttons, QWidget *parent)
{
    qCInfo(lcMessages).noquote() << "message box:" << text;
    if (Handler())
        return Handler()(text, kind, buttons);
    QMessageBox box(parent);
    Prepare(box, text, kind);
    if (buttons == TMessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Escape or closing the box counts as No, so the call returns false.
        box.setEscapeButton(QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    }
    if (buttons == TMessageButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        // Escape or closing the box counts as Cancel, so the call returns false.
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

void ShowAppError(const QString &text, QWidget *parent) { MessageDlg(text, TMessageKind::Error, TMessageButtons::Ok, parent); }

} // namespace ffw
