/*
 * Checks TIniFile, the settings store kept in a Setup.ini file: defaults for a missing file,
 * section or key; how integers, booleans, quotes and long strings are read and written; that
 * writes keep the rest of a Windows-style file; how refused writes, FIFOs, devices, garbage and
 * oversized files are handled; and that the parsed copy answers reads exactly as line-by-line
 * reading does, even after outside edits. Each test gets a fresh temporary folder and a TIniFile
 * bound to a Setup.ini path in it that does not exist until something writes there.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <future>
#include <thread>

#include "base/settings.h"

using namespace ffw;

namespace {
// A file that cannot be opened reads as an empty array, so an absent file compares equal to "".
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The bytes go to disk unchanged, so each test decides whether lines end in LF or CR LF; a failed
// ASSERT here ends only this helper, not the calling test.
void WriteRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The members must stay in this order: they are built in declaration order, so the folder exists
// before path is taken from it and ini is bound to that path.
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
    // A file the store creates itself uses CR LF line ends.
    EXPECT_EQ(ReadAll(path), "[Setup]\r\nThreadMode=4\r\n");
}

TEST_F(SettingsTest, IntegerEncodings)
{
    // Decimal and 0x/0X hex read as numbers, surrounding spaces are dropped, and anything partly
    // numeric, empty or beyond int range gives the default 3; "0xFFFFFFFF" wraps to -1 as a 32-bit
    // value.
    const struct { const char *Stored; int Expected; } table[] = {
        {"4", 4}, {"0x4", 4}, {"0X1f", 31}, {"-12", -12}, {"abc", 3}, {"", 3},
        {"0x", 3}, {"0xZZ", 3}, {"12abc", 3}, {"0xFFFFFFFF", -1}, {" 7 ", 7}, {"99999999999", 3}};
    for (const auto &row : table) {
        // The whole file is rewritten for each row and the same ini object must notice the new
        // contents.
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
    // Reading "2" as true and writing it back stores "1", so a bool is always written as 1 or 0.
    ini.WriteBool("Setup", "Sound", ini.ReadBool("Setup", "Sound", false));
    ini.WriteBool("Setup", "Update", false);
    // Writes keep the file's LF ends and leave the unparsed ClipMode line as it was.
    EXPECT_EQ(ReadAll(path), "[Setup]\nSound=1\nUpdate=0\nClipMode=yes\n");
}

TEST_F(SettingsTest, LongStringsAreCutAt2047)
{
    const QString longFolder = "/" + QString(3000, 'x');
    ini.WriteString("Setup", "OutputDir", longFolder);
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), longFolder.left(2047));
    // The 2047 cap applies to the returned default as well as to stored values.
    EXPECT_EQ(ini.ReadString("Setup", "Missing", QString(2100, 'd')).size(), 2047);
}

TEST_F(SettingsTest, WindowsFileReadsTheSame)
{
    // CR LF line ends, ANSI (Windows-1252) text, other sections around,
    // differently cased names.
    WriteRaw(path, "[ProFiles]\r\nDefault=5\r\nRecent_1=0x7\r\n\r\n[SETUP]\r\noutputdir=C:\\V\xED" "deos\\Sa\xED" "da\r\n"
                   "Snapshot_format=2\r\n[LastClick]\r\nRoot=R3\r\n");
    // Sections and keys match regardless of case: "[SETUP]" and "outputdir" answer reads of
    // "Setup" and "OutputDir".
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
    // The length is given explicitly so the leading zero byte is kept in the array.
    WriteRaw(path, QByteArray("\x00\xff\xfe garbage [[[ =\n= \nSetup]\n", 24));
    EXPECT_EQ(ini.ReadInteger("Setup", "ThreadMode", 3), 3);
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "def"), "def");
    ini.WriteInteger("Setup", "ThreadMode", 1);
    EXPECT_EQ(ini.ReadInteger("Setup", "ThreadMode", 3), 1);
}

TEST_F(SettingsTest, RefusedWriteRaisesAndKeepsEarlierValues)
{
    ini.WriteString("Setup", "OutputDir", "/first");
    // With the file read-only, the next write must throw and change nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    try {
        ini.WriteString("Setup", "Snapshot", "/second");
        FAIL() << "a read-only file must refuse the write";
    } catch (const EIniFileException &e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
    }
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), "/first");
    EXPECT_EQ(ini.ReadString("Setup", "Snapshot", "none"), "none");

    // A folder that cannot hold the file (a plain file stands in its way).
    WriteRaw(dir.filePath("notafolder"), "x");
    // The folder part of this path is a plain file, so the settings file can never be created
    // there.
    TIniFile blocked(dir.filePath("notafolder/Setup.ini"));
    EXPECT_THROW(blocked.WriteInteger("Setup", "ThreadMode", 1), EIniFileException);
}

TEST_F(SettingsTest, WriteLeavesNoTemporaryFilesBehind)
{
    // Twenty writes over five keys; Key4 is last written with i = 19.
    for (int i = 0; i < 20; ++i)
        ini.WriteInteger("Setup", QString("Key%1").arg(i % 5), i);
    // Hidden files are listed too, so a dot-named temporary file left by a write would show up
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Setup.ini"});
    EXPECT_EQ(ini.ReadInteger("Setup", "Key4", 0), 19);
}

TEST_F(SettingsTest, QuotedValuesLoseTheirQuotes)
{
    // Only a value both opened and closed by a double quote loses its quotes; a lone opening quote
    // is kept.
    WriteRaw(path, "[Setup]\nOutputDir=\"/with space/\"\nSoundFile=\"half\n");
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), "/with space/");
    EXPECT_EQ(ini.ReadString("Setup", "SoundFile", ""), "\"half");
}

namespace {

// Reads a value on a thread of its own; a read still blocked after 5 s is
// released by opening the FIFO for writing, and counts as a failure.
bool ReadsWithoutBlocking(TIniFile &ini, const QString &fifo, QString *value)
{
    // The lambda holds ini by reference, so get() below must run before this function returns.
    auto result = std::async(std::launch::async, [&ini] {
        return ini.ReadString(QStringLiteral("Setup"), QStringLiteral("OutputDir"), QStringLiteral("default"));
    });
    const bool quick = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!quick) {
        // Opening the FIFO for writing releases a reader stuck in its own open; closing it at once
        // gives that reader end of file, so get() returns.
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
    // A FIFO takes the place of the settings file; a read that opened it normally would wait for a
    // writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QString value;
    EXPECT_TRUE(ReadsWithoutBlocking(ini, path, &value)) << "reading a FIFO waited for a writer";
    EXPECT_EQ(value, QStringLiteral("default"));
    EXPECT_THROW(ini.WriteString("Setup", "OutputDir", "x"), EIniFileException);

    // A link to an endless device is not read at all.
    QFile::remove(path);
    // Reading /dev/zero would never end, so the read must give the default without reading it.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "default"), QStringLiteral("default"));
    EXPECT_THROW(ini.WriteString("Setup", "OutputDir", "x"), EIniFileException);
}

TEST_F(SettingsTest, OversizedFileGivesDefaults)
{
    // About 8 MiB of comment characters follow a valid entry; the file as a whole is refused, so
    // even OutputDir gives the default.
    QByteArray bytes = "[Setup]\r\nOutputDir=kept\r\n";
    bytes += QByteArray(8 * 1024 * 1024, ';');
    WriteRaw(path, bytes);
    EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "default"), QStringLiteral("default"));
}

namespace {
// A settings file with what real ones hold: repeated sections and keys,
// names in other cases, quotes, comments, blanks, lines without "=", keys
// before any section, accented and long values.
QByteArray ManyKeysFile()
{
    // Keys before the first section belong to no section.
    QByteArray text = "orphan=before any section\r\n; comment\r\n";
    for (int s = 0; s < 40; ++s) {
        text += "[Slot" + QByteArray::number(s) + "]\r\n";
        for (int k = 0; k < 25; ++k)
            text += "Key" + QByteArray::number(k) + " = value " + QByteArray::number(s * 100 + k) + "\r\n";
        text += "key3=second of a repeated key\r\n";
        text += "Quoted=\"in quotes\"\r\nHalf='open\r\nnot an entry\r\n;Key4=commented\r\n";
        text += "Accent=caf\xc3\xa9\r\n";
        if (s == 2)
            text += "Long=" + QByteArray(3000, 'x') + "\r\n";
        text += "\r\n";
    }
    // "[slot7]" repeats Slot7 in another case; its Key1 comes after the first one, and Extra
    // appears only here.
    text += "[slot7]\r\nKey1=repeated section\r\nExtra=only in the repeat\r\n";
    return text;
}
} // namespace

// The parsed copy answers every read as reading the file line by line does.
TEST_F(SettingsTest, ManyKeysReadTheSameWithAndWithoutTheParsedCopy)
{
    WriteRaw(path, ManyKeysFile());
    QStringList sections, keys;
    // The loop yields Slot0, SLOT1, Slot3, SLOT4 … Slot39, SLOT40; SLOT40 is absent from the file,
    // as are the empty and bracketed names added below.
    for (int s = 0; s < 42; s += 3)
        sections << QStringLiteral("Slot%1").arg(s) << QStringLiteral("SLOT%1").arg(s + 1);
    sections << QStringLiteral("slot7") << QStringLiteral("Slot2");
    sections << QString() << QStringLiteral("[Slot1]");
    for (int k = 0; k < 27; ++k)
        keys << QStringLiteral("Key%1").arg(k) << QStringLiteral("kEy%1").arg(k);
    keys << QStringLiteral("orphan") << QStringLiteral("Quoted") << QStringLiteral("Half") << QStringLiteral("Accent")
         << QStringLiteral("Long") << QStringLiteral("Extra") << QStringLiteral("not an entry") << QString();
    const auto readAll = [&] {
        QStringList values;
        for (const QString &s : sections)
            for (const QString &k : keys)
                values << (ini.ValueExists(s, k) ? ini.ReadString(s, k, QStringLiteral("<none>")) : QStringLiteral("-"));
        return values;
    };
    // The switch is global: the first pass reads line by line, the second through the parsed copy,
    // and the two lists must match entry for entry.
    SetIniCacheEnabled(false);
    const QStringList plain = readAll();
    SetIniCacheEnabled(true);
    EXPECT_EQ(readAll(), plain);
    // The first occurrence of a key wins, across repeated sections as well as within one section.
    EXPECT_EQ(ini.ReadString("Slot7", "key1", ""), "value 701") << "the first of a key wins";
    EXPECT_EQ(ini.ReadString("slot7", "extra", ""), "only in the repeat");
    EXPECT_EQ(ini.ReadString("Slot2", "Key3", ""), "value 203");
    EXPECT_EQ(ini.ReadString("Slot2", "Quoted", ""), "in quotes");
    EXPECT_EQ(ini.ReadString("Slot2", "Accent", ""), QStringLiteral("caf\u00e9"));
    // The 3000-character value comes back cut to MaxValueLength.
    EXPECT_EQ(ini.ReadString("Slot2", "Long", "").size(), TIniFile::MaxValueLength);
    EXPECT_FALSE(ini.ValueExists("Slot2", "orphan"));
}

// Another program's change is read at once: a new file, an edit in place of
// the same size, a write of ours; also once the file's times lie far enough
// back for its parsed copy to be kept.
TEST_F(SettingsTest, ChangesByAnyoneAreReadAtOnce)
{
    WriteRaw(path, "[A]\nk=one\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "one");
    // pwrite at offset 0 without truncation, and each new text has the old length, so only the
    // bytes and the times change, never the size.
    const auto editInPlace = [this](const QByteArray &bytes) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0), bytes.size());
        ::close(fd);
    };
    editInPlace("[A]\nk=two\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "two");
    ini.WriteString("A", "k", "three");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "three");

    // Settled times: the file is parsed once and kept.
    editInPlace("[A]\nk=fou\n");
    // The wait lets the file's times fall back far enough for its parsed copy to be kept, and the
    // two reads that follow are served from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(ini.ReadString("A", "k", ""), "fou");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "fou");
    // An edit after the copy was kept must still be noticed on the very next read.
    editInPlace("[A]\nk=fiv\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "fiv");
    QFile::remove(path);
    WriteRaw(path, "[A]\nk=six\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "six");
    // Once the file is removed, reads give the default again.
    QFile::remove(path);
    EXPECT_EQ(ini.ReadString("A", "k", "gone"), "gone");
}
