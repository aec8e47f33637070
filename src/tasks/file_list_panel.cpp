#include "tasks/file_list_panel.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMimeData>
#include <QProgressDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include "profiles/profile_catalog.h"
#include "tasks/add_files.h"
#include "tasks/task_globals.h"
#include "tasks/task_fill.h"
#include "tasks/task_list_model.h"
#include "ui/picture_button.h"

Q_LOGGING_CATEGORY(lcList, "ffw.list", QtWarningMsg)

namespace ffw {

namespace {
// More files than this show a progress window while they are added.
constexpr int kProgressFromFiles = 40;

const char kOpenFilter[] =
    "Flash Video (*.FLV *.flv);;"
    "All Supported Video Formats (*.AVI *.AVM *.ASF *.WMV *.AVS *.FLV *.SWF *.MKV *.MOV *.3GP *.MP4 *.MPG *.MPEG "
    "*.DAT *.OGM *.VOB *.RM *.RMVB *.TS *.TP *.IFO *.NSV *.avi *.avm *.asf *.wmv *.avs *.flv *.swf *.mkv *.mov *.3gp "
    "*.mp4 *.mpg *.mpeg *.dat *.ogm *.vob *.rm *.rmvb *.ts *.tp *.ifo *.nsv);;"
    "All Supported Audio Formats (*.MP3 *.AAC *.WAV *.WMA *.CDA *.FLAC *.M4A *.MID *.MKA *.MP2 *.MPA *.MPC *.APE "
    "*.OFR *.OGG *.RA *.WV *.TTA *.AC3 *.DTS *.mp3 *.aac *.wav *.wma *.cda *.flac *.m4a *.mid *.mka *.mp2 *.mpa *.mpc "
    "*.ape *.ofr *.ogg *.ra *.wv *.tta *.ac3 *.dts)";

// File names are shortened in the middle, where the extension stays
// readable; the other columns at their end.
class TElideDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = index.column() == TTaskListModel::ColFileName ? Qt::ElideMiddle : Qt::ElideRight;
    }
};

// The list's keyboard: Delete removes the selection.
class TTreeView : public QTreeView {
public:
    using QTreeView::QTreeView;
    std::function<void()> OnDelete;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Delete && OnDelete) {
            OnDelete();
            return;
        }
        QTreeView::keyPressEvent(e);
    }
};
} // namespace

TFileListPanel::TFileListPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FileListPanel"));
    model_ = new TTaskListModel(this);

    ChooseFiles = [](QWidget *owner) {
        const QStringList filters = QString::fromLatin1(kOpenFilter).split(QStringLiteral(";;"));
        QString chosen = filters.value(1); // all video formats
        return QFileDialog::getOpenFileNames(owner, QStringLiteral("Add Files"), QString(), QString::fromLatin1(kOpenFilter),
                                             &chosen);
    };
    ChooseFolder = [](QWidget *owner) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Please Select Folder..."));
    };

    auto *tree = new TTreeView(this);
    Tree1 = tree;
    Tree1->setObjectName(QStringLiteral("Tree1"));
    Tree1->setAccessibleName(QStringLiteral("File list"));
    Tree1->setModel(model_);
    Tree1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tree1->setRootIsDecorated(true);
    Tree1->setUniformRowHeights(true);
    Tree1->setAlternatingRowColors(true);
    Tree1->header()->setSectionsMovable(true);
    // Every column stays in view: the file name takes the room the others
    // leave (and grows with the window); long texts are shortened.
    Tree1->header()->setStretchLastSection(false);
    Tree1->header()->setSectionResizeMode(TTaskListModel::ColFileName, QHeaderView::Stretch);
    Tree1->setItemDelegate(new TElideDelegate(Tree1));
    // Six columns share about 520 pixels at the starting size: the list
    // reads in a slightly smaller type than the rest of the window.
    QFont listFont = Tree1->font();
    listFont.setPointSizeF(listFont.pointSizeF() * 0.9);
    Tree1->setFont(listFont);
    Tree1->header()->setFont(listFont);
    const QFontMetrics fm(listFont);
    const QStringList headers = TTaskListModel::Headers();
    // The file name is what tells the rows apart, so the profile column
    // gives way first: a long profile name is shortened (its tool tip and
    // the profile bar show it whole).
    const QString widest[TTaskListModel::ColumnCount] = {QString(), QStringLiteral("00:00:00"),
                                                         QStringLiteral("888.88 KB"), QStringLiteral("AVI - DivX"),
                                                         QStringLiteral("888.88 MB"), QStringLiteral("Converting")};
    for (int c = TTaskListModel::ColDuration; c < TTaskListModel::ColumnCount; ++c)
        Tree1->setColumnWidth(c, qMax(fm.horizontalAdvance(headers[c]), fm.horizontalAdvance(widest[c])) + 12);
    tree->OnDelete = [this] {
        if (YCLButton_remove->isEnabled())
            YCLButton_removeClick();
    };

    // The welcome picture with its own add button, shown while the list is
    // empty.
    MAIN_LOGO = new QWidget(this);
    MAIN_LOGO->setObjectName(QStringLiteral("MAIN_LOGO"));
    MAIN_LOGO->setAttribute(Qt::WA_StyledBackground);
    auto *logoLayout = new QVBoxLayout(MAIN_LOGO);
    logoLayout->addStretch(1);
    auto *title = new QLabel(QStringLiteral("FLV Framewell Pro"), MAIN_LOGO);
    title->setObjectName(QStringLiteral("logoTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto *hint = new QLabel(QStringLiteral("Add video or audio files, or drop them here."), MAIN_LOGO);
    hint->setObjectName(QStringLiteral("logoHint"));
    hint->setAlignment(Qt::AlignCenter);
    YCLButton_add = new TYCLButton(MAIN_LOGO);
    YCLButton_add->setObjectName(QStringLiteral("YCLButton_add"));
    YCLButton_add->SetGlyph(TButtonGlyph::Add, QSize(96, 96));
    YCLButton_add->setToolTip(QStringLiteral("Add Files"));
    YCLButton_add->setAccessibleName(QStringLiteral("Add Files"));
    auto *addRow = new QHBoxLayout;
    addRow->addStretch(1);
    addRow->addWidget(YCLButton_add);
    addRow->addStretch(1);
    logoLayout->addLayout(addRow);
    logoLayout->addWidget(title);
    logoLayout->addWidget(hint);
    logoLayout->addStretch(1);

    stack_ = new QStackedWidget(this);
    stack_->addWidget(MAIN_LOGO);
    stack_->addWidget(Tree1);

    const auto smallButton = [this](TYCLButton *&b, const char *name, TButtonGlyph glyph, const QString &tip) {
        b = new TYCLButton(this);
        b->setObjectName(QLatin1String(name));
        b->SetGlyph(glyph, QSize(30, 30));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
    };
    smallButton(YCLButton_ADD1, "YCLButton_ADD1", TButtonGlyph::Add, QStringLiteral("Add Files"));
    smallButton(YCLButton_remove, "YCLButton_remove", TButtonGlyph::Remove, QStringLiteral("Remove"));
    buttonRow_ = new QHBoxLayout;
    buttonRow_->setSpacing(4);
    buttonRow_->addWidget(YCLButton_ADD1);
    buttonRow_->addWidget(YCLButton_remove);
    buttonRow_->addSpacing(8);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(stack_, 1);
    layout->addLayout(buttonRow_);
    setAcceptDrops(true);

    TreePopupMenu = new QMenu(this);
    TreePopupMenu->setObjectName(QStringLiteral("TreePopupMenu"));
    ChangeProfile1 = TreePopupMenu->addAction(QStringLiteral("Change &Profile"));
    ChangeProfile1->setObjectName(QStringLiteral("ChangeProfile1"));
    Effect1 = TreePopupMenu->addAction(QStringLiteral("Add &Effect"));
    Effect1->setObjectName(QStringLiteral("Effect1"));
    AddClip1 = TreePopupMenu->addAction(QStringLiteral("Add C&lip"));
    AddClip1->setObjectName(QStringLiteral("AddClip1"));
    AddCrop1 = TreePopupMenu->addAction(QStringLiteral("Add Cr&op"));
    AddCrop1->setObjectName(QStringLiteral("AddCrop1"));
    for (QAction *a : {ChangeProfile1, Effect1, AddClip1, AddCrop1})
        a->setEnabled(false);
    TreePopupMenu->addSeparator();
    Remove1 = TreePopupMenu->addAction(QStringLiteral("&Remove"), this, &TFileListPanel::YCLButton_removeClick);
    Remove1->setObjectName(QStringLiteral("Remove1"));
    Clear2 = TreePopupMenu->addAction(QStringLiteral("&Clear"), this, &TFileListPanel::Clear1Click);
    Clear2->setObjectName(QStringLiteral("Clear2"));
    TreePopupMenu->addSeparator();
    CheckAll2 = TreePopupMenu->addAction(QStringLiteral("C&heck All"), this, &TFileListPanel::CheckAll1Click);
    CheckAll2->setObjectName(QStringLiteral("CheckAll2"));
    UncheckAll2 = TreePopupMenu->addAction(QStringLiteral("&Uncheck All"), this, &TFileListPanel::UncheckAll1Click);
    UncheckAll2->setObjectName(QStringLiteral("UncheckAll2"));
    TreePopupMenu->addSeparator();
    INFO1 = TreePopupMenu->addAction(QStringLiteral("&Information"), this, &TFileListPanel::informationRequested);
    INFO1->setObjectName(QStringLiteral("INFO1"));
    Tree1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Tree1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // A right click selects the node under the mouse first.
        const QModelIndex node = Tree1->indexAt(pos);
        if (node.isValid() && !Tree1->selectionModel()->isSelected(node)) {
            Tree1->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            Tree1->setCurrentIndex(node);
        }
        Tree1GetPopupMenu(node);
        TreePopupMenu->popup(Tree1->viewport()->mapToGlobal(pos));
    });

    connect(YCLButton_add, &QAbstractButton::clicked, this, &TFileListPanel::YCLButton_addClick);
    connect(YCLButton_ADD1, &QAbstractButton::clicked, this, &TFileListPanel::YCLButton_addClick);
    connect(YCLButton_remove, &QAbstractButton::clicked, this, &TFileListPanel::YCLButton_removeClick);
    connect(Tree1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFileListPanel::SelectionChanged);
    connect(model_, &QAbstractItemModel::dataChanged, this, &TFileListPanel::UpdateState);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &TFileListPanel::UpdateState);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TFileListPanel::UpdateState);
    connect(model_, &QAbstractItemModel::modelReset, this, &TFileListPanel::UpdateState);
    UpdateState();
}

void TFileListPanel::UpdateState()
{
    stack_->setCurrentWidget(model_->TaskCount() > 0 ? static_cast<QWidget *>(Tree1) : MAIN_LOGO);
    YCLButton_remove->setEnabled(Tree1->selectionModel()->hasSelection());
    emit listChanged();
}

void TFileListPanel::SelectionChanged()
{
    const QModelIndexList rows = Tree1->selectionModel()->selectedRows();
    if (!UpdatingList && rows.size() <= 1) {
        const QString file = rows.isEmpty() ? QString() : model_->FileOfNode(rows.first());
        if (file != currentFileName_) {
            currentFileName_ = file;
            emit currentFileChanged(file);
        }
    }
    UpdateState();
}

void TFileListPanel::AddFiles(const QStringList &paths)
{
    if (!probe_ || paths.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    UpdatingList = true;
    YCLButton_add->setEnabled(false);
    YCLButton_ADD1->setEnabled(false);
    // A large folder shows how far it got and can be stopped; the window
    // keeps painting between files.
    std::unique_ptr<QProgressDialog> progress;
    if (paths.size() > kProgressFromFiles) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Adding files..."), QStringLiteral("Cancel"), 0,
                                                     int(paths.size()), this);
        progress->setObjectName(QStringLiteral("AddingFiles"));
        progress->setWindowTitle(QStringLiteral("Add Files"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(300);
    }
    QModelIndex last;
    for (int i = 0; i < paths.size(); ++i) {
        if (progress) {
            progress->setValue(i);
            if (progress->wasCanceled())
                break;
        }
        // The detail panel follows only the last file.
        if (i == paths.size() - 1)
            UpdatingList = false;
        QCoreApplication::processEvents(progress ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        const TAddedFile added = AddFileToList(*model_, *probe_, paths[i], DefaultProfile);
        if (added.Task.isValid()) {
            last = added.Task;
            qCInfo(lcList).noquote() << "added" << paths[i] << "as task" << model_->Record(added.Task)->TaskID;
        } else {
            // Skipped without a message; the reason stays in the log.
            log_ << added.Error;
            qCInfo(lcList).noquote() << "skipped" << paths[i] << ":" << added.Error;
        }
    }
    progress.reset();
    UpdatingList = false;
    if (last.isValid()) {
        Tree1->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Tree1->setCurrentIndex(last);
    }
    YCLButton_add->setEnabled(true);
    YCLButton_ADD1->setEnabled(true);
    QApplication::restoreOverrideCursor();
    Tree1->setFocus();
}

QStringList DroppedMediaFiles(const QList<QUrl> &urls)
{
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isDir())
            files << SupportedFilesInFolder(path);
        else if (info.isFile())
            files << path;
    }
    return files;
}

void TFileListPanel::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->mimeData()->hasUrls() && !DroppedMediaFiles(e->mimeData()->urls()).isEmpty())
        e->acceptProposedAction();
}

void TFileListPanel::dropEvent(QDropEvent *e)
{
    const QStringList files = DroppedMediaFiles(e->mimeData()->urls());
    if (files.isEmpty())
        return;
    e->acceptProposedAction();
    AddFiles(files);
}

QModelIndex TFileListPanel::FirstSelectedTask() const
{
    QModelIndexList rows = Tree1->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return TTaskListModel::TreeOrderLess(a, b);
    });
    return model_->TopIndex(rows.first());
}

int TFileListPanel::ApplyProfile(int position, TTree **first)
{
    if (first)
        *first = nullptr;
    const QModelIndex start = FirstSelectedTask();
    if (!start.isValid())
        return 0;
    QList<QModelIndex> tasks{start};
    for (const QModelIndex &row : Tree1->selectionModel()->selectedRows()) {
        if (TTaskListModel::Level(row) == 0 && !tasks.contains(row))
            tasks << row;
    }
    std::sort(tasks.begin(), tasks.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    int given = 0;
    for (const QModelIndex &task : tasks) {
        TTree *t = model_->Record(task);
        if (!t || !ApplyProfileToTask(*t, position))
            continue;
        if (given++ == 0 && first)
            *first = t;
        model_->TaskChanged(task);
    }
    UpdateState();
    return given;
}

void TFileListPanel::YCLButton_addClick()
{
    const QStringList files = ChooseFiles(this);
    if (!files.isEmpty())
        AddFiles(files);
}

void TFileListPanel::N34531Click()
{
    const QString folder = ChooseFolder(this);
    if (folder.isEmpty())
        return;
    AddFiles(SupportedFilesInFolder(folder));
}

void TFileListPanel::YCLButton_removeClick()
{
    const QModelIndexList rows = Tree1->selectionModel()->selectedRows();
    if (rows.isEmpty() || !model_->RemoveNodes(rows))
        return;
    if (model_->TaskCount() > 0) {
        const QModelIndex last = model_->TaskIndex(model_->TaskCount() - 1);
        Tree1->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Tree1->setCurrentIndex(last);
    }
    UpdateState();
}

void TFileListPanel::Clear1Click()
{
    model_->Clear();
    currentFileName_.clear();
    emit currentFileChanged(QString());
}

void TFileListPanel::Tree1GetPopupMenu(const QModelIndex &node)
{
    const bool onSelected = node.isValid() && Tree1->selectionModel()->isSelected(node.siblingAtColumn(0));
    const TTree *task = onSelected ? model_->TopTask(node) : nullptr;
    const bool merge = task && task->IsMerge;
    const bool video = task && task->HasVideo;
    Remove1->setEnabled(onSelected);
    INFO1->setEnabled(onSelected && task && !merge);
    ChangeProfile1->setEnabled(onSelected && IsCommandAvailable(ChangeProfile1));
    Effect1->setEnabled(onSelected && video && IsCommandAvailable(Effect1));
    AddClip1->setEnabled(onSelected && !merge && IsCommandAvailable(AddClip1));
    AddCrop1->setEnabled(onSelected && !merge && video && IsCommandAvailable(AddCrop1));
    for (QAction *a : {Clear2, CheckAll2, UncheckAll2})
        a->setEnabled(true);
}

bool IsCommandAvailable(const QObject *command) { return command && command->property(kAvailableProperty).toBool(); }
void SetCommandAvailable(QObject *command) { command->setProperty(kAvailableProperty, true); }

void TFileListPanel::SelectAll1Click() { Tree1->selectAll(); }
void TFileListPanel::CheckAll1Click() { model_->SetAllTasksChecked(true); }
void TFileListPanel::UncheckAll1Click() { model_->SetAllTasksChecked(false); }

} // namespace ffw
