// Output names from patterns, the mirrored source tree and the policies for
// outputs that are there already, on real folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/output_naming.h"
#include "engine/output_files.h"
#include "platform/native_names.h"

using namespace ffw;

namespace {

// Writes a plain file, creating its parent folders first. The file gets no mark from the engine,
// so the planner treats it as the user's own and not as an output of this program.
void Touch(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed ASSERT in a void helper only returns from the helper. The calling test goes on, but
    // it is already marked as failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A file as the engine leaves an output: written under its temporary and
// given its name by the commit, which marks it as this program's.
void WriteAsOutput(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    TOutputTemporary temporary;
    QString error;
    // The temporary is created for the final path, so it sits beside the place the output will
    // take.
    ASSERT_TRUE(temporary.Create(path, &error)) << error.toStdString();
    QFile f(temporary.Name());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closed before the commit so every byte is on disk when the file takes its name.
    f.close();
    // Commit returns the name it really used. Comparing it with path fails the test if the commit
    // had to choose another name.
    ASSERT_EQ(temporary.Commit(path, &error), path) << error.toStdString();
}

// Gives the inode of a path, or 0 when stat fails. This tells whether the file under a name is
// still the very same file after a commit, and not a copy with the same bytes.
ino_t Inode(const QString &path)
{
    struct stat st {};
    // NativeName gives the bytes the file system uses for the path, which is what stat needs.
    return ::stat(NativeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Fixed facts so each expected name in the tables can be worked out by hand. For example, Width
// 640 and Height 360 give "640x360" for {size}, and Counter 7 gives "7" for {counter} and "0007"
// for {counter:4}.
TNameFacts Facts(const QString &source)
{
    TNameFacts f;
    f.Source = source;
    f.Profile = QStringLiteral("MP4 - H.264 Video");
    f.Counter = 7;
    f.Width = 640;
    f.Height = 360;
    f.SourceDate = QDateTime(QDate(2024, 5, 17), QTime(8, 9, 10));
    f.Today = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    return f;
}

} // namespace

// Each row is a pattern, a title tag and the expected name without folder or extension. An empty
// pattern gives the program's own name, the source's base name with "_(new)" added. Text that
// comes from a tag is flattened: slashes and backslashes become underscores, a newline becomes a
// space, and a leading dot is replaced. An empty or blank title falls back to the source's name.
// Slashes in the pattern itself do make folders, but ".." turns into "_" and extra slashes are
// dropped.
TEST(OutputNaming, PatternsAreFilledAndMadeSafe)
{
    struct Case {
        const char *Pattern;
        const char *Title;
        const char *Expected;
    } cases[] = {
        {"", "", "clip_(new)"},
        {"{name}", "", "clip"},
        {"{folder}-{name}", "", "Card 1-clip"},
        {"{date}_{time}_{name}", "", "2024-05-17_08-09-10_clip"},
        {"{today}", "", "2026-01-02"},
        {"{profile} {size}", "", "MP4 - H.264 Video 640x360"},
        {"{width}w{height}h", "", "640w360h"},
        {"{counter}-{counter:4}", "", "7-0007"},
        {"{date}/{name}", "", "2024-05-17/clip"},
        // What a tag holds never cuts the name into folders, nor climbs out.
        {"{title}", "../../etc/passwd", "_._.._etc_passwd"},
        {"{title}", "..", "_"},
        {"{title}", "a/b\\c\nd", "a_b_c d"},
        {"{title}", ".hidden", "_hidden"},
        {"{title}", "", "clip"},
        // Nor does the pattern itself.
        {"../{name}", "", "_/clip"},
        {"/{name}//x", "", "clip/x"},
        {"{title}", "   ", "clip"},
    };
    for (const Case &c : cases) {
        // Fresh facts for each row, so one row's title does not carry into the next. With this
        // source, {folder} is "Card 1" and {name} is "clip", without the ".MTS".
        TNameFacts f = Facts(QStringLiteral("/media/Card 1/clip.MTS"));
        f.Title = QString::fromUtf8(c.Title);
        EXPECT_EQ(ExpandNamePattern(QString::fromUtf8(c.Pattern), f), QString::fromUtf8(c.Expected))
            << "pattern " << c.Pattern << " title " << c.Title;
    }
}

// Says is a fragment that the problem message must contain, so the check still holds if the rest
// of the wording changes. An unknown tag is named back as it was typed, a width given to {name} is
// reported against {name}, and an unbalanced brace on either side says "brace".
TEST(OutputNaming, BadPatternsAreNamed)
{
    struct Case {
        const char *Pattern;
        const char *Says; // empty: good
    } cases[] = {
        {"{name}_{counter:3}", ""}, {"{nmae}", "{nmae}"},   {"{name:3}", "{name}"},
        {"{name", "brace"},         {"name}", "brace"},     {"   ", "empty"},
    };
    for (const Case &c : cases) {
        const QString problem = CheckNamePattern(QString::fromUtf8(c.Pattern));
        if (*c.Says == 0)
            EXPECT_TRUE(problem.isEmpty()) << c.Pattern << ": " << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.Says))) << c.Pattern << ": " << problem.toStdString();
    }
}

// A title of 600 bytes cannot fit in one file name, so each planned name must be cut down to the
// folder's byte limit and still keep ".mp4". Each name is reserved before the next plan is made.
// Because of that, the three plans must still come out different after the cut.
TEST(OutputNaming, LongNamesFitTheFileSystemAndStayUnique)
{
    QTemporaryDir dir;
    const QString out = dir.path() + "/out/";
    QDir().mkpath(out);
    TOutputNaming naming;
    naming.Pattern = QStringLiteral("{title}");
    TNameFacts f = Facts(dir.path() + "/clip.avi");
    f.Title = QString(300, QChar(0x00e9)); // 600 bytes of UTF-8
    // The limit is in bytes of the native encoding, which is why the check below measures
    // NativeName and not the count of characters.
    const int limit = FileNameLimit(out);
    std::vector<std::unique_ptr<TOutputNameReservation>> batch;
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const TPlannedOutput plan = PlanOutput(naming, f, out, QStringLiteral(".mp4"));
        ASSERT_FALSE(plan.FileName.isEmpty());
        // Only the last part of the path is measured, because the limit applies to each name on
        // its own.
        EXPECT_LE(NativeName(QFileInfo(plan.FileName).fileName()).size(), limit);
        EXPECT_TRUE(plan.FileName.endsWith(".mp4"));
        EXPECT_FALSE(names.contains(plan.FileName));
        names << plan.FileName;
        // Each reservation is kept in the vector until the test ends, so every later plan sees all
        // the earlier names as taken.
        batch.push_back(std::make_unique<TOutputNameReservation>(plan.FileName));
        // The name can really be created.
        Touch(plan.FileName);
    }
}

// Both sources are named clip.avi, in different folders. For the program's own naming, {name} and
// {profile}, the second plan must avoid the name the first one holds, even though no file exists
// yet. A held name is not treated as an output that is there, so Skip and Replace stay false.
TEST(OutputNaming, TwoSourcesOfOneNameGetTwoOutputs)
{
    QTemporaryDir dir;
    const QString out = dir.path() + "/out/";
    QDir().mkpath(out);
    for (const char *pattern : {"", "{name}", "{profile}"}) {
        TOutputNaming naming;
        naming.Pattern = QString::fromUtf8(pattern);
        const TPlannedOutput a = PlanOutput(naming, Facts(dir.path() + "/a/clip.avi"), out, ".mp4");
        // The reservation ends with each pass of the loop, so every pattern starts with no names
        // held.
        TOutputNameReservation held(a.FileName); // the first task of the batch holds its name
        const TPlannedOutput b = PlanOutput(naming, Facts(dir.path() + "/b/clip.avi"), out, ".mp4");
        EXPECT_NE(a.FileName, b.FileName) << pattern;
        EXPECT_FALSE(b.Skip);
        EXPECT_FALSE(b.Replace);
    }
}

// With MirrorTree on, the source's path below SourceRoot becomes subfolders of the output folder.
// A source outside the root is named flat in the output folder, and a hidden folder such as
// ".cache" is renamed the way a hidden title is.
TEST(OutputNaming, MirroredTreeStaysInsideTheOutputFolder)
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/library";
    const QString out = dir.path() + "/out/";
    QDir().mkpath(out);
    TOutputNaming naming;
    naming.MirrorTree = true;
    struct Case {
        const char *Source;
        const char *Expected; // relative to the output folder
    } cases[] = {
        {"/library/2024/May/clip.avi", "2024/May/clip_(new).mp4"},
        {"/library/clip.avi", "clip_(new).mp4"},
        {"/elsewhere/clip.avi", "clip_(new).mp4"}, // not below the root: flat
        {"/library/.cache/clip.avi", "_cache/clip_(new).mp4"},
    };
    for (const Case &c : cases) {
        TNameFacts f = Facts(dir.path() + QString::fromUtf8(c.Source));
        f.SourceRoot = root;
        const TPlannedOutput plan = PlanOutput(naming, f, out, ".mp4");
        EXPECT_EQ(plan.FileName, out + QString::fromUtf8(c.Expected)) << c.Source;
        // Planning creates the mirrored subfolders, so the folder of each planned name already
        // exists.
        EXPECT_TRUE(QFileInfo(QFileInfo(plan.FileName).path()).isDir());
    }
    // A folder of the output that is a link to elsewhere is not followed.
    const QString outside = dir.path() + "/outside";
    QDir().mkpath(outside);
    // out/Trip is a symbolic link to a folder outside. A source in root/Trip would otherwise be
    // mirrored through it. POSIX symlink returns 0 on success.
    ASSERT_EQ(::symlink(NativeName(outside).constData(), NativeName(out + "Trip").constData()), 0);
    TNameFacts f = Facts(root + "/Trip/clip.avi");
    f.SourceRoot = root;
    const TPlannedOutput plan = PlanOutput(naming, f, out, ".mp4");
    // The plan falls back to the flat name in the output folder and says why in Note. The outside
    // folder stays empty, so nothing was made through the link.
    EXPECT_EQ(plan.FileName, out + "clip_(new).mp4");
    EXPECT_FALSE(plan.Note.isEmpty());
    EXPECT_TRUE(QDir(outside).isEmpty());
}

// Each row places a file under the name that would be chosen first, then plans with one policy.
// Number takes the next free name. Skip passes the source over whether the file there is ours or
// the user's. Replace replaces only a file of ours and numbers past the user's own. Skip with
// nothing there still gives a name.
TEST(OutputNaming, PoliciesForOutputsThatAreThere)
{
    QTemporaryDir dir;
    const QString out = dir.path() + "/out/";
    const QString source = dir.path() + "/clip.avi";
    Touch(source, "source");
    enum class There { Nothing, Ours, Users, TheSource };
    struct Case {
        const char *Pattern;
        TExistingOutputs Policy;
        There Existing;
        const char *Name; // expected file name; empty: skipped
        bool Replace;
    } cases[] = {
        {"", TExistingOutputs::Number, There::Nothing, "clip_(new).mp4", false},
        {"", TExistingOutputs::Number, There::Ours, "clip_(new_1).mp4", false},
        {"", TExistingOutputs::Skip, There::Ours, "", false},
        {"", TExistingOutputs::Skip, There::Users, "", false},
        {"", TExistingOutputs::Replace, There::Ours, "clip_(new).mp4", true},
        {"", TExistingOutputs::Replace, There::Users, "clip_(new_1).mp4", false},
        {"{name}", TExistingOutputs::Number, There::Users, "clip_(1).mp4", false},
        {"{name}", TExistingOutputs::Skip, There::Nothing, "clip.mp4", false},
        {"{name}", TExistingOutputs::Replace, There::Ours, "clip.mp4", true},
        {"{name}", TExistingOutputs::Replace, There::Users, "clip_(1).mp4", false},
        // The source itself is never replaced, even when it is ours.
        {"{name}", TExistingOutputs::Replace, There::TheSource, "clip_(1).avi", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each row gets a folder of its own, so files from earlier rows do not change the outcome.
        const QString folder = out + QString::number(++n) + "/";
        QDir().mkpath(folder);
        const QString ext = c.Existing == There::TheSource ? ".avi" : ".mp4";
        // The first name the planner would choose: "clip_(new)" for the program's own naming and
        // "clip" for {name}.
        const QString base = QString::fromUtf8(c.Pattern).isEmpty() ? "clip_(new)" : "clip";
        const QString existing = folder + base + ext;
        QString src = source;
        if (c.Existing == There::Ours)
            WriteAsOutput(existing, "old output");
        else if (c.Existing == There::Users)
            Touch(existing, "the user's own");
        else if (c.Existing == There::TheSource) {
            // The source itself is written as an output of ours, with the same extension as the
            // planned output, so the first name the planner picks would be the source.
            WriteAsOutput(existing, "old output");
            src = existing;
        }
        TOutputNaming naming;
        naming.Pattern = QString::fromUtf8(c.Pattern);
        naming.Existing = c.Policy;
        const TPlannedOutput plan = PlanOutput(naming, Facts(src), folder, ext);
        const std::string label = std::to_string(n);
        // A skipped plan must also carry no file name, so nothing can be written under a skipped
        // plan by mistake.
        if (*c.Name == 0) {
            EXPECT_TRUE(plan.Skip) << label;
            EXPECT_TRUE(plan.FileName.isEmpty()) << label;
        } else {
            EXPECT_FALSE(plan.Skip) << label;
            EXPECT_EQ(plan.FileName, folder + QString::fromUtf8(c.Name)) << label;
        }
        // Only rows five and nine expect Replace: a file of ours under the Replace policy.
        EXPECT_EQ(plan.Replace, c.Replace) << label;
    }
}

// The engine replaces an output of ours only when the new one is complete,
// and only the very file that was planned: not a file put there meanwhile.
TEST(OutputNaming, ReplacingHappensAtTheCommitAndOnlyToOurFile)
{
    QTemporaryDir dir;
    const QString out = dir.path() + "/";
    const QString name = out + "clip_(new).mp4";
    WriteAsOutput(name, "old output");
    TOutputNaming naming;
    naming.Existing = TExistingOutputs::Replace;
    // The source does not have to exist for this plan. Only the file already under the output name
    // decides Replace.
    const TPlannedOutput plan = PlanOutput(naming, Facts(dir.path() + "/src/clip.avi"), out, ".mp4");
    ASSERT_TRUE(plan.Replace);
    TOutputTemporary temporary;
    QString error;
    // Creating the temporary writes beside the old output and does not touch it.
    ASSERT_TRUE(temporary.Create(plan.FileName, &error));
    // Until the commit the old output stays whole.
    QFile old(name);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old output");
    old.close();
    QFile(temporary.Name()).open(QIODevice::WriteOnly | QIODevice::Append);
    // The commit puts the new output under the planned name itself, and not under a numbered one.
    EXPECT_EQ(temporary.Commit(plan.FileName, &error), name);
    // The new output carries the mark too, so a later run can replace it again.
    EXPECT_TRUE(OutputMarked(name));

    // Planned again; then the user puts a file of theirs under the name.
    const TPlannedOutput again = PlanOutput(naming, Facts(dir.path() + "/src/clip.avi"), out, ".mp4");
    ASSERT_TRUE(again.Replace);
    // Removing the file first and then writing gives a new file with no mark under the old name,
    // as a user's copy would be.
    ASSERT_TRUE(QFile::remove(name));
    Touch(name, "the user's own");
    const ino_t users = Inode(name);
    TOutputTemporary second;
    ASSERT_TRUE(second.Create(again.FileName, &error));
    const QString kept = second.Commit(again.FileName, &error);
    // The commit sees that the file under the name is no longer the one it planned to replace, and
    // keeps the new output under another name.
    EXPECT_NE(kept, name);
    // The same inode shows that the user's file was left in place and not rewritten.
    EXPECT_EQ(Inode(name), users);
    QFile mine(name);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "the user's own");
}

// An exact name is never numbered. When its file is already there, the policy decides: refuse,
// skip or replace.
TEST(OutputNaming, ExactOutputNames)
{
    QTemporaryDir dir;
    const QString source = dir.path() + "/clip.avi";
    Touch(source, "source");
    const QString target = dir.path() + "/job/out.mp4";
    // Nothing is there yet, so the target is used as given, even though its job folder does not
    // exist yet.
    EXPECT_EQ(PlanExactOutput(target, TExistingOutputs::Number, source).FileName, target);
    WriteAsOutput(target, "ours");
    const TPlannedOutput refused = PlanExactOutput(target, TExistingOutputs::Number, source);
    // Under Number an exact name cannot move aside. The plan has no name and no Skip, which is a
    // refusal; the command-line tool reports it as "failed".
    EXPECT_TRUE(refused.FileName.isEmpty());
    EXPECT_FALSE(refused.Skip);
    EXPECT_TRUE(PlanExactOutput(target, TExistingOutputs::Skip, source).Skip);
    EXPECT_TRUE(PlanExactOutput(target, TExistingOutputs::Replace, source).Replace);
    // Even under Replace, a target that is the source itself is refused.
    const TPlannedOutput itself = PlanExactOutput(source, TExistingOutputs::Replace, source);
    EXPECT_TRUE(itself.FileName.isEmpty());
    EXPECT_FALSE(itself.Replace);
}
