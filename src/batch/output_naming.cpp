/*
 * Turns a source file and the user's naming choices into one planned output path. PlanOutput
 * collects subfolder parts, first the source's folders below its root when mirroring and then any
 * folders a non-default pattern names, and creates them through SubFolder before it picks a file
 * name. ExpandNamePattern fills each {word} through Fill and cleans every value and every part
 * with SafeValue and SafePart. When the chosen name is taken, the TExistingOutputs policy picks a
 * numbered name, a skip or a replace, and PlanExactOutput applies the same policy to a name the
 * caller gives.
 */
#include "batch/output_naming.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>

#include "engine/output_files.h"
#include "platform/native_names.h"
#include "tasks/task_record.h"

namespace ffw {

namespace {

// Pairs each policy with its word; ParseExistingOutputs and ExistingOutputsWord both walk
// kPolicyWords, so a policy with no entry here writes as "number" and cannot be parsed back.
struct TPolicyWord {
    TExistingOutputs Policy;
    const char *Word;
};
const TPolicyWord kPolicyWords[] = {
    {TExistingOutputs::Number, "number"}, {TExistingOutputs::Skip, "skip"}, {TExistingOutputs::Replace, "replace"}};

// The only words CheckNamePattern accepts and NamePatternWords lists; Fill needs a branch for
// each, or the word expands to an empty string.
const char *const kWords[] = {"name", "folder", "date", "today", "time", "profile", "counter",
                              "width", "height", "size", "title"};

const QRegularExpression &WordExpression()
{
    // Matches a lowercase word in braces with an optional decimal width: "{counter:3}" captures
    // "counter" and "3". "{Name}" does not match, so CheckNamePattern finds its braces left over
    // and ExpandNamePattern copies it as plain text.
    static const QRegularExpression re(QStringLiteral("\\{([a-z]+)(?::(\\d+))?\\}"));
    return re;
}

// A value put into a name: nothing that would cut the name into folders,
// no control character (a tag may hold line breaks).
QString SafeValue(const QString &value)
{
    QString v;
    v.reserve(value.size());
    // Slashes become "_" so a value cannot add a folder level; C0 controls, DEL and the C1 range
    // 0x80 to 0x9f become a space, so "A/B\nC" gives "A_B C".
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == '/' || u == '\\')
            v += QLatin1Char('_');
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
            v += QLatin1Char(' ');
        else
            v += c;
    }
    return v;
}

// One folder or file name: no "." or "..", no leading "." and no blanks at
// either end; empty when nothing is left.
QString SafePart(QString part)
{
    // Trimmed first, so " .. " also counts as ".." and a part of only blanks comes back empty.
    // Each leading dot becomes "_", so "..x" gives "__x".
    part = part.trimmed();
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        return QStringLiteral("_");
    while (part.startsWith(QLatin1Char('.')))
        part[0] = QLatin1Char('_');
    return part;
}

// Gives the raw text for one word, which the caller passes through SafeValue. An unknown word
// gives an empty string, and so do width, height and size while the picture size is 0.
QString Fill(const QString &word, int width, const TNameFacts &f)
{
    const QFileInfo source(f.Source);
    const QDateTime date = f.SourceDate.isValid() ? f.SourceDate : source.lastModified();
    const QDateTime today = f.Today.isValid() ? f.Today : QDateTime::currentDateTime();
    if (word == QLatin1String("name"))
        return source.completeBaseName();
    if (word == QLatin1String("folder"))
        return source.absoluteDir().dirName();
    if (word == QLatin1String("date"))
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    if (word == QLatin1String("time"))
        return date.toString(QStringLiteral("hh-mm-ss"));
    if (word == QLatin1String("today"))
        return today.toString(QStringLiteral("yyyy-MM-dd"));
    if (word == QLatin1String("profile"))
        return f.Profile;
    if (word == QLatin1String("counter"))
        return QStringLiteral("%1").arg(f.Counter, std::clamp(width, 1, 9), 10, QLatin1Char('0'));
    if (word == QLatin1String("width"))
        return f.Width > 0 ? QString::number(f.Width) : QString();
    if (word == QLatin1String("height"))
        return f.Height > 0 ? QString::number(f.Height) : QString();
    if (word == QLatin1String("size"))
        return f.Width > 0 && f.Height > 0 ? QStringLiteral("%1x%2").arg(f.Width).arg(f.Height) : QString();
    // A blank or whitespace-only title falls back to the base name; any other title is used
    // untrimmed, and SafePart later trims the part it lands in.
    if (word == QLatin1String("title"))
        return f.Title.trimmed().isEmpty() ? source.completeBaseName() : f.Title;
    return QString();
}

// The folder of `source` below `root`, as relative parts; none when the
// source is not below it.
QStringList MirroredParts(const QString &source, const QString &root)
{
    if (root.isEmpty())
        return {};
    // Relative path from the cleaned root to the source's folder. "." means the source sits in the
    // root itself, and a leading ".." or an absolute path means it lies outside; each of these
    // gives no parts. Root /in with source /in/a/b/x.mp4 gives ["a", "b"].
    const QString rel = QDir(QDir::cleanPath(root)).relativeFilePath(QFileInfo(source).absolutePath());
    if (rel == QLatin1String(".") || rel.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(rel))
        return {};
    return rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool SameFile(const QString &a, const QString &b)
{
    struct stat sa {}, sb {};
    // stat follows links, so a link and its target, or two hard links to one file, have the same
    // device and inode and compare equal; false when either stat fails.
    return ::stat(NativeName(a).constData(), &sa) == 0 && ::stat(NativeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsOnDisk(const QString &fileName)
{
    struct stat st {};
    // lstat does not follow the link, so a name held by a dangling symbolic link still counts as
    // on disk.
    return ::lstat(NativeName(fileName).constData(), &st) == 0;
}

// `folder` + `parts`, created; the output folder itself when a part cannot
// be made or leads elsewhere (a link to a folder outside it).
QString SubFolder(const QString &folder, const QStringList &parts, QString *note)
{
    if (parts.isEmpty())
        return folder;
    const int limit = FileNameLimit(folder);
    QString path = folder;
    for (const QString &p : parts)
        path += CutToUtf8Bytes(p, limit) + QLatin1Char('/');
    // Canonical paths are compared after mkpath, so a part that is, or passes through, a link to a
    // folder outside the output folder is refused. When the output folder cannot be resolved and
    // top is empty, every subfolder is refused.
    const QString top = QFileInfo(folder).canonicalFilePath();
    if (QDir().mkpath(path)) {
        const QString real = QFileInfo(path).canonicalFilePath();
        if (!top.isEmpty() && (real == top || real.startsWith(top + QLatin1Char('/'))))
            return path;
    }
    if (note)
        *note = QStringLiteral("the folder %1 could not be used inside the output folder").arg(path);
    return folder;
}

} // namespace

bool ParseExistingOutputs(const QString &word, TExistingOutputs *policy)
{
    for (const TPolicyWord &w : kPolicyWords)
        if (word.trimmed().compare(QLatin1String(w.Word), Qt::CaseInsensitive) == 0) {
            *policy = w.Policy;
            return true;
        }
    return false;
}

QString ExistingOutputsWord(TExistingOutputs policy)
{
    for (const TPolicyWord &w : kPolicyWords)
        if (w.Policy == policy)
            return QLatin1String(w.Word);
    // Reached only for a policy missing from kPolicyWords.
    return QStringLiteral("number");
}

QStringList NamePatternWords()
{
    QStringList words;
    for (const char *w : kWords)
        words << QLatin1Char('{') + QLatin1String(w) + QLatin1Char('}');
    return words;
}

QString CheckNamePattern(const QString &pattern)
{
    if (pattern.trimmed().isEmpty())
        return QStringLiteral("the name pattern is empty");
    // Each known word is removed from a copy of the pattern, so any brace left over belongs to no
    // word. "{name}_{counter:2}" passes; "{name:2}" fails on its width, "{nam}" as an unknown word
    // and "{name" on a stray brace.
    auto it = WordExpression().globalMatch(pattern);
    QString rest = pattern;
    while (it.hasNext()) {
        const auto m = it.next();
        const QString word = m.captured(1);
        if (std::none_of(std::begin(kWords), std::end(kWords), [&](const char *w) { return word == QLatin1String(w); }))
            return QStringLiteral("unknown word {%1} in the name pattern (%2)").arg(word, NamePatternWords().join(' '));
        if (!m.captured(2).isEmpty() && word != QLatin1String("counter"))
            return QStringLiteral("only {counter} takes a width, not {%1}").arg(word);
        rest.replace(m.captured(0), QString());
    }
    if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}')))
        return QStringLiteral("a brace of the name pattern opens or closes no word (%1)").arg(NamePatternWords().join(' '));
    return QString();
}

TNameFacts TaskNameFacts(const TTree &task)
{
    // Only file, profile and size are set. Title, SourceRoot and both dates stay unset, so {title}
    // gives the name and {date} the file's modification time, and Counter keeps its default.
    TNameFacts f;
    f.Source = task.FileName;
    f.Profile = task.ProfileName;
    f.Width = task.Width;
    f.Height = task.Height;
    return f;
}

QString ExpandNamePattern(const QString &pattern, const TNameFacts &facts)
{
    const QString used = pattern.trimmed().isEmpty() ? QLatin1String(kDefaultNamePattern) : pattern;
    QString filled;
    qsizetype last = 0;
    auto it = WordExpression().globalMatch(used);
    while (it.hasNext()) {
        const auto m = it.next();
        // Text between matches, unmatched braces included, is copied as written; only the filled
        // values pass through SafeValue here.
        filled += used.mid(last, m.capturedStart() - last);
        filled += SafeValue(Fill(m.captured(1), m.captured(2).toInt(), facts));
        last = m.capturedEnd();
    }
    filled += used.mid(last);
    QStringList parts;
    // Splits only on slashes the pattern itself wrote. Empty parts from "//" or from a leading "/"
    // are dropped, and so are parts that SafePart leaves empty.
    for (const QString &p : filled.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString safe = SafePart(SafeValue(p));
        if (!safe.isEmpty())
            parts << safe;
    }
    // A pattern of nothing but empty words still names the file.
    if (parts.isEmpty())
        parts << SafePart(SafeValue(QFileInfo(facts.Source).completeBaseName()));
    // Reached when the source's base name also cleans to nothing; the file is then named "output".
    if (parts.back().isEmpty())
        parts.back() = QStringLiteral("output");
    return parts.join(QLatin1Char('/'));
}

TPlannedOutput PlanOutput(const TOutputNaming &naming, const TNameFacts &facts, const QString &outputFolder,
                          const QString &ext)
{
    TPlannedOutput plan;
    QString folder = outputFolder.endsWith(QLatin1Char('/')) ? outputFolder : outputFolder + QLatin1Char('/');
    // With the built-in pattern the source's base name is used directly, and NumberedOutputName
    // does the numbering instead of the loop at the end.
    const bool builtIn = naming.Pattern.trimmed().isEmpty() || naming.Pattern == QLatin1String(kDefaultNamePattern);
    QStringList parts = naming.MirrorTree ? MirroredParts(facts.Source, facts.SourceRoot) : QStringList();
    for (QString &p : parts)
        p = SafePart(SafeValue(p));
    parts.removeAll(QString());
    QString base = builtIn ? QFileInfo(facts.Source).completeBaseName() : ExpandNamePattern(naming.Pattern, facts);
    // Folders in the expanded pattern follow the mirrored ones, and only its last part is the file
    // name. For "{profile}/{name}" with profile "Web", root /in and source /in/a/clip.avi, the
    // folder is a/Web and the base is "clip".
    if (!builtIn) {
        QStringList nameParts = base.split(QLatin1Char('/'));
        base = nameParts.takeLast();
        parts << nameParts;
    }
    folder = SubFolder(folder, parts, &plan.Note);

    if (builtIn) {
        // The program's own names: NAME_(new).EXT, NAME_(new_1).EXT ...
        const QString first = FittedFileName(folder, base, QStringLiteral("_(new)") + ext);
        plan.FileName = NumberedOutputName(folder, base, ext);
        // first is the plain "_(new)" name. The numbered pick stands when it equals first, when
        // the policy is Number, or when first is not on disk. Otherwise first belongs to an
        // existing file, and Skip or Replace decides below.
        if (plan.FileName == first || naming.Existing == TExistingOutputs::Number || !IsOnDisk(first))
            return plan;
        plan.FileName = first;
    } else {
        plan.FileName = FittedFileName(folder, base, ext);
        if (!OutputNameTaken(plan.FileName))
            return plan;
    }
    // The name is taken.  By another output of this batch: always numbered.
    const QString taken = plan.FileName;
    // A name that OutputNameReserved reports is not treated as on disk, so it skips Skip and
    // Replace and is numbered.
    const bool onDisk = IsOnDisk(taken) && !OutputNameReserved(taken);
    if (onDisk && naming.Existing == TExistingOutputs::Skip) {
        plan.Skip = true;
        plan.FileName.clear();
        plan.Note = QStringLiteral("%1 is there already").arg(taken);
        return plan;
    }
    if (onDisk && naming.Existing == TExistingOutputs::Replace) {
        // Replace is planned only when the file is not the source and NoteReplaceableOutputFile
        // accepts it; otherwise Note gives the reason and the name is numbered as under Number.
        if (SameFile(taken, facts.Source))
            plan.Note = QStringLiteral("%1 is the source itself and is not replaced").arg(taken);
        else if (!NoteReplaceableOutputFile(taken))
            plan.Note = QStringLiteral("%1 was not written by this program and is not replaced").arg(taken);
        else {
            plan.Replace = true;
            return plan;
        }
    }
    if (builtIn) {
        plan.FileName = NumberedOutputName(folder, base, ext);
        return plan;
    }
    // Tries _(1), _(2) and so on after the base until OutputNameTaken reports a free name: base
    // "clip" with ext ".mp4" first tries clip_(1).mp4 when FittedFileName cuts nothing.
    for (int n = 1;; ++n) {
        plan.FileName = FittedFileName(folder, base, QStringLiteral("_(%1)").arg(n) + ext);
        if (!OutputNameTaken(plan.FileName))
            return plan;
    }
}

TPlannedOutput PlanExactOutput(const QString &fileName, TExistingOutputs policy, const QString &source)
{
    TPlannedOutput plan;
    plan.FileName = QFileInfo(fileName).absoluteFilePath();
    // A free name is returned, made absolute, whatever the policy.
    if (!IsOnDisk(plan.FileName))
        return plan;
    // Once the file exists, FileName ends up empty with Note giving the reason unless Replace is
    // granted. That holds for the source itself under any policy, for Skip, for a Replace the
    // check refuses, and for Number. Only the Skip branch also sets Skip.
    if (SameFile(plan.FileName, source)) {
        plan.Note = QStringLiteral("%1 is the source itself").arg(plan.FileName);
    } else if (policy == TExistingOutputs::Skip) {
        plan.Skip = true;
        plan.Note = QStringLiteral("%1 is there already").arg(plan.FileName);
        plan.FileName.clear();
        return plan;
    } else if (policy == TExistingOutputs::Replace) {
        if (NoteReplaceableOutputFile(plan.FileName)) {
            plan.Replace = true;
            return plan;
        }
        plan.Note = QStringLiteral("%1 was not written by this program and is not replaced").arg(plan.FileName);
    } else {
        plan.Note = QStringLiteral("%1 is there already (--skip-existing or --existing replace)").arg(plan.FileName);
    }
    plan.FileName.clear();
    return plan;
}

} // namespace ffw
