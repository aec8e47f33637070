// Today's profiles, each converted end to end by the built command-line tool
// from a short source made here with the ffmpeg command; the files are
// checked with ffprobe and ffmpeg.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// The built tool's full path; FFW_PROGRAM_DIR is a string macro joined to the literal at compile
// time, so every test runs the same binary as a separate process.
const QString kCli = QStringLiteral(FFW_PROGRAM_DIR "/flvframewell-cli");

// Runs a program to its end and returns its standard output as UTF-8 text. When asked, it also
// reports the exit code and standard error. A crash or kill is reported as exit code -1, so a
// caller checking for 0 or 2 fails instead of reading a stale code.
QString RunCommand(const QString &program, const QStringList &args, int *exitCode = nullptr, QString *err = nullptr)
{
    QProcess p;
    p.start(program, args);
    // Waits five minutes at most. The check is EXPECT rather than ASSERT, so a hung run records a
    // failure and the caller goes on with whatever output was read.
    EXPECT_TRUE(p.waitForFinished(300000)) << program.toStdString() << " did not end";
    // Both out-parameters are optional; nullptr leaves them alone, which is how the helpers that
    // only want standard output call it.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Two seconds of moving colour bars at 30 fps with a tone: small enough to
// encode with any codec quickly, busy enough that a lossy codec changes it.
QString MakeSource(const QString &folder, const QString &pixelFormat)
{
    // The pixel format goes into the name, so an 8-bit and a 10-bit source never share a file.
    const QString file = folder + QStringLiteral("/source_%1.mkv").arg(pixelFormat);
    int rc = -1;
    QString err;
    // FFV1 pictures and FLAC sound are both lossless, so the lossless archive row can demand
    // decoded pictures identical to these. "-v error" keeps standard error to real errors, which
    // keeps the failure message short.
    RunCommand(QStringLiteral("ffmpeg"),
        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-pix_fmt", pixelFormat, "-c:v", "ffv1", "-c:a",
         "flac", file},
        &rc, &err);
    // EXPECT, not ASSERT, so the path is still returned; a missing source then makes the
    // conversion fail with its own message.
    EXPECT_EQ(rc, 0) << err.toStdString();
    return file;
}

// Holds the stream fields the tests compare. A field ffprobe leaves out stays 0 or empty.
struct Stream {
    QString Codec, Tag, PixelFormat, Profile;
    int Width = 0, Height = 0, SampleRate = 0, Channels = 0;
    double FrameRate = 0;
};

// Keeps only the last video and the last audio stream seen; the two counters let a test demand
// exactly one of each kind.
struct Probed {
    QString Format;
    Stream Video, Audio;
    int VideoStreams = 0, AudioStreams = 0;
};

Probed Probe(const QString &file)
{
    // Only the listed stream and format entries are requested, as JSON. Output that is not valid
    // JSON gives an empty object, so every field of the result stays at its default.
    const QJsonObject root = QJsonDocument::fromJson(
                                 RunCommand("ffprobe", {"-v", "error", "-show_entries",
                                                 "stream=codec_type,codec_name,codec_tag_string,profile,pix_fmt,width,"
                                                 "height,sample_rate,channels,avg_frame_rate",
                                                 "-show_entries", "format=format_name", "-of", "json", file})
                                     .toUtf8())
                                 .object();
    Probed r;
    // ffprobe names the format as a comma list; for MP4 and MOV it is "mov,mp4,m4a,3gp,3g2,mj2".
    // This is why the test matches a single word of it.
    r.Format = root["format"].toObject()["format_name"].toString();
    for (const QJsonValue &v : root["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        const bool video = s["codec_type"] == "video";
        // Subtitle and data streams are neither stored nor counted.
        if (!video && s["codec_type"] != "audio")
            continue;
        Stream &st = video ? r.Video : r.Audio;
        // Counts every stream of the kind, although each one overwrites the fields of the one
        // before it.
        ++(video ? r.VideoStreams : r.AudioStreams);
        st.Codec = s["codec_name"].toString();
        st.Tag = s["codec_tag_string"].toString();
        st.Profile = s["profile"].toString();
        st.PixelFormat = s["pix_fmt"].toString();
        st.Width = s["width"].toInt();
        st.Height = s["height"].toInt();
        // ffprobe's JSON gives sample_rate as a string, so it is read as text and then parsed.
        // toInt() on the JSON value itself would give 0.
        st.SampleRate = s["sample_rate"].toString().toInt();
        st.Channels = s["channels"].toInt();
        // avg_frame_rate is a fraction: "30/1" gives 30, "30000/1001" gives about 29.97. An
        // unknown rate, "0/0", fails the denominator test and leaves FrameRate at 0.
        const QStringList rate = s["avg_frame_rate"].toString().split('/');
        if (rate.size() == 2 && rate[1].toDouble() > 0)
            st.FrameRate = rate[0].toDouble() / rate[1].toDouble();
    }
    return r;
}

// The top-level boxes of an MP4/MOV file, in order.
QStringList TopLevelBoxes(const QString &file)
{
    // Walks the file's box headers. Each header holds a 32-bit big-endian size counting the header
    // itself, followed by a four-letter type.
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList boxes;
    qint64 pos = 0;
    const qint64 end = f.size();
    // The walk stops when fewer than 8 bytes remain for a header, or when a seek fails.
    while (pos + 8 <= end && f.seek(pos)) {
        const QByteArray head = f.read(16);
        // A size of 1 means a 64-bit size follows the type in bytes 8 to 15, used by boxes over 4
        // GiB. A size of 0 means the box runs to the end of the file.
        quint64 size = qFromBigEndian<quint32>(head.constData());
        if (size == 1 && head.size() == 16)
            size = qFromBigEndian<quint64>(head.constData() + 8);
        else if (size == 0)
            size = quint64(end - pos);
        // The type is recorded before the size is checked, so even a box with a bad size appears
        // in the list.
        boxes << QString::fromLatin1(head.mid(4, 4));
        // A size under 8 would not move past the header, and the loop would read the same box for
        // ever. This also covers a 64-bit header cut short, whose size stays 1.
        if (size < 8)
            break;
        pos += qint64(size);
    }
    return boxes;
}

// The pictures' checksums as the ffmpeg command decodes them.
QStringList FrameChecksums(const QString &file)
{
    QStringList sums;
    // framemd5 prints '#' header lines and then one line per picture: stream, dts, pts, duration,
    // size, hash. section(',', 5) takes the sixth field onward, which is the hash. Only the video
    // is mapped, so each line is one picture.
    for (const QString &line : RunCommand("ffmpeg", {"-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}).split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            sums << line.section(',', 5).trimmed();
    return sums;
}

// The packet numbers of the key pictures.
QList<int> KeyPictures(const QString &file)
{
    QList<int> keys;
    // With csv=p=0 each line holds only one video packet's flags, so a line's index is the
    // packet's number. A line starting with 'K' marks a key packet.
    const QStringList flags =
        RunCommand("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=flags", "-of", "csv=p=0", file})
            .split('\n', Qt::SkipEmptyParts);
    for (int i = 0; i < flags.size(); ++i)
        if (flags[i].startsWith('K'))
            keys << i;
    return keys;
}

// Each Row gives one conversion's expected result. An empty string or a zero switches the matching
// check off, as the TEST_P body shows.
struct Row {
    const char *Profile;
    const char *Size;          // "" for the profile's own size
    const char *Container;     // a word of ffprobe's format name
    const char *VideoCodec;    // "" for sound only
    const char *VideoTag;      // "" when any
    const char *PixelFormat;   // "" when any
    int Width, Height;
    double FrameRate;          // 0 when the source's
    const char *AudioCodec;    // "" for no sound
    // A SampleRate or Channels of 0 leaves that value unchecked.
    int SampleRate;
    int Channels;
    bool Lossless;             // decoded pictures identical to the source's
    int KeyEvery;              // 0 when not checked
    // When set, the source is made in yuv420p10le rather than yuv420p, so the profile has to bring
    // it down to its own pixel format.
    bool TenBitSource;
};

// Lets gtest print a row by its profile name in test output, instead of as raw bytes.
std::ostream &operator<<(std::ostream &os, const Row &r) { return os << r.Profile; }

// Slow codecs convert at a reduced size; the cheap ones and the size-defined
// targets at the profile's own.
const Row kRows[] = {
    {"MP4 - H.264 HD 720p", "", "mp4", "h264", "avc1", "yuv420p", 1280, 720, 30, "aac", 48000, 2, false, 0, false},
    {"MP4 - H.264 Full HD 1080p", "640x360", "mp4", "h264", "avc1", "yuv420p", 640, 360, 30, "aac", 48000, 2, false, 0, true},
    {"MP4 - HEVC Full HD 1080p", "640x360", "mp4", "hevc", "hvc1", "yuv420p", 640, 360, 30, "aac", 48000, 2, false, 0, true},
    {"MP4 - HEVC 4K", "640x360", "mp4", "hevc", "hvc1", "yuv420p", 640, 360, 30, "aac", 48000, 2, false, 0, false},
    {"MKV - HEVC Video", "640x360", "matroska", "hevc", "", "yuv420p", 640, 360, 30, "aac", 48000, 2, false, 0, false},
    {"WebM - VP9 Video", "640x360", "webm", "vp9", "", "yuv420p", 640, 360, 30, "opus", 48000, 2, false, 0, true},
    {"YouTube Upload 1080p", "640x360", "mp4", "h264", "avc1", "yuv420p", 640, 360, 30, "aac", 48000, 2, false, 15, true},
    {"YouTube Upload 4K", "640x360", "mp4", "h264", "avc1", "yuv420p", 640, 360, 30, "aac", 48000, 2, false, 15, false},
    {"Chat and Social 720p", "", "mp4", "h264", "avc1", "yuv420p", 1280, 720, 30, "aac", 48000, 2, false, 0, false},
    {"Vertical Short Video 1080*1920", "", "mp4", "h264", "avc1", "yuv420p", 1080, 1920, 30, "aac", 48000, 2, false, 15, false},
    {"Media Server Direct Play", "640x360", "mp4", "h264", "avc1", "yuv420p", 640, 360, 30, "aac", 48000, 2, false, 0, true},
    {"WebM - AV1 Video", "640x360", "webm", "av1", "", "yuv420p", 640, 360, 30, "opus", 48000, 2, false, 0, false},
    {"MKV - AV1 Video", "640x360", "matroska", "av1", "", "yuv420p", 640, 360, 30, "opus", 48000, 2, false, 0, true},
    {"MOV - DNxHR HQ for Editing", "640x360", "mov", "dnxhd", "AVdh", "yuv422p", 640, 360, 30, "pcm_s16le", 48000, 2, false, 0, false},
    {"GIF - Animated Picture", "", "gif", "gif", "", "", 360, 270, 10, "", 0, 0, false, 0, false},
    {"MOV - ProRes 422 HQ for Editing", "640x360", "mov", "prores", "apch", "yuv422p10le", 640, 360, 30, "pcm_s16le", 48000, 2, false, 0, false},
    {"MKV - Lossless Archive (FFV1 + FLAC)", "", "matroska", "ffv1", "", "yuv420p", 320, 240, 30, "flac", 44100, 2, true, 0, false},
    {"MKV - Lossless Archive (FFV1 + FLAC)", "", "matroska", "ffv1", "", "yuv420p10le", 320, 240, 30, "flac", 44100, 2, true, 0, true},
    {"MP4 - H.264 Video", "", "mp4", "h264", "avc1", "", 640, 360, 25, "aac", 44100, 2, false, 0, false},
    {"Opus - Music Audio", "", "ogg", "", "", "", 0, 0, 0, "opus", 48000, 2, false, 0, false},
    {"Opus - Speech Audio", "", "ogg", "", "", "", 0, 0, 0, "opus", 48000, 1, false, 0, false},
    {"FLAC - High Resolution 96 kHz", "", "flac", "", "", "", 0, 0, 0, "flac", 96000, 2, false, 0, false},
    {"M4A - MPEG-4 Audio", "", "mp4", "", "", "", 0, 0, 0, "aac", 0, 0, false, 0, false},
};

// The fixture has no members; TEST_P runs once for each entry of kRows.
class TodaysProfiles : public ::testing::TestWithParam<Row> {};

TEST_P(TodaysProfiles, ConvertAndProbeAsTheyShould)
{
    const Row &r = GetParam();
    // Each run gets its own temporary folder, which is removed with its files when tmp goes out of
    // scope.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString source = MakeSource(tmp.path(), r.TenBitSource ? "yuv420p10le" : "yuv420p");
    const QString out = tmp.path() + "/out";
    QStringList args{"convert", source, "--out", out, "-p", QString::fromUtf8(r.Profile)};
    // Testing the first character is how an empty Size is detected; for such rows no --size is
    // passed and the profile's own size applies.
    if (*r.Size)
        args << "--size" << r.Size;
    int rc = -1;
    QString err;
    RunCommand(kCli, args, &rc, &err);
    ASSERT_EQ(rc, 0) << err.toStdString();
    // The tool picks the output name itself, so the folder must hold exactly one file and its name
    // is read back.
    const QStringList files = QDir(out).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    const QString file = out + '/' + files[0];

    const Probed p = Probe(file);
    // For example, "mov,mp4,m4a,3gp,3g2,mj2" split on commas contains "mp4".
    EXPECT_TRUE(p.Format.split(',').contains(r.Container)) << p.Format.toStdString();
    if (*r.VideoCodec) {
        ASSERT_EQ(p.VideoStreams, 1);
        EXPECT_EQ(p.Video.Codec, r.VideoCodec);
        if (*r.VideoTag)
            EXPECT_EQ(p.Video.Tag, r.VideoTag);
        if (*r.PixelFormat)
            EXPECT_EQ(p.Video.PixelFormat, r.PixelFormat);
        EXPECT_EQ(p.Video.Width, r.Width);
        EXPECT_EQ(p.Video.Height, r.Height);
        // Matroska keeps times in ms: the mean rate is near.
        EXPECT_NEAR(p.Video.FrameRate, r.FrameRate, r.FrameRate * 0.02);
        // Only H.264 rows that name a pixel format must come out in the High profile, so the "MP4
        // - H.264 Video" row is exempt.
        if (p.Video.Codec == "h264" && *r.PixelFormat)
            EXPECT_EQ(p.Video.Profile, "High");
    } else {
        EXPECT_EQ(p.VideoStreams, 0);
    }
    if (*r.AudioCodec) {
        ASSERT_EQ(p.AudioStreams, 1);
        EXPECT_EQ(p.Audio.Codec, r.AudioCodec);
        if (r.SampleRate)
            EXPECT_EQ(p.Audio.SampleRate, r.SampleRate);
        if (r.Channels)
            EXPECT_EQ(p.Audio.Channels, r.Channels);
    } else {
        EXPECT_EQ(p.AudioStreams, 0) << "nothing to carry sound";
    }
    if (r.Lossless) {
        // The source is 2 s at 30 fps, so 60 pictures are expected. Equal lists mean each decoded
        // picture is bit-identical to the source's, in order.
        const QStringList want = FrameChecksums(source), got = FrameChecksums(file);
        EXPECT_EQ(got.size(), 60);
        EXPECT_EQ(got, want);
    }
    if (r.KeyEvery) {
        const QList<int> keys = KeyPictures(file);
        // At least two key pictures are needed to have one gap to measure. With 60 packets and
        // KeyEvery 15, the keys are expected at 0, 15, 30 and 45.
        ASSERT_GE(keys.size(), 2);
        for (int i = 1; i < keys.size(); ++i)
            EXPECT_EQ(keys[i] - keys[i - 1], r.KeyEvery);
    }
}

// gtest parameter names may hold only letters, digits and '_', so each run of other characters
// becomes one '_'; "MP4 - H.264 HD 720p" becomes "MP4_H_264_HD_720p". Both lossless rows name the
// same profile, so "_10bit" keeps their names apart.
INSTANTIATE_TEST_SUITE_P(Catalog, TodaysProfiles, ::testing::ValuesIn(kRows), [](const auto &info) {
    QString name = QString::fromUtf8(info.param.Profile) + (info.param.TenBitSource ? "_10bit" : "");
    name.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
    return name.toStdString();
});

// MP4 and MOV files need their index (the moov box) before the data to play
// while they download.  The mov muxer moves it at the end by reading the
// file back under the muxer's own name: the engine's hidden temporary, which
// it must know by that name.
TEST(TodaysProfilesLimits, Mp4IndexComesBeforeTheData)
{
    QTemporaryDir tmp;
    const QString source = MakeSource(tmp.path(), "yuv420p");
    int rc = -1;
    QString err;
    // The reduced size keeps the encode quick; box order does not depend on picture size.
    RunCommand(kCli, {"convert", source, "--out", tmp.path() + "/out", "-p", "MP4 - H.264 HD 720p", "--size", "320x180"}, &rc,
               &err);
    ASSERT_EQ(rc, 0) << err.toStdString();
    const QStringList files = QDir(tmp.path() + "/out").entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QStringList boxes = TopLevelBoxes(tmp.path() + "/out/" + files[0]);
    // Both boxes must exist before their positions are compared, since indexOf returns -1 for a
    // missing box and would make the order check meaningless.
    ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat")) << boxes.join(' ').toStdString();
    EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat")) << boxes.join(' ').toStdString();
}

// Sources a phone, a camera or an editor hands over, into the profiles
// people take for them: odd sizes into codecs that need even ones, 10-bit
// 4:4:4 into 8-bit 4:2:0, a variable frame rate with a gap, a 4K clip into
// the GIF.  Each comes out in the profile's form and keeps its length.
TEST(TodaysProfilesLimits, AwkwardSourcesConvertCorrectly)
{
    const struct {
        const char *What;
        const char *Picture;    // the lavfi source and filters
        const char *SourceArgs; // encoding of the source, space separated
        const char *Profile;
        const char *Size;       // "" for the profile's own
        const char *PixelFormat;
        int Width, Height;
        qint64 MaxBytes;        // 0 when not bounded
    } cases[] = {
        {"odd size", "testsrc=size=321x241:rate=30:duration=2", "-c:v ffv1 -pix_fmt yuv420p", "MP4 - HEVC Full HD 1080p",
         "640x360", "yuv420p", 640, 360, 0},
        {"odd size, own size kept", "testsrc=size=321x241:rate=30:duration=2", "-c:v ffv1 -pix_fmt yuv420p",
         "MKV - Lossless Archive (FFV1 + FLAC)", "", "yuv420p", 321, 241, 0},
        {"10-bit 4:4:4", "testsrc2=size=320x240:rate=30:duration=2", "-c:v ffv1 -pix_fmt yuv444p10le",
         "Media Server Direct Play", "640x360", "yuv420p", 640, 360, 0},
        {"variable rate with a gap", "testsrc2=size=320x240:rate=30:duration=2,select='not(between(n,20,45))'",
         "-c:v ffv1 -pix_fmt yuv420p -fps_mode vfr", "MP4 - H.264 HD 720p", "640x360", "yuv420p", 640, 360, 0},
        {"4K into a GIF", "testsrc2=size=3840x2160:rate=30:duration=2", "-c:v mpeg4 -q:v 8", "GIF - Animated Picture", "",
         "", 480, 270, 3000000},
    };
    for (const auto &c : cases) {
        // Adds the case's description to every failure recorded in this iteration.
        SCOPED_TRACE(c.What);
        QTemporaryDir tmp;
        const QString source = tmp.path() + "/source.mkv";
        int rc = -1;
        QString err;
        // The picture source and its encoding come from the case, the tone is shared, and
        // -shortest ends the file with the shorter stream. SourceArgs is split on single spaces,
        // so no argument in it may contain a space.
        RunCommand("ffmpeg",
                   QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", c.Picture, "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100:duration=2"} +
                       QString::fromUtf8(c.SourceArgs).split(' ') + QStringList{"-c:a", "flac", "-shortest", source},
                   &rc, &err);
        ASSERT_EQ(rc, 0) << err.toStdString();
        QStringList args{"convert", source, "--out", tmp.path() + "/out", "-p", c.Profile};
        if (*c.Size)
            args << "--size" << c.Size;
        RunCommand(kCli, args, &rc, &err);
        ASSERT_EQ(rc, 0) << err.toStdString();
        const QStringList files = QDir(tmp.path() + "/out").entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        const QString file = tmp.path() + "/out/" + files[0];
        const Probed p = Probe(file);
        // The expected size comes from the case: the odd 321x241 source keeps its odd size in
        // FFV1, and the 4K clip becomes 480x270 in the GIF.
        EXPECT_EQ(p.Video.Width, c.Width);
        EXPECT_EQ(p.Video.Height, c.Height);
        if (*c.PixelFormat)
            EXPECT_EQ(p.Video.PixelFormat, c.PixelFormat);
        // Only the GIF case bounds the file size.
        if (c.MaxBytes)
            EXPECT_LE(QFileInfo(file).size(), c.MaxBytes);
        // The length survives: the pictures (a gap is held, not closed up)
        // and the sound end together.
        // (Matroska keeps a stream's length as a tag "HH:MM:SS.fraction".)
        const QStringList ends = RunCommand("ffprobe", {"-v", "error", "-show_entries",
                                                        "stream=codec_type,duration:stream_tags=DURATION", "-of",
                                                        "csv=p=0", file})
                                     .split('\n', Qt::SkipEmptyParts);
        for (const QString &line : ends) {
            double seconds = line.section(',', 1, 1).toDouble();
            const QStringList clock = line.section(',', 2, 2).split(':');
            // For example, "video,N/A,00:00:02.000000000" gives 0*3600 + 0*60 + 2.0 = 2.0 seconds.
            if (line.section(',', 1, 1) == "N/A" && clock.size() == 3)
                seconds = clock[0].toDouble() * 3600 + clock[1].toDouble() * 60 + clock[2].toDouble();
            // The GIF's picture length is not checked; the GIF case has no sound, so nothing is
            // checked for it here.
            if (line.startsWith("video") && p.Format != "gif")
                EXPECT_NEAR(seconds, 2.0, 0.15) << line.toStdString();
            if (line.startsWith("audio"))
                EXPECT_NEAR(seconds, 2.0, 0.15) << line.toStdString();
        }
    }
}

} // namespace

namespace {

// Converts with the extra arguments into out and returns the single output file's size, or -1
// unless exactly one file was written. The bytes are filled only when asked for and the file
// opens.
qint64 ConvertedSize(const QString &source, const QString &out, const QStringList &extra, QByteArray *bytes = nullptr)
{
    int rc = -1;
    QString err;
    RunCommand(kCli, QStringList{"convert", source, "--out", out} + extra, &rc, &err);
    EXPECT_EQ(rc, 0) << err.toStdString();
    const QStringList files = QDir(out).entryList(QDir::Files);
    if (files.size() != 1)
        return -1;
    QFile f(out + '/' + files[0]);
    if (bytes && f.open(QIODevice::ReadOnly))
        *bytes = f.readAll();
    return f.size();
}

// A constant quality reaches the encoder: a better quality number gives a
// larger file on the same source, and x264/x265 write the value they used
// into the stream's own settings text.
TEST(TodaysProfilesQuality, TheQualityReachesEachEncoder)
{
    // A lower quality number asks for finer pictures, so Fine is always the smaller number of each
    // pair.
    const struct {
        const char *Profile;
        int Fine, Coarse;
        const char *Written; // "" when the encoder writes no settings text
    } rows[] = {
        {"MP4 - H.264 HD 720p", 18, 40, "crf=18.0"},
        {"MP4 - HEVC Full HD 1080p", 20, 45, "crf=20.0"},
        {"WebM - VP9 Video", 20, 55, ""},
        {"WebM - AV1 Video", 20, 55, ""},
    };
    QTemporaryDir tmp;
    const QString source = MakeSource(tmp.path(), "yuv420p");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Profile);
        // Spaces are replaced in the folder name. Fine and coarse outputs go to separate folders
        // because ConvertedSize expects exactly one file per folder.
        const QString base = tmp.path() + '/' + QString::fromUtf8(r.Profile).replace(' ', '_');
        QByteArray fineBytes;
        const qint64 fine = ConvertedSize(source, base + "_fine", {"-p", r.Profile, "--size", "320x180", "--quality",
                                                                   QString::number(r.Fine)}, &fineBytes);
        const qint64 coarse = ConvertedSize(source, base + "_coarse", {"-p", r.Profile, "--size", "320x180",
                                                                       "--quality", QString::number(r.Coarse)});
        ASSERT_GT(fine, 0);
        ASSERT_GT(coarse, 0);
        // Integer arithmetic: a coarse file of 100000 bytes needs a fine one over 130000 bytes.
        EXPECT_GT(fine, coarse * 13 / 10) << fine << " against " << coarse;
        // The value is searched for in the raw file bytes, where x264 and x265 store their
        // settings as plain text.
        if (*r.Written)
            EXPECT_TRUE(fineBytes.contains(r.Written));
    }
}

TEST(TodaysProfilesQuality, AQualityTheEncoderCannotTakeIsRefused)
{
    QTemporaryDir tmp;
    const QString source = MakeSource(tmp.path(), "yuv420p");
    const struct {
        QStringList Args;
        const char *Says;
    } rows[] = {
        {{"-p", "FLV - Medium Quality (400*300)", "--quality", "20"}, "--quality needs a video encoder"},
        {{"-p", "MP3 - MPEG Layer-3 Audio", "--quality", "20"}, "no video encoder"},
        {{"-p", "MP4 - H.264 HD 720p", "--quality", "60"}, "beyond libx264's range (1-51)"},
        {{"-p", "MP4 - H.264 HD 720p", "--quality", "0"}, "--quality"},
    };
    // All refused runs share one source; each row tells which message the tool must print.
    for (const auto &r : rows) {
        int rc = -1;
        QString err;
        RunCommand(kCli, QStringList{"convert", source, "--out", tmp.path() + "/none"} + r.Args, &rc, &err);
        // A refused option must end with exit code 2, which is not the same as a failed
        // conversion.
        EXPECT_EQ(rc, 2) << r.Args.join(' ').toStdString();
        EXPECT_TRUE(err.contains(r.Says)) << err.toStdString();
        // The check runs before any output, so not even the --out folder may be created.
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/none")) << "nothing written";
    }
}

} // namespace
