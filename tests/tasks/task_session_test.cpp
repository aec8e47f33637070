// The file list on disk: every field and node back as it was, damaged and
// foreign files read as far as they are sound, gone files left out, cut-off
// outputs told from the user's files, and saving that keeps pace with the list.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "tasks/task_session.h"

using namespace ffw;

namespace {

// A record with every field away from its default, and each value its own.
TTree Filled(const QString &file, int id, int seed)
{
    // Every field gets a value that differs from its default and, through the seed, from the other
    // records, so a field lost or swapped while saving shows in the comparison.
    TTree t;
    t.FileName = file;
    t.Caption = QFileInfo(file).fileName();
    t.TaskID = id;
    t.DurationText = QStringLiteral("00:01:%1").arg(seed, 2, 10, QLatin1Char('0'));
    t.SizeText = QStringLiteral("1.%1 MB").arg(seed);
    t.ProfileName = QStringLiteral("MP4 \"Video\" – ünïcode %1").arg(seed);
    t.EstimatedSize = QStringLiteral("3.%1 MB").arg(seed);
    t.State = StateConverting;
    t.OutputName = file + QStringLiteral(".out");
    // 9 007 199 254 740 993 is 2^53 + 1, which a double would round to 2^53.
    t.Duration = 9'007'199'254'740'993LL + seed; // beyond a double's exact range
    t.ProfileIndex = 40 + seed;
    t.HasAudio = true;
    t.HasVideo = true;
    t.SourceWidth = 1920 + seed;
    t.SourceHeight = 1080 + seed;
    t.TypeCode = QStringLiteral("T%1").arg(seed);
    t.Ext = QStringLiteral(".mp4");
    t.Width = 640 + seed;
    t.Height = 480 + seed;
    t.AspectRatio = QStringLiteral("16:9");
    t.Video_Bitrate = 1'500'000 + seed;
    // A frame rate with many digits checks that doubles come back exactly, not rounded.
    t.Frame_Rate = 29.97002997 + seed;
    t.Sample_Rate = 44100 + seed;
    t.Audio_Bitrate = 128000 + seed;
    t.Channels = 2;
    t.Interpolation = 3 + seed;
    t.ResizeStyle = 4 + seed;
    t.Zoom = 5 + seed;
    t.AudioEncoder = QStringLiteral("aac");
    t.VideoEncoder = QStringLiteral("libx264");
    t.Norm = 2;
    t.Volume = 200 + seed;
    t.Formate = 6 + seed;
    t.Loudness = -23.5 + seed;
    t.TruePeak = -1.5 - seed;
    t.EffectOn = true;
    t.EffectWholeFrame = true;
    t.EffectScaleX = 2.2857142857142856;
    t.EffectScaleY = 1.75 + seed;
    t.EffectLeft = 10 + seed;
    t.EffectTop = 11 + seed;
    t.EffectRight = 300 + seed;
    t.EffectBottom = 200 + seed;
    t.EffectViewLeft = 5 + seed;
    t.EffectViewTop = 6 + seed;
    t.EffectViewRight = 150 + seed;
    t.EffectViewBottom = 100 + seed;
    t.Brightness = -100 - seed;
    t.Mosaic = 7 + seed;
    t.Contrast = 50 + seed;
    t.Saturation = -60 - seed;
    t.Blur = 3;
    t.Sharpen = 4;
    t.Emboss = 5;
    t.Noise = 90 + seed;
    t.OldFilm = 12 + seed;
    t.Red = 30 + seed;
    t.Green = -40 - seed;
    t.Blue = 50 + seed;
    t.IsMerge = false;
    t.ClipOn = true;
    t.ClipStart = 1'250'000 + seed;
    t.ClipEnd = 7'500'000'000LL + seed;
    t.CropOn = true;
    t.CropAreaLeft = 12 + seed;
    t.CropAreaRight = 600 + seed;
    t.CropAreaTop = 14 + seed;
    t.CropAreaBottom = 400 + seed;
    t.CropViewLeft = 3 + seed;
    t.CropViewRight = 270 + seed;
    t.CropViewTop = 4 + seed;
    t.CropViewBottom = 200 + seed;
    // Odd and even seeds alternate between the word forms and the number lists of the track
    // choice.
    t.AudioTracks = seed % 2 ? QStringLiteral("default") : QStringLiteral("2,1");
    t.SubtitleTracks = seed % 2 ? QStringLiteral("none") : QStringLiteral("%1").arg(3 + seed);
    t.BurnSubtitle = 3 + seed;
    // Subtitle names with a space, a comma, quotes and non-ASCII letters check the escaping of the
    // list.
    t.SubtitleFiles = {file + QStringLiteral(".fr.srt"), QStringLiteral("/sub titles/ünï, \"q\" %1.ass").arg(seed)};
    t.CropScaleX = 2.5 + seed;
    t.CropScaleY = 2.25 + seed;
    t.CropLeft = 16 + seed;
    t.CropRight = 624 + seed;
    t.CropTop = 8 + seed;
    t.CropBottom = 472 + seed;
    return t;
}

TTree Entry(const QString &caption)
{
    TTree e;
    e.Caption = caption;
    return e;
}

// The whole tree of a list: records, check boxes, nesting.
struct TFlatNode {
    // Depth below the top: 0 for a task, 1 for its entries and members, 2 for detail lines.
    int Level;
    TTree Data;
    // Whether the node shows a check box at all; Checked is its state.
    bool Box;
    bool Checked;
    bool operator==(const TFlatNode &) const = default;
};

// Walks depth-first, each parent before its children, so two trees with the same flat list and
// levels have the same shape and content.
void Flatten(const TTaskListModel &list, const QModelIndex &node, int level, std::vector<TFlatNode> &out)
{
    for (int r = 0; r < list.rowCount(node); ++r) {
        const QModelIndex c = list.index(r, 0, node);
        out.push_back({level, *list.Record(c), bool(list.flags(c) & Qt::ItemIsUserCheckable), list.IsChecked(c)});
        Flatten(list, c, level + 1, out);
    }
}

std::vector<TFlatNode> Flat(const TTaskListModel &list)
{
    std::vector<TFlatNode> out;
    Flatten(list, {}, 0, out);
    return out;
}

// A file that exists, for tasks that must come back.
QString Touch(const QTemporaryDir &dir, const QString &name)
{
    // Writes five bytes, so every touched file is 5 bytes long; the crash test below counts on
    // that.
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("media");
    return f.fileName();
}

// The first line of a list file: the format name and version 1.
const QByteArray kHeader = R"({"format":"FLV Framewell Pro task list","version":1})";

class TaskSession : public ::testing::Test {
protected:
    // The global counter starts at 0 in each test, so the numbers given after a restore can be
    // checked.
    void SetUp() override { NextTaskID = 0; }
    QTemporaryDir dir;
};

} // namespace

TEST_F(TaskSession, EveryFieldEntryMemberAndCheckBoxComesBack)
{
    TTaskListModel list;
    // A plain task with clip, crop and an unchecked effect entry, each with
    // detail lines; an unchecked task; a merge of two members with an effect.
    const QModelIndex plain = list.AppendTask(Filled(Touch(dir, "a clip.mp4"), 3, 1));
    // The last argument is the entry's own box state; the Effect entry below is saved unchecked.
    const QModelIndex clip = list.AddEntry(plain, Entry("Clip"), true, true);
    list.AddDetail(clip, "StartTime = 00:00:01.250");
    list.AddDetail(clip, "EndTime   = 02:05:00.000");
    const QModelIndex crop = list.AddEntry(plain, Entry("Crop"), true, true);
    list.AddDetail(crop, "Left = 16");
    const QModelIndex effect = list.AddEntry(plain, Entry("Effect"), true, false);
    list.AddDetail(effect, "Brightness = -101");
    TTree unchecked = Filled(Touch(dir, "b.flv"), 4, 2);
    unchecked.State = StateDone;
    list.setData(list.AppendTask(unchecked), Qt::Unchecked, Qt::CheckStateRole);
    TTree merge = Filled(Touch(dir, "m1.avi"), 9, 3);
    merge.IsMerge = true;
    merge.Caption = "Merged item 1";
    merge.State = StateWaiting;
    const QModelIndex m = list.AppendTask(merge);
    // The first member names the same file as the merge itself.
    list.AddEntry(m, Filled(Touch(dir, "m1.avi"), 7, 4), false);
    list.AddEntry(m, Filled(Touch(dir, "m 2.avi"), 8, 5), false);
    list.AddDetail(list.AddEntry(m, Entry("Effect"), true, true), "Noise = 93");

    // Outputs are keyed by task number: 3 is Converting, 4 Done and 9, the merge, Waiting.
    TOutputRecords outputs;
    outputs[3] << TOutputRecord{"/out/a clip_(new).mp4", 1700000000123};
    outputs[4] << TOutputRecord{"/out/b_(new).flv", 1700000000123}; // "Done": dropped
    outputs[9] << TOutputRecord{"/merge/m1.tmp", 1700000000000} << TOutputRecord{"/out/Merged item 1.mp4", 1700000100000};
    const QByteArray text = WriteTaskList(list, outputs);

    TSavedList saved = ReadTaskList(text);
    MarkGoneFiles(saved);
    EXPECT_TRUE(saved.Recognised);
    EXPECT_EQ(saved.Version, TaskListVersion);
    EXPECT_EQ(saved.DamagedLines, 0);
    EXPECT_EQ(saved.DamagedValues, 0);
    ASSERT_EQ(saved.Tasks.size(), 3);
    EXPECT_EQ(saved.Tasks[0].Outputs.size(), 1);
    EXPECT_EQ(saved.Tasks[0].Outputs[0].FileName, "/out/a clip_(new).mp4");
    EXPECT_EQ(saved.Tasks[0].Outputs[0].StartedMsecs, 1700000000123);
    EXPECT_TRUE(saved.Tasks[1].Outputs.isEmpty()) << "a finished task's output is the user's";
    EXPECT_EQ(saved.Tasks[2].Outputs.size(), 2);
    // Tasks 3 and 9 were cut off by a run; task 4 had finished.
    EXPECT_EQ(saved.UnfinishedCount(), 2);

    TTaskListModel back;
    // All three files exist, so every task comes back.
    EXPECT_EQ(RestoreTaskList(back, saved), 3);
    std::vector<TFlatNode> expected = Flat(list);
    // What a run cut off is ready to run again; nothing else changes.
    for (TFlatNode &n : expected)
        if (n.Level == 0 && (n.Data.State == StateConverting || n.Data.State == StateWaiting))
            n.Data.State = StateReady;
    const std::vector<TFlatNode> got = Flat(back);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == expected[i]) << "node " << i << " " << got[i].Data.Caption.toStdString();
    // The highest number restored is 9, among 3, 4, 9, 7 and 8, so the next task gets 10.
    EXPECT_EQ(NextTaskID, 10) << "new tasks number on past the restored ones";
    // The Effect entry was saved unchecked, yet the task keeps EffectOn as written in its record.
    EXPECT_TRUE(back.Record(back.TaskIndex(0))->EffectOn) << "the task's own flag, as saved";
}

TEST_F(TaskSession, DamagedForeignAndOtherVersionFilesGiveWhatIsSound)
{
    const QString a = Touch(dir, "a.mp4");
    const QString b = Touch(dir, "b.mp4");
    // A minimal task line with a box, a check and a record of file, state, profile and width 320;
    // extra keys are spliced in before the closing braces.
    const auto line = [](const QString &file, const QByteArray &more = {}) {
        return QByteArray(R"({"box":true,"checked":true,"record":{"FileName":")") + file.toUtf8() +
               R"(","State":"Ready","ProfileName":"FLV","Width":320)" + more + "}}";
    };
    struct Case {
        const char *name;
        QByteArray text;
        bool recognised;
        QStringList files;
        int damagedLines, damagedValues;
    };
    // Cutting this line in half leaves a last line that does not parse.
    const QByteArray full = line(b);
    // A wrong value counts once per field: the track case holds four in the first line and three
    // in the second, 7 in all; a dropped line counts once.
    const std::vector<Case> cases = {
        {"sound", kHeader + "\n" + line(a) + "\n" + line(b) + "\n", true, {a, b}, 0, 0},
        {"cut off in the last task", kHeader + "\n" + line(a) + "\n" + full.left(full.size() / 2), true, {a}, 1, 0},
        {"cut off in the header", kHeader.left(20), false, {}, 0, 0},
        {"a garbled line between", kHeader + "\n" + line(a) + "\n\x01\xff{]]\n" + line(b) + "\n", true, {a, b}, 1, 0},
        {"a line that is not an object", kHeader + "\n[1,2]\n" + line(b) + "\n", true, {b}, 1, 0},
        {"newer version with keys unknown here",
         R"({"format":"FLV Framewell Pro task list","version":7,"compression":"none"})" "\n" +
             line(a, R"(,"Rotation":90,"HdrMode":"pq")") + "\n",
         true, {a}, 0, 0},
        {"older version without a version", R"({"format":"FLV Framewell Pro task list"})" "\n" + line(a) + "\n",
         true, {a}, 0, 0},
        {"values of the wrong type", kHeader + "\n" + line(a, R"(,"Height":"tall","ClipOn":1,"Frame_Rate":[25])") + "\n",
         true, {a}, 0, 3},
        {"values out of range", kHeader + "\n" + line(a, R"(,"Brightness":9999,"Volume":-7,"Channels":1000)") + "\n",
         true, {a}, 0, 3},
        {"a loudness target and ceiling out of range",
         kHeader + "\n" + line(a, R"(,"Loudness":-3,"TruePeak":4)") + "\n", true, {a}, 0, 2},
        {"an integer too large for its field", kHeader + "\n" + line(a, R"(,"SourceWidth":4294967296)") + "\n",
         true, {a}, 0, 1},
        {"a task without its file", kHeader + "\n" + R"({"record":{"State":"Ready"}})" "\n" + line(b) + "\n", true,
         {b}, 1, 0},
        {"children that are not a list", kHeader + "\n" + line(a).chopped(1) + R"(,"children":{"x":1}})" "\n", true,
         {a}, 0, 1},
        {"another program's file", R"({"format":"something else","version":1})" "\n" + line(a) + "\n", false, {}, 0, 0},
        {"a track choice this program would not write",
         kHeader + "\n" +
             line(a, R"(,"AudioTracks":"1,,x","SubtitleTracks":"all","BurnSubtitle":-5,"SubtitleFiles":"a.srt")") +
             "\n" + line(b, R"(,"AudioTracks":"-1","SubtitleTracks":"2;3","SubtitleFiles":["a.srt",7])") + "\n",
         true, {a, b}, 0, 7},
        {"empty", "", false, {}, 0, 0},
        {"binary", QByteArray("\x00\x01\x02\xff\xfe\n\x00", 7), false, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TSavedList saved = ReadTaskList(c.text);
        EXPECT_EQ(saved.Recognised, c.recognised);
        QStringList files;
        for (const TSavedTask &t : saved.Tasks)
            files << t.Node.Data.FileName;
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(saved.DamagedLines, c.damagedLines);
        EXPECT_EQ(saved.DamagedValues, c.damagedValues);
        // The sound fields of a damaged line are kept, the damaged ones are defaults.
        for (const TSavedTask &t : saved.Tasks) {
            EXPECT_EQ(t.Node.Data.Width, 320);
            EXPECT_EQ(t.Node.Data.ProfileName, "FLV");
            EXPECT_EQ(t.Node.Data.Height, 0);
            EXPECT_FALSE(t.Node.Data.ClipOn);
            EXPECT_EQ(t.Node.Data.Brightness, 0);
            EXPECT_EQ(t.Node.Data.SourceWidth, 0);
            // A list from before the track choice, or a damaged choice:
            // every track, nothing burned, no added file.
            EXPECT_EQ(t.Node.Data.AudioTracks, QString());
            EXPECT_EQ(t.Node.Data.SubtitleTracks, QString());
            EXPECT_EQ(t.Node.Data.BurnSubtitle, -1);
            EXPECT_TRUE(t.Node.Data.SubtitleFiles.isEmpty());
            // A list from before loudness, or a damaged target: off, -1 dBTP.
            EXPECT_EQ(t.Node.Data.Loudness, 0);
            EXPECT_EQ(t.Node.Data.TruePeak, -1);
        }
        TTaskListModel list;
        TSavedList marked = saved;
        MarkGoneFiles(marked);
        // The files of these cases all exist, so each task read is also restored.
        EXPECT_EQ(RestoreTaskList(list, marked), c.files.size());
    }
}

// Two lines share task number 5 and hold unknown states; they differ otherwise only in the
// profile, FLV against "---".
TEST_F(TaskSession, AnUnknownStateBecomesReadyOrNoneAndDuplicateIdsAreRenumbered)
{
    const QString a = Touch(dir, "a.mp4");
    const QByteArray text = kHeader + "\n" +
                            R"({"record":{"FileName":")" + a.toUtf8() + R"(","TaskID":5,"State":"Exploded","ProfileName":"FLV"}})" "\n" +
                            R"({"record":{"FileName":")" + a.toUtf8() + R"(","TaskID":5,"State":"Nope","ProfileName":"---"}})" "\n";
    TSavedList saved = ReadTaskList(text);
    MarkGoneFiles(saved);
    EXPECT_EQ(saved.DamagedValues, 2);
    TTaskListModel list;
    ASSERT_EQ(RestoreTaskList(list, saved), 2);
    EXPECT_EQ(list.Record(list.TaskIndex(0))->State, StateReady);
    EXPECT_EQ(list.Record(list.TaskIndex(1))->State, StateNone);
    EXPECT_EQ(list.Record(list.TaskIndex(0))->TaskID, 5);
    // The second 5 is renumbered to the next free number, 6, and the counter moves on to 7.
    EXPECT_EQ(list.Record(list.TaskIndex(1))->TaskID, 6);
    EXPECT_EQ(NextTaskID, 7);
}

TEST_F(TaskSession, TasksWhoseFilesAreGoneAreMarkedAndLeftOut)
{
    TTaskListModel list;
    const QString kept = Touch(dir, "kept.mp4");
    const QString gone = Touch(dir, "gone.mp4");
    const QString member = Touch(dir, "member.mp4");
    const QString goneMember = Touch(dir, "gone member.mp4");
    // Only this task is Ready; the others keep the Converting state of the filled record.
    TTree t = Filled(kept, 0, 0);
    t.State = StateReady;
    list.AppendTask(t);
    list.AppendTask(Filled(gone, 1, 0));
    TTree merge = Filled(member, 2, 0);
    merge.IsMerge = true;
    const QModelIndex m = list.AppendTask(merge);
    list.AddEntry(m, Filled(member, 3, 0), false);
    list.AddEntry(m, Filled(goneMember, 4, 0), false);
    list.AddEntry(m, Entry("Effect"), true);
    const QByteArray text = WriteTaskList(list, {});
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(QFile::remove(goneMember));

    TSavedList saved = ReadTaskList(text);
    MarkGoneFiles(saved);
    ASSERT_EQ(saved.Tasks.size(), 3);
    EXPECT_TRUE(saved.Tasks[0].GoneFiles.isEmpty());
    EXPECT_EQ(saved.Tasks[1].GoneFiles, QStringList{gone});
    // The merge's own file and its first member still exist; the gone member alone marks it.
    EXPECT_EQ(saved.Tasks[2].GoneFiles, QStringList{goneMember}) << "a merge is judged by its members";
    EXPECT_EQ(saved.GoneCount(), 2);
    EXPECT_EQ(saved.UnfinishedCount(), 1);
    TTaskListModel back;
    // Only the task whose files all exist comes back.
    EXPECT_EQ(RestoreTaskList(back, saved), 1);
    ASSERT_EQ(back.TaskCount(), 1);
    EXPECT_EQ(back.Record(back.TaskIndex(0))->FileName, kept);
}

namespace {

// Adds bytes at the end, as a running batch would keep writing.
void Append(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(bytes);
}

// An output as the running batch recorded it: taken as its own, then seen.
TOutputRecord Recorded(const QString &file, qint64 started)
{
    TOutputRecord r;
    r.FileName = file;
    r.StartedMsecs = started;
    // SeeOutput stores the file's identity; a file it cannot take as the batch's own fails here.
    EXPECT_TRUE(SeeOutput(r)) << qPrintable(file);
    return r;
}

// The same record as if the batch's last look was a minute ago: what a
// restart after a crash finds once the user has had time to act.
TOutputRecord LookedAtAMinuteAgo(TOutputRecord r)
{
    // Both times go back one minute in their own units, milliseconds and nanoseconds.
    r.SeenMsecs -= 60'000;
    r.ModifiedNs -= 60'000'000'000LL;
    return r;
}

} // namespace

TEST_F(TaskSession, OnlyTheBatchsOwnOutputIsRemoved)
{
    // The batch started a second ago, so every file written from here on is newer than it.
    const qint64 started = QDateTime::currentMSecsSinceEpoch() - 1000;
    QDir(dir.path()).mkdir("out");
    const QString out = QFileInfo(dir.filePath("out")).canonicalFilePath() + "/";

    const QString ours = Touch(dir, "out/ours_(new).flv");
    const TOutputRecord oursRecord = Recorded(ours, started);
    // 4096 more bytes than the record saw: still the batch's file, only longer.
    Append(ours, QByteArray(4096, 'v')); // the batch wrote on after the last look

    const QString older = Touch(dir, "out/user's older file.flv");
    QFile f(older);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Dated a minute before the batch started.
    ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(started - 60'000), QFileDevice::FileModificationTime));
    f.close();
    TOutputRecord olderRecord{older, started};
    EXPECT_FALSE(SeeOutput(olderRecord)) << "a file older than the batch is never taken as its own";

    // Replaced by a new file the user wrote at that name (a new inode).
    const QString replaced = Touch(dir, "out/replaced_(new).flv");
    const TOutputRecord replacedRecord = Recorded(replaced, started);
    const QString byHand = Touch(dir, "out/by hand.tmp");
    // The rename puts a new inode at the recorded name.
    ASSERT_EQ(::rename(QFile::encodeName(byHand).constData(), QFile::encodeName(replaced).constData()), 0);

    // Rewritten in place by hand after the crash: same inode, later change.
    const QString rewritten = Touch(dir, "out/rewritten_(new).flv");
    const TOutputRecord rewrittenRecord = LookedAtAMinuteAgo(Recorded(rewritten, started));
    {
        QFile w(rewritten);
        // Truncating and writing 8192 bytes changes the file in place after the record's last
        // look, a minute back.
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(QByteArray(8192, 'u'));
    }

    // Cut shorter than the batch last saw it.
    const QString shorter = Touch(dir, "out/shorter_(new).flv");
    Append(shorter, QByteArray(1000, 'v'));
    // Seen at 1005 bytes, then cut to 10.
    const TOutputRecord shorterRecord = Recorded(shorter, started);
    ASSERT_TRUE(QFile::resize(shorter, 10));

    // A task's own input, with its true identity, and a file the record
    // says lies in another folder.
    const QString input = Touch(dir, "out/source.flv");
    const TOutputRecord inputRecord = Recorded(input, started);
    TOutputRecord elsewhere = Recorded(Touch(dir, "elsewhere.flv"), started);
    // The record names a folder other than the one the file lies in.
    elsewhere.Folder = out.chopped(1);

    const QString link = dir.filePath("out/link_(new).flv");
    const QString target = Touch(dir, "out/target.flv");
    ASSERT_TRUE(QFile::link(target, link));
    // The identity is that of the target, while the path given is the link.
    TOutputRecord linkRecord = Recorded(target, started);
    linkRecord.FileName = link;
    TOutputRecord gone = Recorded(Touch(dir, "out/gone.flv"), started);
    QFile::remove(gone.FileName);
    TOutputRecord relative = oursRecord;
    // The identity of a real output, but a path that is not absolute.
    relative.FileName = "out/ours_(new).flv";

    struct Case {
        const char *name;
        TOutputRecord record;
        bool cutOff;
    };
    const std::vector<Case> cases = {
        {"the batch's own file, grown since the last look", oursRecord, true},
        {"an old record without identity, started at 1", TOutputRecord{input, 1}, false},
        {"an old record without identity of the batch's own file", TOutputRecord{ours, started}, false},
        {"older than the batch", olderRecord, false},
        {"replaced by a file written by hand", replacedRecord, false},
        {"rewritten in place after the crash", rewrittenRecord, false},
        {"shorter than last seen", shorterRecord, false},
        {"a task's input", inputRecord, false},
        {"recorded in another folder", elsewhere, false},
        {"a link at the path", linkRecord, false},
        {"not there", gone, false},
        {"a relative path", relative, false},
    };
    // The input list lets the check refuse a task's own source even with a matching record.
    const QStringList inputs = {input};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // On a mismatch the message shows the reason the file was kept.
        EXPECT_EQ(IsCutOffOutput(c.record, inputs), c.cutOff) << qPrintable(CutOffOutputKept(c.record, inputs));
    }

    // Only for tasks that did not end "Done", and never a task's input nor
    // a member of a merge, whatever task records it.
    TSavedList saved;
    // The running task records its own output along with files that must stay: an older file, a
    // link, a rewritten file, an input and a merge member.
    TSavedTask running;
    running.Node.Data.FileName = input;
    running.Node.Data.State = StateConverting;
    const QString member = Touch(dir, "out/member.avi");
    running.Outputs = {oursRecord, olderRecord, linkRecord, rewrittenRecord, TOutputRecord{input, 1},
                       Recorded(member, started)};
    TSavedTask merge;
    merge.Node.Data.FileName = member;
    merge.Node.Data.IsMerge = true;
    merge.Node.Data.State = StateReady;
    TSavedNode memberNode;
    memberNode.Data.FileName = member;
    merge.Node.Children << memberNode;
    TSavedTask done;
    done.Node.Data.FileName = Touch(dir, "done source.flv");
    done.Node.Data.State = StateDone;
    const QString finished = Touch(dir, "out/finished_(new).flv");
    done.Outputs = {Recorded(finished, started)};
    saved.Tasks = {running, merge, done};
    // Of all the records, only the grown file of the running task is removed; the finished task's
    // output stays.
    EXPECT_EQ(RemoveCutOffOutputs(saved), QStringList{ours});
    EXPECT_FALSE(QFileInfo::exists(ours));
    for (const QString &kept : {older, link, target, rewritten, input, member, finished})
        EXPECT_TRUE(QFileInfo::exists(kept)) << qPrintable(kept);
}

// A batch that crashes: the saver recorded its output while it ran, the
// next start finds the file as the batch left it and removes it; a user's
// file written at that name later stays.
TEST_F(TaskSession, ACrashedBatchsOutputIsRecordedWithItsIdentityAndRemovedAtRestore)
{
    TTaskListModel list;
    const QString source = Touch(dir, "source.mp4");
    TTree t = Filled(source, 5, 0);
    list.AppendTask(t);
    const QString file = dir.filePath("TaskList.jsonl");
    const QString output = Touch(dir, "source_(new).flv");
    // The saver writes this list to the file while enabled; a running batch makes it also watch
    // the recorded outputs.
    TTaskListSaver saver(list, file);
    saver.SetEnabled(true);
    saver.SetBatchRunning(true);
    // Two outputs of task 5, started a second ago; the second does not exist yet.
    saver.RecordOutputs({{5, output}, {5, dir.filePath("not yet there.flv")}},
                        QDateTime::currentMSecsSinceEpoch() - 1000);
    // The batch writes on; the saver's look every second keeps up.
    Append(output, QByteArray(100'000, 'v'));
    const auto savedSize = [&] {
        const TSavedList s = LoadTaskList(file);
        return s.Tasks.isEmpty() || s.Tasks[0].Outputs.isEmpty() ? qint64(-1) : s.Tasks[0].Outputs[0].Size;
    };
    // The record follows the file: 5 bytes from Touch plus the 100 000 appended is 100 005.
    QTRY_COMPARE_WITH_TIMEOUT(savedSize(), qint64(100'005), 30'000);
    // The second output appears only now: taken at the next look.
    Touch(dir, "not yet there.flv");
    // value(1) gives a default record while the second output is not yet listed, so the wait does
    // not index past the end.
    QTRY_VERIFY_WITH_TIMEOUT(LoadTaskList(file).Tasks[0].Outputs.value(1).Seen, 30'000);
    // Grown after the last look, like the batch's own file in the test above.
    Append(output, QByteArray(100, 'v'));

    // The program is gone without ending the batch; the next start:
    TSavedList saved = LoadTaskList(file);
    ASSERT_EQ(saved.Tasks.size(), 1);
    ASSERT_EQ(saved.Tasks[0].Outputs.size(), 2);
    const TOutputRecord &r = saved.Tasks[0].Outputs[0];
    EXPECT_TRUE(r.Seen);
    // The folder is stored in its canonical form.
    EXPECT_EQ(r.Folder, QFileInfo(dir.path()).canonicalFilePath());
    // Both outputs of the interrupted task go; its source stays.
    EXPECT_EQ(RemoveCutOffOutputs(saved), (QStringList{output, dir.filePath("not yet there.flv")}));
    EXPECT_TRUE(QFileInfo::exists(source));

    // The same record once the user has written a file at that name.
    Touch(dir, "source_(new).flv");
    EXPECT_TRUE(RemoveCutOffOutputs(saved).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(output));
}

// TaskList.jsonl read as the program's other own files: what is not a
// regular file, or too large, gives an empty list at once; a line too long
// to be one this program wrote is skipped without being parsed.
TEST_F(TaskSession, AHostileListFileNeitherBlocksNorFloods)
{
    const QString file = dir.filePath("TaskList.jsonl");
    const auto loadBounded = [&](const char *what) {
        // Run apart, so a read that blocks fails the test instead of hanging it.
        auto result = std::async(std::launch::async, [&] { return LoadTaskList(file); });
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << what << ": the read did not return";
            // The future's destructor would wait for the blocked read, so the process ends at once
            // instead.
            std::_Exit(1);
        }
        return result.get();
    };
    const auto maxRssMb = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        // On Linux ru_maxrss is the peak in kilobytes, so the difference measures how far the peak
        // rose.
        return u.ru_maxrss / 1024;
    };

    // A FIFO with no writer would block an ordinary open and read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_TRUE(loadBounded("a FIFO").Tasks.isEmpty());
    QFile::remove(file);

    // A link to an endless source must be refused before it is read.
    ASSERT_TRUE(QFile::link("/dev/zero", file));
    const long before = maxRssMb();
    EXPECT_TRUE(loadBounded("a link to /dev/zero").Tasks.isEmpty());
    EXPECT_LT(maxRssMb() - before, 200) << "MB taken by reading a link to /dev/zero";
    QFile::remove(file);

    // A 50 MB line of valid JSON between two sound tasks.
    const QString kept = Touch(dir, "kept.mp4");
    TTaskListModel list;
    list.AppendTask(Filled(kept, 1, 1));
    QByteArray text = WriteTaskList(list, {});
    QByteArray huge = R"({"record":{"FileName":")" + QFile::encodeName(kept) + "\",\"Caption\":\"";
    huge += QByteArray(50 * 1024 * 1024, 'a');
    huge += "\"}}\n";
    text += huge;
    // Appends the first task line again, from just after the header's newline up to and including
    // the next newline, so a sound task follows the huge line.
    text += text.mid(text.indexOf('\n') + 1, text.indexOf('\n', text.indexOf('\n') + 1) - text.indexOf('\n'));
    huge.clear();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(text), text.size());
    }
    // Frees the test's own copy so the peak measured below is the reader's.
    text.clear();
    text.squeeze();
    const long beforeLine = maxRssMb();
    const TSavedList saved = loadBounded("a 50 MB line");
    EXPECT_LT(maxRssMb() - beforeLine, 300) << "MB taken by reading a 50 MB line";
    EXPECT_EQ(saved.Tasks.size(), 2);
    // The kept task comes back twice, from before and after the huge line, which counts as one
    // damaged line.
    EXPECT_EQ(saved.DamagedLines, 1);
}

TEST_F(TaskSession, SavingCoalescesEditsAndIsImmediateDuringABatch)
{
    TTaskListModel list;
    const QString file = dir.filePath("TaskList.jsonl");
    TTaskListSaver saver(list, file);
    // The saver is not yet enabled, so this change is never written.
    list.AppendTask(Filled("/media/early.mp4", 0, 0));
    QTest::qWait(TTaskListSaver::DelayMs * 2);
    EXPECT_FALSE(QFileInfo::exists(file)) << "nothing is written before the last list was dealt with";

    saver.SetEnabled(true);
    for (int i = 1; i <= 150; ++i)
        list.AppendTask(Filled(QStringLiteral("/media/file %1.mp4").arg(i), i, i % 7));
    // All 150 additions fall within the delay, so no save has run yet.
    EXPECT_EQ(saver.SaveCount(), 0) << "adding files does not write on every file";
    QTest::qWait(TTaskListSaver::DelayMs * 3);
    // One save after the delay takes in all of them.
    EXPECT_EQ(saver.SaveCount(), 1);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The early task and the 150 later ones.
    EXPECT_EQ(ReadTaskList(f.readAll()).Tasks.size(), 151);
    f.close();

    // While a batch runs a state change is on disk before the next event.
    saver.RecordOutputs({{5, "/out/file 5_(new).mp4"}}, 1700000000000);
    saver.SetBatchRunning(true);
    const int before = saver.SaveCount();
    list.Record(list.TaskIndex(5))->State = StateConverting;
    // TaskChanged is what the saver reacts to; editing the record alone does not notify it.
    list.TaskChanged(list.TaskIndex(5));
    // With a batch running the write happens inside this call, not after the delay.
    EXPECT_EQ(saver.SaveCount(), before + 1);
    TSavedList saved = LoadTaskList(file);
    EXPECT_EQ(saved.Tasks[5].Node.Data.State, StateConverting);
    ASSERT_EQ(saved.Tasks[5].Outputs.size(), 1);
    EXPECT_EQ(saved.Tasks[5].Outputs[0].FileName, "/out/file 5_(new).mp4");

    // Its end forgets the outputs: they are finished, or the user stopped them.
    saver.SetBatchRunning(false);
    EXPECT_TRUE(LoadTaskList(file).Tasks[5].Outputs.isEmpty());
    // Only the list file is left in the folder, with no second file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"TaskList.jsonl"}) << "replaced in one step";
}
