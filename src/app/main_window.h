// The main window: the program itself.  Every action of the user is one of
// its events, handled on the user-interface thread.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "services/after_done.h"
#include "services/link_launcher.h"

class QAction;
class QComboBox;
class QActionGroup;
class QLineEdit;
class QPushButton;
class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace ffw {

class TLibraryUser;
class TMediaPlayer;
class TConvertEngine;
class TMediaProbe;
class TForm_Preferences;
class TFileListPanel;
class TRunController;
class TDesktopNotifier;
class TForm_info;
class TForm_About;
class TYCLButton;
struct TTree;
class TProfileBar;
class TProfileMenu;
class TQuickSettings;
class TPreviewPanel;
class TForm_seting;
class TForm_clip;
class TForm_SavePro;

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
    // Asked to end from outside (a logout, `kill`): ends as "Exit" does, a
    // running batch stopped with its files finished under their names and
    // the list kept, without a question nobody is there to answer.
    void EndSession();

    QLineEdit *video_name1 = nullptr;  // "Output:" folder, read-only
    TYCLButton *YCLButton5 = nullptr;  // browse for the output folder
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
    TYCLButton *YCLButton_RUN = nullptr;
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

    // The profile bar and its menu, the quick settings and the preview.
    TProfileBar *profile_bar = nullptr;
    TProfileMenu *PROMenu = nullptr;
    QPushButton *Button_profile = nullptr; // hidden; opens the profile menu too
    TQuickSettings *QuickSettings = nullptr;
    TPreviewPanel *Preview = nullptr;
    QAction *ProfileSettings1 = nullptr;   // "Edit" > "Profile Settings"
    // Gives a profile to the selected tasks (adding files and the merge use
    // it too) and fills the settings lists from the first that took it.
    int ApplyProfile(int position);
    // A profile item of the menu was chosen.
    void PROMENUClick(int position, const QString &rootId, int subitem, const QString &caption);
    void profile_barMouseDown();
    void ChangeProfile1Click();
    void casdf1Click();
    void Button_profileClick();
    // The detail panel follows the selection.
    void Tree1Change();
    // Shows profile `position` on the bar in its normal look.
    void ShowProfileOnBar(int position);

    // The clip dialog (main_window_clip.cpp).
    TForm_clip *Form_clip = nullptr;
    void button_clipClick();
    // Shows the selected task's clip on the preview's position slider.
    void ShowClipOnSlider();

    // "Profile settings" and "Save Profile As" (main_window_settings.cpp).
    TForm_seting *Form_seting = nullptr;
    TForm_SavePro *Form_SavePro = nullptr;
    void Button_setClick();
    void ProfileSettings1Click();
    // The one change handler of the quick lists and the dialog's lists.
    void Video_sizeChange(QComboBox *sender);
    // "Default" (from the profile) and "Cancel" (from the snapshot).
    void RestoreSettings(bool fromProfile);
    void SaveProfileAs();
    // Asks, then removes a user profile from the menu and User.ini.
    void RemoveUserProfileAsked(int position);
    // Replaceable so tests need no modal dialog: the name typed, or a null
    // string for "Cancel".
    std::function<QString(const QString &suggested)> AskProfileName;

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

    // The update check: "Update Now" in the preferences and the schedule
    // run on every showing (main_window_update.cpp).
    class TUpdateCheck *Updater = nullptr;
    void UpdateScheduleOnShow();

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

    // The merge dialog and its command (main_window_merge.cpp): the whole
    // list goes into the dialog; OK moves files into merge tasks and back.
    class TForm_Merge *Form_Merge = nullptr;
    void SetupMerge();
    void button_mergeClick();
    void Merge1Click();

    // The track choice of one file (main_window_tracks.cpp): "Tools" >
    // "Tracks..." and the list's "Tracks..." open it on the first selected
    // task that is not a merge; the task is written back only on OK.
    class TForm_tracks *Form_tracks = nullptr;
    QAction *Tracks1 = nullptr;  // "Tools" > "Tracks..."
    void SetupTracks();
    void Tracks1Click();
    // The preview's sound: the stream of the selected task's first chosen
    // audio track; -1 leaves the choice to the player.
    int PreviewAudioStream();
    // Under the quick settings, for a file with more than one audio track or
    // with subtitles: what its output carries, and "Tracks..." to choose.
    QWidget *TracksRow = nullptr;
    QLabel *TracksSummary = nullptr;
    QPushButton *Button_tracks = nullptr;
    void ShowTracksSummary();

    // The file list kept on disk across restarts and crashes
    // (main_window_session.cpp): saved on every change, offered back once,
    // on the first showing, when the last run left files unconverted.
    class TTaskListSaver *TaskListSaver = nullptr;
    void SetupSession();
    // Asks whether to restore the saved tasks; No discards them.
    void OfferSavedTaskList(const struct TSavedList &saved);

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
    void SetupProfiles();
    QPoint ProfileMenuPosition() const;
    void SetupSettingsWindow();
    void SetupPreview();
    void SetupClip();
    struct TSettingsSnapshot;
    std::shared_ptr<TSettingsSnapshot> settingsSnapshot_;
    void FillLists(int position, TTree &task);
    void ClearLists();

    bool terminationRequested_ = false;
    std::unique_ptr<TMediaProbe> mainProbe_;
    void ReleaseProbe();
    TForm_Preferences *preferences_ = nullptr;
    QActionGroup *afterDoneGroup_ = nullptr;
    bool inTray_ = false;

public:
    std::unique_ptr<TConvertEngine> Engine;
    // The preview player of the selected file.
    std::unique_ptr<TMediaPlayer> PreviewPlayer;
    // The window's own probe, lent to the file list (reading added files),
    // the run controller and the effects dialog (the old-film overlay), the
    // merge and the tracks dialog; null once the window closed during a batch.
    TMediaProbe *Probe() const { return mainProbe_.get(); }
};

} // namespace ffw
