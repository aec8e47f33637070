// Profiles given as files: what they set, and the line a damaged one names.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "batch/profile_file.h"
#include "platform/program_folder.h"
#include "profiles/profile_catalog.h"
#include "support/test_support.h"

using namespace ffw;

// Loads the real profile catalog from the built program, so that Base lines resolve against real
// profiles.
class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set first: the catalog is loaded right after this, and the load takes no folder of its
        // own.
        SetProgramFolder(ffw::test::BuiltProgramFolder());
        QString error;
        ASSERT_TRUE(LoadProfileCatalog(&error)) << error.toStdString();
        // The catalog position of the base profile, or a negative value when the profile is
        // missing. The ASSERT stops the test in that case.
        base_ = FindCatalogProfile(QStringLiteral("MP4 - H.264 Video"));
        ASSERT_GE(base_, 0);
    }
    // Every call rewrites the same p.profile from the start, so each case reads only its own text.
    QString Write(const QByteArray &text)
    {
        const QString name = dir_.path() + "/p.profile";
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return name;
    }
    QTemporaryDir dir_;
    int base_ = -1;
};

TEST_F(ProfileFileTest, SettingsOverTheBase)
{
    TFormat f;
    QString error;
    // The text mixes CRLF and LF line ends, comments that start with "#" and ";", a [Profile]
    // header, spaces around "=", and a Base name in other letter case. The file must be read
    // despite all of these.
    ASSERT_TRUE(ReadProfileFile(Write("# phones\n[Profile]\r\nBase = mp4 - h.264 video\nName = Phone 360p\n"
                                      "Width = 640\n  Height=360  \n; the rates\nVideo_Bitrate = 800000\n"
                                      "Frame_Rate = 29.97\nSample_Rate = 48000\nAudio_Bitrate = 96000\n"
                                      "Channels = 1\nVideoEncoder = x264\nAudioEncoder = Default\n"),
                                &f, &error))
        << error.toStdString();
    EXPECT_EQ(f.Name, "Phone 360p");
    // The file sets no extension, so the one from the base is kept.
    EXPECT_EQ(f.Ext, Catalog().Formats[base_].Ext);
    EXPECT_EQ(f.Width, 640);
    EXPECT_EQ(f.Height, 360);
    EXPECT_EQ(f.Video_Bitrate, 800000);
    EXPECT_DOUBLE_EQ(f.Frame_Rate, 29.97);
    EXPECT_EQ(f.Sample_Rate, 48000);
    EXPECT_EQ(f.Audio_Bitrate, 96000);
    EXPECT_EQ(f.Channels, 1);
    EXPECT_EQ(f.AudioEncoder, "Default");
    // A position names the base as well; the name stays the base's.
    ASSERT_TRUE(ReadProfileFile(Write(QByteArray("Base = ") + QByteArray::number(base_) + "\n"), &f, &error));
    EXPECT_EQ(f, Catalog().Formats[base_]);
}

TEST_F(ProfileFileTest, ADamagedFileNamesItsWrongLine)
{
    struct Case {
        const char *Text;
        const char *Says;
    } cases[] = {
        {"Base = MP4 - H.264 Video\nWidth = 64O\n", ":2: '64O' is not a whole number"},
        {"Base = MP4 - H.264 Video\n\n\nFrame_Rate = fast\n", ":4: 'fast' is not a frame rate"},
        {"Base = No Such Profile\n", ":1: no built-in profile 'No Such Profile'"},
        {"# x\nBase = MP4 - H.264 Video\nWidht = 640\n", ":3: unknown key 'Widht'"},
        {"Base = MP4 - H.264 Video\nwidth 640\n", ":2: 'width 640' is not Key = Value"},
        {"[Settings]\nBase = MP4 - H.264 Video\n", ":1: unknown section [Settings]"},
        {"Base = MP4 - H.264 Video\nChannels = 99\n", ":2: '99' is not a whole number from 1 to 8"},
        {"Base = MP4 - H.264 Video\nName =\n", ":2: the name is empty"},
        {"Width = 640\n", ": no Base = line"},
        {"Base = MP4 - H.264 Video\nWidth = 0\n", ": Width and Height are both 0"},
        {"Base = MP4 - H.264 Video\n\xff\xfe\n", ": not UTF-8 text"},
    };
    for (const Case &c : cases) {
        TFormat f;
        // A failed read must leave the format exactly as it was.
        f.Name = "untouched";
        QString error;
        const QString name = Write(c.Text);
        EXPECT_FALSE(ReadProfileFile(name, &f, &error)) << c.Text;
        EXPECT_TRUE(error.startsWith(name + QString::fromUtf8(c.Says))) << error.toStdString();
        EXPECT_EQ(f.Name, "untouched");
    }
    TFormat f;
    QString error;
    EXPECT_FALSE(ReadProfileFile(dir_.path() + "/missing.profile", &f, &error));
    EXPECT_TRUE(error.startsWith(dir_.path() + "/missing.profile: "));
}
