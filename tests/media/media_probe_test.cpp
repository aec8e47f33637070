// The media probe on real files made by the fixture script.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <functional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

#include "base/media_common.h"
#include "base/media_loader.h"
#include "base/media_logger.h"
#include "base/frame_bitmap.h"
#include "media/media_probe.h"
#include "support/test_support.h"

namespace ffw {
namespace {

using test::Fixture;

// Fixture shared by most tests: each test gets a fresh TMediaProbe whose libraries are loaded in
// SetUp, and a failed load there stops the test with the probe's LastErrMsg before the body runs.
class MediaProbeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(probe.LoadLibraries(QString())) << probe.LastErrMsg.toStdString(); }

    // A fatal assertion inside a void helper only leaves the helper, so a test calling Load
    // carries on after a failed load, though it is still marked failed. An empty format lets the
    // probe detect the container itself.
    void Load(const QString &name, const QString &format = QString())
    {
        ASSERT_TRUE(probe.LoadFile(Fixture(name), format)) << probe.LastErrMsg.toStdString();
    }

    // Uses EXPECT rather than ASSERT so it can return a value; on failure the caller gets whatever
    // GetFileInfoText left in text, which the bad-input test shows is an empty string.
    QString InfoText()
    {
        QString text;
        EXPECT_TRUE(probe.GetFileInfoText(text)) << probe.LastErrMsg.toStdString();
        return text;
    }

    // With no file loaded, every count, index and size reads -1, DefaultStream included. Since 0
    // is a valid count, -1 is the only sign that nothing is loaded.
    void ExpectNoFileCounts()
    {
        EXPECT_EQ(probe.FileSize(), -1);
        EXPECT_EQ(probe.StreamCount(), -1);
        EXPECT_EQ(probe.ProgramCount(), -1);
        EXPECT_EQ(probe.AudioStreamCount(), -1);
        EXPECT_EQ(probe.VideoStreamCount(), -1);
        EXPECT_EQ(probe.SubtitleStreamCount(), -1);
        EXPECT_EQ(probe.AudioStreamIndex(), -1);
        EXPECT_EQ(probe.VideoStreamIndex(), -1);
        EXPECT_EQ(probe.SubtitleStreamIndex(), -1);
        EXPECT_EQ(probe.DefaultStream(), -1);
        EXPECT_FALSE(probe.Loaded());
    }

    // Owned by the fixture, so every test starts from a probe with no file open.
    TMediaProbe probe;
};

// ---------------------------------------------------------------------------
// Every container the program is meant for: counts, picture size, and the
// first picture decodes into a bitmap of that size.

struct FormatCase {
    // One row of the format table: the fixture file, the demuxer name list the description must
    // show, the expected stream counts, the picture size and the start of the codec text. Width,
    // Height and VideoCodecStart are not checked when Video is 0.
    const char *File;
    const char *Demuxer;
    int Video, Audio, Subtitle;
    int Width, Height;
    const char *VideoCodecStart;
};

class MediaProbeFormats : public MediaProbeTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MediaProbeFormats, CountsSizeAndFirstPicture)
{
    const FormatCase &c = GetParam();
    Load(QString::fromUtf8(c.File));
    EXPECT_EQ(probe.VideoStreamCount(), c.Video);
    EXPECT_EQ(probe.AudioStreamCount(), c.Audio);
    EXPECT_EQ(probe.SubtitleStreamCount(), c.Subtitle);
    // FileSize must equal the size on disk as QFileInfo reports it.
    EXPECT_EQ(probe.FileSize(), QFileInfo(Fixture(QString::fromUtf8(c.File))).size());
    // The CRLF on both sides anchors the match to a whole line, so a short name such as "mp3"
    // cannot pass inside a longer list.
    EXPECT_TRUE(InfoText().contains(QStringLiteral("\r\nFormat Name: %1\r\n").arg(QLatin1String(c.Demuxer))));

    // Rows without video stop here; their size and codec start are never compared.
    if (c.Video == 0)
        return;
    TVideoStreamInfo v;
    ASSERT_TRUE(probe.GetVideoStreamInfo(v));
    EXPECT_EQ(v.Width, c.Width);
    EXPECT_EQ(v.Height, c.Height);
    // Codec texts begin with the decoder's short name followed by "(", as the CodecName test
    // shows, so the prefix checks the decoder without fixing its long name.
    EXPECT_TRUE(v.CodecName.startsWith(QLatin1String(c.VideoCodecStart))) << v.CodecName.toStdString();
    // With square pixels the display ratio is width over height, e.g. 720/404 ≈ 1.782; the 0.01
    // tolerance allows for rounding.
    EXPECT_NEAR(v.DisplayAspectRatio, double(c.Width) / c.Height, 0.01);

    // Decode with no argument works on the video stream, which CurrentStream then confirms.
    ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg.toStdString();
    EXPECT_EQ(probe.CurrentStream(), probe.VideoStreamIndex());
    TFastDIB bmp;
    ASSERT_TRUE(probe.GetBitmap(bmp)) << probe.LastErrMsg.toStdString();
    EXPECT_EQ(bmp.Width(), c.Width);
    EXPECT_EQ(bmp.Height(), c.Height);
    // Whatever the source pixel format, the bitmap is 24-bit, with rows laid out as
    // TFastDIB::PaddedRowBytes gives for that width rather than as the decoder's line size.
    EXPECT_EQ(bmp.Bpp(), 24);
    EXPECT_EQ(bmp.Stride(), TFastDIB::PaddedRowBytes(c.Width, 24));
}

// One fixture per container. The non-ASCII file name checks that paths reach the libraries intact,
// and audio_cover.mp3 checks that an attached picture is not counted as video.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MediaProbeFormats,
    ::testing::Values(FormatCase{"flv_sorenson_mp3.flv", "flv", 1, 1, 0, 320, 240, "flv("},
                      FormatCase{"mp4_h264_aac.mp4", "mov,mp4,m4a,3gp,3g2,mj2", 1, 1, 0, 320, 240, "h264("},
                      FormatCase{"avi_mpeg4_mp3.avi", "avi", 1, 1, 0, 320, 240, "mpeg4("},
                      FormatCase{"mkv_h264_vorbis_srt.mkv", "matroska,webm", 1, 1, 1, 320, 240, "h264("},
                      FormatCase{"wmv_wmv2_wmav2.wmv", "asf", 1, 1, 0, 320, 240, "wmv2("},
                      FormatCase{"mpg_mpeg1_mp2.mpg", "mpeg", 1, 1, 0, 320, 240, "mpeg1video("},
                      FormatCase{"ts_h264_mp2.ts", "mpegts", 1, 1, 0, 320, 240, "h264("},
                      FormatCase{"clip_720x404.mp4", "mov,mp4,m4a,3gp,3g2,mj2", 1, 0, 0, 720, 404, "h264("},
                      FormatCase{"portrait_480x640.mp4", "mov,mp4,m4a,3gp,3g2,mj2", 1, 0, 0, 480, 640, "h264("},
                      FormatCase{"still.png", "png_pipe", 1, 0, 0, 160, 120, "png("},
                      FormatCase{"Видео_пример.mp4", "mov,mp4,m4a,3gp,3g2,mj2", 1, 1, 0, 320, 240, "h264("},
                      FormatCase{"audio_only.mp3", "mp3", 0, 1, 0, 0, 0, ""},
                      FormatCase{"audio_only.wav", "wav", 0, 1, 0, 0, 0, ""},
                      // The cover picture does not make the song a video.
                      FormatCase{"audio_cover.mp3", "mp3", 0, 1, 0, 0, 0, ""}));

// ---------------------------------------------------------------------------
// Bad input: the failure text, and every count -1 afterwards.

struct BadCase {
    const char *Name;   // fixture name, or a special path built in the test
    const char *Error;  // "%1" is the name handed to LoadFile
};

class MediaProbeBadInput : public MediaProbeTest, public ::testing::WithParamInterface<BadCase> {};

// Each bad case runs after a good file was loaded and decoded, so the failing LoadFile must also
// drop the old container and picture.
TEST_P(MediaProbeBadInput, FailsWithTextAndEmptyCounts)
{
    const BadCase &c = GetParam();
    // The temporary directory is removed when the test ends, taking the FIFO with it.
    QTemporaryDir tmp;
    QString path;
    const QString name = QString::fromUtf8(c.Name);
    if (name == QLatin1String("<dir>"))
        path = tmp.path();
    else if (name == QLatin1String("<missing>"))
        path = tmp.filePath(QStringLiteral("нет_такого_файла.flv"));
    else if (name == QLatin1String("<fifo>")) {
        // No writer: an open that waits for one would never return.
        path = tmp.filePath(QStringLiteral("pipe.flv"));
        // Creates the pipe with owner read and write only; nothing ever opens its write end.
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    else
        path = Fixture(name);

    // A loaded file first, so that the failure must also clear the old state.
    Load(QStringLiteral("mp4_h264_aac.mp4"));
    // A decoded picture makes PictureReady true, so the later EXPECT_FALSE shows that the failed
    // load cleared it.
    ASSERT_TRUE(probe.Decode());

    EXPECT_FALSE(probe.LoadFile(path));
    // The expected text is built with arg(path), so the path in the message must be exactly the
    // one LoadFile was given, the non-ASCII missing-file name included.
    EXPECT_EQ(probe.LastErrMsg, QString::fromUtf8(c.Error).arg(path));
    ExpectNoFileCounts();
    EXPECT_FALSE(probe.PictureReady());

    // Outputs are preset to "stale" to prove that a failing getter clears them rather than leaving
    // them as they were.
    QString text = QStringLiteral("stale");
    EXPECT_FALSE(probe.GetFileInfoText(text));
    EXPECT_EQ(text, QString());
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("file not loaded."));
    EXPECT_FALSE(probe.Decode());
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("file not loaded."));
    EXPECT_FALSE(probe.Seek(0, 0));
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("file not loaded."));

    // On failure, GetFileStreamInfo resets the numeric fields to -1 and the strings to empty.
    TFileStreamInfo f;
    f.Title = QStringLiteral("stale");
    EXPECT_FALSE(probe.GetFileStreamInfo(f));
    EXPECT_EQ(f.Duration, -1);
    EXPECT_EQ(f.StartTime, -1);
    EXPECT_EQ(f.BitRate, -1);
    EXPECT_EQ(f.Year, -1);
    EXPECT_EQ(f.Title, QString());
}

// The first three files reach the demuxer and fail in header parsing, and the directory fails at
// open. The missing path and the FIFO are refused with the probe's own texts; for the FIFO this
// means no open is left waiting for a writer.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MediaProbeBadInput,
    ::testing::Values(BadCase{"text_as_video.flv", "%1: Error while parsing header"},
                      BadCase{"empty.flv", "%1: Error while parsing header"},
                      // The index of this MP4 lies in the part that was cut off.
                      BadCase{"truncated.mp4", "%1: Error while parsing header"},
                      BadCase{"<dir>", "%1: Error while opening file"},
                      BadCase{"<missing>", "%1: no such file or directory"},
                      BadCase{"<fifo>", "%1: not a regular file (a FIFO, socket or character device is not read)"}));

// A forced demuxer name the libraries do not know fails with its own text, and every count stays
// at -1.
TEST_F(MediaProbeTest, UnknownForcedFormatIsRefused)
{
    EXPECT_FALSE(probe.LoadFile(Fixture(QStringLiteral("mp4_h264_aac.mp4")), QStringLiteral("no_such_demuxer")));
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("Unknown input format: no_such_demuxer"));
    ExpectNoFileCounts();
}

TEST_F(MediaProbeTest, TruncatedMediaDataDecodesUntilItEnds)
{
    // The index survived, the pictures after the cut did not: decoding gives
    // what is there and then reports the end, without hanging.
    Load(QStringLiteral("truncated_faststart.mp4"));
    int pictures = 0;
    // The cap of 1000 ends the loop if Decode never reports the end, so a hang shows up as a
    // failed count.
    while (probe.Decode() && pictures < 1000)
        ++pictures;
    EXPECT_GT(pictures, 0);
    // Some pictures before the cut decode, and the loop ends because Decode returned false, well
    // before the cap.
    EXPECT_LT(pictures, 50);
    EXPECT_TRUE(probe.Eof());
    // The end is reported through Eof and a fixed text, the same as for a complete file.
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("stream eof reached."));
}

TEST_F(MediaProbeTest, FailureTextsReachTheLoggerAtTheirLevels)
{
    struct Line { TLogLevel Level; QString Text; };
    std::vector<Line> lines;
    TMediaLogger &logger = TheLogger();
    // TheLogger() is shared by every test, so the old TriggerEventInMainThread is saved here and
    // restored together with OnLog below.
    const bool mainThread = logger.TriggerEventInMainThread;
    logger.TriggerEventInMainThread = false;
    // The lambda captures the local vector by reference, so OnLog must be cleared before the test
    // returns. Lines from any sender other than this probe are ignored.
    logger.OnLog = [&](void *sender, uint64_t, TLogLevel level, const QString &msg) {
        if (sender == &probe)
            lines.push_back({level, msg});
    };

    const QString text = Fixture(QStringLiteral("text_as_video.flv"));
    EXPECT_FALSE(probe.LoadFile(text));
    TVideoStreamInfo v;
    EXPECT_FALSE(probe.GetVideoStreamInfo(v));

    logger.OnLog = nullptr;
    logger.TriggerEventInMainThread = mainThread;
    // Exactly two lines are expected: the load failure at error level, then the stream-info call
    // on the unloaded probe at warning level.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Level, llError);
    EXPECT_EQ(lines[0].Text, text + QStringLiteral(": Error while parsing header"));
    EXPECT_EQ(lines[1].Level, llWarning);
    EXPECT_EQ(lines[1].Text, QStringLiteral("file not loaded."));
}

// ---------------------------------------------------------------------------
// The description.

TEST_F(MediaProbeTest, TwoMinuteFileShowsItsDurationWhereTheMainWindowReadsIt)
{
    Load(QStringLiteral("two_minutes.mp4"));
    const QString text = InfoText();
    // Two minutes is shown as hh:mm:ss followed by milliseconds.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nDuration: 00:02:00.000\r\n")));
    const int at = text.indexOf(QStringLiteral("Duration:"));
    // "Duration:" plus its space is 10 characters, so mid(at + 10, 8) reads just hh:mm:ss and
    // mid(at + 10, 12) adds the milliseconds. A reader taking the field by position depends on
    // both widths.
    EXPECT_EQ(text.mid(at + 10, 8), QStringLiteral("00:02:00"));
    EXPECT_EQ(text.mid(at + 10, 12), QStringLiteral("00:02:00.000"));

    TFileStreamInfo f;
    ASSERT_TRUE(probe.GetFileStreamInfo(f));
    // Times in the record are in microseconds: 120000000 is 120 s.
    EXPECT_EQ(f.Duration, 120000000);
    EXPECT_EQ(f.StartTime, 0);
}

TEST_F(MediaProbeTest, FileSizeLineCarriesTheSizeText)
{
    Load(QStringLiteral("size_1536000.flv"));
    EXPECT_EQ(probe.FileSize(), 1536000);
    const QString text = InfoText();
    const int at = text.indexOf(QStringLiteral("File Size: ")) + 11;
    // 1536000 / 1048576 ≈ 1.4648, so the size text is in 1024-based megabytes rounded to two
    // decimals: "1.46 MB".
    EXPECT_EQ(text.mid(at, text.indexOf(QStringLiteral("\r\n"), at) - at), QStringLiteral("1.46 MB"));
}

TEST_F(MediaProbeTest, DescriptionOfAnMp4LineByLine)
{
    Load(QStringLiteral("mp4_h264_aac.mp4"));
    // The description uses CRLF between lines throughout, so splitting on it yields one entry per
    // line.
    const QStringList lines = InfoText().split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 12);
    EXPECT_EQ(lines[0], QStringLiteral("File Name: ") + Fixture(QStringLiteral("mp4_h264_aac.mp4")));
    EXPECT_EQ(lines[1], QStringLiteral("Format Name: mov,mp4,m4a,3gp,3g2,mj2"));
    EXPECT_EQ(lines[2], QStringLiteral("Format Long Name: QuickTime / MOV"));
    // The exact size text is covered by the size test above; here only its place in the header is
    // fixed.
    EXPECT_EQ(lines[3], QStringLiteral("File Size: ") + SizeText(probe.FileSize()));
    EXPECT_EQ(lines[4], QStringLiteral("Duration: 00:00:02.000"));
    EXPECT_EQ(lines[5], QStringLiteral("StartTime: 0.000000"));
    // The bit rate depends on the encode, so only its form is fixed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Bit Rate: \\d+ kb/s$")).match(lines[6]).hasMatch()) << lines[6].toStdString();
    EXPECT_EQ(lines[7], QStringLiteral("Metadata:"));
    // Tag names are padded to 16 columns, then " : " and the value. The order of tags is not
    // fixed, so only their presence is checked.
    EXPECT_TRUE(lines.contains(QStringLiteral("  title           : Fixture Title")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  artist          : Fixture Artist")));

    // Stream ids, language, reduced time base, the library's codec line, the
    // rates, start and duration.
    const QRegularExpression video(QStringLiteral(
        "^Stream #0\\[0x1\\]\\(und\\), 1/12800: Video: h264 \\(.*\\), yuv420p.*, 320x240.*, 25 fps, 25 tbr, 12800 tbn, "
        "StartTime: 0\\.000000, Duration: 00:00:02\\.000$"));
    // The audio duration may run a few milliseconds past 2 s, so only its first decimal is fixed.
    const QRegularExpression audio(QStringLiteral(
        "^Stream #1\\[0x2\\]\\(und\\), 1/44100: Audio: aac.*44100 Hz, stereo.*, StartTime: 0\\.000000, Duration: 00:00:02\\.0\\d\\d$"));
    int videoLine = -1, audioLine = -1;
    // Every line is tested against both patterns; if a pattern matched twice, the later line would
    // win.
    for (int i = 0; i < lines.size(); ++i) {
        if (video.match(lines[i]).hasMatch())
            videoLine = i;
        if (audio.match(lines[i]).hasMatch())
            audioLine = i;
    }
    // Both stream lines must come after the file's "Metadata:" at index 7, with video before audio
    // in stream order.
    ASSERT_GT(videoLine, 7) << InfoText().toStdString();
    ASSERT_GT(audioLine, videoLine) << InfoText().toStdString();
    // A stream's own metadata follows its line, indented two spaces further than the file's.
    EXPECT_EQ(lines[videoLine + 1], QStringLiteral("  Metadata:"));
    EXPECT_EQ(lines[videoLine + 2], QStringLiteral("    handler_name    : VideoHandler"));
}

TEST_F(MediaProbeTest, TransportStreamListsItsProgramFirst)
{
    Load(QStringLiteral("ts_h264_mp2.ts"));
    // ProgramCount counts the programs of the transport stream.
    EXPECT_EQ(probe.ProgramCount(), 1);
    const QString text = InfoText();
    // The program line shows its number and service text, followed by its own metadata block.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nProgram 1 FFW@FixtureService\r\n  Metadata:\r\n")));
    const int program = text.indexOf(QStringLiteral("Program 1"));
    const int stream0 = text.indexOf(QStringLiteral("\r\nStream #0[0x100], 1/90000: Video: h264"));
    const int stream1 = text.indexOf(QStringLiteral("\r\nStream #1[0x101], 1/90000: Audio: mp2"));
    EXPECT_GT(stream0, program);
    EXPECT_GT(stream1, stream0);
    // Every stream once, though it belongs to the program.
    EXPECT_EQ(text.count(QStringLiteral("Stream #0")), 1);
    // A 1/90000 time base is shown as "90k tbn". Here both the stream and the file start at 1.4 s,
    // not at 0.
    EXPECT_TRUE(text.contains(QStringLiteral("90k tbn, StartTime: 1.4")));
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nStartTime: 1.400000\r\n")));
}

TEST_F(MediaProbeTest, LanguageShowsInTheStreamLine)
{
    Load(QStringLiteral("mkv_h264_vorbis_srt.mkv"));
    const QString text = InfoText();
    // A language tag appears in brackets after the stream number; these Matroska streams have a
    // 1/1000 time base.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nStream #1(eng), 1/1000: Audio: vorbis")));
    // The subtitle stream has no language tag, so its line carries no brackets.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nStream #2, 1/1000: Subtitle: subrip")));
    TAudioStreamInfo a;
    ASSERT_TRUE(probe.GetAudioStreamInfo(a));
    EXPECT_EQ(a.Language, QStringLiteral("eng"));
}

// Metadata blocks and the tag table, on a container the test prepares itself
// and lends to the probe.
TEST_F(MediaProbeTest, MetadataBlocksOfALentContainer)
{
    // The container is opened with libavformat directly; the test owns it and closes it at the
    // end.
    AVFormatContext *ic = nullptr;
    const QByteArray name = Fixture(QStringLiteral("avi_mpeg4_mp3.avi")).toUtf8();
    ASSERT_EQ(avformat_open_input(&ic, name.constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    // Replaces the file-level metadata with known tags; av_dict_set copies both key and value.
    av_dict_free(&ic->metadata);
    av_dict_set(&ic->metadata, "TIT2", "Tagged Title", 0);
    av_dict_set(&ic->metadata, "TYER", "2009", 0);
    av_dict_set(&ic->metadata, "language", "ger", 0);
    av_dict_set(&ic->metadata, "custom_key", "kept as it is", 0);
    // creation_time feeds the Time Stamp line and the record's Timestamp, and also stays in the
    // tag list.
    av_dict_set(&ic->metadata, "creation_time", "2010-05-01T12:30:00.000000Z", 0);
    // A stream whose only entry is its language gets no block at all.
    av_dict_free(&ic->streams[0]->metadata);
    // The language goes into the stream line as "(fre)" instead of a metadata block.
    av_dict_set(&ic->streams[0]->metadata, "language", "fre", 0);
    av_dict_free(&ic->streams[1]->metadata);
    // Stream 1 gets TPE1, which the description lists as artist.
    av_dict_set(&ic->streams[1]->metadata, "TPE1", "Someone", 0);

    // AttachContainer lends ic to the probe: counts and indexes are filled as after LoadFile, but
    // OwnsContainer stays false.
    probe.AttachContainer(ic);
    EXPECT_TRUE(probe.Loaded());
    EXPECT_FALSE(probe.OwnsContainer());
    EXPECT_EQ(probe.StreamCount(), 2);
    EXPECT_EQ(probe.VideoStreamIndex(), 0);
    EXPECT_EQ(probe.AudioStreamIndex(), 1);

    const QString text = InfoText();
    // The recording time in local time, after the bit rate.
    const int64_t stamp = 1272717000;
    // 1272717000 s after the epoch is 2010-05-01 12:30:00 UTC, the creation_time above. The
    // expected text is converted to local time with QDateTime, so the check holds in any time
    // zone.
    EXPECT_TRUE(text.contains(QStringLiteral(" kb/s\r\nTime Stamp: %1\r\nMetadata:\r\n")
                                  .arg(QDateTime::fromSecsSinceEpoch(stamp).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))))
        << text.toStdString();
    // TIT2 and TYER come out as title and year, the file-level language is not listed, and an
    // unknown key such as custom_key keeps its own name. The block ends right before the first
    // stream line.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nMetadata:\r\n  title           : Tagged Title\r\n"
                                             "  year            : 2009\r\n"
                                             "  custom_key      : kept as it is\r\n"
                                             "  creation_time   : 2010-05-01T12:30:00.000000Z\r\nStream #0(fre)")))
        << text.toStdString();
    const int s0 = text.indexOf(QStringLiteral("\r\nStream #0(fre)"));
    const int s1 = text.indexOf(QStringLiteral("\r\nStream #1"));
    // Nothing between the two stream lines mentions Metadata, so a stream whose only tag is its
    // language has no block.
    EXPECT_EQ(text.mid(s0, s1 - s0).count(QStringLiteral("Metadata:")), 0);
    // The last stream's block ends the text, with no line break after it.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n  Metadata:\r\n    artist          : Someone")));

    TFileStreamInfo f;
    ASSERT_TRUE(probe.GetFileStreamInfo(f));
    // Year comes from the TYER tag and Timestamp from creation_time, in seconds since the epoch.
    EXPECT_EQ(f.Year, 2009);
    EXPECT_EQ(f.Timestamp, stamp);
    EXPECT_EQ(f.Title, QStringLiteral("Tagged Title"));

    // Information only: seeking and decoding someone else's container is a
    // programming error.
    EXPECT_THROW(probe.Seek(0, 0), EMediaProbeError);
    EXPECT_THROW(probe.Decode(), EMediaProbeError);

    // Closing leaves the container to its owner.
    probe.CloseFile();
    ExpectNoFileCounts();
    // The container still reports its streams after CloseFile, so the probe neither closed nor
    // freed it; the test closes it itself.
    EXPECT_EQ(ic->nb_streams, 2u);
    avformat_close_input(&ic);
}

TEST_F(MediaProbeTest, LoadFileWithoutALibraryRaises)
{
    // The libraries are linked into the test, so unloading only drops the
    // loader's record of them.
    TMediaLoader::Instance().UnloadLibrarySet(LibBit(libSWScale));
    // LoadFile must throw before it returns, so reaching ADD_FAILURE means it returned normally.
    try {
        probe.LoadFile(Fixture(QStringLiteral("mp4_h264_aac.mp4")));
        ADD_FAILURE() << "no exception";
    } catch (const EMediaProbeError &e) {
        EXPECT_STREQ(e.what(), "LibSwScale not loaded.");
    }
    // Reloading restores the loader's record of the libraries. TMediaLoader::Instance is shared by
    // every later test in the process.
    ASSERT_TRUE(probe.LoadLibraries(QString())) << probe.LastErrMsg.toStdString();
    EXPECT_TRUE(probe.LoadFile(Fixture(QStringLiteral("mp4_h264_aac.mp4"))));
}

TEST(CodecName, DecoderNamesElseDescriptorElseTag)
{
    AVCodecParameters *par = avcodec_parameters_alloc();
    // Fallback order: the decoder's short name with its long name in brackets; for ids that no
    // decoder handles, the codec descriptor's name; for an unknown id, the tag. MKTAG puts the
    // first character in the lowest byte, so 'X','Y','Z','1' is shown as the letters next to
    // 0x315A5958. A tag holding byte 0x01 is expected as hex alone.
    const struct {
        AVCodecID Id;
        uint32_t Tag;
        const char *Name;
    } cases[] = {
        {AV_CODEC_ID_H264, 0, "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"},
        {AV_CODEC_ID_MPEG2TS, 0, "mpeg2ts"},
        // Known to the library, but nothing decodes it.
        {AV_CODEC_ID_DVD_NAV, 0, "dvd_nav_packet"},
        {AV_CODEC_ID_NONE, MKTAG('X', 'Y', 'Z', '1'), "XYZ1 / 0x315A5958"},
        {AV_CODEC_ID_NONE, MKTAG('a', 0x01, 'b', 'c'), "0x63620161"},
    };
    // One AVCodecParameters is reused for every case; only codec_id and codec_tag change between
    // them.
    for (const auto &c : cases) {
        par->codec_id = c.Id;
        par->codec_tag = c.Tag;
        EXPECT_EQ(CodecName(par), QString::fromLatin1(c.Name));
    }
    avcodec_parameters_free(&par);
}

// ---------------------------------------------------------------------------
// Records and indexes.

TEST_F(MediaProbeTest, AudioOnlyFileHasNoVideo)
{
    Load(QStringLiteral("audio_only.mp3"));
    EXPECT_EQ(probe.StreamCount(), 1);
    EXPECT_EQ(probe.VideoStreamCount(), 0);
    EXPECT_EQ(probe.VideoStreamIndex(), -1);
    EXPECT_EQ(probe.AudioStreamIndex(), 0);
    // With no video stream, DefaultStream is the audio stream's index.
    EXPECT_EQ(probe.DefaultStream(), 0);

    TVideoStreamInfo v;
    v.Width = 123;
    v.CodecName = QStringLiteral("stale");
    // Fields preset to other values show that a failed lookup resets them to -1 and empty strings.
    EXPECT_FALSE(probe.GetVideoStreamInfo(v));
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("no video stream."));
    EXPECT_EQ(v.Width, -1);
    EXPECT_EQ(v.Height, -1);
    EXPECT_EQ(v.DisplayAspectRatio, -1);
    EXPECT_EQ(v.FrameRateNum, -1);
    EXPECT_EQ(v.CodecName, QString());

    // Decode needs a video stream and fails with the same text.
    EXPECT_FALSE(probe.Decode());
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("no video stream."));

    TAudioStreamInfo a;
    ASSERT_TRUE(probe.GetAudioStreamInfo(a));
    EXPECT_EQ(a.Channels, 2);
    EXPECT_EQ(a.SampleRate, 44100);
    EXPECT_TRUE(a.CodecName.startsWith(QLatin1String("mp3"))) << a.CodecName.toStdString();
    // Duration is in microseconds: between 1.9 and 2.2 s.
    EXPECT_GT(a.Duration, 1900000);
    EXPECT_LT(a.Duration, 2200000);
}

TEST_F(MediaProbeTest, FileRecordFromTheSongTags)
{
    Load(QStringLiteral("audio_cover.mp3"));
    TFileStreamInfo f;
    ASSERT_TRUE(probe.GetFileStreamInfo(f));
    EXPECT_EQ(f.Title, QStringLiteral("Cover Song"));
    EXPECT_EQ(f.Author, QStringLiteral("Fixture Band"));
    EXPECT_EQ(f.Album, QStringLiteral("Fixture Album"));
    // A tag the file lacks gives an empty string.
    EXPECT_EQ(f.Genre, QString());
    EXPECT_GT(f.Duration, 2000000);
    // BitRate is in bits per second, so this asks for more than 60 kb/s.
    EXPECT_GT(f.BitRate, 60000);
    // The cover is listed with the streams but is no video of the file.
    EXPECT_EQ(probe.StreamCount(), 2);
    EXPECT_EQ(probe.VideoStreamIndex(), -1);
    TVideoStreamInfo v;
    // The cover is stream 1 and is counted in StreamCount, but asking for it as video fails like
    // any non-video stream.
    EXPECT_FALSE(probe.GetVideoStreamInfoByIndex(1, v));
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("stream #1 is not video stream."));
}

TEST_F(MediaProbeTest, StreamIndexErrors)
{
    Load(QStringLiteral("mp4_h264_aac.mp4"));
    TAudioStreamInfo a;
    TVideoStreamInfo v;
    // Each case pairs a call with the exact text it must leave. In this mp4, stream 0 is video and
    // stream 1 is audio, so index 2 is past the end and -1 is before the start.
    const struct {
        std::function<bool()> Call;
        const char *Text;
    } cases[] = {
        {[&] { return probe.GetAudioStreamInfoByIndex(2, a); }, "stream index #2 is invalid."},
        {[&] { return probe.GetAudioStreamInfoByIndex(0, a); }, "stream #0 is not audio stream."},
        {[&] { return probe.GetVideoStreamInfoByIndex(1, v); }, "stream #1 is not video stream."},
        {[&] { return probe.GetVideoStreamInfoByIndex(-1, v); }, "stream index #-1 is invalid."},
        {[&] { return probe.Decode(1); }, "stream #1 is not video stream."},
        {[&] { return probe.Decode(7); }, "stream index #7 is invalid."},
    };
    for (const auto &c : cases) {
        // Cleared first so that text left by the previous case cannot satisfy this one.
        probe.LastErrMsg.clear();
        EXPECT_FALSE(c.Call()) << c.Text;
        EXPECT_EQ(probe.LastErrMsg, QString::fromLatin1(c.Text));
    }
    // The failed audio lookups leave SampleRate at -1 until the valid index fills it.
    EXPECT_EQ(a.SampleRate, -1);
    EXPECT_TRUE(probe.GetAudioStreamInfoByIndex(1, a));
    EXPECT_EQ(a.SampleRate, 44100);
    EXPECT_TRUE(probe.GetVideoStreamInfoByIndex(0, v));
    // The rate is compared as a ratio, since FrameRateNum and FrameRateDen need not be 25 and 1.
    EXPECT_EQ(v.FrameRateNum / double(v.FrameRateDen), 25.0);
}

// ---------------------------------------------------------------------------
// Decoding, end of file and seeking.

TEST_F(MediaProbeTest, GetBitmapBeforeDecodeFails)
{
    Load(QStringLiteral("mp4_h264_aac.mp4"));
    TFastDIB bmp;
    // GetBitmap needs a picture from Decode first; a freshly loaded file has none.
    EXPECT_FALSE(probe.GetBitmap(bmp));
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("picture not ready, please decode first"));
}

struct FrameCountCase {
    const char *File;
    int Pictures;
};

class MediaProbeFrameCount : public MediaProbeTest, public ::testing::WithParamInterface<FrameCountCase> {};

// Every picture comes out, also the ones the decoder holds back until the end
// of the input (B-pictures), and the times rise from 0.
TEST_P(MediaProbeFrameCount, DecodesEveryPictureThenReportsTheEnd)
{
    Load(QString::fromUtf8(GetParam().File));
    int pictures = 0;
    int64_t last = -1;
    bool rising = true;
    while (probe.Decode()) {
        // The first picture is at PTS 0, and each later picture's PreviousPTS is the PTS of the
        // one returned before it, including pictures the decoder held back until the end of the
        // input.
        if (pictures == 0)
            EXPECT_EQ(probe.PicturePTS(), 0);
        else
            EXPECT_EQ(probe.PreviousPTS(), last);
        // Strictly rising; last starts at -1, so a first picture at 0 passes.
        rising = rising && probe.PicturePTS() > last;
        last = probe.PicturePTS();
        ++pictures;
        // The cap of 10000 stops the loop if the end is never reported.
        ASSERT_LT(pictures, 10000);
    }
    EXPECT_EQ(pictures, GetParam().Pictures);
    EXPECT_TRUE(rising);
    EXPECT_TRUE(probe.Eof());
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("stream eof reached."));
}

// Most counts follow duration times rate: 60 = 2 s at 30 fps, 50 = 2 s at 25 fps, 250 = 10 s at 25
// fps.
INSTANTIATE_TEST_SUITE_P(Fixtures, MediaProbeFrameCount,
                         ::testing::Values(FrameCountCase{"rate_30fps.mp4", 60}, FrameCountCase{"rate_25fps.mp4", 50},
                                           FrameCountCase{"bench_640x480_10s.mp4", 250},
                                           FrameCountCase{"avi_mpeg4_mp3.avi", 50}));

TEST_F(MediaProbeTest, DecodePastTheEndThenSeekToStart)
{
    Load(QStringLiteral("colour_split.mp4"));
    while (probe.Decode()) {
    }
    ASSERT_TRUE(probe.Eof());
    // Decoding after the end keeps failing with the same text rather than starting over.
    EXPECT_FALSE(probe.Decode());
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("stream eof reached."));

    // The seek clears both Eof and the ready picture, so the next Decode starts again at PTS 0.
    ASSERT_TRUE(probe.Seek(0, 0)) << probe.LastErrMsg.toStdString();
    EXPECT_FALSE(probe.Eof());
    EXPECT_FALSE(probe.PictureReady());
    ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg.toStdString();
    EXPECT_EQ(probe.PicturePTS(), 0);
    TFastDIB bmp;
    EXPECT_TRUE(probe.GetBitmap(bmp));
}

// The frame grab the dialogs use: decode, and on the end of the file go back
// to the start, until a picture comes.
TEST_F(MediaProbeTest, FrameGrabWrapsToTheStart)
{
    Load(QStringLiteral("rate_25fps.mp4"));
    while (probe.Decode()) {
    }
    int tries = 0;
    // Each failed Decode at the end triggers a seek to the start. tries bounds the loop at ten
    // retries, so a file that never yields a picture cannot spin forever.
    while (!probe.Decode() && tries++ < 10)
        if (probe.Eof())
            probe.Seek(0, 0);
    ASSERT_TRUE(probe.PictureReady());
    EXPECT_EQ(probe.PicturePTS(), 0);
}

struct SeekCase {
    const char *File;
    int64_t Target;  // microseconds
};

class MediaProbeSeek : public MediaProbeTest, public ::testing::WithParamInterface<SeekCase> {};

// Seeking lands on a key picture near the target; these files have one every
// 12 pictures (0.48 s).  A time left in microseconds instead of the stream's
// time base would land seconds away or at the end.
TEST_P(MediaProbeSeek, TimeSeekLandsNearTheTarget)
{
    Load(QString::fromUtf8(GetParam().File));
    const int64_t target = GetParam().Target;
    // Target and PicturePTS are in microseconds. The 600000 µs tolerance is just above the 0.48 s
    // spacing of key pictures, so landing on the key picture before the target passes.
    ASSERT_TRUE(probe.Seek(AVSEEK_FLAG_BACKWARD, target)) << probe.LastErrMsg.toStdString();
    ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg.toStdString();
    EXPECT_NEAR(double(probe.PicturePTS()), double(target), 600000.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MediaProbeSeek,
                         ::testing::Values(SeekCase{"avi_mpeg4_mp3.avi", 1000000}, SeekCase{"mpg_mpeg1_mp2.mpg", 1000000},
                                           SeekCase{"flv_sorenson_mp3.flv", 1500000},
                                           SeekCase{"ts_h264_mp2.ts", 0}));

TEST_F(MediaProbeTest, ByteSeek)
{
    Load(QStringLiteral("mpg_mpeg1_mp2.mpg"));
    // With AVSEEK_FLAG_BYTE, the second argument is a byte offset in the file rather than a time;
    // here it is half of FileSize.
    const int64_t half = probe.FileSize() / 2;
    ASSERT_TRUE(probe.Seek(AVSEEK_FLAG_BYTE, half)) << probe.LastErrMsg.toStdString();
    ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg.toStdString();
    // PacketPosition is the byte position of the decoded packet, so the picture came from at or
    // after the middle of the file.
    EXPECT_GE(probe.PacketPosition(), half);
    // The picture found after the middle byte is more than 0.5 s into the clip.
    EXPECT_GT(probe.PicturePTS(), 500000);
}

// A still picture, whether read by "image2" itself or by the single-picture
// demuxer that reads PNG files now.
class MediaProbeStill : public MediaProbeTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(MediaProbeStill, IsDecodedOnceAndCannotSeek)
{
    Load(QStringLiteral("still.png"), QString::fromLatin1(GetParam()));
    EXPECT_EQ(probe.FormatName(), QString::fromLatin1(GetParam()));
    // Seeking a still is refused, with a text naming "image2" whichever demuxer was used.
    EXPECT_FALSE(probe.Seek(0, 0));
    EXPECT_EQ(probe.LastErrMsg, QStringLiteral("\"image2\" format cannot to be seeked."));

    ASSERT_TRUE(probe.Decode());
    TFastDIB first, again;
    ASSERT_TRUE(probe.GetBitmap(first));
    // Decoding keeps succeeding and gives the same picture each time; a still never reaches the
    // end.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg.toStdString();
    ASSERT_TRUE(probe.GetBitmap(again));
    EXPECT_TRUE(first.SameContent(again));
    EXPECT_FALSE(probe.Eof());
}

// The empty format lets the probe detect the demuxer itself.
INSTANTIATE_TEST_SUITE_P(Fixtures, MediaProbeStill, ::testing::Values("image2", ""));

// ---------------------------------------------------------------------------
// Colours and row order of the bitmap.

void ExpectColour(const uint8_t *px, int r, int g, int b, const char *where)
{
    // 8 levels cover the YUV 4:2:0 round trip of a nearly lossless encode.
    EXPECT_NEAR(px[2], r, 8) << where;
    // Bitmap pixels are stored blue, green, red: px[2] is red and px[0] is blue.
    EXPECT_NEAR(px[1], g, 8) << where;
    EXPECT_NEAR(px[0], b, 8) << where;
}

TEST_F(MediaProbeTest, SolidColourClipKeepsItsColour)
{
    Load(QStringLiteral("solid_colour.mp4"));
    ASSERT_TRUE(probe.Decode());
    TFastDIB bmp;
    ASSERT_TRUE(probe.GetBitmap(bmp));
    ASSERT_EQ(bmp.Width(), 160);
    // Every 17th line and every 23rd column are sampled, which spreads the checks over the whole
    // picture.
    for (int y = 0; y < bmp.Height(); y += 17)
        for (int x = 0; x < bmp.Width(); x += 23)
            ExpectColour(bmp.Line(y) + 3 * x, 200, 80, 32, "solid");
}

TEST_F(MediaProbeTest, BitmapIsStoredBottomLineFirst)
{
    Load(QStringLiteral("colour_split.mp4"));
    ASSERT_TRUE(probe.Decode());
    TFastDIB bmp;
    ASSERT_TRUE(probe.GetBitmap(bmp));
    ASSERT_EQ(bmp.Height(), 120);
    // Picture: top 64 lines orange-red, bottom 56 lines blue.
    ExpectColour(bmp.Line(0) + 3 * 10, 200, 80, 32, "top line");
    ExpectColour(bmp.Line(61) + 3 * 100, 200, 80, 32, "above the edge");
    ExpectColour(bmp.Line(66) + 3 * 100, 32, 128, 224, "below the edge");
    ExpectColour(bmp.Row(0) + 3 * 10, 32, 128, 224, "memory row 0");
    ExpectColour(bmp.Row(119) + 3 * 150, 200, 80, 32, "last memory row");
}

TEST_F(MediaProbeTest, BitmapOfTheRightSizeIsWrittenInPlace)
{
    Load(QStringLiteral("colour_split.mp4"));
    ASSERT_TRUE(probe.Decode());
    // Memory of someone else's, top line first, rows wider than needed.
    const int stride = 160 * 3 + 16;
    std::vector<uint8_t> buffer(size_t(stride) * 120, 0x55);
    TFastDIB wrapped;
    // Wrap takes the address of memory row 0 and a signed stride. Starting at the buffer's last
    // row with -stride makes the buffer's first row the top line of the picture.
    wrapped.Wrap(buffer.data() + size_t(stride) * 119, 160, 120, 24, -stride);
    // Size and depth match, so GetBitmap writes into the borrowed memory and the bitmap does not
    // take ownership.
    ASSERT_TRUE(probe.GetBitmap(wrapped));
    EXPECT_FALSE(wrapped.Owned());
    ExpectColour(buffer.data() + 3 * 20, 200, 80, 32, "first line of the buffer");
    ExpectColour(buffer.data() + size_t(stride) * 119 + 3 * 20, 32, 128, 224, "last line of the buffer");
    // buffer[480] is the first spare byte after the first row's 160 pixels.
    EXPECT_EQ(buffer[160 * 3], 0x55) << "the padding of a row is left alone";

    // Another size is replaced by a bitmap of the picture's own.
    TFastDIB small(8, 8);
    // An 8x8 bitmap does not match 160x120, so GetBitmap gives it its own memory at the picture's
    // size.
    ASSERT_TRUE(probe.GetBitmap(small));
    EXPECT_EQ(small.Width(), 160);
    EXPECT_TRUE(small.Owned());
}

// phone_rot*.mp4: stored 1920x1080, top half orange, bottom half blue, with
// a display matrix.  The probe describes and hands out the upright picture,
// which the crop and effect dialogs and the task's source size use.
TEST_F(MediaProbeTest, PhoneVideosAreDescribedAndDecodedUpright)
{
    struct Case {
        const char *file;
        int rotation, width, height;
        const char *orange; // where the stored top half shows
        const char *told;   // the matrix's angle in the description
    };
    // Rotation is the clockwise turn that makes the picture upright. A matrix angle of 90 degrees
    // counter-clockwise is a 270-degree clockwise turn. At 45 degrees, which is not a multiple of
    // 90, the picture stays as stored and Rotation is 0.
    for (const Case &c : {Case{"phone_rot90.mp4", 270, 1080, 1920, "left", "90.00"},
                          Case{"phone_rot270.mp4", 90, 1080, 1920, "right", "-90.00"},
                          Case{"phone_rot180.mp4", 180, 1920, 1080, "bottom", "-180.00"},
                          Case{"phone_rot45.mp4", 0, 1920, 1080, "top", "45.00"}}) {
        SCOPED_TRACE(c.file);
        Load(QString::fromUtf8(c.file));
        TVideoStreamInfo info;
        ASSERT_TRUE(probe.GetVideoStreamInfo(info));
        EXPECT_EQ(info.Rotation, c.rotation);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_NEAR(info.DisplayAspectRatio, double(c.width) / c.height, 0.001);
        // The description keeps the stored size and says how the libraries
        // read the matrix (counter-clockwise), as their own tools do.
        const QString text = InfoText();
        // Unlike Width and Height, the description keeps the stored 1920x1080.
        EXPECT_TRUE(text.contains("1920x1080")) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("  Side data:\r\n    displaymatrix: rotation of %1 degrees").arg(c.told)))
            << text.toStdString();

        ASSERT_TRUE(probe.Decode());
        // The decoded picture already has the upright size, e.g. 1080x1920 for the 90 and
        // 270-degree files.
        EXPECT_EQ(probe.PictureWidth(), c.width);
        EXPECT_EQ(probe.PictureHeight(), c.height);
        TFastDIB bmp;
        ASSERT_TRUE(probe.GetBitmap(bmp));
        ASSERT_EQ(bmp.Width(), c.width);
        ASSERT_EQ(bmp.Height(), c.height);
        const int w = c.width, h = c.height;
        const uint8_t *left = bmp.Line(h / 2) + 3 * (w / 8), *right = bmp.Line(h / 2) + 3 * (w - w / 8);
        const uint8_t *top = bmp.Line(h / 8) + 3 * (w / 2), *bottom = bmp.Line(h - h / 8) + 3 * (w / 2);
        const std::string side = c.orange;
        const bool sideways = side == "left" || side == "right";
        // Orange must sit where the stored top half lands after the turn, and blue on the opposite
        // side.
        const uint8_t *orange = side == "left" ? left : side == "right" ? right : side == "top" ? top : bottom;
        const uint8_t *blue = side == "left" ? right : side == "right" ? left : side == "top" ? bottom : top;
        ExpectColour(orange, 200, 80, 32, "the stored top half");
        ExpectColour(blue, 32, 128, 224, "the stored bottom half");
        // The stored top half ends up at a side exactly when the upright picture is taller than it
        // is wide.
        EXPECT_EQ(sideways, c.width < c.height);
        probe.CloseFile();
    }
}

// The scaler's fast conversion to RGB writes lines in whole blocks of
// pixels.  Widths of every kind (1080 and 360 are the width of portrait
// phone videos) stay inside their lines and inside the bitmap, also in
// memory that is wrapped with no room after it.
TEST_F(MediaProbeTest, EveryWidthStaysInsideItsBitmapLines)
{
    // The widths include values that are not multiples of 8 or 16, and a width of 2. A height of
    // 12 gives 6 chroma rows.
    for (int w : {160, 1080, 360, 1000, 100, 98, 2}) {
        SCOPED_TRACE(w);
        const int h = 12;
        AVFrame *f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = w;
        f->height = h;
        // av_frame_get_buffer with align 0 picks its own alignment, so linesize may exceed the
        // width; the fills below index each line by linesize.
        ASSERT_GE(av_frame_get_buffer(f, 0), 0);
        // Every line alike: brightness rising across, so a damaged line
        // start shows as a difference between lines.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[0][y * f->linesize[0] + x] = uint8_t(16 + x * 200 / w);
        // In 4:2:0 the two chroma planes have h/2 rows. They get constant values (90 and 170)
        // across the whole line size, so only brightness varies: for w = 100, x = 50 gives 16 +
        // 50*200/100 = 116.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < h / 2; ++y)
                std::memset(f->data[p] + y * f->linesize[p], p == 1 ? 90 : 170, size_t(f->linesize[p]));

        // Rows are exactly w*3 bytes with no padding, followed by 256 guard bytes of 0x5A.
        const int stride = w * 3;
        std::vector<uint8_t> memory(size_t(stride) * h + 256, 0x5A);
        TFastDIB wrapped;
        // With -stride from the last row, the bottom line of the picture is the last row in
        // memory, so any write beyond the end of a line there hits the guard bytes.
        wrapped.Wrap(memory.data() + size_t(stride) * (h - 1), w, h, 24, -stride);
        SwsContext *sws = nullptr;
        // FrameToBitmap sets up a scaler context through sws; the test frees it afterwards.
        ASSERT_TRUE(FrameToBitmap(sws, f, wrapped));
        sws_freeContext(sws);
        av_frame_free(&f);
        for (size_t i = size_t(stride) * h; i < memory.size(); ++i)
            ASSERT_EQ(memory[i], 0x5A) << "written past the bitmap at byte " << i - size_t(stride) * h;
        // Every source line is identical, so every bitmap line must be byte-equal to the first.
        for (int y = 1; y < h; ++y)
            EXPECT_EQ(std::memcmp(wrapped.Line(y), wrapped.Line(0), size_t(stride)), 0) << "line " << y;
        if (w > 2) {
            // Green of the last pixel must exceed that of the first, so the ramp survives to the
            // end of the line; this check only runs for widths over 2.
            EXPECT_GT(int(wrapped.Line(5)[3 * (w - 1) + 1]), int(wrapped.Line(5)[1])) << "brighter to the right";
        }
    }
}

} // namespace
} // namespace ffw
