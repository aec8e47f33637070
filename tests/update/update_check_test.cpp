// The update check and the update window against a real HTTP server on
// 127.0.0.1, with a signing key made for the run: every box of the check,
// the web-page link, signed downloads handed over to the real Upgrade, and
// every way a download can go wrong leaving nothing behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

#include "app/main_window.h"
#include "base/settings.h"
#include "base/media_loader.h"
#include "platform/program_folder.h"
#include "services/link_launcher.h"
#include "services/preferences_window.h"
#include "support/test_support.h"
#include "update_test_support.h"
#include "ui/message_box.h"
#include "update/update_check.h"
#include "update/update_dat.h"
#include "update/update_download.h"
#include "update/update_window.h"

// Placed in Qt's namespace so gtest finds it by argument-dependent lookup for QString, and
// failures print the text in quotes.
QT_BEGIN_NAMESPACE
// Readable failures for the boxes' texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace ffw;
using test::TRoute;

namespace {

// Path of the update text on the test server; the constants below are the exact box texts the
// tests compare against.
const QString kText = QStringLiteral("/update/vexel/up.txt");
const QString kNetworkError = QStringLiteral("Can not updating, please check your network connection!");
const QString kNoUpdates = QStringLiteral("No updates available now!");
const QString kServerUnavailable = QStringLiteral("Server is unavailable, please try again later!");
const QString kDownloadError = QStringLiteral("Downloading error! Please try again later.");
const QString kFinished = QStringLiteral("Downloading finished, the software will restart to complete update.");
const QString kCancelQuestion = QStringLiteral("In updating process, are you sure to exit?");
const QString kOffer = QStringLiteral("Version 3.0 is ready.");

// Every path below `folder`, so a test sees any file left behind.
QStringList Tree(const QString &folder)
{
    // Hidden and system entries are included so a leftover ".update" or ".part" entry shows up;
    // the folder prefix is cut off and the list sorted, so before/after lists compare regardless
    // of walk order.
    QStringList all;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next().mid(folder.size());
    all.sort();
    return all;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash matters because the code joins names straight onto `folder`, as in
        // folder + "Update.dat".
        folder = QDir(dir.path()).absolutePath() + "/";
        SetProgramFolder(folder);
        Configure(folder);
        // Every box's text is recorded; `answer` decides the reply when set, and otherwise every
        // box is answered yes/OK.
        SetMessageHandler([this](const QString &text, TMessageKind, TMessageButtons) {
            messages << text;
            return answer ? answer(text) : true;
        });
        preferences = new TForm_Preferences;
        window = new QWidget;
        links.Launch = [this](const QUrl &url) { launched << url.toString(); };
        check = new TUpdateCheck(window, preferences, &links);
        check->HandOver = [this] {
            ++handOvers;
            return true;
        };
        // A short transfer timeout keeps the stalled-server cases quick; the cancel tests raise it
        // again.
        check->Downloader->TransferTimeoutMs = 1500;
    }
    void TearDown() override
    {
        delete window;
        delete preferences;
        // The handler captures `this`, so it is cleared before the fixture goes away.
        SetMessageHandler(nullptr);
        SetProgramFolder(QString());
    }
    void Configure(const QString &settingsFolder)
    {
        TIniFile ini(settingsFolder + "Setup.ini");
        // The host points at this run's server and the public key matches `key`, so only files
        // signed by `key` can pass.
        ini.WriteString("Setup", "UpdateHost", server.Base());
        ini.WriteString("Setup", "UpdatePublicKey", QString::fromLatin1(key.PublicKey().toBase64()));
    }
    void ServeSigned(const QString &path, const QByteArray &bytes)
    {
        server.Serve(path, bytes);
        // The signature of each file is served at the same path with ".sig" added.
        server.Serve(path + ".sig", key.Sign(bytes));
    }
    // An offer of two files: the program and a help page.
    QByteArray Offer(const QString &folderOfSecond = "<folder>\\Help")
    {
        // Layout: a version line, the message shown in the box, "<download>", then an address line
        // followed by its target line for each file, then "<end>". The first file goes to
        // "<folder>" itself, the second to `folderOfSecond`.
        return ("3.0\n" + kOffer + "\n<download>\n" + server.Base() + "/files/prog\n<folder>\n" + server.Base()
                + "/files/index.html\n" + folderOfSecond + "\n<end>\n")
            .toUtf8();
    }
    void ServeOffer(const QString &folderOfSecond = "<folder>\\Help")
    {
        server.Serve(kText, Offer(folderOfSecond));
        // The script appends a line to "restarted" beside itself when run, which is how an install
        // followed by a restart can be observed.
        ServeSigned("/files/prog", "#!/bin/sh\necho new >> \"$(dirname \"$0\")/restarted\"\n");
        ServeSigned("/files/index.html", QByteArray(5000, 'h'));
    }
    bool NothingLeft()
    {
        // True only when no Update.dat, no ".update" entry and no hand-over exist.
        return !QFile::exists(folder + "Update.dat") && !QFile::exists(folder + ".update") && handOvers == 0;
    }
    // The test executable's own file name; Upgrade looks for the program under it, and it is also
    // expected as the request's user agent.
    QString ExeName() const { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

    QTemporaryDir dir;
    QString folder;
    test::TTestHttpServer server;
    test::TTestSigningKey key;
    TForm_Preferences *preferences = nullptr;
    QWidget *window = nullptr;
    TLinkLauncher links;
    TUpdateCheck *check = nullptr;
    QStringList messages;
    QStringList launched;
    // Left empty, every box is answered yes.
    std::function<bool(const QString &)> answer;
    int handOvers = 0;
};

TEST_F(UpdateCheckTest, TheCheckSBoxes)
{
    // Over 70 KiB of text, which must count as an unusable answer.
    const QByteArray bigText = "3.0\n" + QByteArray(70 * 1024, 'x');
    const struct {
        const char *name;
        TRoute route;
        QStringList fromPreferences; // boxes when "Update Now" was pressed
        QStringList automatic;       // boxes of the scheduled check
    } cases[] = {
        {"no text on the server", TRoute{.body = "gone", .status = 404}, {kNetworkError}, {}},
        {"no length announced", TRoute{.body = "3.0\n", .announceLength = false}, {kNetworkError}, {}},
        {"a wrong length", TRoute{.body = "3.0\n", .announcedLength = 40, .closeAfterSend = true}, {kNetworkError}, {}},
        {"closed mid-text", TRoute{.body = "3.0\nabcdef\n", .sendOnly = 5, .closeAfterSend = true}, {kNetworkError}, {}},
        {"a stalled server", TRoute{.body = "3.0\nabcdef\n", .sendOnly = 5}, {kNetworkError}, {}},
        {"the same version", TRoute{.body = "2.0\nmsg\n<download>\nhttp://h/x\n<folder>\n<end>\n"}, {kNoUpdates}, {}},
        {"an older version", TRoute{.body = "1.5\n"}, {kNoUpdates}, {}},
        {"a newer version without downloads", TRoute{.body = "3.0\njust news\n"}, {}, {}},
        {"a huge text", TRoute{.body = bigText}, {kServerUnavailable}, {kServerUnavailable}},
        {"binary", TRoute{.body = QByteArray("3.0\n\0\1\2<download>\n<end>\n", 24)}, {kServerUnavailable},
         {kServerUnavailable}},
        {"no end", TRoute{.body = "3.0\nmsg\n<download>\nhttp://h/x\n<folder>\n"}, {kServerUnavailable},
         {kServerUnavailable}},
        {"an odd list", TRoute{.body = "3.0\nmsg\n<download>\nhttp://h/x\n<end>\n"}, {kServerUnavailable},
         {kServerUnavailable}},
    };
    for (const auto &c : cases) {
        // Each route is checked twice, once through the "Update Now" button and once as a
        // scheduled check, against the same server.
        server.Serve(kText, c.route);
        for (bool fromPreferences : {true, false}) {
            messages.clear();
            if (fromPreferences) {
                preferences->show();
                ASSERT_TRUE(test::Child<QPushButton>(*preferences, "Button_now")->isEnabled());
                test::Child<QPushButton>(*preferences, "Button_now")->click();
                preferences->hide();
            } else {
                check->CheckForUpdates();
            }
            EXPECT_EQ(messages, fromPreferences ? c.fromPreferences : c.automatic)
                << c.name << (fromPreferences ? " (Update Now)" : " (schedule)");
            // Whatever happened, the button must be usable again and no busy cursor may be left.
            EXPECT_TRUE(test::Child<QPushButton>(*preferences, "Button_now")->isEnabled()) << c.name;
            EXPECT_FALSE(QApplication::overrideCursor()) << c.name;
        }
    }
    EXPECT_TRUE(NothingLeft());
    // Asked with the program's name as the agent.
    ASSERT_FALSE(server.UserAgents.isEmpty());
    EXPECT_EQ(server.UserAgents.first(), ExeName());
}

TEST_F(UpdateCheckTest, ARedirectToAnotherHostIsNotFollowed)
{
    TRoute redirect{.status = 302};
    // The same port on the name "localhost" makes only the host name differ, so a followed
    // redirect would reach this very server.
    redirect.location = QStringLiteral("http://localhost:%1/elsewhere").arg(server.serverPort()).toLatin1();
    server.Serve(kText, redirect);
    server.Serve("/elsewhere", "3.0\nmsg\n<download>\nhttp://h/x\n<folder>\n<end>\n");
    preferences->show();
    check->CheckForUpdates();
    EXPECT_EQ(messages, QStringList{kNetworkError});
    // Neither a HEAD nor a GET for the redirect's target may reach the server.
    EXPECT_FALSE(server.Requests.contains("HEAD /elsewhere"));
    EXPECT_FALSE(server.Requests.contains("GET /elsewhere"));
}

TEST_F(UpdateCheckTest, ALinkOpensOnlyWebPagesAndOnlyAfterOk)
{
    const struct {
        const char *address;
        bool answerOk;
        bool opens;
    } cases[] = {
        {"https://example.org/new", true, true},
        {"http://example.org/new?x=1", true, true},
        {"https://example.org/new", false, false},
        {"file:///etc/passwd", true, false},
        {"mailto:someone@example.org", true, false},
        {"javascript:alert(1)", true, false},
        {"/etc/passwd", true, false},
    };
    for (const auto &c : cases) {
        // The "<link>" line follows the message, and no downloads are offered, so only the message
        // box and the launch can happen.
        server.Serve(kText, "3.0\nSee what is new.\n<link>" + QByteArray(c.address) + "\n<download>\n<end>\n");
        messages.clear();
        launched.clear();
        // `c` is captured by reference; it stays valid for the whole iteration in which the check
        // runs.
        answer = [&c](const QString &) { return c.answerOk; };
        check->CheckForUpdates();
        EXPECT_EQ(messages, QStringList{"See what is new."}) << c.address;
        // Only http and https addresses open, query strings included, and only when the box was
        // answered OK.
        EXPECT_EQ(launched, c.opens ? QStringList{QString::fromLatin1(c.address)} : QStringList()) << c.address;
    }
    EXPECT_TRUE(NothingLeft());
}

TEST_F(UpdateCheckTest, CancellingTheOfferDownloadsNothing)
{
    ServeOffer();
    // Only the offer box is answered no, so declining it is the sole reason nothing is fetched.
    answer = [](const QString &text) { return text != kOffer; };
    check->CheckForUpdates();
    EXPECT_EQ(messages, QStringList{kOffer});
    EXPECT_FALSE(server.Requests.contains("GET /files/prog"));
    EXPECT_TRUE(NothingLeft());
}

TEST_F(UpdateCheckTest, SignedFilesAreDownloadedAndInstalledByUpgrade)
{
    ServeOffer();
    // The real Upgrade from the built program folder is copied in, beside an "old" program saved
    // under the test executable's name.
    QFile::copy(QStringLiteral(FFW_PROGRAM_DIR "/Upgrade"), folder + "Upgrade");
    {
        // The running program as Upgrade will find it.
        QFile program(folder + ExeName());
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\necho old >> \"$(dirname \"$0\")/restarted\"\n");
        program.setPermissions(program.permissions() | QFile::ExeOwner);
    }
    // The new program replaces the default "prog" file: it is signed and offered under the
    // executable's name so Upgrade treats it as the program.
    ServeSigned("/files/" + ExeName(), "#!/bin/sh\necho new >> \"$(dirname \"$0\")/restarted\"\n");
    server.Serve(kText, ("3.0\n" + kOffer + "\n<download>\n" + server.Base() + "/files/" + ExeName()
                         + "\n<folder>\n" + server.Base() + "/files/index.html\n<folder>\\Help\n<end>\n")
                            .toUtf8());
    TIniFile ini(folder + "Setup.ini");
    // After a successful download the day count must restart at 0 and Date become today.
    ini.WriteInteger("Setup", "Date_count", 5);

    check->CheckForUpdates();

    EXPECT_EQ(messages, QStringList({kOffer, kFinished}));
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(test::Child<QLabel>(*check->Form_Update, "Label1")->text(), "[2/2]");
    EXPECT_EQ(test::Child<QProgressBar>(*check->Form_Update, "Gauge1")->text(), "100 %");
    EXPECT_EQ(check->Form_Update->windowTitle(), "Updating");
    const QString program = folder + ExeName();
    const QString help = folder + "Help/index.html";
    // Update.dat holds the executable's name, then each target's full path, each line ended by
    // CRLF; the "<folder>\Help" target becomes the Help subfolder with slashes.
    EXPECT_EQ(test::ReadTestFile(folder + "Update.dat"),
              (ExeName() + "\r\n" + program + "\r\n" + help + "\r\n").toUtf8());
    EXPECT_EQ(ini.ReadInteger("Setup", "Date_count", -1), 0);
    EXPECT_EQ(ini.ReadString("Setup", "Date", ""), QDate::currentDate().toString("yyyy-MM-dd"));
    // No partly written ".part" file may remain anywhere in the program folder.
    for (const QString &p : Tree(folder))
        EXPECT_FALSE(p.endsWith(".part")) << p.toStdString();

    // The hand-over's other half: the real Upgrade installs and restarts.
    QProcess upgrade;
    // The hand-over's other half is run directly here, since HandOver only counted.
    upgrade.start(folder + "Upgrade");
    ASSERT_TRUE(upgrade.waitForFinished(20000));
    EXPECT_EQ(upgrade.exitCode(), 0) << upgrade.readAllStandardError().toStdString();
    EXPECT_EQ(test::ReadTestFile(help), QByteArray(5000, 'h'));
    // The restarted program can run after Upgrade has exited, so the file is polled for; a single
    // "new" line shows that only the new program ran.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "restarted"), 5000);
    EXPECT_EQ(test::ReadTestFile(folder + "restarted"), "new\n");
    EXPECT_FALSE(QFile::exists(folder + "Update.dat"));
    EXPECT_FALSE(QFile::exists(folder + ".update"));
}

TEST_F(UpdateCheckTest, TheHandOverStartsUpgradeAndAsksTheProgramToEnd)
{
    ServeOffer();
    // The real StartUpgrade is put back so this test sees what a hand-over does.
    check->HandOver = [this] { return check->StartUpgrade(); }; // the real one
    int endRequests = 0;
    QObject::connect(check, &TUpdateCheck::programEndRequested, [&] { ++endRequests; });
    // Without Upgrade nothing can be installed: the download is dropped.
    check->CheckForUpdates();
    // Without Upgrade, the finished box is followed by a box naming the missing Upgrade path, and
    // no end of the program is asked for.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[1], kFinished);
    EXPECT_EQ(messages[2], QStringLiteral("Can not start %1Upgrade, please reinstall!").arg(folder));
    EXPECT_EQ(endRequests, 0);
    EXPECT_FALSE(QFile::exists(folder + "Update.dat"));
    EXPECT_FALSE(QFile::exists(folder + ".update"));

    // A stand-in Upgrade records how it was started.
    ASSERT_TRUE(test::WriteTestFile(folder + "Upgrade", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n"));
    // The execute bit lets the script at that path be started as a program.
    QFile::setPermissions(folder + "Upgrade", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    messages.clear();
    check->CheckForUpdates();
    EXPECT_EQ(messages, QStringList({kOffer, kFinished}));
    // Once Upgrade starts, the program is asked to end exactly once and Update.dat stays for
    // Upgrade to use.
    EXPECT_EQ(endRequests, 1);
    EXPECT_TRUE(QFile::exists(folder + "Update.dat"));
    QTRY_VERIFY(QFile::exists(folder + "args"));
    // Upgrade is expected to receive "--wait-pid" with this process's id.
    QTRY_COMPARE(test::ReadTestFile(folder + "args"),
                 "--wait-pid " + QByteArray::number(QCoreApplication::applicationPid()) + "\n");
}

TEST_F(UpdateCheckTest, AFileWithoutAValidSignatureIsADownloadError)
{
    test::TTestSigningKey stranger;
    const QByteArray help(5000, 'h');
    const struct {
        const char *name;
        TRoute signature;
    } cases[] = {
        {"signed by another key", TRoute{.body = stranger.Sign(help)}},
        {"signature of other bytes", TRoute{.body = key.Sign(help + "x")}},
        {"no signature", TRoute{.body = "", .status = 404}},
        {"an empty signature", TRoute{.body = ""}},
        {"a huge signature", TRoute{.body = QByteArray(100000, 's')}},
    };
    for (const auto &c : cases) {
        // Routes are set afresh for each case, then the help page's signature is replaced.
        ServeOffer();
        server.Serve("/files/index.html.sig", c.signature);
        messages.clear();
        const QStringList before = Tree(folder);
        check->CheckForUpdates();
        EXPECT_EQ(messages, QStringList({kOffer, kDownloadError})) << c.name;
        EXPECT_TRUE(NothingLeft()) << c.name;
        // The folder tree must be exactly as before, not merely without Update.dat.
        EXPECT_EQ(Tree(folder), before) << c.name;
    }
}

TEST_F(UpdateCheckTest, TargetsLeadingOutsideAreRefused)
{
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), folder + "Linked"));
    // Two climbs with "..", a doubled backslash, and two paths through a link to a folder outside;
    // each must end in a download error with nothing written inside or outside.
    const char *folders[] = {"<folder>\\..\\..\\tmp", "<folder>Help\\..\\..", "<folder>\\\\tmp", "<folder>\\Linked",
                             "<folder>\\Linked\\deeper"};
    for (const char *f : folders) {
        ServeOffer(QString::fromLatin1(f));
        messages.clear();
        const QStringList before = Tree(folder);
        check->CheckForUpdates();
        EXPECT_EQ(messages, QStringList({kOffer, kDownloadError})) << f;
        EXPECT_TRUE(NothingLeft()) << f;
        EXPECT_EQ(Tree(folder), before) << f;
        EXPECT_TRUE(Tree(outside.path()).isEmpty()) << f;
    }
    // The address's own name may not climb out either.
    server.Serve(kText, ("3.0\n" + kOffer + "\n<download>\n" + server.Base() + "/files/..\n<folder>\n<end>\n").toUtf8());
    messages.clear();
    check->CheckForUpdates();
    EXPECT_EQ(messages, QStringList({kOffer, kDownloadError}));
    EXPECT_TRUE(NothingLeft());
    EXPECT_FALSE(server.Requests.contains("HEAD /files/.."));
}

TEST_F(UpdateCheckTest, BrokenTransfersLeaveNothing)
{
    const QByteArray help(5000, 'h');
    const struct {
        const char *name;
        TRoute file;
        QString message;
    } cases[] = {
        {"no length announced", TRoute{.body = help, .announceLength = false}, kNetworkError},
        {"the file is gone", TRoute{.body = "", .status = 404}, kNetworkError},
        {"closed mid-file", TRoute{.body = help, .sendOnly = 2000, .closeAfterSend = true}, kDownloadError},
        {"fewer bytes than announced", TRoute{.body = help, .announcedLength = 6000, .closeAfterSend = true}, kDownloadError},
        {"more bytes than announced", TRoute{.body = help, .announcedLength = 4000}, kDownloadError},
        {"a stalled transfer", TRoute{.body = help, .sendOnly = 2000}, kDownloadError},
    };
    for (const auto &c : cases) {
        ServeOffer();
        server.Serve("/files/index.html", c.file);
        messages.clear();
        const QStringList before = Tree(folder);
        check->CheckForUpdates();
        EXPECT_EQ(messages, QStringList({kOffer, c.message})) << c.name;
        EXPECT_TRUE(NothingLeft()) << c.name;
        EXPECT_EQ(Tree(folder), before) << c.name;
        // The update window must be hidden again after every failure.
        EXPECT_FALSE(check->Form_Update->isVisible()) << c.name;
    }
}

TEST_F(UpdateCheckTest, AFullDiskIsADownloadError)
{
    ServeOffer();
    const QStringList before = Tree(folder);
    // Files may not grow past 3000 bytes: the 5000-byte page meets a "full
    // disk" half-way.
    struct rlimit old {};
    // The limit is 3000 bytes: the small program file fits but the 5000-byte page does not.
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 3000;
    // Past the limit the system sends SIGXFSZ, which ends the process by default; ignoring it
    // turns the overflow into a failed write the downloader can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    check->CheckForUpdates();
    // Limit and handler are put back right after the check, before any expectation, so later tests
    // are unaffected.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(messages, QStringList({kOffer, kDownloadError}));
    EXPECT_TRUE(NothingLeft());
    EXPECT_EQ(Tree(folder), before);
}

// Presses "Cancel" once the second file is under way with `bytesArrived`.
void CancelDuring(TForm_Update *form, bool bytesArrived, QTimer *watch)
{
    // The timer polls every 10 ms; once the second file is shown and, when asked for, bytes of it
    // have arrived, polling stops and Cancel is clicked. The form as context drops the lambda
    // along with the form.
    QObject::connect(watch, &QTimer::timeout, form, [form, bytesArrived, watch] {
        if (form->isVisible() && test::Child<QLabel>(*form, "Label1")->text() == "[2/2]"
            && (bytesArrived ? test::Child<QProgressBar>(*form, "Gauge1")->value() > 0 : true)) {
            watch->stop();
            // Give the transfer a moment to settle into its stall.
            QTimer::singleShot(100, test::Child<QPushButton>(*form, "bsSkinButton2"), &QPushButton::click);
        }
    });
    // The caller owns `watch`, which must live until CheckForUpdates returns.
    watch->start(10);
}

TEST_F(UpdateCheckTest, CancelLeavesNothingAndAsksOnlyOnceBytesArrived)
{
    const struct {
        const char *name;
        qint64 bytesBeforeStall;
        QStringList boxes;
    } cases[] = {
        {"after the first file, with bytes of the second", 3000, {kOffer, kCancelQuestion}},
        {"before the first byte", 0, {kOffer}},
    };
    for (const auto &c : cases) {
        ServeOffer();
        server.Serve("/files/index.html", TRoute{.body = QByteArray(100000, 'h'), .sendOnly = c.bytesBeforeStall});
        // A long timeout keeps the stall from ending the transfer before Cancel is pressed.
        check->Downloader->TransferTimeoutMs = 20000;
        messages.clear();
        const QStringList before = Tree(folder);
        QTimer watch;
        CancelDuring(check->Form_Update, c.bytesBeforeStall > 0, &watch);
        check->CheckForUpdates();
        EXPECT_EQ(messages, c.boxes) << c.name;
        EXPECT_TRUE(check->Form_Update->UpdateCancelled) << c.name;
        EXPECT_TRUE(NothingLeft()) << c.name;
        EXPECT_EQ(Tree(folder), before) << c.name;
    }
}

TEST_F(UpdateCheckTest, AnsweringNoToTheCancelQuestionGoesOn)
{
    ServeOffer();
    // Stalls after the first bytes; the transfer times out in the end.
    server.Serve("/files/index.html", TRoute{.body = QByteArray(100000, 'h'), .sendOnly = 3000});
    // The cancel question is answered no, so the transfer runs on until the fixture's 1500 ms
    // timeout ends it.
    answer = [](const QString &text) { return text != kCancelQuestion; };
    QTimer watch;
    CancelDuring(check->Form_Update, true, &watch);
    check->CheckForUpdates();
    // Not cancelled: the transfer ends on its own (here timed out).
    EXPECT_EQ(messages, QStringList({kOffer, kCancelQuestion, kDownloadError}));
    EXPECT_FALSE(check->Form_Update->UpdateCancelled);
    EXPECT_TRUE(NothingLeft());
}

TEST_F(UpdateCheckTest, ASystemWideInstallLeavesUpdatesToThePackageManager)
{
    QTemporaryDir config;
    // Settings move to a folder under XDG_CONFIG_HOME, so the read-only program folder need not
    // hold Setup.ini.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QDir().mkpath(config.path() + "/flvframewell-pro");
    Configure(config.path() + "/flvframewell-pro/");
    ServeOffer();
    // Removing every write bit makes the program folder unwritable, as a system-wide install would
    // be.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    ASSERT_FALSE(ProgramFolderWritable());
    check->CheckForUpdates();
    // Write permission comes back before any expectation, so the temporary folder can still be
    // deleted.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(messages, QStringList({kOffer, QString::fromUtf8(kPackageManagerText)}));
    // After the offer the package-manager box appears and no file is even asked about.
    EXPECT_FALSE(server.Requests.contains("HEAD /files/prog"));
    EXPECT_TRUE(NothingLeft());
}

TEST_F(UpdateCheckTest, TheScheduleRunsTheCheckWhenDueAndWanted)
{
    server.Serve(kText, "2.0\n");
    TIniFile ini(folder + "Setup.ini");
    const QDate today = QDate::currentDate();
    // `interval` is the ComboBox3 index. Index 1 checks on the seventh counted day: 6 before
    // becomes due and restarts at 0, while 5 only grows to 6. Index 0 checks every time; index 2
    // checks when 29 before becomes due, while 28 grows to 29.
    const struct {
        int interval;
        int countBefore;
        bool checkOn;
        bool sameDay;
        bool checks;
        int countAfter;
    } cases[] = {
        {1, 6, true, false, true, 0},   // the seventh day of a week
        {1, 5, true, false, false, 6},
        {1, 6, true, true, false, 6},   // shown again the same day
        {1, 6, false, false, false, 0}, // due but unwanted: the count still restarts
        {0, 0, true, false, true, 0},
        {2, 29, true, false, true, 0},
        {2, 28, true, false, false, 29},
    };
    for (const auto &c : cases) {
        test::Child<QComboBox>(*preferences, "ComboBox3")->setCurrentIndex(c.interval);
        test::Child<QCheckBox>(*preferences, "update_check")->setChecked(c.checkOn);
        ini.WriteInteger("Setup", "Date_count", c.countBefore);
        ini.WriteString("Setup", "Date", (c.sameDay ? today : today.addDays(-1)).toString("yyyy-MM-dd"));
        server.Requests.clear();
        check->RunSchedule(today);
        // The check runs once the window has appeared.
        QTest::qWait(c.checks ? 0 : 100);
        if (c.checks)
            QTRY_VERIFY(server.Requests.contains("GET " + kText));
        else
            EXPECT_TRUE(server.Requests.isEmpty()) << c.interval << " " << c.countBefore;
        EXPECT_EQ(ini.ReadInteger("Setup", "Date_count", -1), c.countAfter) << c.interval << " " << c.countBefore;
        EXPECT_EQ(ini.ReadString("Setup", "Date", ""), today.toString("yyyy-MM-dd"));
    }
    // The server answers "2.0", which is no update, so an automatic check must show no box at all.
    EXPECT_TRUE(messages.isEmpty()); // an automatic check finding nothing says nothing
}

TEST_F(UpdateCheckTest, UpdateNowIsGreyWhileTheCheckRuns)
{
    server.Serve(kText, "2.0\n");
    bool enabledDuringCheck = true;
    // The box is shown while the check is still running, so its answer hook samples the button's
    // state during the check.
    answer = [&](const QString &) {
        enabledDuringCheck = test::Child<QPushButton>(*preferences, "Button_now")->isEnabled();
        return true;
    };
    preferences->show();
    test::Child<QPushButton>(*preferences, "Button_now")->click();
    EXPECT_EQ(messages, QStringList{kNoUpdates});
    EXPECT_FALSE(enabledDuringCheck);
    EXPECT_TRUE(test::Child<QPushButton>(*preferences, "Button_now")->isEnabled());
}

// The main window connects "Update Now" and counts the day when it is shown.
TEST(MainWindowUpdate, ShowingTheWindowRunsTheSchedule)
{
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    SetMessageHandler([](const QString &, TMessageKind, TMessageButtons) { return true; });
    // The main window is expected to start only with LibAV and format.dat in its program folder,
    // so both are taken from the built program folder.
    QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
    QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
    test::TTestHttpServer server;
    server.Serve(kText, "2.0\n");
    TIniFile ini(dir.filePath("Setup.ini"));
    ini.WriteString("Setup", "UpdateHost", server.Base());
    // A count of 6 is due on this showing, so the check must run and the count restart at 0.
    ini.WriteInteger("Setup", "Date_count", 6);
    {
        // The window lives in its own block so it is destroyed before the handler and program
        // folder are reset below.
        TForm1 form;
        ASSERT_FALSE(form.TerminationRequested());
        form.show();
        EXPECT_TRUE(test::Child<QPushButton>(*form.Preferences(), "Button_now")->isEnabled());
        QTRY_VERIFY(server.Requests.contains("GET " + kText));
        EXPECT_EQ(ini.ReadInteger("Setup", "Date_count", -1), 0);
        EXPECT_EQ(ini.ReadString("Setup", "Date", ""), QDate::currentDate().toString("yyyy-MM-dd"));
    }
    SetMessageHandler(nullptr);
    SetProgramFolder(QString());
    // The player libraries the window loaded are unloaded so they do not stay loaded for later
    // tests.
    TMediaLoader::Instance().UnloadLibrarySet(PlayerLibrarySet);
}

} // namespace
