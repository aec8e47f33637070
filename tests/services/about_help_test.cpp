// The About box, the vendor links and the "Help" menu.  Every link goes to a
// recorder: no browser or mail program starts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QLineEdit>

#include "app/main_window.h"
#include "base/settings.h"
#include "base/media_loader.h"
#include "services/about_window.h"
#include "services/file_info_window.h"
#include "services/link_launcher.h"
#include "services/vendor_links.h"
#include "platform/program_folder.h"
#include "support/test_support.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"

using namespace ffw;

namespace {

class LinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProgramFolder(dir.path());
        // Every message text is recorded and answered true, so no dialog waits for input during a
        // test.
        SetMessageHandler([this](const QString &text, TMessageKind, TMessageButtons) {
            messages << text;
            return true;
        });
    }
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        SetProgramFolder(QString());
    }
    void Record(TLinkLauncher &l)
    {
        // Links handed to this launcher are only recorded, never opened.
        l.Launch = [this](const QUrl &url) { launched << url.toString(); };
    }
    QTemporaryDir dir;
    QStringList launched;
    QStringList messages;
};

TEST(VendorLinksTest, OnlyWebPagesAndMailAreOpenable)
{
    // Only http and https with a host, and mailto with an address, are openable, whatever the case
    // of the scheme. Empty targets, paths, bare hosts and every other scheme are refused.
    const std::pair<const char *, bool> cases[] = {
        {"https://www.flvframewell.com/", true},
        {"http://example.org/a?b=c", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:support@example.org", true},
        {"MAILTO:support@example.org", true},
        {"mailto:", false},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"www.example.org", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/", false},
        {"smb://server/share", false},
        {"", false},
    };
    for (const auto &[link, ok] : cases) {
        EXPECT_EQ(IsOpenableLink(QUrl(QString::fromUtf8(link))), ok) << link;
        TLinkLauncher l;
        QStringList seen;
        l.Launch = [&](const QUrl &url) { seen << url.toString(); };
        // OpenLink gives the same verdict as IsOpenableLink, and calls Launch exactly once for an
        // openable link and never for the others.
        EXPECT_EQ(l.OpenLink(QUrl(QString::fromUtf8(link))), ok) << link;
        EXPECT_EQ(seen.size(), ok ? 1 : 0) << link;
    }
}

TEST_F(LinksTest, AddressesAreSettingsWithDefaults)
{
    // The defaults are used while the temporary program folder holds no settings.
    TVendorLinks d = TVendorLinks::Load();
    EXPECT_EQ(d.HomePage, kDefaultHomePage);
    EXPECT_EQ(d.ProductPage, kDefaultProductPage);
    EXPECT_EQ(d.SupportEmail, kDefaultSupportEmail);
    for (const QString &link : {d.HomePage, d.ProductPage})
        EXPECT_TRUE(IsOpenableLink(QUrl(link))) << link.toStdString();
    EXPECT_TRUE(IsOpenableLink(MailLink(d.SupportEmail)));

    TIniFile ini = SetupIni();
    ini.WriteString("Setup", kHomePageKey, "https://home.example.org/");
    ini.WriteString("Setup", kProductPageKey, "  ");
    ini.WriteString("Setup", kSupportEmailKey, "help@example.org");
    TVendorLinks s = TVendorLinks::Load();
    EXPECT_EQ(s.HomePage, "https://home.example.org/");
    EXPECT_EQ(s.ProductPage, kDefaultProductPage); // blank: the default
    EXPECT_EQ(s.SupportEmail, "help@example.org");
    // MailLink turns a plain address into a mailto URL.
    EXPECT_EQ(MailLink(s.SupportEmail).toString(), "mailto:help@example.org");
}

TEST_F(LinksTest, AboutBoxVersionLinksAndHoverColours)
{
    TVendorLinks links{"https://home.example.org/", "https://product.example.org/", "help@example.org"};
    TForm_About about(links);
    Record(about.Links);
    EXPECT_EQ(about.windowTitle(), "About");
    // The version label shows the program's version constant, which is "2.0".
    EXPECT_EQ(test::Child<QLabel>(about, "ver")->text(), "2.0");
    EXPECT_EQ(test::Child<QLabel>(about, "ver")->text(), QString::fromLatin1(kProgramVersion));
    EXPECT_EQ(test::Child<TLinkLabel>(about, "Label1")->text(), "help@example.org");
    EXPECT_EQ(test::Child<TLinkLabel>(about, "Label2")->text(), "https://home.example.org/");

    // Both link labels are underlined and show a pointing hand. Their colour switches from
    // (115,137,202) to (185,207,252) on Enter and back on Leave.
    for (TLinkLabel *label : {test::Child<TLinkLabel>(about, "Label1"), test::Child<TLinkLabel>(about, "Label2")}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->font().underline());
        EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(label->TextColour(), QColor(115, 137, 202));
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(label, &enter);
        EXPECT_EQ(label->TextColour(), QColor(185, 207, 252));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label, &leave);
        EXPECT_EQ(label->TextColour(), QColor(115, 137, 202));
    }

    about.show();
    QTest::mouseClick(test::Child<TLinkLabel>(about, "Label1"), Qt::LeftButton);
    QTest::mouseClick(test::Child<TLinkLabel>(about, "Label2"), Qt::LeftButton);
    // Released outside the label: no click.
    QTest::mousePress(test::Child<TLinkLabel>(about, "Label2"), Qt::LeftButton);
    QTest::mouseRelease(test::Child<TLinkLabel>(about, "Label2"), Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(launched, (QStringList{"mailto:help@example.org", "https://home.example.org/"}));

    // exec() blocks in its own loop, so a zero-delay timer presses OK from inside it; pressing OK
    // must give Accepted.
    QTimer::singleShot(0, &about, [&] { test::Child<QPushButton>(about, "Button_OK")->click(); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

TEST_F(LinksTest, AboutBoxRefusesAHomePageOfAnotherScheme)
{
    TForm_About about(TVendorLinks{"file:///etc/passwd", "", "help@example.org"});
    Record(about.Links);
    // A file URL fails IsOpenableLink, so the click launches nothing even though the About box was
    // given it as the home page.
    about.Label2Click();
    EXPECT_TRUE(launched.isEmpty());
}

TEST(HelpPagesTest, TheProgramFolderHoldsTheHelpAndEveryLocalLinkResolves)
{
    const QDir help(test::BuiltProgramFolder() + "Help");
    ASSERT_TRUE(QFileInfo::exists(help.filePath("index.html")));
    // Group 1 captures the target up to any '#'. Empty targets (fragment-only links) and targets
    // holding ':' (a scheme) are skipped, so only local files are checked.
    const QRegularExpression href(QStringLiteral("href=\"([^\"#]*)(#[^\"]*)?\""));
    int pages = 0, links = 0;
    for (const QString &name : help.entryList({"*.html"}, QDir::Files)) {
        QFile f(help.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        ++pages;
        EXPECT_TRUE(html.contains("<title>")) << name.toStdString();
        for (auto it = href.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.isEmpty() || target.contains(':'))
                continue;
            ++links;
            EXPECT_TRUE(QFileInfo::exists(help.filePath(target))) << name.toStdString() << " -> " << target.toStdString();
        }
    }
    // At least five pages must exist, and on average each page must hold at least one local link.
    EXPECT_GE(pages, 5);
    EXPECT_GE(links, pages);
}

// The main window's "Help" menu and "File" > "Information".
class MainWindowServicesTest : public LinksTest {
protected:
    void TearDown() override
    {
        LinksTest::TearDown();
        // The main window's player libraries are unloaded so the next test starts without them.
        TMediaLoader::Instance().UnloadLibrarySet(PlayerLibrarySet);
    }
};

TEST_F(MainWindowServicesTest, HelpMenuOpensHelpPagesAndMailThroughTheLauncher)
{
    QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
    QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
    // The product page is set to a file URL, so its menu item must launch nothing.
    SetupIni().WriteString("Setup", kProductPageKey, "file:///etc/passwd");
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested()) << messages.join('\n').toStdString();
    Record(form.Links);

    QMenu *help = form.menuBar()->findChild<QMenu *>("Help1");
    ASSERT_TRUE(help);
    QStringList texts;
    for (QAction *a : help->actions())
        if (!a->isSeparator())
            texts << a->text().remove('&');
    EXPECT_EQ(texts, (QStringList{"Help", "Home Page", "Product Page", "Email", "About"}));

    form.Help2->trigger();
    form.HomePage1->trigger();
    form.ProductPage1->trigger(); // edited into a local file: refused
    form.Email1->trigger();
    // Help opens index.html from the Help folder as a local-file URL. The home page and mail use
    // the defaults, and the product page adds nothing.
    EXPECT_EQ(launched, (QStringList{QUrl::fromLocalFile(ProgramFolder() + "Help/index.html").toString(),
                                     QString(kDefaultHomePage), "mailto:" + QString(kDefaultSupportEmail)}));

    // The About box is centred and its links go through the same launcher.
    launched.clear();
    // About1 opens a modal box, so the check and the OK press run from a timer inside its loop.
    // Label2Click must reach the form's recording launcher.
    QTimer::singleShot(0, &form, [&] {
        ASSERT_TRUE(form.Form_About);
        EXPECT_TRUE(form.Form_About->isVisible());
        form.Form_About->Label2Click();
        test::Child<QPushButton>(*form.Form_About, "Button_OK")->click();
    });
    form.About1->trigger();
    EXPECT_EQ(launched, QStringList{QString(kDefaultHomePage)});
}

TEST_F(MainWindowServicesTest, InformationFollowsTheSelection)
{
    QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
    QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
    TForm1 form;
    ASSERT_FALSE(form.TerminationRequested());
    QMenu *file = form.menuBar()->findChild<QMenu *>("File1");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->actions().contains(form.Information1));
    // With the file list empty, Information starts disabled.
    EXPECT_FALSE(form.Information1->isEnabled());

    const QString path = test::Fixture("avi_mpeg4_mp3.avi");
    form.FileList->AddFiles({path});
    ASSERT_EQ(form.FileList->Model()->TaskCount(), 1);
    // Selecting the single row makes it the current file, which enables Information.
    test::Child<QTreeView>(*form.FileList, "Tree1")->setCurrentIndex(form.FileList->Model()->index(0, 0));
    ASSERT_EQ(form.FileList->CurrentFileName(), path);
    EXPECT_TRUE(form.Information1->isEnabled());

    QString shown;
    // The information dialog is modal, so its file-name field (Edit1) and edit7 are read from a
    // timer before OK closes it. The result must start with the file name and "mpeg4 (".
    QTimer::singleShot(0, &form, [&] {
        ASSERT_TRUE(form.Form_info);
        shown = test::Child<QLineEdit>(*form.Form_info, "Edit1")->text() + " | " + test::Child<QLineEdit>(*form.Form_info, "edit7")->text();
        test::Child<QPushButton>(*form.Form_info, "Button_OK")->click();
    });
    form.Information1->trigger();
    EXPECT_TRUE(shown.startsWith("avi_mpeg4_mp3.avi | mpeg4 (")) << shown.toStdString();

    // Clearing the list removes the selection, so Information is disabled again.
    form.FileList->Clear1Click();
    EXPECT_FALSE(form.Information1->isEnabled());
}

} // namespace
