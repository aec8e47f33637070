// Batches at scale through the real command-line tool: folders converted
// with their tree, names from patterns, reruns, one job of a cluster, the
// watched folder fed by a slow writer.  Short clips are made here with the
// ffmpeg command; outputs are checked with ffprobe.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace {

// The tool's path is fixed at build time from FFW_PROGRAM_DIR.
const QString kCli = QStringLiteral(FFW_PROGRAM_DIR "/flvframewell-cli");
const QString kProfile = QStringLiteral("MP4 - H.264 Video");

struct CliResult {
    int ExitCode = -1;
    QString Out, Err;
};

// Runs the tool to its end, waiting at most five minutes. By default it gets the test's own
// environment.
CliResult Cli(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(kCli, args);
    EXPECT_TRUE(p.waitForFinished(300000)) << "the command did not end";
    // An exit by crash gives -1, so a crash can never match an expected code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A clip of `seconds` with pictures and sound, and a title tag.
void MakeClip(const QString &path, double seconds = 1, const QString &title = QString())
{
    // Builds a small clip with the lavfi test picture and a sine tone, encoded as mpeg4 and mp2.
    // -shortest ends the clip with the shorter of the two, -y overwrites an old file, and -nostdin
    // keeps ffmpeg from reading the test's input.
    QDir().mkpath(QFileInfo(path).path());
    QStringList args{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc=size=160x120:rate=25:d=%1").arg(seconds), "-f", "lavfi", "-i",
                     QStringLiteral("sine=d=%1").arg(seconds), "-shortest", "-c:v", "mpeg4", "-c:a", "mp2"};
    if (!title.isEmpty())
        args << "-metadata" << QStringLiteral("title=%1").arg(title);
    QProcess p;
    // The output path is appended last, where ffmpeg expects it.
    p.start("ffmpeg", args << path);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

struct Probed {
    QString VideoCodec;
    int Width = 0, Height = 0;
    double Duration = -1;
};

// Reads the first video stream's codec and size, and the length of the whole container. JSON gives
// the length as text. When ffprobe reports none, the empty text converts to 0, not the default -1.
Probed Probe(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                        "-show_entries", "format=duration", "-of", "json", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    Probed r;
    const QJsonObject s = root["streams"].toArray().at(0).toObject();
    r.VideoCodec = s["codec_name"].toString();
    r.Width = s["width"].toInt();
    r.Height = s["height"].toInt();
    r.Duration = root["format"].toObject()["duration"].toString().toDouble();
    return r;
}

// Every file below a folder, relative, hidden ones too.
QStringList Tree(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The inode and size of a file: equal stamps mean the same file was left untouched. Stamp gives
// {0, -1} for a missing path.
struct FileStamp {
    ino_t Inode = 0;
    qint64 Size = -1;
    bool operator==(const FileStamp &) const = default;
};
FileStamp Stamp(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, qint64(st.st_size)};
}

// Progress in JSON is one object per line. A line that does not parse fails the test but still
// adds an empty object, so later lines keep their places.
QList<QJsonObject> JsonLines(const QString &text)
{
    QList<QJsonObject> lines;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError e;
        const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8(), &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
        lines << d.object();
    }
    return lines;
}

// The profile used here gives H.264 at 640x360. The length may differ from the clip's by up to
// 0.25 s.
void ExpectConverted(const QString &file, double seconds = 1)
{
    const Probed p = Probe(file);
    EXPECT_EQ(p.VideoCodec, "h264") << file.toStdString();
    EXPECT_EQ(p.Width, 640);
    EXPECT_EQ(p.Height, 360);
    EXPECT_NEAR(p.Duration, seconds, 0.25) << file.toStdString();
}

} // namespace

TEST(BatchCli, AFolderTreeIsMirroredAndNamedByThePattern)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/library", out = dir.path() + "/out";
    MakeClip(src + "/2024/May/clip.avi");
    MakeClip(src + "/2024/June/clip.avi");
    MakeClip(src + "/clip.avi", 1, "../../../escaped");
    QFile notes(src + "/2024/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a film");
    notes.close();

    // The output tree repeats the source tree. {folder} is the name of the folder right above the
    // source, so the top clip gets "library".
    const CliResult r =
        Cli({"convert", src, "--recursive", "-p", kProfile, "--out", out, "--name", "{folder}-{name}-{size}"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_EQ(Tree(out), (QStringList{"2024/June/June-clip-640x360.mp4", "2024/May/May-clip-640x360.mp4",
                                      "library-clip-640x360.mp4"}));
    ExpectConverted(out + "/2024/May/May-clip-640x360.mp4");
    // notes.txt is not a film, and the tool says that it passed over it.
    EXPECT_TRUE(r.Err.contains("passed over")) << r.Err.toStdString();

    // A title that tries to climb out of the output folder stays inside it;
    // two sources of one name get two outputs.
    const QString out2 = dir.path() + "/out2";
    // Two sources named on the command line, without --recursive, are named flat. The climbing
    // title is flattened as in the pattern table. The May clip has no title and falls back to its
    // name.
    const CliResult t = Cli({"convert", src + "/clip.avi", src + "/2024/May/clip.avi", "-p", kProfile, "--out", out2,
                       "--name", "{title}", "-q"});
    EXPECT_EQ(t.ExitCode, 0) << t.Err.toStdString();
    EXPECT_EQ(Tree(out2), (QStringList{"_._.._.._escaped.mp4", "clip.mp4"}));
    // Only the three folders the test made exist, so no output was written above the temporary
    // folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"library", "out", "out2"}));
    // Default policy: clip.mp4 from the run before is there, so both new outputs are numbered, and
    // the second one skips the name the first one holds.
    const CliResult same = Cli({"convert", src + "/2024/May/clip.avi", src + "/2024/June/clip.avi", "-p", kProfile, "--out",
                          out2, "--name", "{name}", "-q"});
    EXPECT_EQ(same.ExitCode, 0);
    EXPECT_EQ(Tree(out2), (QStringList{"_._.._.._escaped.mp4", "clip.mp4", "clip_(1).mp4", "clip_(2).mp4"}));

    // 2 is the exit code the tests expect for a rejected pattern, profile file, profile or output
    // folder.
    EXPECT_EQ(Cli({"convert", src, "-p", kProfile, "--out", out, "--name", "{nmae}"}).ExitCode, 2);
}

TEST(BatchCli, RerunsSkipOrReplaceOnlyOurOwnOutputs)
{
    QTemporaryDir dir;
    const QString src = dir.path() + "/in", out = dir.path() + "/out";
    MakeClip(src + "/a.avi");
    MakeClip(src + "/b.avi");
    ASSERT_EQ(Cli({"convert", src, "-p", kProfile, "--out", out, "-q"}).ExitCode, 0);
    const FileStamp a = Stamp(out + "/a_(new).mp4"), b = Stamp(out + "/b_(new).mp4");
    ASSERT_GT(a.Size, 0);

    // Every output is already there. Nothing is written, so no output path is printed on standard
    // output, and both skips are reported on standard error.
    const CliResult rerun = Cli({"convert", src, "-p", kProfile, "--out", out, "--skip-existing"});
    EXPECT_EQ(rerun.ExitCode, 0) << rerun.Err.toStdString();
    EXPECT_TRUE(rerun.Out.isEmpty());
    EXPECT_EQ(rerun.Err.count("skipped"), 2) << rerun.Err.toStdString();
    EXPECT_EQ(Tree(out), (QStringList{"a_(new).mp4", "b_(new).mp4"}));
    // Same inode and size: the output was not rewritten.
    EXPECT_EQ(Stamp(out + "/a_(new).mp4"), a);

    // The user's own file under b's name is kept, and b gets the next name.
    ASSERT_TRUE(QFile::remove(out + "/b_(new).mp4"));
    QFile users(out + "/b_(new).mp4");
    ASSERT_TRUE(users.open(QIODevice::WriteOnly));
    users.write("the user's own");
    users.close();
    const FileStamp usersStamp = Stamp(out + "/b_(new).mp4");
    const CliResult replace = Cli({"convert", src, "-p", kProfile, "--out", out, "--existing", "replace", "-q"});
    EXPECT_EQ(replace.ExitCode, 0) << replace.Err.toStdString();
    EXPECT_EQ(Tree(out), (QStringList{"a_(new).mp4", "b_(new).mp4", "b_(new_1).mp4"}));
    // A new inode: a's output was replaced by a newly committed file and not written over in
    // place.
    EXPECT_NE(Stamp(out + "/a_(new).mp4").Inode, a.Inode); // replaced by a new output
    ExpectConverted(out + "/a_(new).mp4");
    // The user's file keeps its inode and size, and b's output goes to b_(new_1).mp4.
    EXPECT_EQ(Stamp(out + "/b_(new).mp4"), usersStamp);
    EXPECT_TRUE(replace.Err.contains("not written by this program")) << replace.Err.toStdString();
    Q_UNUSED(b);
}

TEST(BatchCli, OneJobOfAClusterWritesExactlyItsOutput)
{
    QTemporaryDir dir;
    const QString in = dir.path() + "/in", job = dir.path() + "/job";
    MakeClip(in + "/clip.avi", 2);
    QFile broken(in + "/broken.avi");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(5000, '\x42'));
    broken.close();
    const QStringList inputs = Tree(in);
    // A home folder and XDG folders of its own. They let the check below show that the tool leaves
    // nothing in the user's folders.
    QDir().mkpath(dir.path() + "/home");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path() + "/home");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/home/.config");
    env.insert("XDG_DATA_HOME", dir.path() + "/home/.local/share");
    env.insert("XDG_CACHE_HOME", dir.path() + "/home/.cache");

    const QString target = job + "/result/clip.mp4";
    // --output gives one exact name in a job folder that does not exist yet. --progress json
    // prints one object per line on standard output.
    const CliResult r = Cli({"convert", in + "/clip.avi", "-p", kProfile, "--output", target, "--progress", "json"}, env);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const QList<QJsonObject> lines = JsonLines(r.Out);
    ASSERT_FALSE(lines.isEmpty());
    for (const QJsonObject &o : lines) {
        EXPECT_EQ(o["file"].toString(), in + "/clip.avi");
        for (const char *key : {"percent", "speed", "left", "state"})
            EXPECT_TRUE(o.contains(key)) << key;
    }
    EXPECT_EQ(lines.back()["state"].toString(), "done");
    EXPECT_EQ(lines.back()["output"].toString(), target);
    EXPECT_EQ(lines.back()["percent"].toDouble(), 100);
    ExpectConverted(target, 2);
    // Nothing but the output: not in the home folder, not beside the input.
    EXPECT_EQ(Tree(job), QStringList{"result/clip.mp4"});
    EXPECT_EQ(Tree(dir.path() + "/home"), QStringList{});
    EXPECT_EQ(Tree(in), inputs);

    // The exact name is not numbered: a rerun fails, or skips when asked.
    const FileStamp first = Stamp(target);
    const CliResult again = Cli({"convert", in + "/clip.avi", "-p", kProfile, "--output", target, "--progress", "json"}, env);
    // The same exact name again is refused: exit 1 and a last state of "failed". With
    // --skip-existing the run gives 0 and "skipped", and the file stays as it was.
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_EQ(JsonLines(again.Out).back()["state"].toString(), "failed");
    const CliResult skip =
        Cli({"convert", in + "/clip.avi", "-p", kProfile, "--output", target, "--skip-existing", "--progress", "json"}, env);
    EXPECT_EQ(skip.ExitCode, 0);
    EXPECT_EQ(JsonLines(skip.Out).back()["state"].toString(), "skipped");
    EXPECT_EQ(Stamp(target), first);
    EXPECT_EQ(Tree(job), QStringList{"result/clip.mp4"});

    // One file that cannot be read: it fails alone, and says so in its line.
    const CliResult mixed = Cli({"convert", in + "/broken.avi", in + "/clip.avi", "-p", kProfile, "--out", job + "/two",
                           "--progress", "json"},
                          env);
    EXPECT_EQ(mixed.ExitCode, 1);
    QHash<QString, QString> last;
    // Later lines replace earlier ones in the hash, so each file keeps only its last state.
    for (const QJsonObject &o : JsonLines(mixed.Out))
        last[o["file"].toString()] = o["state"].toString();
    EXPECT_EQ(last.value(in + "/broken.avi"), "failed");
    EXPECT_EQ(last.value(in + "/clip.avi"), "done");
    // With --out instead of --output the default naming applies, and the unreadable file leaves
    // nothing behind.
    EXPECT_EQ(Tree(job + "/two"), QStringList{"clip_(new).mp4"});
}

TEST(BatchCli, AProfileFileStandsInForUserIni)
{
    QTemporaryDir dir;
    MakeClip(dir.path() + "/clip.avi");
    QFile good(dir.path() + "/small.profile");
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    // The profile file takes the place of a saved profile and sets 320x180 over the base.
    good.write("[Profile]\nBase = MP4 - H.264 Video\nName = Small\nWidth = 320\nHeight = 180\n");
    good.close();
    const CliResult r = Cli({"convert", dir.path() + "/clip.avi", "--profile-file", dir.path() + "/small.profile", "--output",
                       dir.path() + "/out/small.mp4", "-q"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    const Probed p = Probe(dir.path() + "/out/small.mp4");
    EXPECT_EQ(p.Width, 320);
    EXPECT_EQ(p.Height, 180);

    QFile bad(dir.path() + "/bad.profile");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[Profile]\nBase = MP4 - H.264 Video\nWidth = 32O\nHeight = 180\n");
    bad.close();
    const CliResult damaged = Cli({"convert", dir.path() + "/clip.avi", "--profile-file", dir.path() + "/bad.profile",
                             "--output", dir.path() + "/out2/x.mp4"});
    EXPECT_EQ(damaged.ExitCode, 2);
    EXPECT_TRUE(damaged.Err.contains(dir.path() + "/bad.profile:3: '32O'")) << damaged.Err.toStdString();
    // The output folder is never made, so the profile file is checked before any folder is
    // created.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/out2"));
}

TEST(BatchCli, AWatchedFolderFedByASlowWriterConvertsEachFileOnceWhole)
{
    QTemporaryDir dir;
    const QString in = dir.path() + "/in", out = dir.path() + "/out", done = dir.path() + "/done";
    QDir().mkpath(in);
    MakeClip(dir.path() + "/clip.avi", 3);
    MakeClip(in + "/there.avi");
    // The clip arrives in pieces, a pause between them: a copy from a slow
    // card.  Written by a process of its own.
    QProcess writer;
    // Appends the 3 s clip to arriving.avi 8192 bytes at a time, with a pause of 0.15 s after each
    // piece, from a process of its own.
    writer.start("bash", {"-c", "set -e; n=$(stat -c %s \"$1\"); i=0; while [ $i -lt $n ]; do "
                                "dd if=\"$1\" bs=8192 skip=$((i/8192)) count=1 status=none >> \"$2\"; "
                                "i=$((i+8192)); sleep 0.15; done",
                          "writer", dir.path() + "/clip.avi", in + "/arriving.avi"});
    // The watch starts only once the file exists, so it first sees the file while it is still
    // growing.
    ASSERT_TRUE(ffw::test::WaitFor([&] { return QFileInfo::exists(in + "/arriving.avi"); }, 30000));
    // --once makes the run end on its own. --done is where handled sources are moved.
    const QStringList args{"watch", in, "-p", kProfile, "--out", out, "--done", done, "--settle", "2", "--once"};
    const CliResult first = Cli(args);
    ASSERT_TRUE(writer.waitForFinished(120000));
    EXPECT_EQ(first.ExitCode, 0) << first.Err.toStdString();
    // The hidden journal is kept in the output folder, beside the outputs.
    EXPECT_EQ(Tree(out), (QStringList{".flvframewell-watch.state", "arriving_(new).mp4", "there_(new).mp4"}));
    // Converted whole, not the part there was when it was first seen.
    ExpectConverted(out + "/arriving_(new).mp4", 3);
    // Both sources were moved into the done folder, leaving the watched folder empty.
    EXPECT_EQ(Tree(done), (QStringList{"arriving.avi", "there.avi"}));
    EXPECT_EQ(Tree(in), QStringList{});

    // A file that is put back is the same file: not converted twice, even
    // by a new run; a new file is.
    ASSERT_TRUE(QFile::rename(done + "/there.avi", in + "/there.avi"));
    MakeClip(in + "/later.avi");
    const CliResult second = Cli(args);
    EXPECT_EQ(second.ExitCode, 0) << second.Err.toStdString();
    // Standard output holds just the path of each new output, one per line.
    EXPECT_EQ(second.Out.trimmed(), out + "/later_(new).mp4");
    EXPECT_FALSE(QFileInfo::exists(out + "/there_(new_1).mp4"));
}

TEST(BatchCli, AWatchEndsCleanlyOnSigterm)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/in");
    QProcess watch;
    // Without --once the watch runs until it is stopped.
    watch.start(kCli, {"watch", dir.path() + "/in", "-p", kProfile, "--out", dir.path() + "/out"});
    ASSERT_TRUE(watch.waitForStarted());
    MakeClip(dir.path() + "/in/a.avi");
    QString printed;
    // Collects standard output until one whole line has arrived: the path of a's output.
    ASSERT_TRUE(ffw::test::WaitFor(
        [&] {
            printed += QString::fromUtf8(watch.readAllStandardOutput());
            return printed.contains('\n');
        },
        120000));
    EXPECT_EQ(printed.trimmed(), dir.path() + "/out/a_(new).mp4");
    // Stopped while idle: ends at once with SIGTERM's status.
    watch.terminate();
    ASSERT_TRUE(watch.waitForFinished(60000));
    EXPECT_EQ(watch.exitCode(), 143);
    ExpectConverted(dir.path() + "/out/a_(new).mp4");
    EXPECT_EQ(Cli({"watch", dir.path() + "/in", "-p", "no such profile"}).ExitCode, 2);
    // A watched folder that is also the output folder is refused.
    EXPECT_EQ(Cli({"watch", dir.path() + "/in", "-p", kProfile, "--out", dir.path() + "/in"}).ExitCode, 2);
}
