// The main window: the program itself.  Every action of the user is one of
// its events, handled on the user-interface thread.
#pragma once

#include <QMainWindow>
#include <memory>

class QLineEdit;
class QPushButton;
class QLabel;

namespace ffw {

class TLibraryUser;
class TConvertEngine;
class TMediaProbe;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 824;
    static constexpr int ClientHeight = 528;

    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Set when start-up failed (media libraries or catalog missing): the
    // program then ends without entering normal use.
    bool TerminationRequested() const { return terminationRequested_; }

    // Restores a minimised window and brings it to the front.
    void BringToFront();

    QLineEdit *video_name1 = nullptr;  // "Output:" folder, read-only
    QPushButton *YCLButton5 = nullptr; // browse for the output folder
    QPushButton *bsSkinButton1 = nullptr; // "Open" the output folder

    void YCLButton5Click();
    void bsSkinButton1Click();

    // Centres a window of the given size on a screen of the given size.
    static QPoint CentredPosition(const QSize &screen, const QSize &window);

    // The folder picker, replaceable so tests need no modal dialog.
    std::function<QString(QWidget *, const QString &start)> BrowseForFolder;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    bool LoadMediaLibraries();
    void CentreOnScreen();

    bool terminationRequested_ = false;
    // The player arrives with its own component; until then its library set
    // is checked on its own.
    std::unique_ptr<TLibraryUser> playerLibraries_;
    std::unique_ptr<TMediaProbe> mainProbe_;

public:
    std::unique_ptr<TConvertEngine> Engine;
};

} // namespace ffw
