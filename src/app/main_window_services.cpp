// The main window's file information and help: "File" > "Information" and
// the "Help" menu.
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "app/main_window.h"
#include "media/media_probe.h"
#include "services/about_window.h"
#include "services/file_info_window.h"
#include "tasks/task_list_model.h"
#include "services/vendor_links.h"
#include "tasks/file_list_panel.h"

namespace ffw {

void TForm1::BuildServicesMenu()
{
    // The File menu is found by its object name, so this depends on the menu being named "File1".
    QMenu *file = menuBar()->findChild<QMenu *>(QStringLiteral("File1"));
    Information1 = new QAction(QStringLiteral("&Information"), this);
    Information1->setObjectName(QStringLiteral("Information1"));
    Information1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    // Before the separator that leads to "Preferences...".
    file->insertAction(N5671, Information1);
    file->insertSeparator(N5671);
    connect(Information1, &QAction::triggered, this, &TForm1::Information1Click);
    connect(FileList, &TFileListPanel::informationRequested, this, &TForm1::Information1Click);
    // The starting state is set here; after that the lambda below keeps it in step with the
    // current file.
    Information1->setEnabled(!FileList->CurrentFileName().isEmpty());
    connect(FileList, &TFileListPanel::currentFileChanged, Information1,
            [this](const QString &fileName) { Information1->setEnabled(!fileName.isEmpty()); });

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    Help2 = help->addAction(QStringLiteral("&Help"), this, &TForm1::Help2Click);
    Help2->setObjectName(QStringLiteral("Help2"));
    Help2->setShortcut(QKeySequence::HelpContents);
    help->addSeparator();
    HomePage1 = help->addAction(QStringLiteral("Home &Page"), this, &TForm1::HomePage1Click);
    HomePage1->setObjectName(QStringLiteral("HomePage1"));
    ProductPage1 = help->addAction(QStringLiteral("P&roduct Page"), this, &TForm1::ProductPage1Click);
    ProductPage1->setObjectName(QStringLiteral("ProductPage1"));
    Email1 = help->addAction(QStringLiteral("&Email"), this, &TForm1::Email1Click);
    Email1->setObjectName(QStringLiteral("Email1"));
    help->addSeparator();
    About1 = help->addAction(QStringLiteral("&About"), this, &TForm1::About1Click);
    About1->setObjectName(QStringLiteral("About1"));
}

void TForm1::Information1Click()
{
    const QString fileName = FileList->CurrentFileName();
    // Information needs both a current file and the main probe; without either the command does
    // nothing.
    if (fileName.isEmpty() || !mainProbe_)
        return;
    // The window is created on first use and reused afterwards.
    if (!Form_info)
        Form_info = new TForm_info(mainProbe_.get(), this);
    const TTree *task = FileList->Model()->Record(FileList->FirstSelectedTask());
    // Passes the notes of the first selected task, or an empty list when no task record is found.
    Form_info->ShowFor(fileName, task ? task->Notes : QStringList());
}

void TForm1::Help2Click() { Links.OpenHelp(); }

// The vendor links are loaded again on each click rather than kept.
void TForm1::HomePage1Click() { Links.OpenLink(QUrl(TVendorLinks::Load().HomePage)); }

void TForm1::ProductPage1Click() { Links.OpenLink(QUrl(TVendorLinks::Load().ProductPage)); }

void TForm1::Email1Click() { Links.OpenLink(MailLink(TVendorLinks::Load().SupportEmail)); }

void TForm1::About1Click()
{
    if (!Form_About) {
        Form_About = new TForm_About(TVendorLinks::Load(), this);
        // Links clicked in the About window open through the main window's Links.
        Form_About->Links.Launch = [this](const QUrl &url) { Links.Launch(url); };
    }
    // The size is fixed first so that the window is centred using its final size.
    Form_About->adjustSize();
    if (QScreen *s = QGuiApplication::primaryScreen())
        Form_About->move(CentredPosition(s->size(), Form_About->size()));
    Form_About->exec();
}

} // namespace ffw
