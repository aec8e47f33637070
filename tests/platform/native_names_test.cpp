// File names that are not UTF-8 travel through the program as QStrings and
// come back to the system as the same bytes.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>

#include "platform/native_names.h"

using namespace ffw;

namespace {

struct NameCase {
    const char *what;
    QByteArray bytes;
    bool foreign; // holds bytes that are not UTF-8
};

} // namespace

TEST(NativeNames, EveryNameComesBackAsTheSameBytes)
{
    const NameCase cases[] = {
        {"plain", "clip.flv", false},
        {"empty", "", false},
        {"UTF-8 letters", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.mp4", false},
        {"UTF-8 outside the BMP", "\xf0\x9f\x8e\xac.mkv", false},
        {"Latin-1 letter", "caf\xe9.wav", true},
        {"Latin-1 run", "\xe0\xe9\xe8\xfc.avi", true},
        {"overlong slash", "a\xc0\xaf" "b", true},
        {"encoded surrogate", "\xed\xa0\x80x", true},
        {"cut sequence at the end", "x\xe2\x82", true},
        {"past U+10FFFF", "\xf4\x90\x80\x80", true},
        {"stray continuation", "\x80\xbf", true},
        {"bytes beside a real pair", "\xf0\x9f\x8e\xac\xff\xf0\x9f\x8e\xac", true},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = NameFromNative(c.bytes);
        EXPECT_EQ(NativeName(name), c.bytes);
        EXPECT_EQ(HasForeignBytes(name), c.foreign);
        if (!c.foreign)
            EXPECT_EQ(name, QString::fromUtf8(c.bytes)) << "a UTF-8 name reads as Qt reads it";
    }
    // Each foreign byte is one code unit of its own; the text around it stays.
    const QString latin = NameFromNative("caf\xe9.wav");
    ASSERT_EQ(latin.size(), 8);
    EXPECT_EQ(ForeignByte(latin[3].unicode()), 0xe9);
    EXPECT_EQ(latin.left(3), "caf");
    EXPECT_EQ(latin.mid(4), ".wav");
}

TEST(NativeNames, TheSystemFindsAFileByItsForeignName)
{
    QTemporaryDir tmp;
    const QByteArray bytes = QFile::encodeName(tmp.path()) + "/caf\xe9.wav";
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    const TNativeFile f = NativeFileInfo(NameFromNative(bytes));
    EXPECT_TRUE(f.Exists);
    EXPECT_TRUE(f.IsFile);
    EXPECT_EQ(f.Size, 3);
    // Qt's own name for it misses the file: that is why the form exists.
    EXPECT_FALSE(NativeFileInfo(QString::fromUtf8(bytes)).Exists);
    const TNativeFile dir = NativeFileInfo(tmp.path());
    EXPECT_TRUE(dir.IsDir);
    EXPECT_FALSE(dir.IsFile);
    EXPECT_FALSE(NativeFileInfo(tmp.filePath("missing")).Exists);
}
