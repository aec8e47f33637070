// Reading Uninstall.txt and deciding what may be removed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "uninstall/uninstall_list.h"

using namespace ffw::uninstall;

namespace {

// The parent folders are made first, and the write replaces any earlier content. The ASSERT only
// leaves this helper, not the test.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(UninstallList, ReadsOnlyAListWithTheExactHeader)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("Uninstall.txt"));
    QStringList lines;

    // The first call runs before any file exists in the fresh folder.
    EXPECT_FALSE(LoadUninstallList(name, &lines)) << "missing";

    // The count includes the header line. It still holds with CRLF endings, a missing last
    // newline, or a header alone. The header must match exactly, in case and without a leading
    // space, and a UTF-8 byte-order mark before it is skipped. A count of 0 after a refusal shows
    // that the output list is left empty.
    struct Case {
        QByteArray bytes;
        bool ok;
        int count;
    } cases[] = {
        {"Framewell Uninstall\r\n/a\r\n<DIR>/b\r\n", true, 3},
        {"Framewell Uninstall\n/a", true, 2},
        {"Framewell Uninstall", true, 1},
        {"framewell uninstall\n/a\n", false, 0},
        {" Framewell Uninstall\n/a\n", false, 0},
        {"", false, 0},
        {"\xef\xbb\xbf" "Framewell Uninstall\n/caf\xc3\xa9\n", true, 2},
    };
    for (const Case &c : cases) {
        WriteFile(name, c.bytes);
        EXPECT_EQ(LoadUninstallList(name, &lines), c.ok) << c.bytes.constData();
        EXPECT_EQ(lines.size(), c.count) << c.bytes.constData();
    }
    // After the loop, lines holds the last case, the UTF-8 list with the mark.
    EXPECT_EQ(lines.value(1), QStringLiteral("/caf\u00e9"));

    // Old lists in the Windows code page keep their accented names.
    WriteFile(name, "Framewell Uninstall\n/caf\xe9\n");
    ASSERT_TRUE(LoadUninstallList(name, &lines));
    EXPECT_EQ(lines.value(1), QStringLiteral("/caf\u00e9"));
}

TEST(UninstallList, ASpecialFileIsRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("Uninstall.txt"));
    // Opening a named pipe for reading with no writer would wait forever, so the loader has to
    // refuse it without opening it for a normal read. The link to /dev/zero leads to a device with
    // no end, and it is refused as well.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QStringList lines;
    EXPECT_FALSE(LoadUninstallList(fifo, &lines));
    const QString link = dir.filePath(QStringLiteral("zero.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    EXPECT_FALSE(LoadUninstallList(link, &lines));
}

TEST(UninstallList, MarkersGiveKindAndPath)
{
    struct Case {
        const char *line;
        TItemKind kind;
        const char *path;
    } cases[] = {
        {"<SDIR>/opt/p/data", TItemKind::SDir, "/opt/p/data"},
        {"<DIR>/opt/p/Output", TItemKind::Dir, "/opt/p/Output"},
        {"/opt/p/format.dat", TItemKind::File, "/opt/p/format.dat"},
        // "<SDIR>" is looked for first: a folder name holding "<DIR>" stays whole.
        {"<SDIR>/opt/<DIR>x", TItemKind::SDir, "/opt/<DIR>x"},
    };
    for (const Case &c : cases) {
        const TUninstallItem item = ParseItem(QString::fromUtf8(c.line));
        EXPECT_EQ(item.Kind, c.kind) << c.line;
        EXPECT_EQ(item.Path, QString::fromUtf8(c.path)) << c.line;
    }
}

class GuardTest : public ::testing::Test {
protected:
    // root_ is canonical so that the guard's resolved paths compare equal with it. The layout is
    // root/inst/data, root/outside/precious, and inst/linked as a link to outside.
    void SetUp() override
    {
        root_ = QFileInfo(dir_.path()).canonicalFilePath();
        own_ = root_ + QStringLiteral("/inst");
        outside_ = root_ + QStringLiteral("/outside");
        QDir().mkpath(own_ + QStringLiteral("/data"));
        QDir().mkpath(outside_);
        WriteFile(outside_ + QStringLiteral("/precious"), "keep");
        QFile::link(outside_, own_ + QStringLiteral("/linked"));
    }
    QTemporaryDir dir_;
    QString root_, own_, outside_;
};

TEST_F(GuardTest, OnlyTheInstallationAndTheDesktopEntryMayGo)
{
    const TRemovalGuard guard(own_, root_ + QStringLiteral("/home"));
    // An empty Refusal string means allowed. Paths inside inst are accepted, including inst itself
    // and the link entry. Paths that reach outside through the link or through "..", and root,
    // "/", home, relative paths and the empty path are refused. Under root/share only the named
    // desktop entry and icon pass; other files there and the applications folder itself are
    // refused.
    struct Case {
        QString path;
        TItemKind kind;
        bool allowed;
    } cases[] = {
        {own_ + QStringLiteral("/format.dat"), TItemKind::File, true},
        {own_ + QStringLiteral("/data/oldfilm.dat"), TItemKind::File, true},
        {own_ + QStringLiteral("/data"), TItemKind::SDir, true},
        {own_, TItemKind::SDir, true},
        // The link itself lies inside; what it points to does not.
        {own_ + QStringLiteral("/linked"), TItemKind::File, true},
        {own_ + QStringLiteral("/linked/precious"), TItemKind::File, false},
        {own_ + QStringLiteral("/../outside/precious"), TItemKind::File, false},
        {own_ + QStringLiteral("/data/../../outside"), TItemKind::File, false},
        {outside_ + QStringLiteral("/precious"), TItemKind::File, false},
        {root_, TItemKind::SDir, false},
        {QStringLiteral("/"), TItemKind::File, false},
        {QStringLiteral("/"), TItemKind::SDir, false},
        {root_ + QStringLiteral("/home"), TItemKind::File, false},
        {QStringLiteral("inst/format.dat"), TItemKind::File, false},
        {QString(), TItemKind::File, false},
        {root_ + QStringLiteral("/share/applications/flvframewell-pro.desktop"), TItemKind::File, true},
        {root_ + QStringLiteral("/share/applications/other.desktop"), TItemKind::File, false},
        {root_ + QStringLiteral("/share/icons/hicolor/scalable/apps/flvframewell-pro.svg"), TItemKind::File, true},
        {root_ + QStringLiteral("/share/flvframewell-pro.desktop"), TItemKind::File, false},
        {root_ + QStringLiteral("/share/applications"), TItemKind::SDir, false},
    };
    // These folders are made before the checks so that the paths on the home and share side exist.
    QDir().mkpath(root_ + QStringLiteral("/home"));
    QDir().mkpath(root_ + QStringLiteral("/share/applications"));
    QDir().mkpath(root_ + QStringLiteral("/share/icons/hicolor/scalable/apps"));
    for (const Case &c : cases)
        EXPECT_EQ(guard.Refusal(c.path, c.kind).isEmpty(), c.allowed) << qPrintable(c.path);
}

TEST_F(GuardTest, AnUninstallerInTheHomeFolderOrRootRemovesNothing)
{
    // Both an installation folder equal to the home folder and one of "/" make the guard refuse
    // every item. InsideOrSelf is then false even for inst/data.
    const QString home = own_;
    for (const QString &own : {own_, QStringLiteral("/")}) {
        const TRemovalGuard guard(own, home);
        EXPECT_FALSE(guard.Refusal(own_ + QStringLiteral("/format.dat"), TItemKind::File).isEmpty());
        EXPECT_FALSE(guard.InsideOrSelf(own_ + QStringLiteral("/data")));
    }
}

TEST_F(GuardTest, UpwardWalkStopsAtTheInstallationFolder)
{
    const TRemovalGuard guard(own_, root_ + QStringLiteral("/home"));
    // The folder above the installation is empty too, yet must stay.
    QDir().rmdir(own_ + QStringLiteral("/linked"));
    QFile::remove(own_ + QStringLiteral("/linked"));
    QDir(outside_).removeRecursively();
    RemoveFolderUpward(own_ + QStringLiteral("/data"), guard);
    EXPECT_FALSE(QFileInfo::exists(own_ + QStringLiteral("/data")));
    EXPECT_FALSE(QFileInfo::exists(own_)) << "the emptied installation folder goes too";
    EXPECT_TRUE(QFileInfo::exists(root_));

    // A walk from a folder already gone still tries the folders above it.
    QDir().mkpath(own_ + QStringLiteral("/LibAV"));
    // The starting folder does not exist, yet the walk still removes the empty LibAV and then
    // inst.
    RemoveFolderUpward(own_ + QStringLiteral("/LibAV/gone"), guard);
    EXPECT_FALSE(QFileInfo::exists(own_));
}

TEST_F(GuardTest, RemovingALinkLeavesItsTarget)
{
    // Removing the link leaves the folder it points to and that folder's file untouched.
    ASSERT_TRUE(RemovePath(own_ + QStringLiteral("/linked")));
    EXPECT_FALSE(QFileInfo(own_ + QStringLiteral("/linked")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside_ + QStringLiteral("/precious")));

    // A folder, full or empty, is never removed as a plain item.
    WriteFile(own_ + QStringLiteral("/data/a/b.txt"), "x");
    QFile::link(outside_, own_ + QStringLiteral("/data/a/out"));
    QDir().mkpath(own_ + QStringLiteral("/empty"));
    EXPECT_FALSE(RemovePath(own_ + QStringLiteral("/data")));
    EXPECT_FALSE(RemovePath(own_ + QStringLiteral("/empty")));
    EXPECT_TRUE(QFileInfo::exists(own_ + QStringLiteral("/data/a/b.txt")));
    EXPECT_TRUE(QFileInfo(own_ + QStringLiteral("/data/a/out")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(own_ + QStringLiteral("/empty")));
    EXPECT_TRUE(QFileInfo::exists(outside_ + QStringLiteral("/precious")));
    // A path that never existed counts as removed, while a folder, full or empty, is refused.
    EXPECT_TRUE(RemovePath(own_ + QStringLiteral("/never-there")));
    ASSERT_TRUE(RemovePath(own_ + QStringLiteral("/data/a/b.txt")));
    EXPECT_FALSE(QFileInfo::exists(own_ + QStringLiteral("/data/a/b.txt")));
}

TEST_F(GuardTest, DirRemovesOnlyEmptyFolders)
{
    WriteFile(own_ + QStringLiteral("/Output/mine.mp4"), "user");
    // A folder that still holds a user's file is kept. An empty one is removed, and the link to a
    // folder is refused.
    EXPECT_FALSE(RemoveEmptyFolder(own_ + QStringLiteral("/Output")));
    EXPECT_TRUE(QFileInfo::exists(own_ + QStringLiteral("/Output/mine.mp4")));
    EXPECT_TRUE(RemoveEmptyFolder(own_ + QStringLiteral("/data")));
    EXPECT_FALSE(RemoveEmptyFolder(own_ + QStringLiteral("/linked")));
}

} // namespace
