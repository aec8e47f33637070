// The main window: the program itself.  Every action of the user is one of
// its events, handled on the user-interface thread.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/after_done.h"
#include "services/link_launcher.h"

class QAction;
class QActionGroup;
class QLineEdit;
class QPushButton;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace ffw {

class TLibraryUser;
class TConvertEngine;
class TMediaProbe;
class TForm_Preferences;
class TFileListPanel;
class TRunController;
class TDesktopNotifier;
class TForm_info;
class TForm_About;

// The main window carries out the after-done action the run controller
// reads at the end of a batch.
class TForm1 : public QMainWindow, public TAfterDoneTarget {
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
    // Opens a folder in the desktop's file manager; replaceable for tests.
    std::function<void(const QString &folder)> OpenFolder;

    TForm_Preferences *Preferences() const { return preferences_; }

    // The file list with its welcome picture and buttons.
    TFileListPanel *FileList = nullptr;

    // Converts the checked tasks; the start button and "Start Conversion".
    TRunController *Runner = nullptr;
    // Tells the desktop when a batch has ended.
    TDesktopNotifier *Notifier = nullptr;
    QPushButton *YCLButton_RUN = nullptr;
    QAction *StartConversion1 = nullptr;
    void YCLButton_RUNClick();

    // The tray while a batch runs in the background ("Background" in the
    // progress window): its picture and hint follow the batch.
    QSystemTrayIcon *TrayIcon1 = nullptr;
    QMenu *TrayPopupMenu2 = nullptr;
    QAction *OpenWindow1 = nullptr;
    QAction *Pause1 = nullptr;
    QAction *Exit2 = nullptr;
    bool InTray() const { return inTray_; }
    void HideToTray();
    void OpenWindow1Click();
    void Pause1Click();
    void Exit2Click();
    void ShowTrayProgress(const QString &caption, int overall);

    // The editing buttons under the list and the "Tools" menu; each dialog's
    // own file connects them (main_window_edit.cpp and the like).
    QPushButton *button_merge = nullptr;
    QPushButton *button_clip = nullptr;
    QPushButton *Button_Crop = nullptr;
    QPushButton *button_effect = nullptr;
    QAction *casdf1 = nullptr;   // "Tools" > "Add Profile"
    QAction *Merge1 = nullptr;
    QAction *Clip1 = nullptr;
    QAction *Crop1 = nullptr;
    QAction *Effects1 = nullptr;
    QAction *Exit1 = nullptr;    // "File" > "Exit"

    QAction *N1231 = nullptr;  // "File" > "Add Files..."
    QAction *N34531 = nullptr; // "File" > "Add Folder..."
    QAction *Remove2 = nullptr;
    QAction *Clear1 = nullptr;
    QAction *SelectAll1 = nullptr;
    QAction *CheckAll1 = nullptr;
    QAction *UncheckAll1 = nullptr;
    // "File" > "Preferences..."
    QAction *N5671 = nullptr;
    // "Actions" > "After Done": the six radio items, index = TAfterDone.
    QList<QAction *> AfterDoneItems;
    void N5671Click();

    // TAfterDoneTarget
    void FinishProgressWindow() override;
    void OpenOutputFolder() override;
    void CloseMainWindowLater() override;
    void ShutdownSystem(bool restart) override;
    // Closes the main window when it fires, one tick after an "Exit" action.
    QTimer *Timer_close = nullptr;

    // "File" > "Information" and the "Help" menu (main_window_services.cpp).
    QAction *Information1 = nullptr;
    QAction *Help2 = nullptr;        // "Help": the help's index page
    QAction *HomePage1 = nullptr;
    QAction *ProductPage1 = nullptr;
    QAction *Email1 = nullptr;
    QAction *About1 = nullptr;
    void Information1Click();
    void Help2Click();
    void HomePage1Click();
    void ProductPage1Click();
    void Email1Click();
    void About1Click();
    TForm_info *Form_info = nullptr;
    TForm_About *Form_About = nullptr;
    // Opens the help and the vendor's links; tests replace its Launch.
    TLinkLauncher Links;

    // The crop and effects dialogs and the commands that open them
    // (main_window_edit.cpp): enabled for a selected task with video that is
    // not a merge; the task is written back only on OK.
    class TForm_crop *Form_crop = nullptr;
    class TForm_effect *Form_effect = nullptr;
    void SetupEditDialogs();
    void UpdateEditCommands();
    void Button_CropClick();
    void Crop1Click() { Button_CropClick(); }
    void AddCrop1Click() { Button_CropClick(); }
    void button_effectClick();
    void Effects1Click() { button_effectClick(); }
    void Effect1Click() { button_effectClick(); }

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    bool LoadMediaLibraries();
    void CentreOnScreen();
    void BuildMenu();
    void connectFileListMenu();
    void SetupRunController();
    void SetupTray();
    void FileListChanged();
    void BuildServicesMenu();

    bool terminationRequested_ = false;
    // The player arrives with its own component; until then its library set
    // is checked on its own.
    std::unique_ptr<TLibraryUser> playerLibraries_;
    std::unique_ptr<TMediaProbe> mainProbe_;
    TForm_Preferences *preferences_ = nullptr;
    QActionGroup *afterDoneGroup_ = nullptr;
    bool inTray_ = false;

public:
    std::unique_ptr<TConvertEngine> Engine;
};

} // namespace ffw
