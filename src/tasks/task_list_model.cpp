/*
 * A Qt item model over a tree of nodes held by unique_ptr: top-level tasks, their entries (Effect,
 * Clip and Crop options, merge members), and detail lines under entries. Each index carries its
 * node as its internal pointer, and a node finds its row by searching its siblings, so indexes
 * built after a removal stay right without bookkeeping. Insertions and removals are wrapped in
 * Qt's begin and end calls, while records edited through Record change silently until TaskChanged
 * announces them. A task's check box decides whether it runs; an option entry's box switches the
 * task's flag. Free functions decide which file names count as supported media and list them in a
 * folder.
 */
#include "tasks/task_list_model.h"

#include "tasks/task_states.h"
#include "platform/native_names.h"

#include <QRegularExpression>

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ffw {

namespace {
const QString kEffect = QStringLiteral("Effect");
const QString kClip = QStringLiteral("Clip");
const QString kCrop = QStringLiteral("Crop");
const QString kMerge = QStringLiteral("Merge");

bool IsOptionEntry(const QString &caption) { return caption == kEffect || caption == kClip || caption == kCrop; }

void SetOptionFlag(TTree &task, const QString &caption, bool on)
{
    if (caption == kEffect)
        task.EffectOn = on;
    else if (caption == kClip)
        task.ClipOn = on;
    else if (caption == kCrop)
        task.CropOn = on;
}
} // namespace

// One row of the tree; Parent is null for a task, whose node lives in tasks_, and a node owns its
// whole subtree through Children.
struct TTaskListModel::TNode {
    TTree Data;
    TNode *Parent = nullptr;
    std::vector<std::unique_ptr<TNode>> Children;
    bool HasCheckBox = false;
    bool Checked = false;

    // Linear search among the siblings; top is the model's task list, used when the node has no
    // parent.
    int Row(const std::vector<std::unique_ptr<TNode>> &top) const
    {
        const auto &siblings = Parent ? Parent->Children : top;
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i].get() == this)
                return int(i);
        return -1;
    }
    // 0 for a task, 1 for an entry, 2 for a detail line.
    int Level() const { return Parent ? Parent->Level() + 1 : 0; }
};

const int TTaskListModel::ColumnWidths[ColumnCount] = {180, 60, 60, 0, 86, 0};

TTaskListModel::TTaskListModel(QObject *parent) : QAbstractItemModel(parent) {}
TTaskListModel::~TTaskListModel() = default;

QStringList TTaskListModel::Headers()
{
    return {QStringLiteral("File Name"), QStringLiteral("Duration"),       QStringLiteral("Size"),
            QStringLiteral("Profile"),   QStringLiteral("Estimated Size"), QStringLiteral("States")};
}

// An invalid index stands for the invisible root, so null means the top level.
TTaskListModel::TNode *TTaskListModel::NodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<TNode *>(index.internalPointer()) : nullptr;
}

// A null node gives the invalid root index.
QModelIndex TTaskListModel::IndexOf(const TNode *node, int column) const
{
    if (!node)
        return {};
    return createIndex(node->Row(tasks_), column, const_cast<TNode *>(node));
}

QModelIndex TTaskListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    const TNode *p = NodeOf(parent);
    const auto &children = p ? p->Children : tasks_;
    if (row >= int(children.size()))
        return {};
    return createIndex(row, column, children[size_t(row)].get());
}

// A task's Parent is null, so its parent is the invalid root index.
QModelIndex TTaskListModel::parent(const QModelIndex &child) const
{
    const TNode *n = NodeOf(child);
    return n ? IndexOf(n->Parent) : QModelIndex();
}

int TTaskListModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children, as views expect, so other columns report none.
    if (parent.column() > 0)
        return 0;
    const TNode *p = NodeOf(parent);
    return int(p ? p->Children.size() : tasks_.size());
}

int TTaskListModel::columnCount(const QModelIndex &) const { return ColumnCount; }

QVariant TTaskListModel::data(const QModelIndex &index, int role) const
{
    const TNode *n = NodeOf(index);
    if (!n)
        return {};
    const TTree &t = n->Data;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case ColFileName: return t.Caption;
        case ColDuration: return t.DurationText;
        case ColSize: return t.SizeText;
        case ColProfile: return t.ProfileName;
        case ColEstimatedSize: return t.EstimatedSize;
        case ColStates: return t.State;
        default: return {};
        }
    case Qt::TextAlignmentRole:
        return index.column() == ColFileName ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
    // Only column 0 of nodes created with a box answers; the others return an empty variant, so
    // the view draws no box.
    case Qt::CheckStateRole:
        if (index.column() == ColFileName && n->HasCheckBox)
            return n->Checked ? Qt::Checked : Qt::Unchecked;
        return {};
    // Only tasks carry tooltips: the path on the name column, the notes one per line on States,
    // and the profile name on Profile.
    case Qt::ToolTipRole:
        // The full texts a narrow column shortens.
        if (n->Parent)
            return {};
        if (index.column() == ColFileName)
            return t.FileName;
        if (index.column() == ColStates && !t.Notes.isEmpty())
            return t.Notes.join(QLatin1Char('\n'));
        return index.column() == ColProfile ? QVariant(t.ProfileName) : QVariant();
    case HasNotesRole:
        return !n->Parent && !t.Notes.isEmpty();
    // Example: a merge task gives 1, a plain task 0, an Effect entry 1, a Merge entry 2, Clip 3,
    // Crop 4; every other column gives -1.
    case ImageIndexRole:
        if (index.column() != ColFileName)
            return -1;
        if (!n->Parent)
            return t.IsMerge ? 1 : 0;
        if (t.Caption == kEffect) return 1;
        if (t.Caption == kMerge) return 2;
        if (t.Caption == kClip) return 3;
        if (t.Caption == kCrop) return 4;
        // A member of a merge carries its file's path; a detail line does not.
        return t.FileName.contains(QLatin1Char('/')) ? 0 : 5;
    case LevelRole:
        return n->Level();
    default:
        return {};
    }
}

bool TTaskListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    TNode *n = NodeOf(index);
    if (!n || role != Qt::CheckStateRole || index.column() != ColFileName || !n->HasCheckBox)
        return false;
    const bool on = value.toInt() == Qt::Checked;
    // Setting the same state again succeeds without a signal.
    if (n->Checked == on)
        return true;
    n->Checked = on;
    // An entry's check box switches its option on the task; the task's own
    // box only decides whether it takes part in the next run.
    if (n->Parent && IsOptionEntry(n->Data.Caption))
        SetOptionFlag(*TopTask(index), n->Data.Caption, on);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TTaskListModel::flags(const QModelIndex &index) const
{
    const TNode *n = NodeOf(index);
    if (!n)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    // Detail lines cannot take the focus or the selection.
    if (n->Level() < 2)
        f |= Qt::ItemIsSelectable;
    if (n->HasCheckBox && index.column() == ColFileName)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TTaskListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return Headers().at(section);
    if (role == Qt::TextAlignmentRole)
        return section == ColFileName ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
    return {};
}

// New tasks go to the end and start checked; the returned index is their column 0.
QModelIndex TTaskListModel::AppendTask(const TTree &task)
{
    const int row = TaskCount();
    beginInsertRows({}, row, row);
    auto node = std::make_unique<TNode>();
    node->Data = task;
    node->HasCheckBox = true;
    node->Checked = true;
    tasks_.push_back(std::move(node));
    endInsertRows();
    return TaskIndex(row);
}

// Any column of the parent node may be given; the entry is appended as its last child, and checked
// counts only when it has a box. An invalid parent adds nothing and returns the invalid index.
QModelIndex TTaskListModel::AddEntry(const QModelIndex &task, const TTree &entry, bool withCheckBox, bool checked)
{
    TNode *p = NodeOf(task.siblingAtColumn(0));
    if (!p)
        return {};
    const int row = int(p->Children.size());
    beginInsertRows(IndexOf(p), row, row);
    auto node = std::make_unique<TNode>();
    node->Data = entry;
    node->Parent = p;
    node->HasCheckBox = withCheckBox;
    node->Checked = withCheckBox && checked;
    p->Children.push_back(std::move(node));
    endInsertRows();
    return index(row, 0, IndexOf(p));
}

// A detail line is an entry without a check box whose record holds only the caption.
QModelIndex TTaskListModel::AddDetail(const QModelIndex &entry, const QString &caption)
{
    TTree line;
    line.Caption = caption;
    return AddEntry(entry, line, false);
}

void TTaskListModel::ClearChildren(const QModelIndex &node)
{
    TNode *n = NodeOf(node.siblingAtColumn(0));
    // An empty node returns early, since a remove range of 0 to -1 is not valid for
    // beginRemoveRows.
    if (!n || n->Children.empty())
        return;
    beginRemoveRows(IndexOf(n), 0, int(n->Children.size()) - 1);
    n->Children.clear();
    endRemoveRows();
}

// The pointer leads into the node and lives until the node is removed; writing through it emits
// nothing, so callers follow it with TaskChanged.
TTree *TTaskListModel::Record(const QModelIndex &node) const
{
    TNode *n = NodeOf(node);
    return n ? &n->Data : nullptr;
}

QModelIndex TTaskListModel::TopIndex(const QModelIndex &node) const
{
    TNode *n = NodeOf(node);
    while (n && n->Parent)
        n = n->Parent;
    return IndexOf(n);
}

TTree *TTaskListModel::TopTask(const QModelIndex &node) const { return Record(TopIndex(node)); }

// Counts parents through the index itself: -1 for the invalid index, 0 for a task.
int TTaskListModel::Level(const QModelIndex &node)
{
    int level = -1;
    for (QModelIndex i = node; i.isValid(); i = i.parent())
        ++level;
    return level;
}

bool TTaskListModel::IsChecked(const QModelIndex &node) const
{
    const TNode *n = NodeOf(node);
    return n && n->HasCheckBox && n->Checked;
}

// Searches only the direct children and returns the first one with that caption.
QModelIndex TTaskListModel::FindEntry(const QModelIndex &task, const QString &caption) const
{
    const TNode *p = NodeOf(task.siblingAtColumn(0));
    if (!p)
        return {};
    for (const auto &c : p->Children)
        if (c->Data.Caption == caption)
            return IndexOf(c.get());
    return {};
}

void TTaskListModel::TaskChanged(const QModelIndex &task)
{
    // Announces every column of the top-level row; the changed node's own row gets no signal when
    // it is an entry.
    const QModelIndex top = TopIndex(task);
    if (top.isValid())
        emit dataChanged(top, top.siblingAtColumn(ColumnCount - 1));
}

// For a merge task, its first member's file (its own when it has no members); for a direct
// non-option child of a merge, that member's own file; for everything else, the top task's file.
QString TTaskListModel::FileOfNode(const QModelIndex &node) const
{
    const TNode *n = NodeOf(node);
    if (!n)
        return {};
    if (!n->Parent && n->Data.IsMerge)
        return n->Children.empty() ? n->Data.FileName : n->Children.front()->Data.FileName;
    if (n->Parent && !n->Parent->Parent && n->Parent->Data.IsMerge && !IsOptionEntry(n->Data.Caption))
        return n->Data.FileName;
    return TopTask(node)->FileName;
}

void TTaskListModel::RemoveNode(TNode *node)
{
    // The row comes from IndexOf, so it is right even after earlier removals shifted the siblings;
    // erasing destroys the node with its subtree.
    const QModelIndex idx = IndexOf(node);
    if (!idx.isValid())
        return;
    auto &siblings = node->Parent ? node->Parent->Children : tasks_;
    beginRemoveRows(idx.parent(), idx.row(), idx.row());
    siblings.erase(siblings.begin() + idx.row());
    endRemoveRows();
}

// Works in three passes: pick the nodes to go, drop those whose ancestor goes too, then remove the
// rest. Example: selecting a two-file merge and one of its members removes only the merge;
// selecting just that member returns false before any node is removed.
bool TTaskListModel::RemoveNodes(const QModelIndexList &selected)
{
    std::vector<TNode *> chosen;
    for (const QModelIndex &i : selected)
        if (TNode *n = NodeOf(i.siblingAtColumn(0)))
            chosen.push_back(n);
    auto isChosen = [&](TNode *n) { return std::find(chosen.begin(), chosen.end(), n) != chosen.end(); };
    std::vector<TNode *> doomed;
    for (const QModelIndex &i : selected) {
        TNode *n = NodeOf(i.siblingAtColumn(0));
        // A row selected in several columns shows up once per column; later copies are skipped.
        if (!n || std::find(doomed.begin(), doomed.end(), n) != doomed.end())
            continue;
        const int level = n->Level();
        if (level >= 2)
            continue; // detail lines go only with their entry
        if (level == 1) {
            if (IsOptionEntry(n->Data.Caption)) {
                // Removing an option entry also switches its flag off on the task.
                SetOptionFlag(n->Parent->Data, n->Data.Caption, false);
            } else if (n->Parent->Data.IsMerge && n->Parent->Children.size() <= 2 && !isChosen(n->Parent)) {
                // A merge keeps at least two files; when the merge itself
                // goes too ("Select All", then "Remove"), its members go with it.
                return false;
            }
        }
        doomed.push_back(n);
    }
    // A node whose task goes as well needs no removal of its own.
    auto within = [&](TNode *n) {
        for (TNode *p = n->Parent; p; p = p->Parent)
            if (std::find(doomed.begin(), doomed.end(), p) != doomed.end())
                return true;
        return false;
    };
    std::vector<TNode *> roots;
    for (TNode *n : doomed)
        if (!within(n))
            roots.push_back(n);
    // RemoveNode finds each row anew, so removing in selection order needs no sorting.
    for (TNode *n : roots)
        RemoveNode(n);
    return true;
}

// A reset rather than row removals: views drop every index at once.
void TTaskListModel::Clear()
{
    beginResetModel();
    tasks_.clear();
    endResetModel();
}

void TTaskListModel::SetAllTasksChecked(bool checked)
{
    // Only tasks change; entries keep their boxes, and one signal covers every task row.
    for (auto &t : tasks_)
        t->Checked = checked;
    if (!tasks_.empty())
        emit dataChanged(TaskIndex(0), TaskIndex(TaskCount() - 1), {Qt::CheckStateRole});
}

bool TTaskListModel::CanStart() const
{
    // True when at least one checked task is in a state that WaitsForConversion accepts.
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [](const auto &t) { return t->Checked && WaitsForConversion(t->Data.State); });
}

namespace {
// The containers the program reads. The classic list first (its quirk kept:
// an extension is taken when it occurs anywhere in it, so ".m" matches),
// then the ones people use today.
const QString &SupportedList()
{
    // A function-local static, built on the first call and shared by both readers below.
    static const QString kSupported = QStringLiteral(
        "*.avi*.avm*.avs|*.mpg*.mpeg*.m1v*.mp2*.dat|*.wmv*.wm*.asf|*.vob|*.dvr-ms|*.rm*.rmvb|*.flv|*.mov|*.mp4*.3gp"
        "*.mkv*.ogm*.ts*.tp*.ifo*.nsv*.mp3*.aac*.wav*.wma*.cda*.flac*.m4a*.mid*.mka*.mp2*.mpa*.mpc*.ape*.ofr*.ogg"
        "*.ra*.wv*.tta*.ac3*.dts"
        "|*.webm*.m4v*.f4v*.mts*.m2ts*.ogv*.3g2*.divx*.mxf*.opus*.oga*.aiff*.aif*.amr*.weba*.m2v*.mpv*.swf");
    return kSupported;
}
} // namespace

bool IsSupportedMediaName(const QString &fileName)
{
    // A name that starts with a dot is refused outright. Example: clip.MP4 gives .mp4, which
    // occurs in the list, so true; notes.txt gives .txt, which does not.
    if (fileName.startsWith(QLatin1Char('.')))
        return false;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    // The extension with its dot must occur in the list; ".m" matches (it
    // is part of ".mpg"), as the list has always been read.
    return SupportedList().contains(fileName.mid(dot).toLower());
}

QStringList SupportedMediaExtensions()
{
    QStringList extensions;
    // Splitting on * and | leaves parts like .avi; .mp2 occurs twice in the list but is returned
    // once, in order of first appearance.
    for (const QString &part : SupportedList().split(QRegularExpression(QStringLiteral("[*|]")), Qt::SkipEmptyParts)) {
        const QString e = part.mid(1); // without the dot
        if (!e.isEmpty() && !extensions.contains(e))
            extensions << e;
    }
    return extensions;
}

QStringList SupportedFilesInFolder(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    // Only files of this folder, not its subfolders, hidden and system ones included, sorted by
    // name.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &e : entries)
        if (IsSupportedMediaName(e.fileName()))
            files << e.absoluteFilePath();
    // Names that are not UTF-8 are missing from Qt's listing; they are
    // files all the same (their type is the probe's to judge).
    bool foreign = false;
    for (const QString &path : ForeignNamesInFolder(dir.absolutePath()))
        if (IsSupportedMediaName(path.section(QLatin1Char('/'), -1)) && NativeFileInfo(path).Exists) {
            files << path;
            foreign = true;
        }
    // The list is resorted by bare file name only when foreign names were added; otherwise QDir's
    // name order stands.
    if (foreign)
        std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
            return a.section(QLatin1Char('/'), -1).compare(b.section(QLatin1Char('/'), -1)) < 0;
        });
    return files;
}

// Compares the row paths from the root: (0, 2) comes before (1), and a parent (1) before its child
// (1, 0), so sorting with it follows the view's order and puts every node before its descendants.
bool TTaskListModel::TreeOrderLess(const QModelIndex &a, const QModelIndex &b)
{
    const auto path = [](QModelIndex i) {
        QList<int> rows;
        for (; i.isValid(); i = i.parent())
            rows.prepend(i.row());
        return rows;
    };
    return path(a) < path(b);
}

} // namespace ffw
