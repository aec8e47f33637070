/*
 * Saves the task list as lines of JSON and reads it back. The first line names the format, version
 * and count of built-in profiles, and each following line holds one task's node tree plus, for an
 * unfinished task, the outputs its batch was writing. Each record field passes through a table of
 * typed writers and readers, which refuse wrong kinds and out-of-range values and count them as
 * damage. Loading bounds the file size, parses the lines, carries profile positions to the current
 * catalog and marks tasks whose inputs are gone; RestoreTaskList then appends the rest with unique
 * TaskIDs. TTaskListSaver writes on every model change and tracks each output's identity, so that
 * RemoveCutOffOutputs deletes only files an interrupted batch left behind.
 */
#include "tasks/task_session.h"
#include "platform/native_names.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

#include "tasks/effect_fields.h"
#include "platform/program_folder.h"
#include "platform/text_lines.h"
#include "profiles/profile_catalog.h"
#include "tasks/task_fill.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "tasks/task_states.h"
#include "tasks/track_choice.h"

Q_LOGGING_CATEGORY(lcSession, "ffw.session", QtInfoMsg)

namespace ffw {

namespace {

// The "format" value of the header line; ReadTaskList recognises a list only when its first
// non-blank line carries exactly this text.
const char kFormatName[] = "FLV Framewell Pro task list";
// A list of a few hundred tasks is well under a megabyte; anything far larger
// is not a list this program wrote.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
// A task line holds its record, entries, detail lines and merge members: a
// merge of a thousand files stays well below this.  A longer line is not
// one this program wrote and is skipped unread.
constexpr qsizetype kMaxLineSize = 1024 * 1024;
// File times come from the kernel's coarse clock, a tick behind the one the
// batch read its start from, and some file systems keep them to two seconds.
constexpr qint64 kClockSlackMs = 2000;
// The batch's files are looked at every second; a change later than this
// after the last look came after the batch stopped writing.
constexpr qint64 kAfterSeenSlackMs = 10'000;
// Levels below a task: entries and members, then detail lines.
constexpr int kMaxChildDepth = 2;

// One field of the record: its key in the file, how it is written and how a
// value read back is checked and stored.
struct TFieldIo {
    const char *Name;
    // Get gives the field as a JSON value. Set returns false for a value of the wrong kind or
    // outside the member's range, and leaves the member at its current value.
    std::function<QJsonValue(const TTree &)> Get;
    std::function<bool(TTree &, const QJsonValue &)> Set;
};

// Strings, bools and doubles map to their own JSON kinds. Every other member type (int, int64_t)
// is written as a 64-bit integer and read back only when it is whole and fits T.
template <typename T>
TFieldIo Field(const char *name, T TTree::*member)
{
    TFieldIo f;
    f.Name = name;
    f.Get = [member](const TTree &t) -> QJsonValue {
        if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, bool> || std::is_same_v<T, double>)
            return QJsonValue(t.*member);
        else
            return QJsonValue(qint64(t.*member));
    };
    f.Set = [member](TTree &t, const QJsonValue &v) -> bool {
        if constexpr (std::is_same_v<T, QString>) {
            if (!v.isString())
                return false;
            t.*member = v.toString();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!v.isBool())
                return false;
            t.*member = v.toBool();
        } else if constexpr (std::is_same_v<T, double>) {
            // A NaN or infinite double is refused, so the member keeps the empty record's value.
            if (!v.isDouble() || !std::isfinite(v.toDouble()))
                return false;
            t.*member = v.toDouble();
        } else {
            if (!v.isDouble())
                return false;
            const double d = v.toDouble();
            // A fractional number is refused rather than truncated: 2.5 sent to an int field
            // counts as damage.
            if (d != std::floor(d))
                return false;
            // Whole numbers beyond a double's exact range arrive as integers.
            const qint64 i = v.toInteger(qint64(d));
            // For an int member, 3000000000 lies above INT_MAX and is refused; for an int64_t
            // member, every qint64 passes.
            if (i < qint64(std::numeric_limits<T>::min()) || i > qint64(std::numeric_limits<T>::max()))
                return false;
            t.*member = T(i);
        }
        return true;
    };
    return f;
}

// The subtitle files a user added: an array of paths.
TFieldIo SubtitleFilesField()
{
    TFieldIo f;
    f.Name = "SubtitleFiles";
    f.Get = [](const TTree &t) -> QJsonValue { return QJsonArray::fromStringList(t.SubtitleFiles); };
    // The array is taken whole or not at all: one item that is not a string or is empty refuses
    // it, so the list stays empty.
    f.Set = [](TTree &t, const QJsonValue &v) -> bool {
        if (!v.isArray())
            return false;
        QStringList files;
        for (const QJsonValue &item : v.toArray()) {
            if (!item.isString() || item.toString().isEmpty())
                return false;
            files << item.toString();
        }
        t.SubtitleFiles = files;
        return true;
    };
    return f;
}

// The key in the file is the member's own name, so renaming a TTree member changes which key is
// read and written.
#define FFW_FIELD(name) Field(#name, &TTree::name)

// The saved members, built once on first use. Notes is not listed, so it never reaches the file; a
// member added to TTree is neither written nor read until it is listed here.
const std::vector<TFieldIo> &Fields()
{
    static const std::vector<TFieldIo> fields = {
        FFW_FIELD(FileName), FFW_FIELD(Caption), FFW_FIELD(TaskID), FFW_FIELD(DurationText), FFW_FIELD(SizeText),
        FFW_FIELD(ProfileName), FFW_FIELD(EstimatedSize), FFW_FIELD(State), FFW_FIELD(OutputName),
        FFW_FIELD(Duration), FFW_FIELD(ProfileIndex), FFW_FIELD(HasAudio), FFW_FIELD(HasVideo),
        FFW_FIELD(SourceWidth), FFW_FIELD(SourceHeight), FFW_FIELD(TypeCode), FFW_FIELD(Ext), FFW_FIELD(Width),
        FFW_FIELD(Height), FFW_FIELD(AspectRatio), FFW_FIELD(Video_Bitrate), FFW_FIELD(Quality), FFW_FIELD(Frame_Rate),
        FFW_FIELD(Sample_Rate), FFW_FIELD(Audio_Bitrate), FFW_FIELD(Channels), FFW_FIELD(Interpolation),
        FFW_FIELD(ResizeStyle), FFW_FIELD(Zoom), FFW_FIELD(AudioEncoder), FFW_FIELD(VideoEncoder), FFW_FIELD(Norm),
        FFW_FIELD(Volume), FFW_FIELD(Formate), FFW_FIELD(Loudness), FFW_FIELD(TruePeak),
        FFW_FIELD(EffectOn), FFW_FIELD(EffectWholeFrame), FFW_FIELD(EffectScaleX), FFW_FIELD(EffectScaleY),
        FFW_FIELD(EffectLeft), FFW_FIELD(EffectTop), FFW_FIELD(EffectRight), FFW_FIELD(EffectBottom),
        FFW_FIELD(EffectViewLeft), FFW_FIELD(EffectViewTop), FFW_FIELD(EffectViewRight), FFW_FIELD(EffectViewBottom),
        FFW_FIELD(Brightness), FFW_FIELD(Mosaic), FFW_FIELD(Contrast), FFW_FIELD(Saturation), FFW_FIELD(Blur),
        FFW_FIELD(Sharpen), FFW_FIELD(Emboss), FFW_FIELD(Noise), FFW_FIELD(OldFilm), FFW_FIELD(Red),
        FFW_FIELD(Green), FFW_FIELD(Blue),
        FFW_FIELD(IsMerge), FFW_FIELD(ClipOn), FFW_FIELD(ClipStart), FFW_FIELD(ClipEnd),
        FFW_FIELD(CropOn), FFW_FIELD(CropAreaLeft), FFW_FIELD(CropAreaRight), FFW_FIELD(CropAreaTop),
        FFW_FIELD(CropAreaBottom), FFW_FIELD(CropViewLeft), FFW_FIELD(CropViewRight), FFW_FIELD(CropViewTop),
        FFW_FIELD(CropViewBottom), FFW_FIELD(CropScaleX), FFW_FIELD(CropScaleY), FFW_FIELD(CropLeft),
        FFW_FIELD(CropRight), FFW_FIELD(CropTop), FFW_FIELD(CropBottom),
        FFW_FIELD(AudioTracks), FFW_FIELD(SubtitleTracks), FFW_FIELD(BurnSubtitle), SubtitleFilesField(),
    };
    return fields;
}

#undef FFW_FIELD

QJsonObject RecordToJson(const TTree &t)
{
    // Only what differs from an empty record: detail lines stay one key long.
    static const TTree empty;
    QJsonObject o;
    for (const TFieldIo &f : Fields()) {
        const QJsonValue v = f.Get(t);
        // A key left out reads back as the same value, because RecordFromJson starts from a
        // default TTree. TruePeak at -1 and BurnSubtitle at -1 are therefore never written.
        if (v != f.Get(empty))
            o.insert(QLatin1String(f.Name), v);
    }
    return o;
}

// Values the rest of the program trusts to lie in the ranges its dialogs
// give; one that does not is taken back to the record's default.
int CheckRanges(TTree &t)
{
    int bad = 0;
    // Generic over the member's type. For example, Volume 300 lies outside -1..255, so it becomes
    // -1 and bad rises by 1.
    const auto within = [&bad](auto &value, auto low, auto high, auto fallback) {
        if (value < low || value > high) {
            value = fallback;
            ++bad;
        }
    };
    // Each effect member is checked against the bounds of its own spec and reset to 0.
    for (int i = 0; i < EffectCount; ++i) {
        const TEffectSpec &s = EffectSpec(i);
        within(t.*(s.Field), s.Minimum, s.Maximum, 0);
    }
    within(t.Volume, -1, 255, -1);
    // 0 means off and lies outside -70..-5, so only a nonzero target is checked; -80 becomes 0 and
    // turns normalization off.
    if (t.Loudness != 0)
        within(t.Loudness, -70.0, -5.0, 0.0);
    within(t.TruePeak, -9.0, 0.0, -1.0);
    within(t.Norm, 0, 2, 0);
    within(t.Channels, 0, 8, 0);
    for (int *size : {&t.Width, &t.Height, &t.SourceWidth, &t.SourceHeight})
        within(*size, 0, 65535, 0);
    // Only negative times and rates can fail here, because the upper bound is the type's own
    // maximum.
    for (int64_t *time : {&t.Duration, &t.ClipStart, &t.ClipEnd})
        within(*time, int64_t(0), std::numeric_limits<int64_t>::max(), int64_t(0));
    for (int64_t *rate : {&t.Video_Bitrate, &t.Audio_Bitrate, &t.Sample_Rate})
        within(*rate, int64_t(0), std::numeric_limits<int64_t>::max(), int64_t(0));
    within(t.Frame_Rate, 0.0, 1000.0, 0.0);
    within(t.BurnSubtitle, -1, std::numeric_limits<int>::max(), -1);
    // A track choice this program would not write falls back to every track.
    if (!ValidAudioTracksText(t.AudioTracks)) {
        t.AudioTracks.clear();
        ++bad;
    }
    if (!ValidSubtitleTracksText(t.SubtitleTracks)) {
        t.SubtitleTracks.clear();
        ++bad;
    }
    return bad;
}

// An absent key keeps its default and is not damage. A present key that Set refuses counts once,
// and CheckRanges' resets are added to the same counter. Unknown keys are ignored, which lets a
// newer file be read.
TTree RecordFromJson(const QJsonObject &o, int &damaged)
{
    TTree t;
    for (const TFieldIo &f : Fields()) {
        const auto it = o.constFind(QLatin1String(f.Name));
        if (it != o.constEnd() && !f.Set(t, *it))
            ++damaged;
    }
    damaged += CheckRanges(t);
    return t;
}

// Writes the node's check box, its check state and record, then its rows recursively in row order.
// The "children" key appears only when there are rows.
QJsonObject NodeToJson(const TTaskListModel &list, const QModelIndex &node)
{
    QJsonObject o;
    o.insert(QStringLiteral("box"), bool(list.flags(node) & Qt::ItemIsUserCheckable));
    o.insert(QStringLiteral("checked"), list.IsChecked(node));
    o.insert(QStringLiteral("record"), RecordToJson(*list.Record(node)));
    QJsonArray children;
    for (int r = 0; r < list.rowCount(node); ++r)
        children.append(NodeToJson(list, list.index(r, 0, node)));
    if (!children.isEmpty())
        o.insert(QStringLiteral("children"), children);
    return o;
}

TSavedNode NodeFromJson(const QJsonObject &o, int depth, int &damaged)
{
    TSavedNode n;
    // A missing "box" means a check box only for a task (depth 0), and a missing "checked" means
    // checked.
    n.HasCheckBox = o.value(QStringLiteral("box")).toBool(depth == 0);
    n.Checked = o.value(QStringLiteral("checked")).toBool(true);
    n.Data = RecordFromJson(o.value(QStringLiteral("record")).toObject(), damaged);
    const QJsonValue children = o.value(QStringLiteral("children"));
    // No "children" key is a leaf, not damage.
    if (children.isUndefined())
        return n;
    // A task is depth 0, and entries and members are depth 1, so children read at depth 2 (detail
    // lines) are kept. Any children under a detail line are dropped and counted as a single
    // damaged value.
    if (!children.isArray() || depth >= kMaxChildDepth) {
        ++damaged;
        return n;
    }
    for (const QJsonValue &c : children.toArray()) {
        if (!c.isObject()) {
            ++damaged;
            continue;
        }
        n.Children << NodeFromJson(c.toObject(), depth + 1, damaged);
    }
    return n;
}

// These captions mark option entries; any other level-1 node under a merge is a member file.
bool IsOptionCaption(const QString &caption)
{
    return caption == QLatin1String("Effect") || caption == QLatin1String("Clip") || caption == QLatin1String("Crop");
}

// The files a task reads: a merge's members, otherwise its own file.
QStringList InputFiles(const TSavedNode &task)
{
    // Members with an empty FileName are skipped, so a merge without any members gives an empty
    // list.
    if (!task.Data.IsMerge)
        return {task.Data.FileName};
    QStringList files;
    for (const TSavedNode &c : task.Children)
        if (!IsOptionCaption(c.Data.Caption) && !c.Data.FileName.isEmpty())
            files << c.Data.FileName;
    return files;
}

bool IsKnownState(const QString &s)
{
    return s == StateNone || s == StateReady || s == StateWaiting || s == StateConverting || s == StateDone ||
           s == StateFailed;
}

// membersOfMerge is true only for a merge task's direct rows; the recursion passes false, so
// TaskIDs of detail lines are left alone. A member whose TaskID is already taken gets nextId, and
// nextId is then raised by one.
void AddSavedChildren(TTaskListModel &list, const QModelIndex &parent, const QList<TSavedNode> &children,
                      QSet<int> &usedIds, int &nextId, bool membersOfMerge)
{
    for (const TSavedNode &c : children) {
        TTree data = c.Data;
        // A member keeps the TaskID its file had as a task, so it must stay unique.
        if (membersOfMerge && !IsOptionCaption(data.Caption) && !data.FileName.isEmpty()) {
            if (usedIds.contains(data.TaskID))
                data.TaskID = nextId++;
            usedIds.insert(data.TaskID);
        }
        const QModelIndex added = list.AddEntry(parent, data, c.HasCheckBox, c.Checked);
        AddSavedChildren(list, added, c.Children, usedIds, nextId, false);
    }
}

// The TaskIDs in use: tasks and the members of merges.
QSet<int> UsedIds(const TTaskListModel &list)
{
    QSet<int> ids;
    for (int row = 0; row < list.TaskCount(); ++row) {
        const QModelIndex task = list.TaskIndex(row);
        const TTree *t = list.Record(task);
        ids.insert(t->TaskID);
        if (!t->IsMerge)
            continue;
        for (int r = 0; r < list.rowCount(task); ++r) {
            const TTree *m = list.Record(list.index(r, 0, task));
            if (!IsOptionCaption(m->Caption) && !m->FileName.isEmpty())
                ids.insert(m->TaskID);
        }
    }
    return ids;
}

// The identity keys are written only for a record SeeOutput has filled. Without them,
// OutputFromJson reads the record back as not seen, and CutOffOutputKept then keeps its file.
QJsonObject OutputToJson(const TOutputRecord &r)
{
    QJsonObject f;
    f.insert(QStringLiteral("file"), r.FileName);
    f.insert(QStringLiteral("started"), r.StartedMsecs);
    if (r.Seen) {
        // Device and inode numbers may use all 64 bits: kept as text.
        f.insert(QStringLiteral("device"), QString::number(r.Device));
        f.insert(QStringLiteral("inode"), QString::number(r.Inode));
        f.insert(QStringLiteral("folder"), r.Folder);
        f.insert(QStringLiteral("size"), r.Size);
        f.insert(QStringLiteral("modified"), r.ModifiedNs);
        f.insert(QStringLiteral("seen"), r.SeenMsecs);
    }
    return f;
}

// False for a record that is no record.  One whose proof is missing or
// damaged is read without it: it names a file that is then never removed.
bool OutputFromJson(const QJsonObject &f, TOutputRecord *r)
{
    // A record needs an absolute file name and a positive start time; otherwise the caller counts
    // it as damage.
    r->FileName = f.value(QStringLiteral("file")).toString();
    r->StartedMsecs = f.value(QStringLiteral("started")).toInteger(0);
    if (!QFileInfo(r->FileName).isAbsolute() || r->StartedMsecs <= 0)
        return false;
    bool deviceOk = false, inodeOk = false;
    r->Device = f.value(QStringLiteral("device")).toString().toULongLong(&deviceOk);
    r->Inode = f.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    r->Folder = f.value(QStringLiteral("folder")).toString();
    const QJsonValue size = f.value(QStringLiteral("size")), modified = f.value(QStringLiteral("modified")),
                     seen = f.value(QStringLiteral("seen"));
    // The record counts as seen only when all six identity keys are present and well formed.
    r->Seen = deviceOk && inodeOk && QFileInfo(r->Folder).isAbsolute() && size.isDouble() && modified.isDouble() &&
              seen.isDouble();
    // The -1 fallback makes a non-integer size fail the Size < 0 check below, which clears Seen.
    r->Size = r->Seen ? size.toInteger(-1) : 0;
    r->ModifiedNs = r->Seen ? modified.toInteger(0) : 0;
    r->SeenMsecs = r->Seen ? seen.toInteger(0) : 0;
    if (r->Size < 0 || r->SeenMsecs <= 0)
        r->Seen = false;
    return true;
}

} // namespace

// SettingsFolder's result is joined directly to the name, so it must end with a separator.
QString TaskListFileName() { return SettingsFolder() + QStringLiteral("TaskList.jsonl"); }

// Counts tasks that will be restored (no gone files) and are not Done.
int TSavedList::UnfinishedCount() const
{
    int n = 0;
    for (const TSavedTask &t : Tasks)
        n += t.GoneFiles.isEmpty() && t.Node.Data.State != StateDone;
    return n;
}

int TSavedList::GoneCount() const
{
    int n = 0;
    for (const TSavedTask &t : Tasks)
        n += !t.GoneFiles.isEmpty();
    return n;
}

// One header line, then one compact JSON line per task in row order, each ending in '\n'.
QByteArray WriteTaskList(const TTaskListModel &list, const TOutputRecords &outputs)
{
    QJsonObject header;
    header.insert(QStringLiteral("format"), QLatin1String(kFormatName));
    header.insert(QStringLiteral("version"), TaskListVersion);
    // Profile positions are read against the catalog of that time.
    header.insert(QStringLiteral("builtin_count"), Catalog().BuiltinHigh + 1);
    QByteArray text = QJsonDocument(header).toJson(QJsonDocument::Compact);
    text += '\n';
    for (int row = 0; row < list.TaskCount(); ++row) {
        const QModelIndex task = list.TaskIndex(row);
        QJsonObject o = NodeToJson(list, task);
        const TTree *t = list.Record(task);
        // A finished task's outputs are the user's files now.
        const auto it = outputs.constFind(t->TaskID);
        // Outputs are written only for tasks that have records and are not Done; leaving them out
        // for a Done task means RemoveCutOffOutputs never touches its files.
        if (it != outputs.constEnd() && t->State != StateDone) {
            QJsonArray files;
            for (const TOutputRecord &r : *it)
                files.append(OutputToJson(r));
            o.insert(QStringLiteral("outputs"), files);
        }
        text += QJsonDocument(o).toJson(QJsonDocument::Compact);
        text += '\n';
    }
    return text;
}

// Returns Recognised false and no tasks unless the header matches. Lines that are too long, not an
// object or without a FileName raise DamagedLines; refused values raise DamagedValues.
TSavedList ReadTaskList(const QByteArray &text)
{
    TSavedList saved;
    // Lines are taken one at a time; one too long to be ours is skipped
    // without being copied or parsed.
    QList<QByteArray> lines;
    QList<bool> tooLong;
    // A last line without '\n' is still taken, and a trailing '\n' ends the loop without adding an
    // empty line: "a\nb" gives two lines, and "a\n" gives one.
    for (qsizetype from = 0; from < text.size();) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        const bool isLong = end - from > kMaxLineSize;
        lines << (isLong ? QByteArray() : text.mid(from, end - from));
        tooLong << isLong;
        from = end + 1;
    }
    int first = 0;
    // Leading blank lines are skipped, and the first other line is the header; if that line is too
    // long, the list is not recognised.
    while (first < lines.size() && !tooLong[first] && lines[first].trimmed().isEmpty())
        ++first;
    if (first >= lines.size() || tooLong[first])
        return saved;
    const QJsonDocument head = QJsonDocument::fromJson(lines[first]);
    if (!head.isObject() || head.object().value(QStringLiteral("format")).toString() != QLatin1String(kFormatName))
        return saved;
    saved.Recognised = true;
    saved.Version = head.object().value(QStringLiteral("version")).toInt(0);
    // A newer list is still read; keys this version does not know are ignored by RecordFromJson.
    if (saved.Version > TaskListVersion)
        qCInfo(lcSession, "task list of a newer version (%d): reading what this version knows", saved.Version);
    // -1 marks a header without the count; CarrySavedPositions then assumes the first edition's
    // count.
    saved.BuiltinCount = head.object().value(QStringLiteral("builtin_count")).toInt(-1);
    for (int i = first + 1; i < lines.size(); ++i) {
        if (tooLong[i]) {
            ++saved.DamagedLines;
            continue;
        }
        if (lines[i].trimmed().isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(lines[i], &error);
        if (!doc.isObject()) {
            ++saved.DamagedLines;
            continue;
        }
        const QJsonObject o = doc.object();
        TSavedTask task;
        task.Node = NodeFromJson(o, 0, saved.DamagedValues);
        // Every task has a check box, whatever its "box" key said.
        task.Node.HasCheckBox = true;
        TTree &t = task.Node.Data;
        if (t.FileName.isEmpty()) {
            ++saved.DamagedLines; // a task without its file is nothing to restore
            continue;
        }
        if (!IsKnownState(t.State)) {
            // An unknown state becomes Ready if the task names a profile, and none otherwise.
            t.State = t.ProfileName.isEmpty() || t.ProfileName == StateNone ? StateNone : StateReady;
            ++saved.DamagedValues;
        }
        // Without "outputs", toArray gives an empty array. An item that is not an object reads as
        // an empty object, which OutputFromJson refuses and counts as damage.
        for (const QJsonValue &v : o.value(QStringLiteral("outputs")).toArray()) {
            TOutputRecord r;
            if (OutputFromJson(v.toObject(), &r))
                task.Outputs << r;
            else
                ++saved.DamagedValues;
        }
        saved.Tasks << task;
    }
    return saved;
}

// A file counts as gone when its path is relative or when it is not a regular file now; QFileInfo
// follows symlinks here, so a folder also counts.
void MarkGoneFiles(TSavedList &saved)
{
    for (TSavedTask &t : saved.Tasks) {
        t.GoneFiles.clear();
        const QStringList files = InputFiles(t.Node);
        if (files.isEmpty())
            t.GoneFiles << t.Node.Data.FileName; // a merge without members
        for (const QString &f : files) {
            const QFileInfo info(f);
            if (!info.isAbsolute() || !info.isFile())
                t.GoneFiles << f;
        }
    }
}

void CarrySavedPositions(TSavedList &saved, int count, int firstEditionCount)
{
    // stored is the count of built-ins the positions were written against.
    const int stored = saved.BuiltinCount >= 0 ? saved.BuiltinCount : firstEditionCount;
    std::function<void(TSavedNode &)> carry = [&](TSavedNode &node) {
        // Every node, members and entries included, carries its own ProfileIndex.
        node.Data.ProfileIndex = CarriedPosition(node.Data.ProfileIndex, stored, count);
        for (TSavedNode &child : node.Children)
            carry(child);
    };
    for (TSavedTask &t : saved.Tasks)
        carry(t.Node);
    // Records that the positions now refer to count built-ins.
    saved.BuiltinCount = count;
}

TSavedList LoadTaskList(const QString &fileName)
{
    // A missing file gives an empty list without a warning. A dangling symlink is not "existing",
    // but it still goes on to ReadOwnDataFile, which refuses it and warns.
    if (!QFileInfo(fileName).exists() && !QFileInfo(fileName).isSymLink())
        return {};
    // Read as the other files the program keeps: a FIFO, a device or a
    // huge file at its name gives an empty list at once.
    QByteArray bytes;
    if (!ReadOwnDataFile(fileName, kMaxFileSize, &bytes)) {
        qCWarning(lcSession, "task list %s cannot be read (not a regular file of at most %lld bytes)",
                  qPrintable(fileName), kMaxFileSize);
        return {};
    }
    TSavedList saved = ReadTaskList(bytes);
    if (!saved.Recognised && !bytes.isEmpty())
        qCWarning(lcSession, "task list %s is not in a known format", qPrintable(fileName));
    if (saved.DamagedLines || saved.DamagedValues)
        qCWarning(lcSession, "task list %s: %d damaged tasks left out, %d damaged values reset", qPrintable(fileName),
                  saved.DamagedLines, saved.DamagedValues);
    // Positions are carried only when the catalog has built-ins loaded; otherwise they stay as
    // stored.
    if (Catalog().BuiltinHigh >= 0)
        CarrySavedPositions(saved, Catalog().BuiltinHigh + 1, FirstEditionBuiltins());
    MarkGoneFiles(saved);
    for (const TSavedTask &t : saved.Tasks)
        for (const QString &f : t.GoneFiles)
            qCInfo(lcSession, "gone, not restored: %s", qPrintable(f));
    return saved;
}

// Pass one raises nextId above every TaskID already in the list, in each restorable saved task and
// in each of their direct rows. This keeps a renumbered task off an ID that a later saved task
// still brings. Example: the list holds 3, the saved tasks are 3 and 5, and NextTaskID is 4.
// nextId becomes 6, the saved 3 becomes 6, and 5 stays.
int RestoreTaskList(TTaskListModel &list, const TSavedList &saved)
{
    QSet<int> usedIds = UsedIds(list);
    int nextId = NextTaskID;
    const auto past = [&nextId](int id) { nextId = std::max(nextId, id + 1); };
    for (int id : std::as_const(usedIds))
        past(id);
    for (const TSavedTask &t : saved.Tasks) {
        if (!t.GoneFiles.isEmpty())
            continue;
        past(t.Node.Data.TaskID);
        for (const TSavedNode &c : t.Node.Children)
            past(c.Data.TaskID);
    }

    int restored = 0;
    for (const TSavedTask &t : saved.Tasks) {
        if (!t.GoneFiles.isEmpty())
            continue;
        TTree data = t.Node.Data;
        // A run cut off mid-way goes back to Ready.
        if (data.State == StateConverting || data.State == StateWaiting)
            data.State = StateReady;
        if (usedIds.contains(data.TaskID))
            data.TaskID = nextId++;
        usedIds.insert(data.TaskID);
        const QModelIndex task = list.AppendTask(data);
        // AppendTask checks the box, so only an unchecked task needs setData.
        if (!t.Node.Checked)
            list.setData(task, Qt::Unchecked, Qt::CheckStateRole);
        AddSavedChildren(list, task, t.Node.Children, usedIds, nextId, data.IsMerge);
        ++restored;
    }
    // Later tasks are numbered after every restored ID.
    NextTaskID = nextId;
    return restored;
}

namespace {


// The real path of the folder holding `path`, or empty.
QString RealFolder(const QString &path)
{
    // Symlinks are resolved, and the result is empty when the folder does not exist.
    return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
}

qint64 Nanoseconds(const timespec &t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

} // namespace

// Returns true when the record changed: its identity was taken for the first time, or its size or
// modification time moved. lstat does not follow a symlink, so a link at the output's name is
// never recorded.
bool SeeOutput(TOutputRecord &r)
{
    struct stat st {};
    if (!QFileInfo(r.FileName).isAbsolute() || ::lstat(NativeName(r.FileName).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    const qint64 modified = Nanoseconds(st.st_mtim);
    if (!r.Seen) {
        // The batch names files that were not there; one changed before the
        // batch began is somebody else's.
        if (modified / 1'000'000 < r.StartedMsecs - kClockSlackMs)
            return false;
        const QString folder = RealFolder(r.FileName);
        if (folder.isEmpty())
            return false;
        r.Seen = true;
        r.Device = st.st_dev;
        r.Inode = st.st_ino;
        r.Folder = folder;
    } else if (r.Device != quint64(st.st_dev) || r.Inode != quint64(st.st_ino)) {
        return false;
    } else if (r.Size == qint64(st.st_size) && r.ModifiedNs == modified) {
        return false;
    }
    // SeenMsecs is wall-clock time in milliseconds, compared in CutOffOutputKept with the file
    // time in milliseconds.
    r.Size = st.st_size;
    r.ModifiedNs = modified;
    r.SeenMsecs = QDateTime::currentMSecsSinceEpoch();
    return true;
}

// Returns why the file must be kept, or an empty string when it may be removed. Every check must
// pass: the same device and inode, the same real folder, no smaller size, and no change outside
// the time the batch was writing.
QString CutOffOutputKept(const TOutputRecord &r, const QStringList &inputs)
{
    if (!r.Seen)
        return QStringLiteral("recorded without the file's identity");
    if (!QFileInfo(r.FileName).isAbsolute())
        return QStringLiteral("not an absolute path");
    struct stat st {};
    if (::lstat(NativeName(r.FileName).constData(), &st) != 0)
        return QStringLiteral("not there");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (r.Device != quint64(st.st_dev) || r.Inode != quint64(st.st_ino))
        return QStringLiteral("another file than the one the batch wrote");
    if (r.Folder.isEmpty() || RealFolder(r.FileName) != r.Folder)
        return QStringLiteral("not in the folder the batch wrote it into");
    // A smaller file was rewritten or truncated by someone else after the batch's last look.
    if (qint64(st.st_size) < r.Size)
        return QStringLiteral("smaller than when the batch last saw it");
    const qint64 modified = Nanoseconds(st.st_mtim);
    // Example: with SeenMsecs 50000, a file modified at 61000 ms lies past 60000 and is kept.
    if (modified < r.ModifiedNs || modified / 1'000'000 > r.SeenMsecs + kAfterSeenSlackMs)
        return QStringLiteral("changed after the batch stopped writing it");
    for (const QString &input : inputs) {
        struct stat in {};
        // stat follows symlinks, so an input that is a link to this output also matches and keeps
        // it.
        if (::stat(NativeName(input).constData(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
            return QStringLiteral("a file a task reads");
    }
    return QString();
}

// Gone tasks are included, so the output of one is still protected if it is also an input to a
// gone task.
QStringList SavedInputFiles(const TSavedList &saved)
{
    QStringList files;
    for (const TSavedTask &t : saved.Tasks) {
        files << t.Node.Data.FileName;
        for (const TSavedNode &c : t.Node.Children)
            if (!c.Data.FileName.isEmpty())
                files << c.Data.FileName;
    }
    files.removeDuplicates();
    return files;
}

// Done tasks are skipped. A file whose removal fails is neither listed nor logged.
QStringList RemoveCutOffOutputs(const TSavedList &saved)
{
    const QStringList inputs = SavedInputFiles(saved);
    QStringList removed;
    for (const TSavedTask &t : saved.Tasks) {
        if (t.Node.Data.State == StateDone)
            continue;
        for (const TOutputRecord &r : t.Outputs) {
            const QString kept = CutOffOutputKept(r, inputs);
            if (!kept.isEmpty()) {
                qCInfo(lcSession, "kept %s: %s", qPrintable(r.FileName), qPrintable(kept));
                continue;
            }
            if (QFile::remove(r.FileName)) {
                removed << r.FileName;
                qCInfo(lcSession, "removed the cut-off output %s", qPrintable(r.FileName));
            }
        }
    }
    return removed;
}

// timer_ is single-shot and delays saves after changes. refresh_ repeats while a batch runs and
// saves only when some output's size or time moved. Every structural and data signal of the model
// leads to Changed.
TTaskListSaver::TTaskListSaver(TTaskListModel &list, const QString &fileName, QObject *parent)
    : QObject(parent), list_(list), fileName_(fileName)
{
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(DelayMs);
    connect(timer_, &QTimer::timeout, this, &TTaskListSaver::SaveNow);
    refresh_ = new QTimer(this);
    refresh_->setInterval(RefreshMs);
    connect(refresh_, &QTimer::timeout, this, [this] {
        if (SeeOutputs())
            SaveNow();
    });
    connect(&list_, &QAbstractItemModel::rowsInserted, this, &TTaskListSaver::Changed);
    connect(&list_, &QAbstractItemModel::rowsRemoved, this, &TTaskListSaver::Changed);
    connect(&list_, &QAbstractItemModel::rowsMoved, this, &TTaskListSaver::Changed);
    connect(&list_, &QAbstractItemModel::dataChanged, this, &TTaskListSaver::Changed);
    connect(&list_, &QAbstractItemModel::modelReset, this, &TTaskListSaver::Changed);
    connect(&list_, &QAbstractItemModel::layoutChanged, this, &TTaskListSaver::Changed);
    // The list goes first when its window is destroyed: nothing is left to save.
    connect(&list_, &QObject::destroyed, this, [this] {
        enabled_ = false;
        timer_->stop();
    });
}

// Turning saving off drops a pending save, and turning it on saves nothing until the next change.
void TTaskListSaver::SetEnabled(bool on)
{
    enabled_ = on;
    if (!on)
        timer_->stop();
}

void TTaskListSaver::Changed()
{
    if (!enabled_)
        return;
    // During a batch every change is written at once, so a crash loses no state change; otherwise
    // changes are gathered for DelayMs.
    if (batchRunning_)
        SaveNow();
    else
        ScheduleSave();
}

void TTaskListSaver::ScheduleSave()
{
    // Not restarted by every change: a long stream of changes is still
    // written every DelayMs.
    if (enabled_ && !timer_->isActive())
        timer_->start();
}

// QSaveFile writes a temporary file and replaces the list only on commit, so a failed save leaves
// the previous list intact.
bool TTaskListSaver::SaveNow()
{
    timer_->stop();
    if (!enabled_)
        return false;
    // Identities are refreshed first, so the written records carry the outputs' latest sizes and
    // times.
    if (batchRunning_)
        SeeOutputs();
    QSaveFile file(fileName_);
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteTaskList(list_, outputs_)) < 0 || !file.commit()) {
        qCWarning(lcSession, "task list %s not saved: %s", qPrintable(fileName_), qPrintable(file.errorString()));
        return false;
    }
    ++saves_;
    return true;
}

// Each output is recorded with the batch's start time, looked at and saved at once. A crash right
// after the start then still knows which files the batch created.
void TTaskListSaver::RecordOutputs(const QList<QPair<int, QString>> &outputs, qint64 startedMsecs)
{
    for (const auto &[taskId, file] : outputs) {
        TOutputRecord r;
        r.FileName = file;
        r.StartedMsecs = startedMsecs;
        outputs_[taskId] << r;
    }
    SeeOutputs();
    SaveNow();
}

// Every record is looked at, even after an earlier one has changed.
bool TTaskListSaver::SeeOutputs()
{
    bool changed = false;
    for (QList<TOutputRecord> &records : outputs_)
        for (TOutputRecord &r : records)
            changed |= SeeOutput(r);
    return changed;
}

void TTaskListSaver::SetBatchRunning(bool running)
{
    // An unchanged state does nothing, and does not save.
    if (batchRunning_ == running)
        return;
    batchRunning_ = running;
    if (running) {
        refresh_->start();
    } else {
        refresh_->stop();
        // Once a batch ends, its outputs are no longer cut off, so the next save carries none and
        // nothing is removed at the next start.
        outputs_.clear();
    }
    SaveNow();
}

} // namespace ffw
