/*
 * Builds the main window's menus and layout, then creates the converter engine, the preview player
 * and the probe, loads their media libraries and the profile catalog, and wires the file list, run
 * controller, tray icon and preferences together. The constructor must call BuildMenu before
 * connectFileListMenu and FormCreate, because both use the actions it makes. When libraries or
 * profiles fail, FormCreate sets terminationRequested_ and stops early. FileListChanged alone sets
 * which buttons and menu items are enabled, from the list and the run state. Engine->Tag is read
 * by Exit2Click (1 means ask before stopping) and FormClose (-1 means there is nothing to stop).
 */
#include "app/main_window.h"
#include "services/link_launcher.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "base/settings.h"
#include "services/desktop_notification.h"
#include "services/system_power.h"
#include "services/preferences_window.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "ui/tray_icons.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "base/media_common.h"
#include "engine/convert_engine.h"
#include "base/media_component.h"
#include "media/media_probe.h"
#include "media/media_player.h"
#include "profiles/profile_catalog.h"
#include "tasks/task_globals.h"
#include "platform/program_folder.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"
#include "preview/preview_panel.h"
#include "profiles/profile_bar.h"
#include "profiles/quick_settings.h"

namespace ffw {

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("FLV Framewell Pro"));
    BuildMenu();
    // The specified client area is the starting size; the list and the
    // preview grow with the window.
    resize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    // The minimum equals the starting size, so the window can grow from there but never shrink
    // below the specified client area.
    setMinimumSize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 10);
    layout->setSpacing(8);

    // Left: the list, its buttons and the profile bar.  Right: the preview
    // and the quick settings.
    auto *columns = new QHBoxLayout;
    columns->setSpacing(10);
    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    // Created before its ButtonRow is asked for, because the edit buttons are added to that row.
    FileList = new TFileListPanel(central);
    left->addWidget(FileList, 1);
    QHBoxLayout *listButtons = FileList->ButtonRow();
    // The edit buttons start disabled; FileListChanged enables them once the list and selection
    // allow it.
    const auto editButton = [&](QPushButton *&button, const char *name, const QString &text) {
        button = new QPushButton(text, central);
        button->setObjectName(QLatin1String(name));
        button->setEnabled(false);
        listButtons->addWidget(button);
    };
    editButton(button_merge, "button_merge", QStringLiteral("Merge"));
    editButton(button_clip, "button_clip", QStringLiteral("Clip"));
    editButton(Button_Crop, "Button_Crop", QStringLiteral("Crop"));
    editButton(button_effect, "button_effect", QStringLiteral("Effect"));
    listButtons->addStretch(1);

    auto *profileRow = new QHBoxLayout;
    auto *profileLabel = new QLabel(QStringLiteral("Profile:"), central);
    profileLabel->setObjectName(QStringLiteral("sectionTitle"));
    profile_bar = new TProfileBar(central);
    profileLabel->setBuddy(profile_bar);
    Button_profile = new QPushButton(QStringLiteral("Profile"), central);
    Button_profile->setObjectName(QStringLiteral("Button_profile"));
    // Kept hidden, but FileListChanged still switches its enabled state with the selection.
    Button_profile->hide();
    profileRow->addWidget(profileLabel);
    profileRow->addWidget(profile_bar, 1);
    left->addLayout(profileRow);
    // Two thirds for the list, one for the preview: the classic 268 pixels
    // of preview at the starting size, and a picture that grows with the
    // window (a maximised window is where people watch).
    columns->addLayout(left, 2);

    auto *right = new QVBoxLayout;
    right->setSpacing(8);
    Preview = new TPreviewPanel(central);
    Preview->setMinimumWidth(268);
    right->addWidget(Preview, 1);
    QuickSettings = new TQuickSettings(central);
    QuickSettings->setMinimumWidth(268);
    right->addWidget(QuickSettings);
    TracksRow = new QWidget(central);
    right->addWidget(TracksRow);
    columns->addLayout(right, 1);
    layout->addLayout(columns, 1);

    auto *outputRow = new QHBoxLayout;
    auto *outputLabel = new QLabel(QStringLiteral("&Output:"), central);
    outputLabel->setObjectName(QStringLiteral("sectionTitle"));
    video_name1 = new QLineEdit(central);
    video_name1->setObjectName(QStringLiteral("video_name1"));
    // Changed only by FormCreate (saved or default folder) and by YCLButton5Click, so it always
    // holds a chosen or default folder.
    video_name1->setReadOnly(true);
    video_name1->setAccessibleName(QStringLiteral("Output folder"));
    outputLabel->setBuddy(video_name1);
    YCLButton5 = new TYCLButton(central);
    YCLButton5->setObjectName(QStringLiteral("YCLButton5"));
    YCLButton5->SetGlyph(TButtonGlyph::Browse, QSize(30, 30));
    YCLButton5->setToolTip(QStringLiteral("Browse"));
    YCLButton5->setAccessibleName(QStringLiteral("Browse for the output folder"));
    bsSkinButton1 = new QPushButton(QStringLiteral("Open"), central);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    outputRow->addWidget(outputLabel);
    outputRow->addWidget(video_name1, 1);
    outputRow->addWidget(YCLButton5);
    outputRow->addWidget(bsSkinButton1);
    outputRow->addSpacing(24);
    YCLButton_RUN = new TYCLButton(central);
    YCLButton_RUN->setObjectName(QStringLiteral("YCLButton_RUN"));
    YCLButton_RUN->SetGlyph(TButtonGlyph::Start, QSize(124, 40));
    YCLButton_RUN->setAccessibleName(QStringLiteral("Start Conversion"));
    YCLButton_RUN->setToolTip(QStringLiteral("Convert the checked files (F5)"));
    YCLButton_RUN->setEnabled(false);
    outputRow->addWidget(YCLButton_RUN);
    layout->addLayout(outputRow);
    // Needs the actions from BuildMenu and the buttons created above; its first FileListChanged
    // runs while Runner is still null, which counts as no batch running.
    connectFileListMenu();
    BuildServicesMenu();
    connect(YCLButton5, &QAbstractButton::clicked, this, &TForm1::YCLButton5Click);
    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm1::bsSkinButton1Click);

    // Kept as callables; YCLButton5Click, bsSkinButton1Click, OpenOutputFolder and the
    // batch-finished notification all go through them.
    BrowseForFolder = [](QWidget *owner, const QString &start) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Output Folder"), start);
    };
    OpenFolder = [this](const QString &folder) { OpenOnDesktop(QUrl::fromLocalFile(folder), this); };

    // One-second single-shot timer started by CloseMainWindowLater; starting it again while it
    // runs restarts the full second.
    Timer_close = new QTimer(this);
    Timer_close->setObjectName(QStringLiteral("Timer_close"));
    Timer_close->setInterval(1000);
    Timer_close->setSingleShot(true);
    connect(Timer_close, &QTimer::timeout, this, &QWidget::close);

    // The Setup calls run after FormCreate whether or not it stopped early; main checks
    // TerminationRequested as soon as the constructor returns.
    FormCreate();
    SetupEditDialogs();
    SetupMerge();
    SetupTracks();
    SetupSession();
}

void TForm1::BuildMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    N1231 = file->addAction(QStringLiteral("&Add Files..."));
    N1231->setObjectName(QStringLiteral("N1231"));
    N1231->setShortcut(QKeySequence::Open);
    N34531 = file->addAction(QStringLiteral("Add F&older..."));
    N34531->setObjectName(QStringLiteral("N34531"));
    file->addSeparator();
    N5671 = file->addAction(QStringLiteral("&Preferences..."), this, &TForm1::N5671Click);
    N5671->setObjectName(QStringLiteral("N5671"));
    file->addSeparator();
    Exit1 = file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
    Exit1->setObjectName(QStringLiteral("Exit1"));

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("Edit1"));
    Remove2 = edit->addAction(QStringLiteral("&Remove"));
    Remove2->setObjectName(QStringLiteral("Remove2"));
    Clear1 = edit->addAction(QStringLiteral("&Clear"));
    Clear1->setObjectName(QStringLiteral("Clear1"));
    edit->addSeparator();
    SelectAll1 = edit->addAction(QStringLiteral("Select &All"));
    SelectAll1->setObjectName(QStringLiteral("SelectAll1"));
    SelectAll1->setShortcut(QKeySequence::SelectAll);
    ProfileSettings1 = edit->addAction(QStringLiteral("&Profile Settings"));
    ProfileSettings1->setObjectName(QStringLiteral("ProfileSettings1"));
    ProfileSettings1->setEnabled(false);
    edit->addSeparator();
    CheckAll1 = edit->addAction(QStringLiteral("C&heck All"));
    CheckAll1->setObjectName(QStringLiteral("CheckAll1"));
    UncheckAll1 = edit->addAction(QStringLiteral("&Uncheck All"));
    UncheckAll1->setObjectName(QStringLiteral("UncheckAll1"));

    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools1"));
    // Tool items start disabled, like the edit buttons; FileListChanged enables them.
    const auto toolItem = [tools](QAction *&item, const char *name, const QString &text) {
        item = tools->addAction(text);
        item->setObjectName(QLatin1String(name));
        item->setEnabled(false);
    };
    toolItem(casdf1, "casdf1", QStringLiteral("Add &Profile"));
    tools->addSeparator();
    toolItem(Merge1, "Merge1", QStringLiteral("&Merge"));
    toolItem(Clip1, "Clip1", QStringLiteral("&Clip"));
    toolItem(Crop1, "Crop1", QStringLiteral("C&rop"));
    toolItem(Effects1, "Effects1", QStringLiteral("&Effects"));
    toolItem(Tracks1, "Tracks1", QStringLiteral("&Tracks..."));

    QMenu *actions = menuBar()->addMenu(QStringLiteral("&Actions"));
    actions->setObjectName(QStringLiteral("Actions1"));
    StartConversion1 = actions->addAction(QStringLiteral("&Start Conversion"));
    StartConversion1->setObjectName(QStringLiteral("StartConversion1"));
    StartConversion1->setShortcut(QKeySequence(Qt::Key_F5));
    StartConversion1->setEnabled(false);
    actions->addSeparator();
    QMenu *afterDone = actions->addMenu(QStringLiteral("After &Done"));
    afterDone->setObjectName(QStringLiteral("AfterDone1"));
    afterDoneGroup_ = new QActionGroup(this);
    // Exclusive, so checking one After Done item unchecks the others; the Preferences dialog
    // checks one by index through afterDoneChanged.
    afterDoneGroup_->setExclusive(true);
    const QStringList texts = AfterDoneMenuTexts();
    const QStringList names = AfterDoneMenuNames();
    // AfterDoneMenuNames must have at least as many entries as AfterDoneMenuTexts, since names is
    // indexed by the texts' count.
    for (int i = 0; i < texts.size(); ++i) {
        QAction *a = afterDone->addAction(texts[i]);
        a->setObjectName(names[i]);
        a->setCheckable(true);
        a->setChecked(i == 0);
        afterDoneGroup_->addAction(a);
        // NoActions1Click .. ShutDown1Click: each chooses its index in the
        // Preferences list, which then checks this item.
        connect(a, &QAction::triggered, this, [this, i] {
            // preferences_ is created only in FormCreate, so a trigger before then, or after a
            // failed start, does nothing.
            if (preferences_)
                preferences_->ChooseAfterDone(i);
        });
        AfterDoneItems << a;
    }
}

void TForm1::connectFileListMenu()
{
    connect(N1231, &QAction::triggered, FileList, &TFileListPanel::YCLButton_addClick);
    connect(N34531, &QAction::triggered, FileList, &TFileListPanel::N34531Click);
    // The removal runs only if the panel allows it when the item is triggered, not merely when the
    // item was last enabled.
    connect(Remove2, &QAction::triggered, FileList, [this] {
        if (FileList->CanRemove())
            FileList->YCLButton_removeClick();
    });
    connect(Clear1, &QAction::triggered, FileList, &TFileListPanel::Clear1Click);
    connect(SelectAll1, &QAction::triggered, FileList, &TFileListPanel::SelectAll1Click);
    connect(CheckAll1, &QAction::triggered, FileList, &TFileListPanel::CheckAll1Click);
    connect(UncheckAll1, &QAction::triggered, FileList, &TFileListPanel::UncheckAll1Click);
    connect(FileList, &TFileListPanel::listChanged, this, &TForm1::FileListChanged);
    // Sets the initial states for the still empty list.
    FileListChanged();
}

void TForm1::FileListChanged()
{
    // Tree1AfterPaint: the buttons and menus follow the list.
    const bool hasTasks = FileList->Model()->TaskCount() > 0;
    // These four follow only whether the list holds any task at all.
    for (QAction *a : {Clear1, SelectAll1, CheckAll1, UncheckAll1})
        a->setEnabled(hasTasks);
    // Only the first selected task decides the editing commands, even when several are selected.
    const QModelIndex first = FileList->FirstSelectedTask();
    const TTree *t = first.isValid() ? FileList->Model()->Record(first) : nullptr;
    const bool selected = t != nullptr;
    const bool merge = selected && t->IsMerge;
    const bool video = selected && t->HasVideo;
    Remove2->setEnabled(FileList->CanRemove());
    Button_profile->setEnabled(selected);
    casdf1->setEnabled(selected && IsCommandAvailable(casdf1));
    // An editing command is offered only where its dialog can work on the
    // task: effects and crop need a picture, a merge is not clipped.
    const auto offer = [](QPushButton *button, QAction *item, bool can) {
        button->setEnabled(can && IsCommandAvailable(button));
        item->setEnabled(button->isEnabled());
    };
    offer(button_merge, Merge1, hasTasks && selected);
    offer(button_clip, Clip1, selected && !merge);
    offer(Button_Crop, Crop1, selected && video && !merge);
    offer(button_effect, Effects1, selected && video && !merge);
    Tracks1->setEnabled(selected && !merge && IsCommandAvailable(Tracks1));
    // Some checked task is "Ready" and no batch runs.
    const bool canStart = FileList->Model()->CanStart() && !(Runner && Runner->Converting());
    YCLButton_RUN->setEnabled(canStart);
    StartConversion1->setEnabled(canStart);
}

void TForm1::YCLButton_RUNClick()
{
    // The button and the F5 action both land here; the button's enabled state, set by
    // FileListChanged, is the single gate for both.
    if (Runner && YCLButton_RUN->isEnabled())
        Runner->YCLButton_RUNClick();
}

void TForm1::SetupRunController()
{
    // Takes the engine and the list model by reference, so it must be built after both exist (in
    // FormCreate, after the libraries load).
    Runner = new TRunController(*Engine, *FileList->Model(), *this, this);
    Runner->SetOverlayProbe(mainProbe_.get());
    Runner->OutputFolder = [this] { return video_name1->text(); };
    // Each setting is read from Form_Preferences when the run asks for it, with fixed defaults
    // while it is null: accuracy clipping, priority 3, one file at once, After Done index 0 and no
    // sound.
    Runner->ClipMode = [] {
        return Form_Preferences && !Form_Preferences->ClipAccuracy() ? TClipMode::Speed : TClipMode::Accuracy;
    };
    Runner->ThreadPriority = [] { return Form_Preferences ? Form_Preferences->ThreadPriority() : 3; };
    Runner->ConvertAtOnce = [] { return Form_Preferences ? Form_Preferences->ConvertAtOnce() : 1; };
    Runner->Naming = [] { return Form_Preferences ? Form_Preferences->OutputNaming() : TOutputNaming(); };
    Runner->AfterDoneChoice = [] { return Form_Preferences ? Form_Preferences->AfterDone() : 0; };
    Runner->CompletionSound = [] {
        return Form_Preferences && Form_Preferences->SoundOn() ? Form_Preferences->SoundFile() : QString();
    };
    connect(Runner, &TRunController::runStateChanged, this, &TForm1::FileListChanged);
    Runner->InTray = [this] { return inTray_; };
    // Leaves the tray state first, so the close is treated as from a visible window.
    Runner->CloseMainWindow = [this] {
        inTray_ = false;
        if (TrayIcon1)
            TrayIcon1->hide();
        close();
    };
    // Needs Runner, because the tray is wired to its progress window.
    SetupTray();
    Notifier = new TDesktopNotifier(QDBusConnection::sessionBus(), this);
    // The notification's action opens whatever the output field holds when it is clicked, not at
    // batch start.
    connect(Runner, &TRunController::batchFinished, this, [this](int converted, int failed) {
        Notifier->Notify(QStringLiteral("FLV Framewell Pro"), TDesktopNotifier::BatchSummary(converted, failed),
                         [this] { OpenFolder(video_name1->text()); });
    });
    connect(YCLButton_RUN, &QAbstractButton::clicked, this, &TForm1::YCLButton_RUNClick);
    connect(StartConversion1, &QAction::triggered, this, &TForm1::YCLButton_RUNClick);
}

void TForm1::SetupTray()
{
    TrayPopupMenu2 = new QMenu(this);
    TrayPopupMenu2->setObjectName(QStringLiteral("TrayPopupMenu2"));
    OpenWindow1 = TrayPopupMenu2->addAction(QStringLiteral("Open Window"), this, &TForm1::OpenWindow1Click);
    OpenWindow1->setObjectName(QStringLiteral("OpenWindow1"));
    Pause1 = TrayPopupMenu2->addAction(QStringLiteral("Pause"), this, &TForm1::Pause1Click);
    Pause1->setObjectName(QStringLiteral("Pause1"));
    // Disabled until the progress window reports a Pause or Resume state.
    Pause1->setEnabled(false);
    Exit2 = TrayPopupMenu2->addAction(QStringLiteral("Exit"), this, &TForm1::Exit2Click);
    Exit2->setObjectName(QStringLiteral("Exit2"));

    TrayIcon1 = new QSystemTrayIcon(TrayProgressIcon(0), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setContextMenu(TrayPopupMenu2);
    TrayIcon1->setToolTip(QStringLiteral("Converting..."));
    // A single click or a double click both reopen the windows.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            OpenWindow1Click();
    });

    TForm_Convert *progress = Runner->Progress();
    progress->OnBackground = [this] { HideToTray(); };
    connect(progress, &TForm_Convert::stateChanged, this, [this](TConvertState s) {
        // "Pause" and "Resume" follow the progress window's button.
        Pause1->setText(s == TConvertState::Resume ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        // Enabled exactly in the two states in which Pause1Click acts.
        Pause1->setEnabled(s == TConvertState::Pause || s == TConvertState::Resume);
    });
    connect(Runner, &TRunController::progressText, this, &TForm1::ShowTrayProgress);
}

void TForm1::ShowTrayProgress(const QString &caption, int overall)
{
    // Picks one of the progress icons by tens; for example, 47 % gives icon 4 and 100 % gives 10.
    TrayIcon1->setIcon(TrayProgressIcon(overall / 10));
    // An empty caption at 100 % marks the end of the batch, so no times are shown.
    if (caption.isEmpty() && overall >= 100) {
        TrayIcon1->setToolTip(QStringLiteral("100 % Processed"));
        return;
    }
    const TForm_Convert *p = Runner->Progress();
    TrayIcon1->setToolTip(QStringLiteral("%1\nElapsed time:%2\nRemaining time:%3\n%4 % Processed")
                              .arg(caption, p->ElapsedText(), p->RemainingText())
                              .arg(overall));
}

void TForm1::HideToTray()
{
    // Without a tray on this desktop the windows are only minimised, so
    // they can still be found on the task bar.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showMinimized();
        return;
    }
    // Set before hiding, so InTray, OpenWindow1Click and BringToFront all see the tray state.
    inTray_ = true;
    TrayIcon1->show();
    Runner->Progress()->hide();
    hide();
}

void TForm1::OpenWindow1Click()
{
    // Does nothing unless the windows were hidden to the tray.
    if (!inTray_)
        return;
    inTray_ = false;
    TrayIcon1->hide();
    showNormal();
    ProcessWaitingMessages();
    TForm_Convert *p = Runner->Progress();
    p->show();
    p->raise();
    p->activateWindow();
}

void TForm1::Pause1Click()
{
    TForm_Convert *p = Runner->Progress();
    // Only in these states does the progress button toggle pause; in others the click is ignored.
    if (p->State() == TConvertState::Pause || p->State() == TConvertState::Resume)
        p->Button_SPClick();
}

void TForm1::Exit2Click()
{
    // Without a running batch (Tag other than 1) the tray's Exit just closes the window.
    if (Engine->Tag != 1) {
        inTray_ = false;
        TrayIcon1->hide();
        close();
        return;
    }
    // The Pause state means the progress button currently offers Pause, that is, the batch is
    // running; the same button is pressed again on Cancel to resume.
    const bool wasRunning = Runner->Progress()->State() == TConvertState::Pause;
    if (wasRunning)
        Runner->Progress()->Button_SPClick(); // pause while the question is open
    if (!MessageDlg(QStringLiteral("Are you sure to stop converting?\rUnfinished-conversion file in some formats "
                                   "cannot be played properly."),
                    TMessageKind::Warning, TMessageButtons::OkCancel, this)) {
        if (wasRunning)
            Runner->Progress()->Button_SPClick();
        return;
    }
    // The clock stops before the engine so the elapsed time freezes at the moment of the stop.
    Runner->Progress()->StopClock();
    Engine->Stop(false);
    // In the tray the progress window closes without asking again; the start
    // handler then closes this window.
    inTray_ = true;
    Runner->Progress()->close();
}

void TForm1::N5671Click()
{
    if (preferences_)
        preferences_->exec();
}

// Intentionally empty: the run controller finishes the progress window itself.
void TForm1::FinishProgressWindow()
{
    // The progress window finishes itself once the run controller has it.
}

void TForm1::OpenOutputFolder() { OpenFolder(video_name1->text()); }

// The window closes one second later through Timer_close.
void TForm1::CloseMainWindowLater() { Timer_close->start(); }

void TForm1::ShutdownSystem(bool restart) { ffw::ShutdownSystem(restart); }

TForm1::~TForm1()
{
    // Clears the global only if it still points at this window's dialog, so later readers see
    // null, not a stale pointer.
    if (Form_Preferences == preferences_)
        Form_Preferences = nullptr;
    // The registered display captures this window, so it is removed before the window goes.
    SetProfileErrorDisplay(nullptr);
}

QPoint TForm1::CentredPosition(const QSize &screen, const QSize &window)
{
    // Integer halves, used as an offset from the screen's top-left; for example, a 1920x1080
    // screen and an 800x600 window give (560, 240).
    return {screen.width() / 2 - window.width() / 2, screen.height() / 2 - window.height() / 2};
}

void TForm1::CentreOnScreen()
{
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->geometry().topLeft() + CentredPosition(s->geometry().size(), size()));
}

bool TForm1::LoadMediaLibraries()
{
    const QString folder = ProgramFolder() + QStringLiteral("LibAV");
    // The engine, player and probe load from the same LibAV folder, each only if not yet loaded;
    // the first failure returns false and the rest are not tried.
    for (TLibraryUser *user : {static_cast<TLibraryUser *>(Engine.get()), static_cast<TLibraryUser *>(PreviewPlayer.get()),
                               static_cast<TLibraryUser *>(mainProbe_.get())}) {
        if (!user->LibrariesLoaded() && !user->LoadLibraries(folder))
            return false;
    }
    return true;
}

void TForm1::FormCreate()
{
    CentreOnScreen();
    NextTaskID = 0;

    Engine = std::make_unique<TConvertEngine>();
    Engine->Tag = -1; // no batch started in this run
    PreviewPlayer = std::make_unique<TMediaPlayer>();
    mainProbe_ = std::make_unique<TMediaProbe>();
    // On failure the later setup is skipped and the program ends once the constructor returns.
    if (!LoadMediaLibraries()) {
        MessageDlg(QStringLiteral("Can not find required files, please reinstall!"), TMessageKind::Warning);
        terminationRequested_ = true;
        return;
    }

    // A system-wide install keeps the default output folder in the user's own
    // data folder; it is made on first use there.
    const QString defaultOutput = UserDataFolder() + QStringLiteral("Output");
    QDir().mkpath(defaultOutput);
    // The saved folder wins; the default is created even when a saved one exists.
    video_name1->setText(SetupIni().ReadString(QStringLiteral("Setup"), QStringLiteral("OutputDir"), defaultOutput));

    // Profile errors are shown over this window until the destructor clears the display.
    SetProfileErrorDisplay([this](const QString &text) { ShowAppError(text, this); });
    QString error;
    if (!LoadProfileCatalog(&error)) {
        MessageDlg(error, TMessageKind::Warning);
        terminationRequested_ = true;
        return;
    }

    // One probe is shared by the file list and, through SetupRunController, the run controller;
    // ReleaseProbe detaches both before deleting it.
    FileList->SetProbe(mainProbe_.get());
    SetupPreview();
    SetupClip();
    SetupProfiles();
    SetupSettingsWindow();
    SetupRunController();

    // Every start begins with "No Action"; the menu follows the list.
    preferences_ = new TForm_Preferences(this);
    Form_Preferences = preferences_;
    connect(preferences_, &TForm_Preferences::afterDoneChanged, this, [this](int i) {
        // Out-of-range indexes are ignored.
        if (i >= 0 && i < AfterDoneItems.size())
            AfterDoneItems[i]->setChecked(true);
    });
}

void TForm1::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // Only a show made by the program, not one from the window system, runs FormShow, so the
    // window is re-centred then and not on every restore.
    if (!e->spontaneous())
        FormShow();
}

void TForm1::FormShow()
{
    ProcessWaitingMessages();
    UpdateScheduleOnShow();
    CentreOnScreen();
}

void TForm1::closeEvent(QCloseEvent *e)
{
    FormClose();
    QMainWindow::closeEvent(e);
}

void TForm1::FormClose()
{
    // The preview goes silent at once, even when no batch ever ran.
    if (PreviewPlayer)
        PreviewPlayer->SetAudioVolume(0);
    // Tag -1 means no batch started, or this cleanup already ran, so a second close returns here.
    if (!Engine || Engine->Tag == -1)
        return;
    try {
        // The callbacks are cleared before stopping, so nothing the engine still reports reaches
        // the window's handlers.
        Engine->OnCustomHook = nullptr;
        Engine->OnProgress = nullptr;
        Engine->OnTerminate = nullptr;
        Engine->OnPreviewBitmap = nullptr;
        Engine->Tag = -1;
        // Waits for the workers while still serving the calls they hand to
        // this thread.
        Engine->Stop(true);
        ReleaseProbe();
    } catch (...) {
        // Any failure while stopping only beeps; the close goes on regardless.
        QApplication::beep();
    }
}

void TForm1::ReleaseProbe()
{
    // The probe's holders are detached before it is deleted, so none keeps the pointer.
    FileList->SetProbe(nullptr);
    if (Runner)
        Runner->SetOverlayProbe(nullptr);
    mainProbe_.reset();
}

void TForm1::EndSession()
{
    TForm_Convert *progress = Runner->Progress();
    // Stopping must not ask during a logout or kill, so the confirmation always answers yes.
    progress->ConfirmStop = [](QWidget *, const QString &) { return true; };
    if (progress->isVisible())
        progress->close();
    inTray_ = false;
    // Leaving the tray state first makes the close act as from the visible window.
    TrayIcon1->hide();
    close();
}

void TForm1::BringToFront()
{
    // A second start while the batch runs in the tray opens the window, as
    // the tray's "Open Window" does.
    if (inTray_) {
        // Also hides the tray icon and shows the progress window.
        OpenWindow1Click();
        return;
    }
    // A minimised window is restored before raising, since raising alone would leave it minimised.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TForm1::YCLButton5Click()
{
    const QString folder = BrowseForFolder(this, video_name1->text());
    // An empty result means the dialog was cancelled, so the field and the setting stay as they
    // were.
    if (folder.isEmpty())
        return;
    // The field changes before the write, so if saving fails it still shows the new folder, and
    // the error is reported.
    video_name1->setText(folder);
    try {
        SetupIni().WriteString(QStringLiteral("Setup"), QStringLiteral("OutputDir"), folder);
    } catch (const EIniFileException &e) {
        ShowAppError(e.Message(), this);
    }
}

void TForm1::bsSkinButton1Click()
{
    // Nothing checks that the folder exists: the desktop reports that itself.
    OpenFolder(video_name1->text());
}

} // namespace ffw
