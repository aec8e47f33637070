#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "app/settings.h"
#include "engine/media_common.h"
#include "engine/convert_engine.h"
#include "engine/media_component.h"
#include "media/media_probe.h"
#include "profiles/profile_catalog.h"
#include "tasks/task_globals.h"
#include "platform/program_folder.h"
#include "ui/message_box.h"

namespace ffw {

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("FLV Framewell Pro"));
    setFixedSize(ClientWidth, ClientHeight);

    auto *central = new QWidget(this);
    setCentralWidget(central);

    auto *outputLabel = new QLabel(QStringLiteral("Output:"), central);
    outputLabel->setGeometry(14, 488, 52, 24);
    video_name1 = new QLineEdit(central);
    video_name1->setObjectName(QStringLiteral("video_name1"));
    video_name1->setReadOnly(true);
    video_name1->setGeometry(66, 488, 560, 24);
    YCLButton5 = new QPushButton(QStringLiteral("..."), central);
    YCLButton5->setObjectName(QStringLiteral("YCLButton5"));
    YCLButton5->setToolTip(QStringLiteral("Browse"));
    YCLButton5->setGeometry(632, 488, 32, 24);
    bsSkinButton1 = new QPushButton(QStringLiteral("Open"), central);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    bsSkinButton1->setGeometry(670, 488, 64, 24);
    connect(YCLButton5, &QPushButton::clicked, this, &TForm1::YCLButton5Click);
    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm1::bsSkinButton1Click);

    BrowseForFolder = [](QWidget *owner, const QString &start) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Output Folder"), start);
    };

    FormCreate();
}

TForm1::~TForm1()
{
    if (MainProbe == mainProbe_.get())
        MainProbe = nullptr;
    SetProfileErrorDisplay(nullptr);
}

QPoint TForm1::CentredPosition(const QSize &screen, const QSize &window)
{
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
    for (TLibraryUser *user : {static_cast<TLibraryUser *>(Engine.get()), playerLibraries_.get(),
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
    playerLibraries_ = std::make_unique<TLibraryUser>(PlayerLibrarySet);
    mainProbe_ = std::make_unique<TMediaProbe>();
    MainProbe = mainProbe_.get();
    if (!LoadMediaLibraries()) {
        MessageDlg(QStringLiteral("Can not find required files, please reinstall!"), TMessageKind::Warning);
        terminationRequested_ = true;
        return;
    }

    // A system-wide install keeps the default output folder in the user's own
    // data folder; it is made on first use there.
    const QString defaultOutput = UserDataFolder() + QStringLiteral("Output");
    QDir().mkpath(defaultOutput);
    video_name1->setText(SetupIni().ReadString(QStringLiteral("Setup"), QStringLiteral("OutputDir"), defaultOutput));

    SetProfileErrorDisplay([this](const QString &text) { ShowAppError(text, this); });
    QString error;
    if (!LoadProfileCatalog(&error)) {
        MessageDlg(error, TMessageKind::Warning);
        terminationRequested_ = true;
        return;
    }
}

void TForm1::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

void TForm1::FormShow()
{
    ProcessWaitingMessages();
    CentreOnScreen();
}

void TForm1::closeEvent(QCloseEvent *e)
{
    FormClose();
    QMainWindow::closeEvent(e);
}

void TForm1::FormClose()
{
    // The player's volume goes to 0 here once the preview player exists.
    if (!Engine || Engine->Tag == -1)
        return;
    try {
        Engine->OnCustomHook = nullptr;
        Engine->OnProgress = nullptr;
        Engine->OnTerminate = nullptr;
        Engine->OnPreviewBitmap = nullptr;
        Engine->Tag = -1;
        // Waits for the workers while still serving the calls they hand to
        // this thread.
        Engine->Stop(true);
        if (MainProbe == mainProbe_.get())
            MainProbe = nullptr;
        mainProbe_.reset();
    } catch (...) {
        QApplication::beep();
    }
}

void TForm1::BringToFront()
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TForm1::YCLButton5Click()
{
    const QString folder = BrowseForFolder(this, video_name1->text());
    if (folder.isEmpty())
        return;
    video_name1->setText(folder);
    try {
        SetupIni().WriteString(QStringLiteral("Setup"), QStringLiteral("OutputDir"), folder);
    } catch (const EIniFileException &e) {
        ShowAppError(e.Message, this);
    }
}

void TForm1::bsSkinButton1Click()
{
    // Nothing checks that the folder exists: the desktop reports that itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(video_name1->text()));
}

} // namespace ffw
