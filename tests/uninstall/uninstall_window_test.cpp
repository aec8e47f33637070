// The uninstaller's window end to end, in process, with the questions
// answered by the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "uninstall/uninstall_window.h"

using namespace ffw::uninstall;

namespace {

struct Answers {
    // When true, every question the window asks is answered yes; the same value is returned for
    // each question.
    bool yes = true;
    // Every text the window hands to its hooks is kept in call order, so a test can check both how
    // many boxes appeared and their exact words.
    QStringList asked, informed, errors;
    QList<QUrl> opened;

    TUninstallHooks Hooks()
    {
        TUninstallHooks h;
        h.Ask = [this](QWidget *, const QString &t) {
            asked << t;
            return yes;
        };
        h.Inform = [this](QWidget *, const QString &t) { informed << t; };
        h.Error = [this](QWidget *, const QString &t) { errors << t; };
        h.OpenUrl = [this](const QUrl &u) { opened << u; };
        return h;
    }
};

class UninstallWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The canonical path keeps symbolic links out of the paths written into the list, so the
        // window's path checks compare like with like.
        root_ = QFileInfo(dir_.path()).canonicalFilePath();
        inst_ = root_ + QStringLiteral("/inst");
        // Touching the LibAV and data files also creates those two subfolders through Touch's
        // mkpath; Help, Output, Snapshot and Merge come from the next loop as empty folders.
        for (const char *f : {"flvframewell", "format.dat", "LibAV/libavcodec.so.59", "data/oldfilm.dat",
                              "Uninstall"})
            Touch(inst_ + QLatin1Char('/') + QLatin1String(f));
        for (const char *d : {"Output", "Snapshot", "Merge", "Help"})
            QDir().mkpath(inst_ + QLatin1Char('/') + QLatin1String(d));
        // Both files lie outside the installation folder: the desktop entry is listed and must go,
        // while outside/precious is never listed by a well-formed list and must always survive.
        Touch(root_ + QStringLiteral("/share/applications/flvframewell-pro.desktop"));
        Touch(root_ + QStringLiteral("/outside/precious"));
    }

    // An ASSERT failure here only returns from this helper, so the calling test goes on and fails
    // later at its own checks.
    static void Touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    // The header comes first, then one entry per line joined with '\n' and no newline after the
    // last; tests pass another header to get the list error.
    void WriteList(const QStringList &items, const QString &header = QStringLiteral("Framewell Uninstall"))
    {
        QFile f(inst_ + QStringLiteral("/Uninstall.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((QStringList{header} + items).join(QLatin1Char('\n')).toUtf8());
    }

    QStringList InstalledList() const
    {
        // Thirteen entries: seven plain file lines, three <DIR> and three <SDIR> lines.
        // Uninstall.txt is listed even though only WriteList creates it, so the list names itself.
        return {root_ + QStringLiteral("/share/applications/flvframewell-pro.desktop"),
                inst_ + QStringLiteral("/flvframewell"),
                inst_ + QStringLiteral("/format.dat"),
                inst_ + QStringLiteral("/LibAV/libavcodec.so.59"),
                inst_ + QStringLiteral("/data/oldfilm.dat"),
                inst_ + QStringLiteral("/Uninstall.txt"),
                inst_ + QStringLiteral("/Uninstall"),
                QStringLiteral("<DIR>") + inst_ + QStringLiteral("/Output"),
                QStringLiteral("<DIR>") + inst_ + QStringLiteral("/Snapshot"),
                QStringLiteral("<DIR>") + inst_ + QStringLiteral("/Merge"),
                QStringLiteral("<SDIR>") + inst_ + QStringLiteral("/LibAV"),
                QStringLiteral("<SDIR>") + inst_ + QStringLiteral("/data"),
                QStringLiteral("<SDIR>") + inst_ + QStringLiteral("/Help")};
    }

    // Shows the window and waits for the removal that starts a second later.
    static void RunToEnd(TForm1 &w)
    {
        // The spy is made before show() so the finish cannot be missed; wait() runs the event loop
        // for up to 20 seconds, which is what lets the delayed start fire.
        QSignalSpy done(&w, &TForm1::removalFinished);
        w.show();
        ASSERT_TRUE(done.wait(20000));
    }

    QTemporaryDir dir_;
    QString root_, inst_;
    Answers answers_;
};

TEST_F(UninstallWindow, DecliningTheQuestionRemovesNothing)
{
    WriteList(InstalledList());
    answers_.yes = false;
    TForm1 w(inst_ + QStringLiteral("/Uninstall"), answers_.Hooks());
    // A declined question makes FormCreate fail with AbortUninstall set and ListError clear, which
    // tells declining apart from a bad list.
    EXPECT_FALSE(w.FormCreate());
    EXPECT_TRUE(w.AbortUninstall());
    EXPECT_FALSE(w.ListError());
    ASSERT_EQ(answers_.asked.size(), 1);
    EXPECT_EQ(answers_.asked[0],
              QStringLiteral("Are you sure you want to completely remove FLV Framewell Pro and all of it's components?"));
    EXPECT_TRUE(QFileInfo::exists(inst_ + QStringLiteral("/format.dat")));
}

TEST_F(UninstallWindow, RemovesTheInstallationAndKeepsTheUsersFiles)
{
    WriteList(InstalledList());
    // Output is a <DIR> entry, and this user file inside it is expected to keep Output from being
    // removed.
    Touch(inst_ + QStringLiteral("/Output/my video.mp4"));
    TForm1 w(inst_ + QStringLiteral("/Uninstall"), answers_.Hooks());
    ASSERT_TRUE(w.FormCreate());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("FLV Framewell Pro Uninstall"));
    EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("Label29"))->text(), QStringLiteral("Uninstall Status"));
    // isVisibleTo(&w) checks that the list box stays hidden even once the window is shown; it
    // still holds one row more than the list's entries.
    EXPECT_FALSE(w.findChild<QListWidget *>(QStringLiteral("ListBox1"))->isVisibleTo(&w));
    EXPECT_EQ(w.findChild<QListWidget *>(QStringLiteral("ListBox1"))->count(), InstalledList().size() + 1);
    RunToEnd(w);

    for (const char *gone : {"flvframewell", "format.dat", "LibAV", "data", "Snapshot", "Merge", "Help",
                             "Uninstall", "Uninstall.txt"})
        EXPECT_FALSE(QFileInfo::exists(inst_ + QLatin1Char('/') + QLatin1String(gone))) << gone;
    EXPECT_FALSE(QFileInfo::exists(root_ + QStringLiteral("/share/applications/flvframewell-pro.desktop")));
    EXPECT_TRUE(QFileInfo::exists(inst_ + QStringLiteral("/Output/my video.mp4")));
    EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/outside/precious")));
    EXPECT_TRUE(w.Refused().isEmpty());
    const auto *bar = w.findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    // The bar counts entries only, 13 here, not the header line, and ends full.
    EXPECT_EQ(bar->maximum(), InstalledList().size());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(answers_.informed, QStringList{QStringLiteral("FLV Framewell Pro was successfully removed from your computer.")});
    ASSERT_EQ(answers_.opened.size(), 1);
    EXPECT_EQ(answers_.opened[0].scheme(), QStringLiteral("https"));
    // On full success the window closes itself after one success notice and one https address
    // opened.
    EXPECT_FALSE(w.isVisible());
}

TEST_F(UninstallWindow, EmptiedInstallationFolderGoesAndACopyAsksNothing)
{
    WriteList(InstalledList());
    // A copy under another name removes everything without asking.
    TForm1 w(inst_ + QStringLiteral("/Uninstall-copy"), answers_.Hooks());
    ASSERT_TRUE(w.FormCreate());
    RunToEnd(w);
    EXPECT_TRUE(answers_.asked.isEmpty());
    // With Output empty in this test, every entry goes and the emptied installation folder is
    // removed too.
    EXPECT_FALSE(QFileInfo::exists(inst_));
    EXPECT_TRUE(QFileInfo::exists(root_)) << "the walk upward stops at the installation folder";
}

TEST_F(UninstallWindow, AnUnusableListGivesTheErrorAndRemovesNothing)
{
    struct Case {
        bool write;
        QString header;
    } cases[] = {{false, QString()}, {true, QStringLiteral("Framewell uninstall")}, {true, QString()}};
    for (const Case &c : cases) {
        // Each case begins without the previous case's list, so the first case really has none.
        QFile::remove(inst_ + QStringLiteral("/Uninstall.txt"));
        if (c.write)
            WriteList(InstalledList(), c.header);
        // A fresh Answers per case keeps `errors` at exactly one entry for the comparison below.
        Answers answers;
        TForm1 w(inst_ + QStringLiteral("/Uninstall"), answers.Hooks());
        EXPECT_FALSE(w.FormCreate());
        EXPECT_TRUE(w.ListError());
        EXPECT_EQ(answers.errors, QStringList{QStringLiteral("Uninstall error!")});
        EXPECT_TRUE(QFileInfo::exists(inst_ + QStringLiteral("/format.dat")));
    }
}

TEST_F(UninstallWindow, AHostileListTouchesNothingOutsideAndSaysSo)
{
    // A link inside the installation that points outside: paths through it must be refused, yet
    // the link itself (listed below) is expected to be removed without touching its target.
    QFile::link(root_ + QStringLiteral("/outside"), inst_ + QStringLiteral("/linked"));
    // The first six entries must be refused: an outside path, a climb with "..", a path through
    // the link, an <SDIR> outside, a bare "<DIR>/", and a relative path. The last two are allowed.
    const QStringList hostile = {
        root_ + QStringLiteral("/outside/precious"),
        inst_ + QStringLiteral("/../outside/precious"),
        inst_ + QStringLiteral("/linked/precious"),
        QStringLiteral("<SDIR>") + root_ + QStringLiteral("/outside"),
        QStringLiteral("<DIR>/"),
        QStringLiteral("relative/path"),
        inst_ + QStringLiteral("/linked"),
        inst_ + QStringLiteral("/format.dat"),
    };
    WriteList(hostile);
    TForm1 w(inst_ + QStringLiteral("/Uninstall"), answers_.Hooks());
    ASSERT_TRUE(w.FormCreate());
    RunToEnd(w);
    EXPECT_TRUE(QFileInfo::exists(root_ + QStringLiteral("/outside/precious")));
    EXPECT_FALSE(QFileInfo(inst_ + QStringLiteral("/linked")).isSymLink()) << "the link inside goes";
    EXPECT_FALSE(QFileInfo::exists(inst_ + QStringLiteral("/format.dat")));
    // Refused() keeps the list's order, so it equals the first six entries as written.
    EXPECT_EQ(w.Refused(), hostile.mid(0, 6));
    const auto *refused = w.findChild<QListWidget *>(QStringLiteral("RefusedList"));
    // With anything refused, the window stays open, shows the six refused entries, gives no
    // success notice, and turns Button14 into "Close".
    EXPECT_TRUE(refused->isVisible());
    EXPECT_EQ(refused->count(), 6);
    EXPECT_TRUE(answers_.informed.isEmpty()) << "no success message when items were left";
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.findChild<QPushButton *>(QStringLiteral("Button14"))->text(), QStringLiteral("Close"));
}

// Plain lines naming folders: the user's videos in Output, the program
// folder, the home folder inside the program folder.  Each stays with all it
// holds and is shown as left in place; the files named on lines still go.
TEST_F(UninstallWindow, APlainLineNeverRemovesAFolder)
{
    const QString home = inst_ + QStringLiteral("/home");
    Touch(inst_ + QStringLiteral("/Output/my video.mp4"));
    Touch(home + QStringLiteral("/notes.txt"));
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points inside the installation so the home-folder rule can be checked without going
    // near the real home folder.
    qputenv("HOME", QFile::encodeName(home));
    const QStringList lines = {
        inst_ + QStringLiteral("/Output"),
        inst_,
        home,
        inst_ + QStringLiteral("/Snapshot"), // empty, still a folder
        QStringLiteral("<DIR>") + inst_ + QStringLiteral("/Output"),
        QStringLiteral("<SDIR>") + home,
        inst_ + QStringLiteral("/format.dat"),
    };
    WriteList(lines);
    TForm1 w(inst_ + QStringLiteral("/Uninstall"), answers_.Hooks());
    ASSERT_TRUE(w.FormCreate());
    RunToEnd(w);
    // HOME is put back before any expectation so later tests see the real value.
    qputenv("HOME", oldHome);

    EXPECT_TRUE(QFileInfo::exists(inst_ + QStringLiteral("/Output/my video.mp4")));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(inst_ + QStringLiteral("/Snapshot")));
    EXPECT_TRUE(QFileInfo::exists(inst_ + QStringLiteral("/flvframewell")));
    EXPECT_FALSE(QFileInfo::exists(inst_ + QStringLiteral("/format.dat")));
    // lines[4], the <DIR> entry for the non-empty Output, is not counted as refused even though
    // Output stays; flvframewell survives only because no line names it.
    EXPECT_EQ(w.Refused(), (QStringList{lines[0], lines[1], lines[2], lines[3], lines[5]}));
}

TEST_F(UninstallWindow, CancelStopsAfterTheCurrentItem)
{
    QStringList items;
    // Twenty files give the removal enough items that it is still running when the cancel arrives.
    for (int i = 0; i < 20; ++i) {
        const QString f = inst_ + QStringLiteral("/file%1").arg(i);
        Touch(f);
        items << f;
    }
    WriteList(items);
    TForm1 w(inst_ + QStringLiteral("/Uninstall"), answers_.Hooks());
    ASSERT_TRUE(w.FormCreate());
    auto *bar = w.findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    auto *cancel = w.findChild<QPushButton *>(QStringLiteral("Button14"));
    // valueChanged is delivered straight away in the same thread, so the click lands while the
    // removal is running, just after the bar reaches 3; `cancel` as context drops the connection
    // if the button goes.
    QObject::connect(bar, &QProgressBar::valueChanged, cancel, [cancel](int v) {
        if (v == 3)
            cancel->click();
    });
    RunToEnd(w);
    // items[3] and items[4] are not checked, which leaves room for the item in progress when
    // cancel was pressed.
    EXPECT_FALSE(QFileInfo::exists(items[2]));
    EXPECT_TRUE(QFileInfo::exists(items[5]));
    EXPECT_TRUE(QFileInfo::exists(items[19]));
    EXPECT_TRUE(answers_.informed.isEmpty());
    // A cancelled run gives no success notice and leaves the window open.
    EXPECT_TRUE(w.isVisible());
}

} // namespace
