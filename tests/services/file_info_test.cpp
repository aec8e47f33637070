// The Information window and the values it cuts out of the probe: real
// fixtures read with a real probe, the window offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QHeaderView>

#include "base/media_common.h"
#include "media/media_probe.h"
#include "services/file_info.h"
#include "services/file_info_window.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

// Each test gets its own probe, and SetUp stops the test at once if the probe cannot load its
// libraries, reporting the probe's LastErrMsg.
class FileInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(probe.LoadLibraries(QString())) << probe.LastErrMsg.toStdString(); }
    TMediaProbe probe;
};

// Expected field texts for one fixture. duration is matched as a prefix only; a null bitRate means
// the expected text is taken from the probe's own stream info; a null audioBitRate means only the
// shape of the text is checked.
struct FieldCase {
    const char *fixture;
    const char *duration, *bitRate, *videoCodec, *pictureSize, *frameRate;
    const char *audioCodec, *audioBitRate, *sampleRate, *channels;
};

TEST_F(FileInfoTest, FieldsOfVideoAudioOnlyAndUnknownBitRateFiles)
{
    // Each case reads a different fixture through the same probe, so each case must close the file
    // before the next one is read.
    const FieldCase cases[] = {
        // Video and audio.
        {"flv_sorenson_mp3.flv", "00:00:02.", nullptr, "flv1", "320 X 240 pixels", "25 fps", "mp3", "64 kbps",
         "44100 Hz", "2"},
        // Audio only: the video part shows what the probe gives for a missing
        // stream; the exact PCM rate needs a decimal.
        {"audio_only.wav", "00:00:01.000", "1411 kbps", "", "", "",
         "pcm_s16le ([1][0][0][0] / 0x0001)", "1411.2 kbps", "44100 Hz", "2"},
        // A picture: no duration, no overall bit rate, no audio.
        {"still.png", "N/A", "N/A kbps", "png", "160 X 120 pixels", "25 fps", "", "", "", ""},
        // H.264 and AAC in MP4: the codec text ends at the first comma.
        {"rate_30fps.mp4", "00:00:02.", nullptr, "h264 (Constrained Baseline) (avc1 / 0x31637661)", "320 X 240 pixels", "30 fps",
         "aac (LC) (mp4a / 0x6134706D)", nullptr, "44100 Hz", "2"},
        // 30000/1001 frames a second: two decimals at most.
        {"rate_ntsc.mp4", "00:00:01.", nullptr, "h264 (Constrained Baseline) (avc1 / 0x31637661)",
         "64 X 48 pixels", "29.97 fps", "", "", "", ""},
    };
    // The probe is shared across cases and is closed at the end of each pass. Without the close,
    // the next ReadFileInfo would start with the previous file still open.
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = test::Fixture(QString::fromUtf8(c.fixture));
        TFileInfoFields f;
        ASSERT_TRUE(ReadFileInfo(probe, path, f));
        EXPECT_EQ(f.Name, QString::fromUtf8(c.fixture));
        EXPECT_EQ(f.Folder, QFileInfo(path).absolutePath() + '/');
        // Only a prefix is compared, so the digits after the seconds' point may vary. For example,
        // "00:00:02." accepts any duration of two seconds and a fraction.
        EXPECT_TRUE(f.Duration.startsWith(QLatin1String(c.duration))) << f.Duration.toStdString();
        // With no fixed text, the expected bit rate is the probe's overall rate in whole kbps by
        // integer division. For example, 1411200 gives 1411200 / 1000 = 1411 and so "1411 kbps".
        // The probe is asked while the file is still open.
        if (c.bitRate) {
            EXPECT_EQ(f.BitRate, QLatin1String(c.bitRate));
        } else {
            TFileStreamInfo info;
            probe.GetFileStreamInfo(info);
            EXPECT_EQ(f.BitRate, QString::number(info.BitRate / 1000) + " kbps");
        }
        EXPECT_EQ(f.Size, SizeText(QFileInfo(path).size()));
        EXPECT_EQ(f.VideoCodec, QLatin1String(c.videoCodec));
        EXPECT_EQ(f.PictureSize, QLatin1String(c.pictureSize));
        EXPECT_EQ(f.FrameRate, QLatin1String(c.frameRate));
        EXPECT_EQ(f.AudioCodec, QLatin1String(c.audioCodec));
        // Variable-rate audio has no fixed expected value, so the check only requires a " kbps"
        // suffix and no minus sign in the text.
        if (c.audioBitRate)
            EXPECT_EQ(f.AudioBitRate, QLatin1String(c.audioBitRate));
        else
            EXPECT_TRUE(f.AudioBitRate.endsWith(" kbps") && !f.AudioBitRate.contains('-'));
        EXPECT_EQ(f.SampleRate, QLatin1String(c.sampleRate));
        EXPECT_EQ(f.Channels, QLatin1String(c.channels));
        // ProbeText is the probe's full report, and it opens with the file's full path, not just
        // its name.
        EXPECT_TRUE(f.ProbeText.startsWith("File Name: " + path));
        // A successful read leaves the probe loaded. The loop closes the file itself.
        EXPECT_TRUE(probe.Loaded());
        probe.CloseFile();
    }
}

// CutProbeValue finds the key, takes at most the given number of characters after it, and stops at
// the stop character. A key that is not in the text gives an empty string.
TEST(CutProbeValueTest, KeysLinesWindowsAndCommas)
{
    // The text uses the probe's \r\n line ends. The last line, "Title: " followed by 80 x's, has
    // no line end at all, so only the window length limits that value.
    const QString text = QStringLiteral("File Name: /a/b c.flv\r\nDuration: 00:01:02.500\r\n"
                                        "Bit Rate: N/A\r\nStream #0, 1/1000: Video: h264, yuv420p, 640x360\r\n"
                                        "Stream #1: Audio: mp3, 44100 Hz\r\nTitle: ") +
                         QString(80, 'x');
    EXPECT_EQ(CutProbeValue(text, "File Name: ", 256, '\r'), "/a/b c.flv");
    EXPECT_EQ(CutProbeValue(text, "Duration: ", 51, '\r'), "00:01:02.500");
    EXPECT_EQ(CutProbeValue(text, "Bit Rate: ", 51, '\r'), "N/A");
    // The search starts after "Video: ", so the comma in "Stream #0, 1/1000" does not cut the
    // value. The first comma after the key ends it, which gives "h264".
    EXPECT_EQ(CutProbeValue(text, "Video: ", 51, ','), "h264");
    EXPECT_EQ(CutProbeValue(text, "Audio: ", 51, ','), "mp3");
    EXPECT_EQ(CutProbeValue(text, "File Size: ", 51, '\r'), "");
    // No line end within the window: the window's text.
    EXPECT_EQ(CutProbeValue(text, "Title: ", 51, '\r'), QString(51, 'x'));
}

// A file the probe cannot open makes ReadFileInfo return false. It also clears every field,
// including the stale Name, and unloads the probe, which then reports -1 streams.
TEST_F(FileInfoTest, AFileTheProbeCannotOpenGivesNothingAndClosesTheProbe)
{
    TFileInfoFields f;
    f.Name = "stale";
    EXPECT_FALSE(ReadFileInfo(probe, test::Fixture("text_as_video.flv"), f));
    EXPECT_TRUE(f.Name.isEmpty());
    EXPECT_FALSE(probe.Loaded());
    EXPECT_EQ(probe.StreamCount(), -1);

    // ShowFor on a file that cannot be read returns Rejected without ever showing the window, and
    // the name field stays empty.
    TForm_info w(&probe);
    EXPECT_EQ(w.ShowFor(test::Fixture("empty.flv")), QDialog::Rejected);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(test::Child<QLineEdit>(w, "Edit1")->text().isEmpty());
}

// The file's modification time is set to 2001 so the two outcomes can be told apart. Where the
// file system reports a birth time, that time comes from the copy and is later than 2001.
// Otherwise FileCreationTime must give the 2001 modification time.
TEST(FileCreationTimeTest, BirthTimeWhereKnownOtherwiseLastChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.flv");
    QFile::copy(test::Fixture("flv_sorenson_mp3.flv"), path);
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const QDateTime birth = QFileInfo(path).birthTime();
    const QDateTime shown = FileCreationTime(path);
    if (birth.isValid()) {
        EXPECT_EQ(shown, birth);
        EXPECT_GT(shown.date().year(), 2001);
    } else {
        EXPECT_EQ(shown, old);
    }
    // In both outcomes the time is expressed in local time.
    EXPECT_EQ(shown.timeSpec(), Qt::LocalTime);

    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadLibraries(QString()));
    TFileInfoFields f;
    ASSERT_TRUE(ReadFileInfo(probe, path, f));
    // The Created field is the same time in the "yyyy-MM-dd,HH:mm:ss" form, for example
    // "2001-02-03,04:05:06".
    EXPECT_EQ(f.Created, shown.toString("yyyy-MM-dd,HH:mm:ss"));
}

// OpenFolder is replaced with a recorder so that no file manager opens. The lambda queued with
// singleShot(0) runs inside ShowFor's modal loop, while the window is shown and the probe still
// holds the file.
TEST_F(FileInfoTest, WindowShowsTheFieldsOpensTheFolderCopiesAndClosesTheProbe)
{
    const QString path = test::Fixture("mp4_h264_aac.mp4");
    TForm_info w(&probe);
    QStringList opened;
    w.OpenFolder = [&](const QString &folder) { opened << folder; };
    EXPECT_EQ(w.windowTitle(), "Information");

    QString clip;
    QTimer::singleShot(0, &w, [&] {
        // These pairs map each line edit to the field it shows. The capitalisation of the object
        // names is kept exactly as the window uses it.
        const QList<std::pair<QLineEdit *, QString>> shown = {
            {test::Child<QLineEdit>(w, "Edit1"), w.Fields().Name},        {test::Child<QLineEdit>(w, "Edit2"), w.Fields().Duration},   {test::Child<QLineEdit>(w, "Edit3"), w.Fields().BitRate},
            {test::Child<QLineEdit>(w, "edit4"), w.Fields().Folder},      {test::Child<QLineEdit>(w, "edit5"), w.Fields().Size},       {test::Child<QLineEdit>(w, "edit6"), w.Fields().Created},
            {test::Child<QLineEdit>(w, "edit7"), w.Fields().VideoCodec},  {test::Child<QLineEdit>(w, "edit8"), w.Fields().PictureSize}, {test::Child<QLineEdit>(w, "edit9"), w.Fields().FrameRate},
            {test::Child<QLineEdit>(w, "edit10"), w.Fields().AudioCodec}, {test::Child<QLineEdit>(w, "edit11"), w.Fields().AudioBitRate},
            {test::Child<QLineEdit>(w, "edit12"), w.Fields().SampleRate}, {test::Child<QLineEdit>(w, "edit13"), w.Fields().Channels}};
        for (const auto &[edit, value] : shown) {
            EXPECT_EQ(edit->text(), value) << edit->objectName().toStdString();
            EXPECT_TRUE(edit->isReadOnly());
        }
        EXPECT_EQ(test::Child<QLineEdit>(w, "Edit1")->text(), "mp4_h264_aac.mp4");
        EXPECT_EQ(test::Child<QLineEdit>(w, "edit8")->text(), "320 X 240 pixels");
        // The codec descriptions are shown whole, not cut at the field's edge.
        for (QLineEdit *codec : {test::Child<QLineEdit>(w, "edit7"), test::Child<QLineEdit>(w, "edit10")}) {
            // The texts of both codec fields are longer than 25 characters. Each field must be at
            // least as wide as its text's advance, so no part of the text is hidden.
            EXPECT_GT(codec->text().size(), 25) << codec->text().toStdString();
            EXPECT_GE(codec->contentsRect().width(), codec->fontMetrics().horizontalAdvance(codec->text()))
                << codec->objectName().toStdString();
        }
        EXPECT_TRUE(probe.Loaded());
        // bsSkinButton1 opens the file's folder through OpenFolder. Button_copy puts the probe
        // text on the clipboard, and Button_cancel ends ShowFor with Rejected.
        test::Child<QPushButton>(w, "bsSkinButton1")->click();
        test::Child<QPushButton>(w, "Button_copy")->click();
        clip = QGuiApplication::clipboard()->text();
        test::Child<QPushButton>(w, "Button_cancel")->click();
    });
    EXPECT_EQ(w.ShowFor(path), QDialog::Rejected);
    EXPECT_EQ(opened, QStringList{QFileInfo(path).absolutePath() + '/'});
    // The copied text is the probe report with its \r\n line ends turned into \n. It also includes
    // the second stream's line.
    EXPECT_TRUE(clip.startsWith("File Name: " + path + "\n")) << clip.toStdString();
    EXPECT_TRUE(clip.contains("\nStream #1")) << clip.toStdString();
    EXPECT_FALSE(clip.contains('\r'));
    // Closing the window, whether by Cancel or by OK, unloads the probe.
    EXPECT_FALSE(probe.Loaded());

    // OK closes the same way; a second file replaces every field.
    QTimer::singleShot(0, &w, [&] { test::Child<QPushButton>(w, "Button_OK")->click(); });
    // The second file is audio only, so its video codec and picture size come out empty. This
    // shows that nothing is left over from the MP4 shown before.
    EXPECT_EQ(w.ShowFor(test::Fixture("audio_only.mp3")), QDialog::Accepted);
    EXPECT_EQ(test::Child<QLineEdit>(w, "Edit1")->text(), "audio_only.mp3");
    EXPECT_EQ(test::Child<QLineEdit>(w, "edit7")->text(), "");
    EXPECT_EQ(test::Child<QLineEdit>(w, "edit8")->text(), "") << "no picture size for a sound file";
    EXPECT_FALSE(probe.Loaded());
}

// The tracks under the fields: every stream of the film and the subtitle
// files beside it, the ones that are not subtitles named with their reason.
TEST_F(FileInfoTest, WindowListsEveryTrackAndTheSubtitleFilesBeside)
{
    // Two files are placed beside the copied film, both named after it: film.eng.ass is a real
    // subtitle, while film.de.srt is really an MP4 and has to be left out with a reason.
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const QString film = dir.filePath("film.mkv");
    ASSERT_TRUE(QFile::copy(test::Fixture("mkv_tracks.mkv"), film));
    ASSERT_TRUE(QFile::copy(test::Fixture("subtitle.ass"), dir.filePath("film.eng.ass")));
    ASSERT_TRUE(QFile::copy(test::Fixture("mp4_h264_aac.mp4"), dir.filePath("film.de.srt")));

    TForm_info w(&probe);
    QList<QStringList> rows;
    QString leftOut, codecTip, fileTip;
    bool leftOutShown = false, allRowsShown = false;
    TFileInfoFields before;
    // Rows, tooltips and the left-out label are read while the modal window is shown, and then OK
    // closes it.
    QTimer::singleShot(0, &w, [&] {
        for (int i = 0; i < test::Child<QTreeWidget>(w, "TrackList")->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = test::Child<QTreeWidget>(w, "TrackList")->topLevelItem(i);
            QStringList cells;
            for (int c = 0; c < test::Child<QTreeWidget>(w, "TrackList")->columnCount(); ++c)
                cells << item->text(c);
            rows << cells;
        }
        // The codec cell shows the short name, and its tooltip holds the longer description. The
        // last column of the side file's row shows only the file name, and its tooltip holds the
        // full path.
        codecTip = test::Child<QTreeWidget>(w, "TrackList")->topLevelItem(0)->toolTip(2);
        fileTip = test::Child<QTreeWidget>(w, "TrackList")->topLevelItem(5)->toolTip(7);
        leftOut = test::Child<QLabel>(w, "LeftOutLabel")->text();
        leftOutShown = test::Child<QLabel>(w, "LeftOutLabel")->isVisible();
        // No row hides behind a scroll bar in so short a list, once the
        // view has laid its rows out.
        allRowsShown = test::WaitFor([&] {
            const QRect last = test::Child<QTreeWidget>(w, "TrackList")->visualItemRect(test::Child<QTreeWidget>(w, "TrackList")->topLevelItem(5));
            return test::Child<QTreeWidget>(w, "TrackList")->viewport()->rect().contains(last);
        });
        // The fields are taken as a snapshot while the track list is shown, to prove that adding
        // the list did not change them.
        before = w.Fields();
        test::Child<QPushButton>(w, "Button_OK")->click();
    });
    EXPECT_EQ(w.ShowFor(film), QDialog::Accepted);

    // The columns are: index, kind, codec, language, title, details, flags and file. The film's
    // five streams come first, and the side file continues the numbering at 5 with its name in the
    // last column.
    const QList<QStringList> expected = {
        {"0", "video", "h264", "", "", "320x240, 25 fps", "default", ""},
        {"1", "audio", "aac", "eng", "", "2 channels (stereo), 44100 Hz", "default", ""},
        {"2", "audio", "aac", "fra", "Commentary", "1 channel (mono), 48000 Hz", "", ""},
        {"3", "subtitle", "subrip", "eng", "", "text", "default, forced", ""},
        {"4", "attachment", "", "", "", "notes.txt (text/plain)", "", ""},
        {"5", "subtitle", "ass", "eng", "", "text", "", "film.eng.ass"}};
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(codecTip.startsWith("h264(")) << codecTip.toStdString();
    EXPECT_EQ(fileTip, dir.filePath("film.eng.ass"));
    EXPECT_TRUE(allRowsShown);
    EXPECT_TRUE(leftOutShown);
    EXPECT_TRUE(leftOut.contains("film.de.srt: not a subtitle file (it holds video)")) << leftOut.toStdString();
    // The fields above the list show what they showed before.
    EXPECT_EQ(before.AudioCodec, "aac (LC)");
    EXPECT_EQ(before.SampleRate, "44100 Hz");
    EXPECT_EQ(before.Channels, "2");
    EXPECT_EQ(before.PictureSize, "320 X 240 pixels");

    // A file with nothing beside it: its own streams, no left-out line.
    QTimer::singleShot(0, &w, [&] {
        allRowsShown = test::Child<QTreeWidget>(w, "TrackList")->topLevelItemCount() == 2;
        leftOutShown = test::Child<QLabel>(w, "LeftOutLabel")->isVisible();
        test::Child<QPushButton>(w, "Button_OK")->click();
    });
    EXPECT_EQ(w.ShowFor(test::Fixture("mp4_h264_aac.mp4")), QDialog::Accepted);
    EXPECT_TRUE(allRowsShown);
    EXPECT_FALSE(leftOutShown);
}

} // namespace
