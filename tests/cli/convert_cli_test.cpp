// `flvframewell-cli convert`, run as the real executable on real files; the
// outputs are checked with the ffprobe and ffmpeg commands.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <list>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/loudness_reference.h"
#include "support/test_support.h"

using ffw::test::Fixture;

namespace {

const QString kCli = QStringLiteral(FFW_PROGRAM_DIR "/flvframewell-cli");

struct CliRun {
    int ExitCode = -1;
    QString Out, Err;
};

void StartCli(QProcess &p, const QStringList &args, const QString &workDir = QString())
{
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(kCli, args);
}

CliRun Finish(QProcess &p, int timeoutMs = 120000)
{
    if (p.state() != QProcess::NotRunning) {
        EXPECT_TRUE(p.waitForFinished(timeoutMs)) << "the command did not end";
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

CliRun Cli(const QStringList &args, const QString &workDir = QString())
{
    QProcess p;
    StartCli(p, args, workDir);
    return Finish(p);
}

QStringList Convert(const QStringList &files, const QString &out, const QStringList &more = {})
{
    return QStringList{"convert"} + files + QStringList{"--out", out} + more;
}

// What ffprobe says about a file.
struct Probed {
    QString Format;
    QString VideoCodec, AudioCodec;
    int Width = 0, Height = 0, SampleRate = 0, Channels = 0;
    double Duration = -1;
    int VideoStreams = 0, AudioStreams = 0;
};

Probed Probe(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,sample_rate,channels",
                        "-show_entries", "format=format_name,duration", "-of", "json", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    Probed r;
    r.Format = root["format"].toObject()["format_name"].toString();
    bool ok = false;
    const double d = root["format"].toObject()["duration"].toString().toDouble(&ok);
    if (ok)
        r.Duration = d;
    for (const QJsonValue &v : root["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"] == "video") {
            ++r.VideoStreams;
            r.VideoCodec = s["codec_name"].toString();
            r.Width = s["width"].toInt();
            r.Height = s["height"].toInt();
        } else if (s["codec_type"] == "audio") {
            ++r.AudioStreams;
            r.AudioCodec = s["codec_name"].toString();
            r.SampleRate = s["sample_rate"].toString().toInt();
            r.Channels = s["channels"].toInt();
        }
    }
    return r;
}

// The picture at `seconds` as RGB bytes, decoded by the ffmpeg command.
struct Picture {
    int Width = 0, Height = 0;
    QByteArray Rgb;
    int Channel(int x, int y, int c) const { return uchar(Rgb[(y * Width + x) * 3 + c]); }
    int Luma(int x, int y) const { return (Channel(x, y, 0) + Channel(x, y, 1) + Channel(x, y, 2)) / 3; }
    // The mean of each channel over a rectangle.
    std::array<int, 3> Mean(int x0, int y0, int x1, int y1) const
    {
        std::array<long, 3> sum{0, 0, 0};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c)
                    sum[size_t(c)] += Channel(x, y, c);
        const long n = long(x1 - x0) * (y1 - y0);
        return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
    }
};

Picture Frame(const QString &file, double seconds = 0.5)
{
    const Probed info = Probe(file);
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "rgb24", "-"});
    EXPECT_TRUE(p.waitForFinished(60000));
    Picture pic{info.Width, info.Height, p.readAllStandardOutput()};
    EXPECT_EQ(pic.Rgb.size(), qsizetype(info.Width) * info.Height * 3) << file.toStdString();
    return pic;
}

// Decodes every packet; true when the libraries of the ffmpeg command find
// nothing wrong with the file.
bool DecodesCleanly(const QString &file, QString *errors)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_TRUE(p.waitForFinished(120000));
    *errors = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode() == 0 && errors->trimmed().isEmpty();
}

QString OnlyFile(const QString &folder)
{
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 1) << folder.toStdString() << ": " << files.join(", ").toStdString();
    return files.isEmpty() ? QString() : QDir(folder).filePath(files[0]);
}

// Every shipped profile converts a two-second file with picture and sound, and
// the output is the container, codecs, picture and sound the profile promises.
TEST(ConvertCli, EveryShippedProfileConvertsAndProbesAsItPromises)
{
    struct Expect {
        const char *profile, *suffix, *format, *video, *audio;
        int width, height, rate, channels;
    };
    const Expect table[] = {
        {"AVI - DivX Video", "_(new).avi", "avi", "mpeg4", "mp3", 640, 480, 44100, 2},
        {"AVI - XviD Video", "_(new).avi", "avi", "mpeg4", "mp3", 640, 480, 44100, 2},
        {"MP4 - H.264 Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 640, 360, 44100, 2},
        {"MP4 - MPEG-4 Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", "aac", 640, 480, 44100, 2},
        {"WMV - Windows Media Video", "_(new).wmv", "asf", "wmv2", "wmav2", 640, 480, 44100, 2},
        {"MPEG-1 Video", "_(new).mpg", "mpeg", "mpeg1video", "mp2", 352, 288, 44100, 2},
        {"MPEG-2 Video", "_(new).mpg", "mpeg", "mpeg2video", "mp2", 720, 576, 48000, 2},
        {"DVD Video (MPEG-2)", "_(new).vob", "mpeg", "mpeg2video", "ac3", 720, 576, 48000, 2},
        {"MOV - QuickTime Video", "_(new).mov", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 640, 480, 44100, 2},
        {"MKV - Matroska Video", "_(new).mkv", "matroska,webm", "h264", "aac", 1280, 720, 48000, 2},
        {"ASF - Advanced Systems Format", "_(new).asf", "asf", "wmv2", "wmav2", 320, 240, 44100, 2},
        {"3GP - Mobile Phone (H.263, 176*144)", "_(new).3gp", "mov,mp4,m4a,3gp,3g2,mj2", "h263", "aac", 176, 144,
         8000, 1},
        {"3GP - Mobile Phone (MPEG-4, 320*240)", "_(new).3gp", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", "aac", 320, 240,
         44100, 2},
        {"3G2 - Mobile Phone (H.263, 176*144)", "_(new).3g2", "mov,mp4,m4a,3gp,3g2,mj2", "h263", "aac", 176, 144,
         8000, 1},
        {"3G2 - Mobile Phone (MPEG-4, 320*240)", "_(new).3g2", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", "aac", 320, 240,
         44100, 2},
        {"RealMedia Video (RV10)", "_(new)_rv10.rm", "rm", "rv10", "ac3", 320, 240, 44100, 2},
        {"RealMedia Video (RV20)", "_(new)_rv20.rm", "rm", "rv20", "ac3", 320, 240, 44100, 2},
        {"OGG - Theora Video", "_(new).ogg", "ogg", "theora", "vorbis", 640, 480, 44100, 2},
        {"WebM - VP8 Video", "_(new).webm", "matroska,webm", "vp8", "vorbis", 640, 360, 44100, 2},
        {"iPod Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 320, 240, 44100, 2},
        {"iPhone Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 480, 320, 44100, 2},
        {"PSP Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 480, 272, 48000, 2},
        {"PS3 Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 1280, 720, 48000, 2},
        {"Xbox 360 Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 1280, 720, 48000, 2},
        {"Android Phone Video", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 800, 480, 44100, 2},
        {"MP3 - MPEG Layer-3 Audio", "_(new).mp3", "mp3", "", "mp3", 0, 0, 44100, 2},
        {"AAC - Advanced Audio Coding", "_(new).aac", "aac", "", "aac", 0, 0, 44100, 2},
        {"M4A - MPEG-4 Audio", "_(new).m4a", "mov,mp4,m4a,3gp,3g2,mj2", "", "aac", 0, 0, 44100, 2},
        {"WAV - Waveform Audio", "_(new).wav", "wav", "", "pcm_s16le", 0, 0, 44100, 2},
        {"WMA - Windows Media Audio", "_(new).wma", "asf", "", "wmav2", 0, 0, 44100, 2},
        {"AC3 - Dolby Digital Audio", "_(new).ac3", "ac3", "", "ac3", 0, 0, 48000, 2},
        {"FLAC - Free Lossless Audio", "_(new).flac", "flac", "", "flac", 0, 0, 44100, 2},
        {"OGG - Vorbis Audio", "_(new).ogg", "ogg", "", "vorbis", 0, 0, 44100, 2},
        {"MP2 - MPEG Layer-2 Audio", "_(new).mp2", "mp3", "", "mp2", 0, 0, 44100, 2},
        {"FLV - Low Quality (320*240)", "_(new).flv", "flv", "flv1", "mp3", 320, 240, 22050, 1},
        {"FLV - Medium Quality (400*300)", "_(new).flv", "flv", "flv1", "mp3", 400, 300, 22050, 2},
        {"FLV - High Quality (640*480)", "_(new).flv", "flv", "flv1", "mp3", 640, 480, 44100, 2},
        {"FLV - Widescreen (640*360)", "_(new).flv", "flv", "flv1", "mp3", 640, 360, 44100, 2},
        {"FLV - H.264 (640*360)", "_(new).flv", "flv", "h264", "aac", 640, 360, 44100, 2},
        {"FLV - H.264 HD (1280*720)", "_(new).flv", "flv", "h264", "aac", 1280, 720, 44100, 2},
        {"SWF - Flash Movie", "_(new).swf", "swf", "flv1", "mp3", 320, 240, 22050, 2},
        // The source's streams as they are.
        {"Copy Streams - MP4", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 320, 240, 44100, 2},
        {"Copy Streams - MKV", "_(new).mkv", "matroska,webm", "h264", "aac", 320, 240, 44100, 2},
        {"Copy Streams - Same as Source", "_(new).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 320, 240, 44100, 2},
    };
    // The catalog's first edition holds exactly these profiles, at these
    // positions; today's profiles follow them (converted at reduced sizes
    // by their own test).
    const CliRun list = Cli({"profiles", "--tsv"});
    ASSERT_EQ(list.ExitCode, 0);
    const QStringList rows = list.Out.split('\n', Qt::SkipEmptyParts).mid(1);
    ASSERT_GT(rows.size(), int(std::size(table)));
    QStringList firstEdition, want;
    for (int i = 0; i < int(std::size(table)); ++i) {
        firstEdition << rows[i].section('\t', 2, 2);
        want << QString::fromUtf8(table[i].profile);
    }
    firstEdition.sort();
    want.sort();
    EXPECT_EQ(firstEdition, want) << list.Out.toStdString();

    QTemporaryDir tmp;
    const QString source = Fixture("mp4_h264_aac.mp4");
    struct Running {
        const Expect *e;
        QString out;
        std::unique_ptr<QProcess> p;
        QElapsedTimer clock;
    };
    struct Done {
        const Expect *e;
        QString out;
        CliRun run;
        qint64 ms;
    };
    // Two conversions at a time, one process each.
    std::list<Running> running;
    std::vector<Done> done;
    size_t next = 0;
    while (next < std::size(table) || !running.empty()) {
        while (next < std::size(table) && running.size() < 2) {
            Running r{&table[next], tmp.filePath(QString::number(next)), std::make_unique<QProcess>(), {}};
            r.clock.start();
            StartCli(*r.p, Convert({source}, r.out, {"--profile", table[next].profile, "--quiet"}));
            running.push_back(std::move(r));
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            if (it->p->state() == QProcess::NotRunning || it->p->waitForFinished(20)) {
                const qint64 ms = it->clock.elapsed();
                done.push_back({it->e, it->out, Finish(*it->p), ms});
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::printf("%-38s %-12s %-10s %-10s %-9s %-6s %s\n", "profile", "container", "video", "audio", "size",
                "Hz/ch", "seconds");
    for (const Done &d : done) {
        const Expect &e = *d.e;
        SCOPED_TRACE(e.profile);
        EXPECT_EQ(d.run.ExitCode, 0) << d.run.Err.toStdString();
        const QString file = OnlyFile(d.out);
        EXPECT_EQ(d.run.Out, file + "\n");
        EXPECT_TRUE(file.endsWith(QStringLiteral("/mp4_h264_aac") + e.suffix)) << file.toStdString();
        const Probed p = Probe(file);
        EXPECT_EQ(p.Format, e.format);
        EXPECT_EQ(p.AudioStreams, 1);
        EXPECT_EQ(p.AudioCodec, e.audio);
        EXPECT_EQ(p.SampleRate, e.rate);
        EXPECT_EQ(p.Channels, e.channels);
        if (*e.video) {
            EXPECT_EQ(p.VideoStreams, 1);
            EXPECT_EQ(p.VideoCodec, e.video);
            EXPECT_EQ(p.Width, e.width);
            EXPECT_EQ(p.Height, e.height);
        } else {
            EXPECT_EQ(p.VideoStreams, 0) << "a sound profile writes no picture";
        }
        if (p.Duration >= 0) { // SWF gives no duration
            EXPECT_NEAR(p.Duration, 2.0, 0.2);
        }
        std::printf("%-38s %-12s %-10s %-10s %-9s %-6s %.2f\n", e.profile, qPrintable(p.Format.section(',', 0, 0)),
                    qPrintable(p.VideoCodec.isEmpty() ? QStringLiteral("-") : p.VideoCodec),
                    qPrintable(p.AudioCodec),
                    qPrintable(p.Width ? QStringLiteral("%1x%2").arg(p.Width).arg(p.Height) : QStringLiteral("-")),
                    qPrintable(QStringLiteral("%1/%2").arg(p.SampleRate).arg(p.Channels)), double(d.ms) / 1000.0);
    }
}

// A 4:3 picture in a 16:9 profile gets black bars left and right.
TEST(ConvertCli, PicturesAreLetterboxedWithBlackBars)
{
    QTemporaryDir tmp;
    const CliRun r = Cli(Convert({Fixture("solid_colour.mp4")}, tmp.path(), {"-p", "FLV - Widescreen (640*360)"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const Picture pic = Frame(OnlyFile(tmp.path()));
    ASSERT_EQ(pic.Width, 640);
    // 160x120 into 640x360: a 480x360 picture with bars of 80 each side.
    EXPECT_LT(pic.Mean(0, 0, 76, 360)[0], 24);
    EXPECT_LT(pic.Mean(564, 0, 640, 360)[0], 24);
    const auto inside = pic.Mean(90, 10, 550, 350);
    EXPECT_NEAR(inside[0], 200, 25);
    EXPECT_NEAR(inside[1], 80, 25);
    EXPECT_NEAR(inside[2], 32, 25);
}

// Seconds from the first to the last packet of one kind of stream, plus
// the last packet's duration.
double StreamSpan(const QString &file, const char *kind)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", kind, "-show_entries", "packet=pts_time,duration_time", "-of",
                        "csv=p=0", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    double first = 1e9, last = -1e9;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        const double t = f.value(0).toDouble();
        first = std::min(first, t);
        last = std::max(last, t + f.value(1).toDouble());
    }
    return last - first;
}

QStringList ClipArgs(const char *mode)
{
    return {"-p", "FLV - Low Quality (320*240)", "--clip-start", "2", "--clip-end", "00:00:05.000", "--clip-mode", mode};
}

TEST(ConvertCli, AClipHasTheLengthAskedInBothModes)
{
    QTemporaryDir tmp;
    const CliRun r = Cli(Convert({Fixture("join_7s.mp4")}, tmp.filePath("accuracy"), ClipArgs("accuracy")));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QString accurate = OnlyFile(tmp.filePath("accuracy"));
    EXPECT_NEAR(Probe(accurate).Duration, 3.0, 0.25);
    EXPECT_NEAR(StreamSpan(accurate, "v"), 3.0, 0.15);
    EXPECT_NEAR(StreamSpan(accurate, "a"), 3.0, 0.15);

    // Seeking gives the same number of pictures.
    const CliRun s = Cli(Convert({Fixture("join_7s.mp4")}, tmp.filePath("speed"), ClipArgs("speed")));
    ASSERT_EQ(s.ExitCode, 0) << s.Err.toStdString();
    EXPECT_NEAR(StreamSpan(OnlyFile(tmp.filePath("speed")), "v"), 3.0, 0.15);
}

// A clip cut by seeking starts reading at the key picture before the cut;
// the sound from there to the cut must not reach the output.
TEST(ConvertCli, AClipCutBySeekingHasTheSoundOfItsLength)
{
    QTemporaryDir tmp;
    const CliRun s = Cli(Convert({Fixture("join_7s.mp4")}, tmp.path(), ClipArgs("speed")));
    ASSERT_EQ(s.ExitCode, 0) << s.Err.toStdString();
    const QString file = OnlyFile(tmp.path());
    EXPECT_NEAR(StreamSpan(file, "a"), 3.0, 0.15);
    EXPECT_NEAR(Probe(file).Duration, 3.0, 0.25);
}

// colour_split.mp4: the top 64 lines are orange, the bottom 56 blue.
TEST(ConvertCli, ACropKeepsOnlyTheChosenPartFittedIntoTheFrame)
{
    QTemporaryDir tmp;
    const CliRun r = Cli(Convert({Fixture("colour_split.mp4")}, tmp.path(),
                                 {"-p", "FLV - Low Quality (320*240)", "--crop", "0,64,160,120"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const Picture pic = Frame(OnlyFile(tmp.path()));
    ASSERT_EQ(pic.Width, 320);
    ASSERT_EQ(pic.Height, 240);
    // 160x56 into 320x240: a 320x112 picture between bars of 64.
    EXPECT_LT(pic.Mean(0, 0, 320, 60)[2], 24);
    EXPECT_LT(pic.Mean(0, 180, 320, 240)[2], 24);
    for (const auto &m : {pic.Mean(0, 70, 320, 80), pic.Mean(0, 120, 320, 170)}) {
        EXPECT_NEAR(m[0], 32, 30);
        EXPECT_NEAR(m[1], 128, 30);
        EXPECT_NEAR(m[2], 224, 30);
    }
}

TEST(ConvertCli, AnEffectChangesItsRegionOnly)
{
    QTemporaryDir tmp;
    const CliRun r = Cli(Convert({Fixture("solid_colour.mp4")}, tmp.path(),
                                 {"-p", "FLV - Low Quality (320*240)", "--effect", "brightness=-255", "--effect-region",
                                  "0,0,80,120"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const Picture pic = Frame(OnlyFile(tmp.path()));
    ASSERT_EQ(pic.Width, 320);
    // The left half of the source is black, the right half keeps its colour.
    const auto left = pic.Mean(8, 8, 150, 232), right = pic.Mean(170, 8, 312, 232);
    EXPECT_LT(left[0], 24);
    EXPECT_LT(left[1], 24);
    EXPECT_NEAR(right[0], 200, 25);
    EXPECT_NEAR(right[1], 80, 25);
    EXPECT_NEAR(right[2], 32, 25);

    // The old film works from the overlay beside the program.
    const QString film = tmp.filePath("film");
    const CliRun old = Cli(Convert({Fixture("solid_colour.mp4")}, film,
                                   {"-p", "FLV - Low Quality (320*240)", "--effect", "oldfilm=30"}));
    ASSERT_EQ(old.ExitCode, 0) << old.Err.toStdString();
    const auto aged = Frame(OnlyFile(film)).Mean(8, 8, 312, 232);
    // Saturation falls to nothing at 30: the orange turns grey.
    EXPECT_LT(std::abs(aged[0] - aged[2]), 40);
}

// Every entry of a folder, hidden ones too.
QStringList Everything(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Waits until the file being written in `folder` (the hidden temporary
// while it is written) holds more than `bytes`; false when the command
// ended first or a minute went by.
bool WaitForOutputBytes(QProcess &p, const QString &folder, qint64 bytes)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        for (const QString &f : Everything(folder))
            if (QFileInfo(folder + "/" + f).size() > bytes)
                return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

// Ctrl-C and SIGTERM (logout, `timeout`, a service manager) stop a batch the
// same way: the running output is finished, playable and under its final
// name; nothing is started, and nothing is left for the files not started.
TEST(ConvertCli, CtrlCAndSigtermStopCleanlyAndLeaveOnlyThePlayableFile)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        QTemporaryDir tmp;
        QProcess p;
        // Two minutes of picture into 1280x720 H.264: long enough to interrupt;
        // three more files after it.
        StartCli(p, Convert({Fixture("two_minutes.mp4"), Fixture("mp4_h264_aac.mp4"), Fixture("flv_sorenson_mp3.flv"),
                             Fixture("avi_mpeg4_mp3.avi")},
                            tmp.path(), {"-p", "Xbox 360 Video"}));
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_TRUE(WaitForOutputBytes(p, tmp.path(), 20000)) << "ended before it could be interrupted";
        // Until it is complete the output has no final name.
        ASSERT_EQ(Everything(tmp.path()).size(), 1);
        EXPECT_TRUE(Everything(tmp.path())[0].startsWith('.')) << Everything(tmp.path())[0].toStdString();
        ::kill(pid_t(p.processId()), signal);
        const CliRun r = Finish(p, 60000);
        EXPECT_EQ(r.ExitCode, signal == SIGINT ? 130 : 143) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty()) << "a stopped file is not reported as converted";
        const QString output = tmp.filePath("two_minutes_(new).mp4");
        EXPECT_EQ(Everything(tmp.path()), QStringList{"two_minutes_(new).mp4"});
        EXPECT_TRUE(r.Err.contains("stopped: " + output)) << r.Err.toStdString();
        const Probed probed = Probe(output);
        EXPECT_EQ(probed.VideoCodec, "h264");
        EXPECT_GT(probed.Duration, 0.1);
        EXPECT_LT(probed.Duration, 119.0);
        QString errors;
        EXPECT_TRUE(DecodesCleanly(output, &errors)) << errors.toStdString();
    }
}

// The input is cut to nothing while it is converted: what was read is
// converted, and a warning says how far it got of its length.
TEST(ConvertCli, AnInputCutShortWhileConvertingIsConvertedWithAWarning)
{
    QTemporaryDir tmp;
    const QString input = tmp.filePath("long.mp4");
    ASSERT_TRUE(QFile::copy(Fixture("two_minutes.mp4"), input));
    const QString out = tmp.filePath("out");
    QProcess p;
    StartCli(p, Convert({input}, out, {"-p", "Xbox 360 Video", "-q"}));
    ASSERT_TRUE(p.waitForStarted());
    QDir().mkpath(out);
    ASSERT_TRUE(WaitForOutputBytes(p, out, 20000)) << "ended before it could be cut";
    ASSERT_TRUE(QFile::resize(input, 0));
    const CliRun r = Finish(p, 60000);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, out + "/long_(new).mp4\n");
    EXPECT_TRUE(r.Err.startsWith("flvframewell-cli convert: " + input + ": warning: The input ended at "))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(" of its 00:02:00.000")) << r.Err.toStdString();
    EXPECT_LT(Probe(out + "/long_(new).mp4").Duration, 100.0);
}

// A small file system of its own for the output folder: a tmpfs, else a
// loop file; empty with the reason in `why` when neither can be mounted
// (not root, or no right to mount in this container).
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes)
    {
        if (!base_.isValid()) {
            Why = "no temporary folder";
            return;
        }
        mount_ = base_.filePath("mnt");
        QDir().mkpath(mount_);
        if (Run("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kilobytes), "tmpfs", mount_})) {
            mounted_ = true;
            return;
        }
        const QString image = base_.filePath("disk.img");
        if (Run("truncate", {"-s", QStringLiteral("%1k").arg(std::max(kilobytes, 1024)), image}) &&
            Run("mkfs.ext4", {"-q", "-F", image}) && Run("mount", {"-o", "loop", image, mount_})) {
            mounted_ = true;
            QDir(mount_).rmdir("lost+found");
            return;
        }
        Why = "neither a tmpfs nor a loop file could be mounted: " + lastError_;
    }
    ~SmallDisk()
    {
        if (mounted_)
            Run("umount", {mount_});
    }
    QString Path() const { return mounted_ ? mount_ : QString(); }
    std::string Why;

private:
    bool Run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            lastError_ = (program + ": " + QString::fromLocal8Bit(p.readAllStandardError())).trimmed().toStdString();
            return false;
        }
        return true;
    }
    QTemporaryDir base_;
    QString mount_;
    bool mounted_ = false;
    std::string lastError_;
};

TEST(ConvertCli, AFullDiskSaysSoAndLeavesNoFile)
{
    SmallDisk disk(256);
    if (disk.Path().isEmpty())
        GTEST_SKIP() << disk.Why;
    const CliRun r = Cli(Convert({Fixture("two_minutes.mp4")}, disk.Path(), {"-p", "Xbox 360 Video", "-q"}));
    EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
    EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
    EXPECT_TRUE(r.Err.contains("No space left on device")) << r.Err.toStdString();
    EXPECT_TRUE(Everything(disk.Path()).isEmpty()) << Everything(disk.Path()).join(' ').toStdString();
}

// An input name at the file system's limit: the output's base is shortened
// (whole characters) to make room for the suffix and the extension.
TEST(ConvertCli, AnInputNameAtTheNameLimitGivesAShortenedOutputName)
{
    QTemporaryDir tmp;
    // 2-byte letters up to 248 bytes, three letters and ".flv": 255 bytes.
    const QString base = QString(124, QChar(0x00E9)) + QStringLiteral("abc");
    const QString input = tmp.filePath(base + ".flv");
    ASSERT_EQ(QFile::encodeName(QFileInfo(input).fileName()).size(), 255);
    ASSERT_TRUE(QFile::copy(Fixture("flv_sorenson_mp3.flv"), input));
    const QString out = tmp.filePath("out");
    const CliRun r = Cli(Convert({input}, out, {"-p", "FLV - Low Quality (320*240)", "-q"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QStringList files = Everything(out);
    ASSERT_EQ(files.size(), 1);
    const QByteArray bytes = QFile::encodeName(files[0]);
    EXPECT_LE(bytes.size(), 255);
    EXPECT_GE(bytes.size(), 254);
    EXPECT_EQ(QString::fromUtf8(bytes), files[0]);
    EXPECT_TRUE(files[0].endsWith("_(new).flv"));
    EXPECT_TRUE(base.startsWith(files[0].chopped(10)));
    EXPECT_EQ(r.Out, out + "/" + files[0] + "\n");
}

TEST(ConvertCli, TwoJobsGiveTheSameOutputsAsOne)
{
    QTemporaryDir tmp;
    const QStringList files{Fixture("flv_sorenson_mp3.flv"), Fixture("mp4_h264_aac.mp4"), Fixture("avi_mpeg4_mp3.avi")};
    const CliRun one = Cli(Convert(files, tmp.filePath("one"), {"-p", "FLV - Low Quality (320*240)", "--jobs", "1"}));
    const CliRun two = Cli(Convert(files, tmp.filePath("two"), {"-p", "FLV - Low Quality (320*240)", "--jobs", "2"}));
    ASSERT_EQ(one.ExitCode, 0) << one.Err.toStdString();
    ASSERT_EQ(two.ExitCode, 0) << two.Err.toStdString();
    const QStringList names = QDir(tmp.filePath("one")).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(QDir(tmp.filePath("two")).entryList(QDir::Files), names);
    for (const QString &n : names) {
        QFile a(tmp.filePath("one/" + n)), b(tmp.filePath("two/" + n));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        ASSERT_TRUE(b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(a.readAll() == b.readAll()) << n.toStdString();
    }
    // Every output path is printed once, whatever the order of finishing.
    QStringList printed = two.Out.split('\n', Qt::SkipEmptyParts);
    printed.sort();
    QStringList expected;
    for (const QString &n : names)
        expected << tmp.filePath("two/" + n);
    EXPECT_EQ(printed, expected);
}

TEST(ConvertCli, BadFilesAreReportedAndTheOthersStillConverted)
{
    QTemporaryDir tmp;
    const QString missing = tmp.filePath("missing.flv");
    const CliRun r = Cli(Convert({Fixture("text_as_video.flv"), missing, Fixture("audio_only.mp3"),
                                  Fixture("flv_sorenson_mp3.flv")},
                                 tmp.filePath("out"), {"-p", "FLV - Low Quality (320*240)", "-q"}));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, tmp.filePath("out/flv_sorenson_mp3_(new).flv") + "\n");
    const QStringList lines = r.Err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.Err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("flvframewell-cli convert: " + Fixture("text_as_video.flv") + ": "));
    EXPECT_EQ(lines[1], "flvframewell-cli convert: " + missing + ": no such file");
    EXPECT_EQ(lines[2], "flvframewell-cli convert: " + Fixture("audio_only.mp3") +
                            ": no picture to convert with the video profile 'FLV - Low Quality (320*240)' (choose an "
                            "audio profile)");
    // The folder was created; nothing but the converted file is in it.
    EXPECT_EQ(QDir(tmp.filePath("out")).entryList(QDir::Files), QStringList{"flv_sorenson_mp3_(new).flv"});
}

// The one-path-a-line output stays one path a line: a name with a line break
// or a quote is printed quoted with C escapes; a plain name as it is.
TEST(ConvertCli, OutputNamesWithLineBreaksOrQuotesArePrintedEscaped)
{
    QTemporaryDir tmp;
    const QString odd = tmp.filePath("two\nlines \"q\"\tx.flv");
    ASSERT_TRUE(QFile::copy(Fixture("flv_sorenson_mp3.flv"), odd));
    const CliRun r = Cli(Convert({odd, Fixture("flv_sorenson_mp3.flv")}, tmp.filePath("out"), {"-p", "FLV - Low Quality (320*240)", "-q"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "\"" + tmp.filePath("out") + "/two\\nlines \\\"q\\\"\\tx_(new).flv\"\n" +
                         tmp.filePath("out/flv_sorenson_mp3_(new).flv") + "\n");
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("out/two\nlines \"q\"\tx_(new).flv")));

    const CliRun probe = Cli({"probe", odd});
    EXPECT_EQ(probe.ExitCode, 0) << probe.Err.toStdString();
    EXPECT_TRUE(probe.Out.startsWith("File Name: \"" + tmp.path() + "/two\\nlines \\\"q\\\"\\tx.flv\"\n"))
        << probe.Out.toStdString();
}

// A name that is not UTF-8 (a Latin-1 letter from another system) names its
// file: it converts into an output of the same bytes, printed with those
// bytes escaped, and the probe reads it.  The name goes in as bytes, as a
// shell gives it.
TEST(ConvertCli, ANameThatIsNotUtf8IsConvertedUnderItsOwnBytes)
{
    QTemporaryDir tmp;
    const QByteArray folder = QFile::encodeName(tmp.path());
    ASSERT_TRUE(QFile::copy(Fixture("flv_sorenson_mp3.flv"), tmp.filePath("plain.flv")));
    ASSERT_EQ(::rename((folder + "/plain.flv").constData(), (folder + "/caf\xe9.flv").constData()), 0);
    const QString out = tmp.filePath("out");
    // Qt cannot name these files to remove them: the test does.
    struct Cleanup {
        QByteArray a, b;
        ~Cleanup() { ::unlink(a.constData()), ::unlink(b.constData()); }
    } cleanup{folder + "/caf\xe9.flv", QFile::encodeName(out) + "/caf\xe9_(new).flv"};
    auto run = [&](const QString &script) {
        QProcess p;
        p.start("/bin/bash", {"-c", script, kCli, tmp.path(), out});
        return Finish(p);
    };
    const CliRun r = run(R"x(exec "$0" convert "$1/caf"$'\xe9'.flv --out "$2" -p "FLV - Low Quality (320*240)" -q)x");
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, "\"" + out + "/caf\\xe9_(new).flv\"\n");
    const QByteArray output = QFile::encodeName(out) + "/caf\xe9_(new).flv";
    struct stat st {};
    ASSERT_EQ(::stat(output.constData(), &st), 0) << "the output has the input's bytes";
    EXPECT_GT(st.st_size, 10000);
    int entries = 0;
    if (DIR *d = ::opendir(QFile::encodeName(out).constData())) {
        while (const dirent *e = ::readdir(d))
            entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        ::closedir(d);
    }
    EXPECT_EQ(entries, 1) << "nothing else is left";

    const CliRun probe = run(R"(exec "$0" probe "$1/caf"$'\xe9'.flv)");
    EXPECT_EQ(probe.ExitCode, 0) << probe.Err.toStdString();
    EXPECT_TRUE(probe.Out.startsWith("File Name: \"" + tmp.path() + "/caf\\xe9.flv\"\n")) << probe.Out.toStdString();
    EXPECT_TRUE(probe.Out.contains("Audio: ")) << probe.Out.toStdString();
}

// Every file of a batch is opened when the batch is built: a batch of more
// files than the session's usual soft limit of open files allows (1024 on
// many desktops; 48 here) still converts them all.
TEST(ConvertCli, ABatchOfMoreFilesThanTheSoftOpenFileLimitConvertsThemAll)
{
    QTemporaryDir tmp;
    constexpr int kFiles = 60;
    QStringList files;
    for (int i = 0; i < kFiles; ++i)
        files << Fixture("audio_only.wav");
    QProcess p;
    p.start(QStringLiteral("bash"), QStringList{"-c", "ulimit -S -n 48 && exec \"$0\" \"$@\"", kCli} +
                                        Convert(files, tmp.path(), {"-p", "WAV - Waveform Audio", "-q"}));
    const CliRun r = Finish(p);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), kFiles);
}

TEST(ConvertCli, BadArgumentsEndWithOneLineAndConvertNothing)
{
    QTemporaryDir tmp;
    const QString f = Fixture("flv_sorenson_mp3.flv");
    struct Case {
        QStringList args;
        const char *message;
    } cases[] = {
        {{"-p", "No Such Profile"}, "unknown profile 'No Such Profile' (see flvframewell-cli profiles)"},
        {{"-p", "99"}, "unknown profile '99' (see flvframewell-cli profiles)"},
        {{"-p", "0", "--video-encoder", "nosuchcodec"}, "unknown video encoder 'nosuchcodec'"},
        {{"-p", "0", "--audio-encoder", "libx264"}, "unknown audio encoder 'libx264'"},
        {{"-p", "0", "--effect", "sparkle=3"}, "unknown effect 'sparkle'"},
        {{"-p", "0", "--effect", "blur=11"}, "bad number '11' for --effect blur (a whole number from 0 to 10)"},
        {{"-p", "0", "--video-bitrate", "fast"}, "bad bit rate 'fast' for --video-bitrate (such as 128k or 128000)"},
        {{"-p", "0", "--frame-rate", "29,97"}, "bad number '29,97' for --frame-rate"},
        {{"-p", "0", "--clip-start", "1:2"}, "bad time '1:2' for --clip-start (seconds, or hh:mm:ss.fff)"},
        {{"-p", "0", "--clip-start", "5", "--clip-end", "4"}, "--clip-end must come after --clip-start"},
        {{"-p", "0", "--crop", "10,10,5,20"}, "empty rectangle '10,10,5,20' for --crop"},
        {{"-p", "0", "--jobs", "0"}, "bad number '0' for --jobs (a whole number from 1 to 64)"},
        {{"-p", "0", "--size", "640x"}, "bad number '' for --size"},
        {{"-p", "0", "--aspect", "5:4"}, "unknown aspect ratio '5:4' (Auto, 4:3, 16:9, 37:20, 47:20)"},
        {{"-p", "MP3 - MPEG Layer-3 Audio", "--size", "320x240"}, "--size needs a video profile"},
        {{"-p", "0", "--bogus"}, "unknown option '--bogus' (see convert --help)"},
        {{"-p", "0", "--loudness", "-71"}, "A loudness target of -71.0 LUFS is outside -70..-5 LUFS for --loudness"},
        {{"-p", "0", "--loudness", "-4.5"}, "A loudness target of -4.5 LUFS is outside -70..-5 LUFS for --loudness"},
        {{"-p", "0", "--loudness", "loud"}, "bad number 'loud' for --loudness"},
        {{"-p", "0", "--loudness", "-16", "--true-peak", "1"},
         "A true-peak ceiling of 1.0 dBTP is outside -9..0 dBTP for --true-peak"},
        {{}, "--profile is required (see flvframewell-cli profiles)"},
    };
    for (const Case &c : cases) {
        const CliRun r = Cli(Convert({f}, tmp.filePath("out"), c.args));
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_TRUE(r.Err.startsWith(QStringLiteral("flvframewell-cli convert: ") + c.message)) << r.Err.toStdString();
        EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    EXPECT_TRUE(QDir(tmp.filePath("out")).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(Cli({"convert", "-p", "0"}).Err, "flvframewell-cli convert: no file to convert\n");
}

// --loudness measures the sound first and brings it to the target; the
// output is checked by the ffmpeg command's own meter.
TEST(ConvertCli, LoudnessBringsAQuietFileToTheTargetUnderTheCeiling)
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath("quiet voice.wav");
    ASSERT_TRUE(ffw::test::MakeQuietVoice(source, 5));
    const CliRun r = Cli(Convert({source}, tmp.filePath("out"),
                                 {"-p", "MP3 - MPEG Layer-3 Audio", "--loudness", "-16", "--true-peak", "-1.5"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const ffw::test::TReferenceLoudness after = ffw::test::ReferenceLoudness(OnlyFile(tmp.filePath("out")));
    ASSERT_TRUE(after.Read);
    EXPECT_NEAR(after.Integrated, -16, 0.5);
    EXPECT_LE(after.TruePeak, -1.5);
    EXPECT_TRUE((r.Out + r.Err).contains(QStringLiteral("true-peak limiter at -1.5 dBTP"))) << (r.Out + r.Err).toStdString();
}

TEST(ConvertCli, HelpDocumentsEveryOption)
{
    const CliRun r = Cli({"convert", "--help"});
    EXPECT_EQ(r.ExitCode, 0);
    for (const char *option : {"--profile", "--out", "--jobs", "--quiet", "--clip-start", "--clip-end", "--clip-mode",
                               "--crop", "--effect ", "--effect-region", "--size", "--video-bitrate",
                               "--audio-bitrate", "--video-encoder", "--audio-encoder", "--frame-rate",
                               "--sample-rate", "--channels", "--aspect", "--volume", "--loudness", "--true-peak",
                               "brightness", "oldfilm",
                               "--audio-tracks", "--subtitles", "--burn", "--subtitle-file",
                               "Exit status", "130"})
        EXPECT_TRUE(r.Out.contains(option)) << option;
}

// Names that read like library protocols are files named on the command line.
TEST(ConvertCli, CommandLineNamesAreFilesEvenWhenTheyLookLikeProtocols)
{
    QTemporaryDir tmp;
    for (const char *name : {"pipe:0.flv", "file:x.flv", "concat:a.flv|b.flv"})
        ASSERT_TRUE(QFile::copy(Fixture("flv_sorenson_mp3.flv"), tmp.filePath(name)));
    const CliRun r = Cli({"convert", "pipe:0.flv", "file:x.flv", "concat:a.flv|b.flv", "-p", "FLV - Low Quality (320*240)", "--out", "out",
                          "-q"},
                         tmp.path());
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(r.Out, tmp.filePath("out/pipe:0_(new).flv") + "\n" + tmp.filePath("out/file:x_(new).flv") + "\n" +
                         tmp.filePath("out/concat:a.flv|b_(new).flv") + "\n");

    const CliRun probe = Cli({"probe", "file:x.flv"}, tmp.path());
    EXPECT_EQ(probe.ExitCode, 0) << probe.Err.toStdString();
    EXPECT_TRUE(probe.Out.startsWith("File Name: " + tmp.filePath("file:x.flv") + "\n")) << probe.Out.toStdString();
}

TEST(ConvertCli, PlainProgressLinesWhenNotOnATerminal)
{
    QTemporaryDir tmp;
    const CliRun r = Cli(Convert({Fixture("flv_sorenson_mp3.flv")}, tmp.path(), {"-p", "FLV - Low Quality (320*240)"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains('\r'));
    EXPECT_FALSE(r.Err.contains("\033["));
    EXPECT_TRUE(r.Err.contains(QRegularExpression("^file 1/1 +100%  [0-9.]+x  elapsed \\d\\d:\\d\\d:\\d\\d  left 00:00:00$",
                                                  QRegularExpression::MultilineOption)))
        << r.Err.toStdString();
    const CliRun quiet = Cli(Convert({Fixture("flv_sorenson_mp3.flv")}, tmp.path(), {"-p", "FLV - Low Quality (320*240)", "-q"}));
    EXPECT_EQ(quiet.ExitCode, 0);
    EXPECT_TRUE(quiet.Err.isEmpty()) << quiet.Err.toStdString();
    EXPECT_EQ(quiet.Out, tmp.filePath("flv_sorenson_mp3_(new_1).flv") + "\n");
}

} // namespace

namespace {

QString ShellQuoted(const QString &s)
{
    return "'" + QString(s).replace("'", "'\\''") + "'";
}

// On a terminal (a pseudo-terminal made by the `script` command) the progress
// is one line rewritten in place and cleared before each output path.
TEST(ConvertCli, ALiveProgressLineOnATerminal)
{
    QTemporaryDir tmp;
    QStringList words{kCli};
    for (const QString &a : Convert({Fixture("join_7s.mp4")}, tmp.path(), {"-p", "FLV - Low Quality (320*240)"}))
        words << ShellQuoted(a);
    QProcess p;
    p.start("script", {"-qec", words.join(' '), "/dev/null"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString screen = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << screen.toStdString();
    EXPECT_TRUE(screen.startsWith("\rfile 1/1    0%")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("\r\033[K" + tmp.filePath("join_7s_(new).flv"))) << screen.toStdString();
    EXPECT_TRUE(screen.contains(QRegularExpression("\rfile 1/1  100%  [0-9.]+x  elapsed \\d\\d:\\d\\d:\\d\\d  "
                                                   "left 00:00:00\033\\[K")))
        << screen.toStdString();
    EXPECT_FALSE(screen.contains("\nfile ")) << "no plain lines on a terminal";
}

} // namespace

namespace {

// The settings beside the program: Setup.ini's output folder when no --out
// is given, User.ini's profiles by name.  The tool runs from a program
// folder of the test's own.
TEST(ConvertCli, SettingsAndUserProfilesBesideTheProgram)
{
    QTemporaryDir tmp;
    const QString program = tmp.filePath("program/");
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(QFile::copy(kCli, program + "flvframewell-cli"));
    QFile(program + "flvframewell-cli").setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    ASSERT_TRUE(QFile::copy(FFW_PROGRAM_DIR "/format.dat", program + "format.dat"));
    ASSERT_TRUE(QFile::link(FFW_PROGRAM_DIR "/LibAV", program + "LibAV"));
    const QString outDir = tmp.filePath("from setup");
    auto write = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(program + "Setup.ini", "[Setup]\r\nOutputDir=" + outDir.toUtf8() + "\r\n");
    write(program + "User.ini", "[Save_1]\r\nIndex=34\r\nName=My Small FLV\r\ncategoryid=4\r\nWidth=160\r\n"
                                "Height=120\r\nVideo_Bitrate=128000\r\nFrame_Rate=10\r\nSample_Rate=11025\r\n"
                                "Audio_Bitrate=32000\r\nChannels=1\r\nAudioEncoder=mp3\r\nVideoEncoder=flv\r\n");
    const QStringList args{"convert", Fixture("flv_sorenson_mp3.flv"), "-p", "My Small FLV", "-q"};

    QProcess missing;
    missing.start(program + "flvframewell-cli", args);
    const CliRun noFolder = Finish(missing);
    EXPECT_EQ(noFolder.ExitCode, 1);
    EXPECT_EQ(noFolder.Err, "flvframewell-cli convert: the output folder " + outDir +
                                " does not exist (give one with --out)\n");

    ASSERT_TRUE(QDir().mkpath(outDir));
    QProcess p;
    p.start(program + "flvframewell-cli", args);
    const CliRun r = Finish(p);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QString output = outDir + "/flv_sorenson_mp3_(new).flv";
    EXPECT_EQ(r.Out, output + "\n");
    const Probed probed = Probe(output);
    EXPECT_EQ(probed.VideoCodec, "flv1");
    EXPECT_EQ(probed.Width, 160);
    EXPECT_EQ(probed.Height, 120);
    EXPECT_EQ(probed.SampleRate, 11025);
    EXPECT_EQ(probed.Channels, 1);
}

} // namespace

namespace {

// The PSP container takes exactly one picture and one sound track: a file
// without sound fails with a reason, leaves nothing behind, and the next
// file is still converted.
TEST(ConvertCli, AFailedConversionSaysWhyAndLeavesNoBrokenFile)
{
    QTemporaryDir tmp;
    const CliRun r = Cli(Convert({Fixture("clip_720x404.mp4"), Fixture("mp4_h264_aac.mp4")}, tmp.path(),
                                 {"-p", "PSP Video", "-q"}));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, tmp.filePath("mp4_h264_aac_(new).mp4") + "\n");
    EXPECT_TRUE(r.Err.startsWith("flvframewell-cli convert: " + Fixture("clip_720x404.mp4") + ": conversion failed: "))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.endsWith(" (the PSP and PS3 formats need a sound track; this file has none)\n"))
        << r.Err.toStdString();
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"mp4_h264_aac_(new).mp4"});
}

// Each packet of one kind of stream, as "stream, hash of its data" lines in
// file order; the times are left out, as a container may shift them all.
QStringList PacketHashes(const QString &file, const char *kind)
{
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-map", QStringLiteral("0:%1").arg(kind), "-c", "copy", "-f",
                       "framemd5", "-"});
    EXPECT_TRUE(p.waitForFinished(60000));
    QStringList hashes;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('#'))
            continue;
        hashes << line.section(',', 5, 5).trimmed();
    }
    return hashes;
}

// The key pictures' times (seconds) of a file's video.
QList<double> KeyPictures(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags", "-of",
                        "csv=p=0", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    QList<double> keys;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        if (line.section(',', 1).startsWith('K'))
            keys << line.section(',', 0, 0).toDouble();
    return keys;
}

// The source's tags and chapters travel into every container that holds
// them, and the output takes the source's modification time.
TEST(ConvertCli, TagsAndTheSourcesTimeAreKept)
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath("tagged.mp4");
    {
        // The fixture with two chapters.
        QFile meta(tmp.filePath("chapters.txt"));
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        meta.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Ending\n");
        meta.close();
        QProcess p;
        p.start("ffmpeg", {"-v", "error", "-i", Fixture("mp4_h264_aac.mp4"), "-i", meta.fileName(), "-map", "0",
                           "-map_metadata", "0", "-map_chapters", "1", "-c", "copy", source});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    const QDateTime shot(QDate(2019, 7, 14), QTime(18, 30, 5), Qt::UTC);
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_TRUE(f.setFileTime(shot, QFileDevice::FileModificationTime));
    }
    for (const char *profile : {"FLV - Medium Quality (400*300)", "MKV - Matroska Video", "Copy Streams - MP4"}) {
        SCOPED_TRACE(profile);
        const QString out = tmp.filePath(profile);
        const CliRun r = Cli(Convert({source}, out, {"-p", profile, "-q"}));
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        const QString file = OnlyFile(out);
        EXPECT_EQ(QFileInfo(file).lastModified().toUTC(), shot);
        QProcess p;
        p.start("ffprobe", {"-v", "error", "-show_entries", "format_tags=title,artist", "-of", "json", file});
        ASSERT_TRUE(p.waitForFinished(60000));
        QJsonObject tags = QJsonDocument::fromJson(p.readAllStandardOutput()).object()["format"].toObject()["tags"].toObject();
        // Matroska writes its tag names in capitals.
        for (const QString &k : tags.keys())
            tags.insert(k.toLower(), tags.value(k));
        EXPECT_EQ(tags["title"].toString(), "Fixture Title");
        EXPECT_EQ(tags["artist"].toString(), "Fixture Artist");
        if (QString(profile).contains("FLV"))
            continue; // Flash video has no chapters
        QProcess c;
        c.start("ffprobe", {"-v", "error", "-show_chapters", "-of", "json", file});
        ASSERT_TRUE(c.waitForFinished(60000));
        const QJsonArray chapters = QJsonDocument::fromJson(c.readAllStandardOutput()).object()["chapters"].toArray();
        ASSERT_EQ(chapters.size(), 2);
        EXPECT_EQ(chapters[0].toObject()["tags"].toObject()["title"].toString(), "Opening");
        EXPECT_EQ(chapters[1].toObject()["tags"].toObject()["title"].toString(), "Ending");
        EXPECT_NEAR(chapters[1].toObject()["start_time"].toString().toDouble(), 1.0, 0.01);
    }
    // A clip from 1 s keeps the chapter it lies in, on its own clock.
    const QString clipOut = tmp.filePath("clip");
    const CliRun r = Cli(Convert({source}, clipOut, {"-p", "MKV - Matroska Video", "-q", "--clip-start", "1"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    QProcess c;
    c.start("ffprobe", {"-v", "error", "-show_chapters", "-of", "json", OnlyFile(clipOut)});
    ASSERT_TRUE(c.waitForFinished(60000));
    const QJsonArray chapters = QJsonDocument::fromJson(c.readAllStandardOutput()).object()["chapters"].toArray();
    ASSERT_EQ(chapters.size(), 1);
    EXPECT_EQ(chapters[0].toObject()["tags"].toObject()["title"].toString(), "Ending");
    EXPECT_NEAR(chapters[0].toObject()["start_time"].toString().toDouble(), 0.0, 0.01);
}

TEST(ConvertCli, CopyingStreamsKeepsEveryPacketAndCutsClipsAtKeyPictures)
{
    QTemporaryDir tmp;
    const QString source = Fixture("keys_every_1s.mp4");
    ASSERT_EQ(KeyPictures(source), (QList<double>{0, 1, 2, 3}));
    const QStringList video = PacketHashes(source, "v"), audio = PacketHashes(source, "a");
    ASSERT_EQ(video.size(), 100);

    // The whole file: the same packets, into either container.
    for (const char *profile : {"Copy Streams - MP4", "Copy Streams - MKV"}) {
        const QString out = tmp.filePath(profile);
        const CliRun r = Cli(Convert({source}, out, {"-p", profile, "-q"}));
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        const QString file = OnlyFile(out);
        EXPECT_EQ(PacketHashes(file, "v"), video) << profile;
        EXPECT_EQ(PacketHashes(file, "a"), audio) << profile;
    }

    // A clip from 2.5 s to 3.5 s starts at the key picture of 2 s: its
    // pictures are the source's from there, and it ends where it was asked.
    const QString clipOut = tmp.filePath("clip");
    const CliRun r = Cli(Convert({source}, clipOut,
                                 {"-p", "Copy Streams - MP4", "-q", "--clip-start", "2.5", "--clip-end", "3.5"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QString clip = OnlyFile(clipOut);
    const QStringList clipVideo = PacketHashes(clip, "v");
    ASSERT_FALSE(clipVideo.isEmpty());
    EXPECT_EQ(KeyPictures(clip).value(0, -1), 0.0) << "the first picture is a key picture";
    EXPECT_EQ(clipVideo, video.mid(50, clipVideo.size())) << "the source's pictures from 2 s on";
    EXPECT_NEAR(StreamSpan(clip, "v"), 1.5, 0.05);
    QString errors;
    EXPECT_TRUE(DecodesCleanly(clip, &errors)) << errors.toStdString();

    // Streams the container cannot hold: a clear error, and no file.
    const QString badOut = tmp.filePath("bad");
    const CliRun bad = Cli(Convert({Fixture("wmv_wmv2_wmav2.wmv")}, badOut, {"-p", "Copy Streams - MP4", "-q"}));
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(bad.Err.contains("The mp4 container cannot hold the source's wmv2 stream without converting it"))
        << bad.Err.toStdString();
    EXPECT_TRUE(QDir(badOut).entryList(QDir::Files).isEmpty());
}

// The display matrix of an output's picture stream, as ffprobe reads it;
// empty when there is none.
QString DisplayMatrix(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "stream_side_data_list", "-of",
                        "default=nw=1", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    return out.contains("Display Matrix") ? out : QString();
}

// phone_rot*.mp4 are stored 1920x1080 (top half orange, bottom half blue)
// with a display matrix; players show the 90 one as 1080x1920 with the
// orange on the left.  A converted phone video is upright, fitted with its
// own bars, and carries no matrix; crops and effect regions are chosen on
// the upright picture.
TEST(ConvertCli, PhoneVideosComeOutUpright)
{
    QTemporaryDir tmp;
    enum Side { Left, Right, Top, Bottom };
    struct Case {
        const char *file;
        Side orange;
    };
    // 45 degrees is no quarter turn: the picture stays as stored.
    for (const Case &c : {Case{"phone_rot90.mp4", Left}, Case{"phone_rot270.mp4", Right},
                          Case{"phone_rot180.mp4", Bottom}, Case{"phone_rot45.mp4", Top}}) {
        const QString out = tmp.filePath(c.file);
        const CliRun r = Cli(Convert({Fixture(c.file)}, out, {"-p", "FLV - Low Quality (320*240)", "-q"}));
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        const Picture pic = Frame(OnlyFile(out));
        ASSERT_EQ(pic.Width, 320);
        ASSERT_EQ(pic.Height, 240);
        std::array<int, 3> first, second;
        if (c.orange == Left || c.orange == Right) {
            // 1080x1920 into 320x240: a 135x240 picture between bars of 92.
            EXPECT_LT(pic.Mean(0, 0, 88, 240)[0], 24) << c.file;
            EXPECT_LT(pic.Mean(232, 0, 320, 240)[0], 24) << c.file;
            first = pic.Mean(96, 8, 156, 232);
            second = pic.Mean(164, 8, 224, 232);
        } else {
            // 1920x1080 into 320x240: a 320x180 picture between bars of 30.
            EXPECT_LT(pic.Mean(0, 0, 320, 26)[2], 24) << c.file;
            EXPECT_LT(pic.Mean(0, 214, 320, 240)[2], 24) << c.file;
            first = pic.Mean(8, 34, 312, 116);
            second = pic.Mean(8, 124, 312, 206);
        }
        const auto &orange = (c.orange == Left || c.orange == Top) ? first : second;
        const auto &blue = (c.orange == Left || c.orange == Top) ? second : first;
        EXPECT_NEAR(orange[0], 200, 25) << c.file;
        EXPECT_NEAR(orange[2], 32, 25) << c.file;
        EXPECT_NEAR(blue[0], 32, 25) << c.file;
        EXPECT_NEAR(blue[2], 224, 25) << c.file;
    }

    // Into MP4: portrait picture, no matrix left to turn it again.
    const QString mp4 = tmp.filePath("mp4");
    const CliRun r = Cli(Convert({Fixture("phone_rot90.mp4")}, mp4, {"-p", "MP4 - H.264 Video", "-q"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QString converted = OnlyFile(mp4);
    EXPECT_EQ(DisplayMatrix(converted), QString());
    const Picture portrait = Frame(converted);
    EXPECT_LT(portrait.Mean(0, 0, 200, 360)[0], 24) << "bars beside the portrait picture";
    EXPECT_NEAR(portrait.Mean(240, 20, 310, 340)[0], 200, 25) << "orange on the left";

    // Copied pictures are still stored turned: the matrix goes with them.
    const QString copy = tmp.filePath("copy");
    const CliRun c = Cli(Convert({Fixture("phone_rot90.mp4")}, copy, {"-p", "Copy Streams - MP4", "-q"}));
    ASSERT_EQ(c.ExitCode, 0) << c.Err.toStdString();
    EXPECT_EQ(DisplayMatrix(OnlyFile(copy)), DisplayMatrix(Fixture("phone_rot90.mp4")));
    EXPECT_NE(DisplayMatrix(OnlyFile(copy)), QString());

    // The left half of the upright picture, cropped, is orange only; darkened,
    // only the orange half goes black.
    const QString crop = tmp.filePath("crop");
    const CliRun k = Cli(Convert({Fixture("phone_rot90.mp4")}, crop,
                                 {"-p", "FLV - Low Quality (320*240)", "-q", "--crop", "0,0,540,1920"}));
    ASSERT_EQ(k.ExitCode, 0) << k.Err.toStdString();
    const auto cropped = Frame(OnlyFile(crop)).Mean(135, 8, 185, 232);
    EXPECT_NEAR(cropped[0], 200, 25);
    EXPECT_NEAR(cropped[2], 32, 25);
    const QString dark = tmp.filePath("dark");
    const CliRun e = Cli(Convert({Fixture("phone_rot90.mp4")}, dark,
                                 {"-p", "FLV - Low Quality (320*240)", "-q", "--effect", "brightness=-255",
                                  "--effect-region", "0,0,540,1920"}));
    ASSERT_EQ(e.ExitCode, 0) << e.Err.toStdString();
    const Picture darkened = Frame(OnlyFile(dark));
    EXPECT_LT(darkened.Mean(96, 8, 156, 232)[0], 24);
    EXPECT_NEAR(darkened.Mean(164, 8, 224, 232)[2], 224, 25);
}

} // namespace

namespace {

// A clip or crop that does not fit a file is that file's error.
TEST(ConvertCli, ClipsAndCropsOutsideTheFileAreReportedPerFile)
{
    QTemporaryDir tmp;
    const QString f = Fixture("mp4_h264_aac.mp4");
    struct Case {
        QStringList args;
        QString message;
    } cases[] = {
        {{"--clip-start", "3"}, f + ": the clip starts after the end of the file (00:00:02)"},
        {{"--clip-end", "0"}, f + ": the clip ends before it starts"},
        {{"--crop", "0,0,321,240"}, f + ": the crop rectangle reaches outside the 320x240 picture"},
    };
    for (const Case &c : cases) {
        const CliRun r = Cli(Convert({f}, tmp.path(), QStringList{"-p", "FLV - Low Quality (320*240)"} + c.args));
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err, "flvframewell-cli convert: " + c.message + "\n");
        EXPECT_TRUE(r.Out.isEmpty());
    }
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty());
}

} // namespace

namespace {

// The streams of a file as ffprobe lists them: "kind codec language".
QStringList StreamLines(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name:stream_tags=language", "-of",
                        "json", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    QStringList lines;
    for (const QJsonValue &v : QJsonDocument::fromJson(p.readAllStandardOutput()).object()["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        lines << QStringLiteral("%1 %2 %3").arg(s["codec_type"].toString(), s["codec_name"].toString(),
                                               s["tags"].toObject()["language"].toString());
    }
    return lines;
}

} // namespace

TEST(ConvertCli, TrackNumbersThatAreNotThereEndWithTheTrackList)
{
    QTemporaryDir tmp;
    const QString film = Fixture("mkv_tracks.mkv");
    struct Case {
        QStringList args;
        const char *message;
    } const cases[] = {
        {{"--audio-tracks", "9"}, "track 9 does not exist"},
        {{"--audio-tracks", "1,3"}, "track 3 is not an audio track"},
        {{"--subtitles", "2"}, "track 2 is not a subtitle track"},
        {{"--burn", "0"}, "track 0 is not a subtitle track"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun r = Cli(Convert({film}, tmp.filePath("out"), QStringList{"-p", "MP4 - MPEG-4 Video"} + c.args));
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_TRUE(r.Err.contains(QLatin1String(c.message))) << r.Err.toStdString();
        // The file's tracks follow, one line each.
        for (const char *line : {"\n  video 0 (h264)", "\n  audio 1 (aac, eng) [default]",
                                 "\n  audio 2 (aac, fra, \"Commentary\")", "\n  subtitle 3 (subrip, eng) [default, forced]",
                                 "\n  attachment 4 ("})
            EXPECT_TRUE(r.Err.contains(QLatin1String(line))) << line << "\n" << r.Err.toStdString();
        EXPECT_TRUE(r.Out.isEmpty());
    }
    for (const char *bad : {"--audio-tracks=first", "--subtitles=3;4"}) {
        const CliRun r = Cli(Convert({film}, tmp.filePath("out"), {"-p", "MP4 - MPEG-4 Video", bad}));
        EXPECT_EQ(r.ExitCode, 2) << bad;
        EXPECT_EQ(r.Err.count('\n'), 1) << r.Err.toStdString();
    }
    EXPECT_TRUE(QDir(tmp.filePath("out")).entryList(QDir::Files).isEmpty());
}

TEST(ConvertCli, EveryTrackIsKeptOrTheChosenOnes)
{
    QTemporaryDir tmp;
    const QString film = Fixture("mkv_tracks.mkv");
    const QString extra = tmp.filePath("extra.srt");
    {
        QFile f(extra);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:00,500 --> 00:00:01,500\nExtra\n\n");
    }
    struct Case {
        QStringList args;
        QStringList streams;
        bool warning;
    } const cases[] = {
        {{}, {"audio aac eng", "audio aac fra", "subtitle mov_text eng"}, true},
        {{"--audio-tracks", "2", "--subtitles", "none"}, {"audio aac fra"}, true},
        {{"--audio-tracks", "default", "--subtitle-file", extra, "--subtitles", "5"},
         {"audio aac eng", "subtitle mov_text und"}, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString out = tmp.filePath(QStringLiteral("out%1").arg(n++));
        const CliRun r = Cli(Convert({film}, out, QStringList{"-p", "MP4 - MPEG-4 Video", "-q"} + c.args));
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        QStringList streams = StreamLines(r.Out.trimmed());
        // The picture has no language of its own in the source.
        ASSERT_FALSE(streams.isEmpty());
        EXPECT_TRUE(streams.takeFirst().startsWith("video mpeg4"));
        EXPECT_EQ(streams, c.streams);
        // The attachment MP4 cannot hold is named.
        EXPECT_EQ(r.Err.contains("warning: attachment 4 (") && r.Err.contains("left out"), c.warning) << r.Err.toStdString();
    }
}

namespace {

// --target-size: the file fits, and a target that cannot be met (bad unit,
// zero, less than the sound, a picture starved under a watchable rate) ends
// the command with status 2 before anything is written.
TEST(ConvertCli, TargetSizeFitsOrIsRefusedBeforeConverting)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString source = Fixture("mp4_h264_aac.mp4");
    const QString profile = QStringLiteral("MP4 - H.264 Video");
    const struct {
        const char *Target, *Message;
    } refused[] = {{"10X", "unknown unit"}, {"0", "above 0"}, {"-1M", "above 0"},
                   {"20K", "not more than the sound alone"}, {"45K", "needs at least 100 kb/s; a picture of 436x244 or a frame rate of 11.6 fps would fit"}};
    for (const auto &c : refused) {
        const CliRun r = Cli(Convert({source}, out.path(), {"-p", profile, "--target-size", c.Target}));
        EXPECT_EQ(r.ExitCode, 2) << c.Target << ": " << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(c.Message)) << c.Target << ": " << r.Err.toStdString();
        EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.Target;
    }
    const CliRun r = Cli(Convert({source}, out.path(), {"-p", profile, "--target-size", "0.15M", "-q"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QString output = r.Out.trimmed();
    EXPECT_LE(QFileInfo(output).size(), 150000);
    EXPECT_GT(QFileInfo(output).size(), 0);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The target is of the output as converted: a 3 s clip of an 8 s noisy
// source gets the whole target (aimed at the source's length it would come
// out near 40 % of it).
TEST(ConvertCli, TargetSizeOfAClipIsTheClipsSize)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString source = out.filePath("noise.mp4");
    QProcess make;
    make.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=8,noise=alls=30:allf=t+u",
                          "-f", "lavfi", "-i", "sine=d=8", "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast",
                          "-c:a", "aac", "-shortest", source});
    ASSERT_TRUE(make.waitForFinished(120000));
    ASSERT_EQ(make.exitCode(), 0);
    const CliRun r = Cli(Convert({source}, out.filePath("fitted"),
                                 {"-p", "MP4 - H.264 Video", "--size", "320x240", "--clip-start", "2", "--clip-end", "5",
                                  "--target-size", "300K", "-q"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const qint64 size = QFileInfo(r.Out.trimmed()).size();
    EXPECT_LE(size, 300000);
    EXPECT_GE(size, 270000);
}

} // namespace

namespace {

// --estimate prints each file's measured size and time with their range and
// writes nothing; a target-size task's estimate is its target; a file that
// cannot be read ends the command with status 2.
TEST(ConvertCli, EstimatePrintsSizeAndTimeAndConvertsNothing)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString source = Fixture("join_7s.mp4");
    const QRegularExpression line(QStringLiteral(
        R"(: \d+\.\d\d MB \(\d+\.\d\d MB - \d+\.\d\d MB\), \d\d:\d\d:\d\d \(\d\d:\d\d:\d\d - \d\d:\d\d:\d\d\)(; PSNR \d+\.\d\d dB, SSIM [01]\.\d{4})?$)"));
    for (const char *profile : {"MP4 - H.264 Video", "Copy Streams - MKV"}) {
        const CliRun r = Cli(Convert({source}, out.path(), {"-p", profile, "--estimate"}));
        EXPECT_EQ(r.ExitCode, 0) << profile << ": " << r.Err.toStdString();
        EXPECT_TRUE(line.match(r.Out.trimmed()).hasMatch()) << profile << ": " << r.Out.toStdString();
        // The picture's quality where it is converted; a copy is the source itself.
        EXPECT_EQ(r.Out.contains("; PSNR "), QString(profile).startsWith("MP4")) << r.Out.toStdString();
        EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
    const CliRun target = Cli(Convert({source}, out.path(), {"-p", "MP4 - H.264 Video", "--target-size", "0.5M", "--estimate"}));
    EXPECT_EQ(target.ExitCode, 0) << target.Err.toStdString();
    EXPECT_TRUE(target.Out.trimmed().endsWith(QStringLiteral(": 0.50 MB (0.45 MB - 0.50 MB), the target"))) << target.Out.toStdString();
    const CliRun bad = Cli(Convert({out.filePath("missing.mp4")}, out.path(), {"-p", "MP4 - H.264 Video", "--estimate"}));
    EXPECT_EQ(bad.ExitCode, 2) << bad.Err.toStdString();
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
