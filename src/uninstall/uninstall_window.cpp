/*
 * The uninstaller window and its removal loop. The constructor builds the widgets; FormCreate then
 * asks (when the executable is named "Uninstall") and loads the list into the hidden ListBox1.
 * Showing the window starts the one-shot Timer1, whose handler walks the list lines after the
 * header, checks each against a TRemovalGuard and removes it by kind. The running_, finished_ and
 * cancelled_ flags are shared by that loop, Cancel and closing; the run ends either with a success
 * message and close, or with ShowRefused leaving the window open, and removalFinished is emitted
 * on both paths.
 */
#include "uninstall/uninstall_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ffw::uninstall {

Q_LOGGING_CATEGORY(lcUninstall, "ffw.uninstall")

namespace {
const char kTitle[] = "FLV Framewell Pro Uninstall";

QString WindowTitle() { return QString::fromLatin1(kTitle); }
} // namespace

// Real message boxes; OpenUrl hands only http and https addresses to the desktop and drops any
// other scheme.
TUninstallHooks TUninstallHooks::Desktop()
{
    TUninstallHooks h;
    h.Ask = [](QWidget *parent, const QString &text) {
        return QMessageBox::question(parent, QStringLiteral("Tip"), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    h.Inform = [](QWidget *parent, const QString &text) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Tip"), text, QMessageBox::Ok, parent);
        box.exec();
    };
    h.Error = [](QWidget *parent, const QString &text) {
        QMessageBox box(QMessageBox::NoIcon, WindowTitle(), text, QMessageBox::Ok, parent);
        box.exec();
    };
    h.OpenUrl = [](const QUrl &url) {
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            QDesktopServices::openUrl(url);
    };
    return h;
}

// Every question answers Yes, messages vanish, and errors go to the ffw.uninstall warning log.
TUninstallHooks TUninstallHooks::Silent()
{
    TUninstallHooks h;
    h.Ask = [](QWidget *, const QString &) { return true; };
    h.Inform = [](QWidget *, const QString &) {};
    h.Error = [](QWidget *, const QString &text) { qCWarning(lcUninstall, "%s", qPrintable(text)); };
    h.OpenUrl = [](const QUrl &) {};
    return h;
}

TForm1::TForm1(const QString &programPath, TUninstallHooks hooks, QWidget *parent)
    : QWidget(parent), programPath_(programPath), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(WindowTitle());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(496, 360);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, QColor(0x20, 0x24, 0x2a));
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(10);

    Label29 = new QLabel(QStringLiteral("Uninstall Status"), this);
    Label29->setObjectName(QStringLiteral("Label29"));
    QFont bold = Label29->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    Label29->setFont(bold);
    Label28 = new QLabel(QStringLiteral("Please wait while FLV Framewell Pro is removed from your computer."), this);
    Label28->setObjectName(QStringLiteral("Label28"));
    Label28->setWordWrap(true);
    Label27 = new QLabel(QStringLiteral("Uninstall FLV Framewell Pro..."), this);
    Label27->setObjectName(QStringLiteral("Label27"));
    Label30 = new QLabel(this);
    Label30->setObjectName(QStringLiteral("Label30"));
    Label30->setTextFormat(Qt::PlainText);
    Label30->setMinimumWidth(1);
    Label30->setStyleSheet(QStringLiteral("color: palette(mid);"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setAccessibleName(QStringLiteral("Uninstall progress"));
    ProgressBar1->setTextVisible(false);
    // A placeholder range; Timer1Timer sets the real one from the number of list lines.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);

    // Holds the raw list lines, the header at row 0, and is never shown.
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->hide();
    refusedList_ = new QListWidget(this);
    refusedList_->setObjectName(QStringLiteral("RefusedList"));
    refusedList_->setAccessibleName(QStringLiteral("Items left in place"));
    refusedList_->hide();

    Button14 = new QPushButton(QStringLiteral("Cancel"), this);
    Button14->setObjectName(QStringLiteral("Button14"));
    Button14->setMinimumWidth(96);
    connect(Button14, &QPushButton::clicked, this, &TForm1::Button14Click);

    layout->addWidget(Label29);
    layout->addSpacing(4);
    layout->addWidget(Label28);
    layout->addStretch(1);
    layout->addWidget(Label27);
    layout->addWidget(ProgressBar1);
    layout->addWidget(Label30);
    layout->addWidget(refusedList_, 3);
    layout->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button14);
    layout->addLayout(buttons);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    // One-shot, one second: started from showEvent, so removal begins about a second after the
    // window first appears.
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

bool TForm1::FormCreate()
{
    abortUninstall_ = false;
    const QFileInfo self(programPath_);
    // The question is asked only when the executable's name is exactly "Uninstall". Declining sets
    // abortUninstall_ but not listError_, so main exits with 0.
    if (self.fileName() == QLatin1String("Uninstall")) {
        if (!hooks_.Ask(this, QStringLiteral("Are you sure you want to completely remove FLV Framewell Pro "
                                             "and all of it's components?"))) {
            abortUninstall_ = true;
            return false;
        }
    }
    // The folder holding the executable, with a trailing slash; it is where the list is read and
    // what the removal guard treats as the installation.
    folder_ = self.absolutePath() + QLatin1Char('/');
    Label30->setText(QDir::toNativeSeparators(self.absolutePath()));

    QStringList lines;
    // A missing or headerless list sets listError_, which main turns into exit code 1.
    if (!LoadUninstallList(folder_ + QLatin1String(kListFileName), &lines)) {
        abortUninstall_ = true;
        listError_ = true;
        hooks_.Error(this, QStringLiteral("Uninstall error!"));
        return false;
    }
    ListBox1->clear();
    ListBox1->addItems(lines);
    return true;
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later shows, such as restoring from minimised, do not start the removal again.
    if (!running_ && !finished_)
        Timer1->start();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closing mid-way stops after the current item, like Cancel; the window
    // goes once the loop has let go of it.
    if (running_) {
        cancelled_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::Button14Click()
{
    // While the loop runs, Cancel only raises the flag, which the loop checks before each item;
    // disabling the button shows it was taken.
    if (running_) {
        cancelled_ = true;
        Button14->setEnabled(false);
        return;
    }
    close();
}

// Lets the event loop run for about `ms` milliseconds so painting, Cancel and closing are handled.
// The first processEvents runs even when ms is 0; the loop then waits only for the time left, e.g.
// 50 ms after 150 of 200 have passed.
void TForm1::Wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents();
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(left));
}

void TForm1::Timer1Timer()
{
    Timer1->stop();
    // A start from a declined or failed FormCreate, or a second timeout, does nothing.
    if (abortUninstall_ || running_ || finished_)
        return;
    running_ = true;
    const int count = ListBox1->count();
    // Row 0 is the header, so items run from 1 to count-1; 11 lines give 1..10, and a header-only
    // list still gets a valid 1..1 range.
    ProgressBar1->setRange(1, qMax(1, count - 1));
    ProgressBar1->setValue(0);
    show();
    Wait(200);

    // The home folder lets the guard refuse home itself and any folder containing it.
    const TRemovalGuard guard(folder_, QDir::homePath());
    for (int i = 1; i < count && !cancelled_; ++i) {
        const QString line = ListBox1->item(i)->text();
        const TUninstallItem item = ParseItem(line);
        const QString why = guard.Refusal(item.Path, item.Kind);
        if (!why.isEmpty()) {
            // Refused blank file lines are skipped without a trace; every other refused line is
            // kept for the user and logged.
            if (!item.Path.trimmed().isEmpty() || item.Kind != TItemKind::File) {
                refused_ << line;
                qCWarning(lcUninstall, "left in place: %s (%s)", qPrintable(line), qPrintable(why));
            }
            ProgressBar1->setValue(i);
            continue;
        }
        switch (item.Kind) {
        case TItemKind::SDir:
            // Waits a second, then removes the folder and each empty folder above it for as long
            // as the guard allows.
            Wait(1000);
            RemoveFolderUpward(item.Path, guard);
            break;
        case TItemKind::File:
            Label30->setText(item.Path);
            // A file that could not be removed is only logged; it is not added to the refused
            // list.
            if (!RemovePath(item.Path))
                qCWarning(lcUninstall, "could not remove %s", qPrintable(item.Path));
            ProgressBar1->setValue(i);
            Wait(10);
            break;
        case TItemKind::Dir:
            // The result is ignored: a folder that still holds something just stays.
            RemoveEmptyFolder(item.Path);
            break;
        }
        ProgressBar1->setValue(i);
    }
    running_ = false;
    finished_ = true;

    // Refused items or a cancel keep the window open with the explanation; main, in silent mode,
    // reads the visible window and the refused list for its exit code.
    if (!refused_.isEmpty() || cancelled_) {
        ShowRefused();
        emit removalFinished();
        return;
    }
    // The full success path: message, product page, then removalFinished is emitted before the
    // window closes.
    hooks_.Inform(this, QStringLiteral("FLV Framewell Pro was successfully removed from your computer."));
    hooks_.OpenUrl(QUrl(QString::fromLatin1(kProductPage)));
    QCoreApplication::processEvents();
    emit removalFinished();
    close();
}

void TForm1::ShowRefused()
{
    // What was not removed stays on screen so the user can see it and
    // deal with it by hand; the window closes when they are done reading.
    Label28->setText(cancelled_ ? QStringLiteral("The removal was cancelled; the items not yet reached are still there.")
                                : QStringLiteral("FLV Framewell Pro was removed, but these items were left in place "
                                                 "because they are outside its folder:"));
    Label27->setText(cancelled_ ? QStringLiteral("Uninstall cancelled") : QStringLiteral("Uninstall finished"));
    Label30->clear();
    refusedList_->clear();
    refusedList_->addItems(refused_);
    // After a cancel with nothing refused, only the texts change and the list stays hidden.
    refusedList_->setVisible(!refused_.isEmpty());
    // running_ is false by now, so the same button's click closes the window.
    Button14->setText(QStringLiteral("Close"));
    Button14->setEnabled(true);
    Button14->setFocus();
}

} // namespace ffw::uninstall
