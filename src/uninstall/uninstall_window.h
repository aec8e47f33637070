// The uninstaller's one window: asks, then removes the listed items one by
// one while a progress bar advances.
#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "uninstall/uninstall_list.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ffw::uninstall {

// The product page opened when the removal is done.
inline constexpr char kProductPage[] = "https://www.flvframewell.com/";

// What the window asks of the desktop; tests answer instead of a user.
struct TUninstallHooks {
    std::function<bool(QWidget *, const QString &)> Ask;    // "Tip", Yes/No; true = Yes
    std::function<void(QWidget *, const QString &)> Inform; // "Tip", OK
    std::function<void(QWidget *, const QString &)> Error;  // plain box, OK
    std::function<void(const QUrl &)> OpenUrl;
    static TUninstallHooks Desktop();
    // For package scripts: no question, no boxes, no browser.
    static TUninstallHooks Silent();
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `programPath`: the uninstaller's own executable, whose name decides the
    // question and whose folder holds the list.
    TForm1(const QString &programPath, TUninstallHooks hooks, QWidget *parent = nullptr);

    // The start: question, list. False when the program should end now.
    bool FormCreate();

    bool AbortUninstall() const { return abortUninstall_; }
    // The list was missing or not an uninstall list.
    bool ListError() const { return listError_; }
    const QStringList &Refused() const { return refused_; }
    bool Finished() const { return finished_; }

signals:
    void removalFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Timer1Timer();
    void Button14Click();
    void Wait(int ms);
    void ShowRefused();

    QString programPath_;
    QString folder_;
    TUninstallHooks hooks_;
    bool abortUninstall_ = false;
    bool listError_ = false;
    bool cancelled_ = false;
    bool running_ = false;
    bool finished_ = false;
    QStringList refused_;

    QLabel *Label29 = nullptr;
    QLabel *Label28 = nullptr;
    QLabel *Label27 = nullptr;
    QLabel *Label30 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *Button14 = nullptr; // "Cancel": stops after the current item
    QListWidget *ListBox1 = nullptr; // hidden: the lines of the list
    QListWidget *refusedList_ = nullptr;
    QTimer *Timer1 = nullptr;
};

} // namespace ffw::uninstall
