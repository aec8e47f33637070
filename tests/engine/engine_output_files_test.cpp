// The engine's output files: created only when their task runs, written
// under a hidden temporary, given their name when complete without ever
// replacing a file that appeared meanwhile, removed when the task failed;
// names fitted to the file system's limit.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/output_files.h"
#include "engine_run_support.h"
#include "media_mutation.h"

using namespace ffw;
using namespace ffw::test;

namespace {

using OutputFiles = PipelineTest;

// Every entry of a folder, hidden ones too.
QStringList Everything(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST_F(OutputFiles, AreCreatedOnlyWhenTheirTaskRunsAndTheirNamesAreHeldMeanwhile)
{
    // Each pass through the loop adds one task reading the same fixture, so the tasks get indices
    // 0, 1 and 2. Each also asks for a free "clip" name while the earlier tasks still hold theirs.
    const QString folder = Out("batch");
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const int t = engine_.AddTask(Fixture("flv_sorenson_mp3.flv"), nullptr);
        ASSERT_GE(t, 0);
        // The name of the batch's earlier tasks counts as taken.
        const QString name = NumberedOutputName(folder, QStringLiteral("clip"), QStringLiteral(".avi"));
        TOutputOptions o = Mpeg4();
        // SetOutputFile claims the name without creating anything on disk. That is why the next
        // call to NumberedOutputName skips it, although no such file exists yet.
        ASSERT_TRUE(engine_.SetOutputFile(t, name, &o)) << engine_.LastErrMsg.toStdString();
        names << QFileInfo(name).fileName();
    }
    // Three claims in a row give the plain name, then _1, then _2. This holds even though the
    // folder was empty each time.
    EXPECT_EQ(names, (QStringList{"clip_(new).avi", "clip_(new_1).avi", "clip_(new_2).avi"}));
    // The folder is still empty here: an output appears only once its task actually runs.
    EXPECT_TRUE(Everything(folder).isEmpty()) << Everything(folder).join(' ').toStdString();

    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    // After the batch, exactly the three claimed names exist. No hidden temporary is left beside
    // them.
    EXPECT_EQ(Everything(folder), names);
    for (const TTerminateInfo &end : record_.Ends) {
        // Entries with a negative TaskIndex belong to no task and carry no output files of their
        // own.
        if (end.TaskIndex < 0)
            continue;
        EXPECT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        // Each task reports exactly the one file it claimed, found through its own index into
        // names.
        EXPECT_EQ(end.OutputFiles, QStringList{folder + "/" + names[end.TaskIndex]});
    }
    // Once the tasks are gone, so are their holds on the names.
    engine_.ClearTasks();
    // With the holds gone and the middle file removed, clip_(new).avi and clip_(new_2).avi remain.
    // The search returns the first free number, _1, not the one after the highest.
    QFile::remove(folder + "/clip_(new_1).avi");
    EXPECT_EQ(NumberedOutputName(folder, QStringLiteral("clip"), QStringLiteral(".avi")), folder + "/clip_(new_1).avi");
}

// The file or link is created after the name was claimed but before the task starts. So it appears
// under the name while the task is pending.
TEST_F(OutputFiles, AFileThatAppearsUnderTheNameWhileTheTaskRunsIsKept)
{
    // Both kinds: a file, and a link pointing nowhere.
    for (const bool link : {false, true}) {
        const QString folder = Out(link ? "link" : "file");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString name = folder + "/clip_(new).avi";
        const int t = engine_.AddTask(Fixture("flv_sorenson_mp3.flv"), nullptr);
        TOutputOptions o = Mpeg4();
        ASSERT_TRUE(engine_.SetOutputFile(t, name, &o)) << engine_.LastErrMsg.toStdString();
        // The dangling link points at a file that does not exist. The test expects the link itself
        // to survive untouched all the same.
        if (link)
            ASSERT_TRUE(QFile::link(folder + "/nowhere", name));
        else
            ASSERT_TRUE(WriteBytes(name, "the user's own"));
        engine_.StartTask(1);
        ASSERT_TRUE(record_.WaitForFinal());
        const TTerminateInfo end = record_.Ends.front();
        EXPECT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        // The finished output moves on to the next number instead of overwriting what now occupies
        // the claimed name.
        EXPECT_EQ(end.OutputFiles, QStringList{folder + "/clip_(new_1).avi"});
        if (link)
            EXPECT_EQ(QFileInfo(name).symLinkTarget(), folder + "/nowhere");
        else
            EXPECT_EQ(ReadBytes(name), "the user's own");
        // Only the intruder and the real output are present; the temporary is gone.
        EXPECT_EQ(Everything(folder), (QStringList{"clip_(new).avi", "clip_(new_1).avi"}));
        const FileSummary s = Summarize(folder + "/clip_(new_1).avi");
        EXPECT_TRUE(s.Opened);
        EXPECT_TRUE(s.Find(AVMEDIA_TYPE_AUDIO));
        // Reset clears the engine and the recorded ends between the two rounds. This way
        // Ends.front() always refers to the current round's task.
        Reset();
    }
}

TEST_F(OutputFiles, AFailedTaskLeavesNoFileAndAStoppedOneIsKeptComplete)
{
    // A sound frame's header zeroed, with "xerror": the task fails after
    // its header and first packets were written.
    const QString folder = Out("failed");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray source = ReadBytes(Fixture("flv_sorenson_mp3.flv"));
    QList<TFlvTag> sound;
    // In FLV, tag type 8 is audio, so sound collects the sound tags in file order.
    for (const TFlvTag &t : FlvTags(source))
        if (t.Type == 8)
            sound << t;
    ASSERT_GT(sound.size(), 20);
    // Offset + 12 skips the 11-byte FLV tag header and the one-byte audio tag header. The four
    // zeroed bytes are therefore the start of the 21st sound tag's frame, well after the output
    // header has been written.
    ASSERT_TRUE(WriteBytes(Out("damaged.flv"), Mutated(source, {TMutation::Zero, sound[20].Offset + 12, 4, 0})));
    TOutputOptions o = Mpeg4();
    o.ExtOptions = QStringLiteral("xerror=1");
    const TTerminateInfo failed = RunOne(Out("damaged.flv"), "failed/out.avi", o);
    EXPECT_TRUE(failed.Exception);
    // A failed task still reports one entry, and it is empty: no output file is named.
    EXPECT_EQ(failed.OutputFiles, QStringList{QString()});
    // Neither the partial output nor its temporary survives the failure.
    EXPECT_TRUE(Everything(folder).isEmpty()) << Everything(folder).join(' ').toStdString();
    Reset();

    // Stopped after its first progress report: finished where it was.
    const int t = engine_.AddTask(Fixture("two_minutes.mp4"), nullptr);
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("stopped.avi"), &o));
    // CurrentDuration is in microseconds (ten seconds is 10000000 elsewhere), so the stop is
    // requested once the task is past two seconds.
    engine_.OnProgress = [this](void *, PProgressInfo info) {
        if (info && info->CurrentDuration > 2000000)
            engine_.Stop(true);
    };
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    const TTerminateInfo stopped = record_.Ends.front();
    // A stop is neither a finish nor an exception. Yet the output is committed under its requested
    // name and opens as a complete file.
    EXPECT_FALSE(stopped.Finished);
    EXPECT_FALSE(stopped.Exception) << stopped.ExceptionMsg.toStdString();
    EXPECT_EQ(stopped.OutputFiles, QStringList{Out("stopped.avi")});
    EXPECT_TRUE(Summarize(Out("stopped.avi")).Opened);
    // Temporaries carry ".ffw-part" in their names. None may remain anywhere under the test folder
    // once the stopped task is done.
    EXPECT_FALSE(Everything(dir_.path()).join(' ').contains(".ffw-part"));
}

TEST(OutputNames, LongNamesAreShortenedToTheLimitKeepingSuffixAndExtension)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    const int limit = FileNameLimit(folder);
    // At least 64 bytes leave room for "_(new_1).flv" plus some of each base.
    ASSERT_GE(limit, 64);
    struct Case {
        const char *What;
        // The cases make the cut fall at different points. A limit of "a"s must be shortened.
        // limit/2 two-byte é exactly fill the limit. "x" plus three-byte letters shifts the cut
        // off a character boundary. Four-byte U+1F3AC is a surrogate pair in QString, so a cut
        // must not split it either.
        QString Base;
    } cases[] = {
        {"short", QStringLiteral("clip")},
        {"ASCII at the limit", QString(limit, QLatin1Char('a'))},
        {"two-byte letters", QString(limit / 2, QChar(0x00E9))},
        {"three-byte letters, odd start", QStringLiteral("x") + QString(limit / 3, QChar(0x6F22))},
        {"four-byte letters", QString::fromUcs4(std::u32string(size_t(limit / 4), U'\U0001F3AC').c_str())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const QString name = NumberedOutputName(folder, c.Base, QStringLiteral(".flv"));
        const QString file = QFileInfo(name).fileName();
        // encodeName gives the bytes the file system sees, and the limit is counted in those
        // bytes.
        const QByteArray bytes = QFile::encodeName(file);
        EXPECT_LE(bytes.size(), limit);
        EXPECT_TRUE(file.endsWith("_(new).flv"));
        // Whole characters only: the bytes read back as the same text.
        EXPECT_EQ(QString::fromUtf8(bytes), file);
        // Only the base was shortened, from its end: the name minus "_(new).flv" is a prefix of
        // the original base.
        EXPECT_TRUE(c.Base.startsWith(file.chopped(int(strlen("_(new).flv")))));
        // The file and its temporary can both be made.
        ASSERT_TRUE(WriteBytes(name, "x"));
        TOutputTemporary temp;
        QString error;
        // The name now exists, so the temporary is derived from name + "2". Its own name must also
        // fit the limit and be recognisable as a temporary.
        ASSERT_TRUE(temp.Create(name + "2", &error)) << error.toStdString();
        EXPECT_TRUE(IsOutputTemporaryName(temp.Name()));
        EXPECT_LE(QFile::encodeName(QFileInfo(temp.Name()).fileName()).size(), limit);
        // The next number is shortened as well.
        const QString next = NumberedOutputName(folder, c.Base, QStringLiteral(".flv"));
        EXPECT_TRUE(next.endsWith("_(new_1).flv"));
        EXPECT_LE(QFile::encodeName(QFileInfo(next).fileName()).size(), limit);
    }
    // é needs two UTF-8 bytes. With two bytes allowed, "a" plus é would take three, so the cut
    // stops after "a". With three, "aé" fits exactly and "b" is left out.
    EXPECT_EQ(CutToUtf8Bytes(QStringLiteral("a\u00e9b"), 2), QStringLiteral("a"));
    EXPECT_EQ(CutToUtf8Bytes(QStringLiteral("a\u00e9b"), 3), QStringLiteral("a\u00e9"));
}

TEST(OutputNames, ACommitReplacesOnlyThePlaceholderThisProcessClaimed)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("Merge_Temp_(new).flv");
    // Each commit creates a temporary beside name, fills it and commits it. The lambda returns the
    // path that was finally used and checks that the temporary no longer exists.
    auto commit = [&](const QByteArray &bytes) {
        TOutputTemporary temp;
        QString error;
        EXPECT_TRUE(temp.Create(name, &error)) << error.toStdString();
        EXPECT_TRUE(WriteBytes(temp.Name(), bytes));
        const QString done = temp.Commit(name, &error);
        EXPECT_FALSE(done.isEmpty()) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(temp.Name()));
        return done;
    };
    // Claimed: the finished output takes the placeholder's name.
    ASSERT_TRUE(WriteBytes(name, QByteArray()));
    // Recording the empty placeholder as claimed lets the commit replace it. The output then takes
    // the placeholder's name instead of moving on to a numbered one.
    NoteClaimedOutputFile(name);
    EXPECT_EQ(commit("first"), name);
    EXPECT_EQ(ReadBytes(name), "first");
    // Another empty file under a claimed name is not the placeholder.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(WriteBytes(name, QByteArray()));
    // The claim is noted on one empty file, which is then swapped for another empty file under the
    // same name. The test expects the claim to be tied to the noted file, not to its name or its
    // emptiness.
    NoteClaimedOutputFile(name);
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(WriteBytes(name, QByteArray()));
    // The swapped-in file is kept as it is, and the second output goes to _1.
    EXPECT_EQ(commit("second"), dir.filePath("Merge_Temp_(new_1).flv"));
    EXPECT_EQ(ReadBytes(name), QByteArray());
    EXPECT_EQ(Everything(dir.path()), (QStringList{"Merge_Temp_(new).flv", "Merge_Temp_(new_1).flv"}));
}

} // namespace
