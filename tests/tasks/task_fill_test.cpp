// A task as adding a file makes it (from the probe) and as giving it a
// profile completes it.
#include <QLocale>
#include <gtest/gtest.h>

#include "media/media_probe.h"
#include "profiles/profile_catalog.h"
#include "support/test_support.h"
#include "tasks/task_fill.h"

using namespace ffw;

namespace {

// The information text is cut by its labels: the duration keeps only hours, minutes and seconds,
// and the size is upper-cased, so "1.47 mb" becomes "1.47 MB"; a missing label gives an empty
// text.
TEST(TaskFill, ColumnTextsAreCutFromTheInformationText)
{
    struct Case {
        const char *info, *duration, *size;
    } cases[] = {
        {"File Name: /a.flv\r\nFile Size: 1.47 mb\r\nDuration: 00:01:02.500\r\n", "00:01:02", "1.47 MB"},
        // The size line is cut 51 characters after its label: at most 40 characters.
        {"File Size: 0123456789012345678901234567890123456789ABCDEF\r\nDuration: 12:34:56.000",
         "12:34:56", "0123456789012345678901234567890123456789"},
        // Without a carriage return the same limit applies.
        {"File Size: 12 kb", "", "12 KB"},
        {"Format Name: flv\r\n", "", ""},
    };
    // Each case checks both cuts on the same text, so a label that is absent leaves the other cut
    // unaffected.
    for (const Case &c : cases) {
        EXPECT_EQ(DurationTextFromInfo(c.info), c.duration) << c.info;
        EXPECT_EQ(SizeTextFromInfo(c.info), c.size) << c.info;
    }
}

// Loads the probe's libraries once per test, trying the folder next to the built program first and
// then an empty path; only the second failure stops the test, with the probe's error text.
class TaskFillProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!probe_.LibrariesLoaded()) {
            if (!probe_.LoadLibraries(ffw::test::BuiltProgramFolder() + "LibAV")) {
                ASSERT_TRUE(probe_.LoadLibraries(QString())) << probe_.LastErrMsg.toStdString();
            }
        }
    }
    // Opens the fixture, fills a fresh record from it under the given task number and closes the
    // file again, so the same probe serves the next call.
    TTree Fill(const QString &fixture, int id)
    {
        TTree t;
        const QString path = ffw::test::Fixture(fixture);
        EXPECT_TRUE(probe_.LoadFile(path)) << probe_.LastErrMsg.toStdString();
        EXPECT_TRUE(FillTaskFromProbe(probe_, path, id, t));
        probe_.CloseFile();
        return t;
    }
    TMediaProbe probe_;
};

TEST_F(TaskFillProbe, AFileWithPictureAndSound)
{
    const TTree t = Fill("mp4_h264_aac.mp4", 3);
    EXPECT_EQ(t.TaskID, 3);
    EXPECT_EQ(t.FileName, ffw::test::Fixture("mp4_h264_aac.mp4"));
    EXPECT_EQ(t.OutputName, t.FileName);
    EXPECT_EQ(t.Caption, "mp4_h264_aac.mp4");
    EXPECT_EQ(t.DurationText, "00:00:02");
    EXPECT_TRUE(t.SizeText.endsWith(" KB")) << t.SizeText.toStdString();
    EXPECT_EQ(t.SizeText, t.SizeText.toUpper());
    // Duration is in microseconds, as the 90 s value below also shows: the 2 s fixture gives about
    // 2 000 000, with 0.1 s of slack.
    EXPECT_NEAR(double(t.Duration), 2000000.0, 100000.0);
    EXPECT_TRUE(t.HasAudio);
    EXPECT_TRUE(t.HasVideo);
    EXPECT_EQ(t.SourceWidth, 320);
    EXPECT_EQ(t.SourceHeight, 240);
    // Until a profile is applied, the profile, estimate and state columns all hold "---" and the
    // profile index is -1.
    EXPECT_EQ(t.ProfileName, "---");
    EXPECT_EQ(t.EstimatedSize, "---");
    EXPECT_EQ(t.State, "---");
    EXPECT_EQ(t.ProfileIndex, -1);
    EXPECT_EQ(t.Volume, -1);
}

TEST_F(TaskFillProbe, AFileWithSoundOnlyKeepsTheUnknownPictureSize)
{
    const TTree t = Fill("audio_only.mp3", 0);
    EXPECT_TRUE(t.HasAudio);
    EXPECT_FALSE(t.HasVideo);
    // A file without a picture keeps -1 for both sides rather than a zero size.
    EXPECT_EQ(t.SourceWidth, -1);
    EXPECT_EQ(t.SourceHeight, -1);
}

TEST_F(TaskFillProbe, ProfilesGoToFilesThatCanTakeThem)
{
    // The global catalog is replaced by two formats, a video one at index 0 and an audio one at
    // index 1, and put back at the end.
    const QList<TFormat> saved = Catalog().Formats;
    TFormat video;
    video.Name = "Video";
    video.Ext = ".mp4";
    video.TypeCode = "t";
    video.Width = 640;
    video.Height = 360;
    video.Video_Bitrate = 1024000;
    video.Audio_Bitrate = 128000;
    video.Frame_Rate = 29.97;
    video.Sample_Rate = 44100;
    video.Channels = 2;
    video.VideoEncoder = "x264";
    video.AudioEncoder = "aac";
    video.Norm = 1;
    video.Zoom = 4;
    TFormat audio;
    audio.Name = "Audio";
    audio.Ext = ".mp3";
    audio.Audio_Bitrate = 192000;
    Catalog().Formats = {video, audio};

    TTree withPicture = Fill("mp4_h264_aac.mp4", 0);
    withPicture.Duration = 90000000; // 90 s
    // A German default locale would write a decimal comma, so the estimate is made under it to
    // check that it still comes out with a point.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_TRUE(ApplyProfileToTask(withPicture, 0));
    QLocale::setDefault(before);
    // In the estimate above, the 128 is the 1 024 000 bit/s video rate over 8 and the 16 the 128
    // 000 bit/s audio rate over 8, both in thousands of bytes per second.
    EXPECT_EQ(withPicture.ProfileIndex, 0);
    EXPECT_EQ(withPicture.ProfileName, "Video");
    EXPECT_EQ(withPicture.State, "Ready");
    // 90 s * (16 + 128) kB/s = 12.96 MB, always with a point.
    EXPECT_EQ(withPicture.EstimatedSize, "12.96 MB");
    EXPECT_EQ(withPicture.Width, 640);
    EXPECT_EQ(withPicture.Height, 360);
    EXPECT_EQ(withPicture.Frame_Rate, 29.97);
    EXPECT_EQ(withPicture.VideoEncoder, "x264");
    EXPECT_EQ(withPicture.AudioEncoder, "aac");
    EXPECT_EQ(withPicture.TypeCode, "t");
    EXPECT_EQ(withPicture.Norm, 1);
    EXPECT_EQ(withPicture.Zoom, 4);
    EXPECT_EQ(withPicture.Volume, -1); // not the profile's

    // An audio profile goes to a file with a picture; a video profile does not
    // go to a file without one.
    ASSERT_TRUE(ApplyProfileToTask(withPicture, 1));
    // The audio profile leaves its width at the default 0, which replaces the earlier 640.
    EXPECT_EQ(withPicture.Width, 0);
    // 90 s at 192 000 bit/s is 24 000 bytes per second, 2 160 000 bytes, written as 2.16 MB.
    EXPECT_EQ(withPicture.EstimatedSize, "2.16 MB");
    TTree soundOnly = Fill("audio_only.mp3", 1);
    // Refused: the task keeps its placeholders and -1 index instead of half taking the profile.
    EXPECT_FALSE(ApplyProfileToTask(soundOnly, 0));
    EXPECT_EQ(soundOnly.ProfileName, "---");
    EXPECT_EQ(soundOnly.State, "---");
    EXPECT_EQ(soundOnly.ProfileIndex, -1);
    EXPECT_TRUE(ApplyProfileToTask(soundOnly, 1));
    EXPECT_EQ(soundOnly.State, "Ready");
    EXPECT_FALSE(ApplyProfileToTask(soundOnly, 2)); // outside the catalog

    Catalog().Formats = saved;
}

} // namespace
