#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <future>

#include "app/settings.h"

using namespace ffw;

namespace {
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void WriteRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("Setup.ini");
    TIniFile ini{path};
};
} // namespace

TEST_F(SettingsTest, MissingFileGivesDefaultsAndFirstWriteCreatesIt)
{
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "/p/Output"), "/p/Output");
    EXPECT_EQ(ini.ReadInteger("Setup", "ThreadMode", 3), 3);
    EXPECT_TRUE(ini.ReadBool("Setup", "Sound", true));
    EXPECT_FALSE(QFile::exists(path)) << "reading never creates the file";
    ini.WriteInteger("Setup", "ThreadMode", 4);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(ReadAll(path), "[Setup]\r\nThreadMode=4\r\n");
}

TEST_F(SettingsTest, IntegerEncodings)
{
    const struct { const char *Stored; int Expected; } table[] = {
        {"4", 4}, {"0x4", 4}, {"0X1f", 31}, {"-12", -12}, {"abc", 3}, {"", 3},
        {"0x", 3}, {"0xZZ", 3}, {"12abc", 3}, {"0xFFFFFFFF", -1}, {" 7 ", 7}, {"99999999999", 3}};
    for (const auto &row : table) {
        WriteRaw(path, QByteArray("[Setup]\nThreadMode=") + row.Stored + "\n");
        EXPECT_EQ(ini.ReadInteger("Setup", "ThreadMode", 3), row.Expected) << row.Stored;
    }
}

TEST_F(SettingsTest, BooleansReadAsIntegersAndWriteAsOneOrZero)
{
    WriteRaw(path, "[Setup]\nSound=2\nUpdate=0\nClipMode=yes\n");
    EXPECT_TRUE(ini.ReadBool("Setup", "Sound", false));
    EXPECT_FALSE(ini.ReadBool("Setup", "Update", true));
    EXPECT_TRUE(ini.ReadBool("Setup", "ClipMode", true)) << "not a number: the default";
    EXPECT_FALSE(ini.ReadBool("Setup", "ClipMode", false));
    ini.WriteBool("Setup", "Sound", ini.ReadBool("Setup", "Sound", false));
    ini.WriteBool("Setup", "Update", false);
    EXPECT_EQ(ReadAll(path), "[Setup]\nSound=1\nUpdate=0\nClipMode=yes\n");
}

TEST_F(SettingsTest, LongStringsAreCutAt2047)
{
    const QString longFolder = "/" + QString(3000, 'x');
    ini.WriteString("Setup", "OutputDir", longFolder);
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), longFolder.left(2047));
    EXPECT_EQ(ini.ReadString("Setup", "Missing", QString(2100, 'd')).size(), 2047);
}

TEST_F(SettingsTest, WindowsFileReadsTheSame)
{
    // CR LF line ends, ANSI (Windows-1252) text, other sections around,
    // differently cased names.
    WriteRaw(path, "[ProFiles]\r\nDefault=5\r\nRecent_1=0x7\r\n\r\n[SETUP]\r\noutputdir=C:\\V\xED" "deos\\Sa\xED" "da\r\n"
                   "Snapshot_format=2\r\n[LastClick]\r\nRoot=R3\r\n");
    EXPECT_EQ(ini.ReadInteger("ProFiles", "Default", 0), 5);
    EXPECT_EQ(ini.ReadInteger("ProFiles", "Recent_1", -1), 7);
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), QString::fromUtf8("C:\\Vídeos\\Saída"));
    EXPECT_EQ(ini.ReadInteger("Setup", "Snapshot_format", 0), 2);
    EXPECT_EQ(ini.ReadString("LastClick", "Root", ""), "R3");
    // A write keeps the rest of the file and its line ends.
    ini.WriteInteger("ProFiles", "Recent_2", 9);
    ini.WriteString("LastClick", "Root", "R1");
    const QByteArray after = ReadAll(path);
    EXPECT_TRUE(after.startsWith("[ProFiles]\r\nDefault=5\r\nRecent_1=0x7\r\nRecent_2=9\r\n")) << after.constData();
    EXPECT_TRUE(after.contains("Root=R1\r\n"));
    EXPECT_FALSE(after.contains("Root=R3"));
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), QString::fromUtf8("C:\\Vídeos\\Saída"));
}

TEST_F(SettingsTest, GarbageFileGivesDefaults)
{
    WriteRaw(path, QByteArray("\x00\xff\xfe garbage [[[ =\n= \nSetup]\n", 24));
    EXPECT_EQ(ini.ReadInteger("Setup", "ThreadMode", 3), 3);
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "def"), "def");
    ini.WriteInteger("Setup", "ThreadMode", 1);
    EXPECT_EQ(ini.ReadInteger("Setup", "ThreadMode", 3), 1);
}

TEST_F(SettingsTest, RefusedWriteRaisesAndKeepsEarlierValues)
{
    ini.WriteString("Setup", "OutputDir", "/first");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    try {
        ini.WriteString("Setup", "Snapshot", "/second");
        FAIL() << "a read-only file must refuse the write";
    } catch (const EIniFileException &e) {
        EXPECT_EQ(e.Message, "Unable to write to " + path);
    }
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), "/first");
    EXPECT_EQ(ini.ReadString("Setup", "Snapshot", "none"), "none");

    // A folder that cannot hold the file (a plain file stands in its way).
    WriteRaw(dir.filePath("notafolder"), "x");
    TIniFile blocked(dir.filePath("notafolder/Setup.ini"));
    EXPECT_THROW(blocked.WriteInteger("Setup", "ThreadMode", 1), EIniFileException);
}

TEST_F(SettingsTest, WriteLeavesNoTemporaryFilesBehind)
{
    for (int i = 0; i < 20; ++i)
        ini.WriteInteger("Setup", QString("Key%1").arg(i % 5), i);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Setup.ini"});
    EXPECT_EQ(ini.ReadInteger("Setup", "Key4", 0), 19);
}

TEST_F(SettingsTest, QuotedValuesLoseTheirQuotes)
{
    WriteRaw(path, "[Setup]\nOutputDir=\"/with space/\"\nSoundFile=\"half\n");
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), "/with space/");
    EXPECT_EQ(ini.ReadString("Setup", "SoundFile", ""), "\"half");
}

namespace {

// Reads a value on a thread of its own; a read still blocked after 5 s is
// released by opening the FIFO for writing, and counts as a failure.
bool ReadsWithoutBlocking(TIniFile &ini, const QString &fifo, QString *value)
{
    auto result = std::async(std::launch::async, [&ini] {
        return ini.ReadString(QStringLiteral("Setup"), QStringLiteral("OutputDir"), QStringLiteral("default"));
    });
    const bool quick = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!quick) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    *value = result.get();
    return quick;
}

} // namespace

TEST_F(SettingsTest, FifoOrDeviceInsteadOfTheFileGivesDefaultsAndRefusesWrites)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QString value;
    EXPECT_TRUE(ReadsWithoutBlocking(ini, path, &value)) << "reading a FIFO waited for a writer";
    EXPECT_EQ(value, QStringLiteral("default"));
    EXPECT_THROW(ini.WriteString("Setup", "OutputDir", "x"), EIniFileException);

    // A link to an endless device is not read at all.
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "default"), QStringLiteral("default"));
    EXPECT_THROW(ini.WriteString("Setup", "OutputDir", "x"), EIniFileException);
}

TEST_F(SettingsTest, OversizedFileGivesDefaults)
{
    QByteArray bytes = "[Setup]\r\nOutputDir=kept\r\n";
    bytes += QByteArray(8 * 1024 * 1024, ';');
    WriteRaw(path, bytes);
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "default"), QStringLiteral("default"));
}
