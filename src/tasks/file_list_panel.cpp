/*
 * Shows the task list as a tree over TTaskListModel, or a welcome page while it is empty, and
 * fills it from file dialogs, folder choices and drops, all through AddFiles and AddFileToList.
 * Model signals drive UpdateState, which picks the page, enables Remove and emits listChanged, and
 * FitProfileColumn, which sizes the profile column. UpdatingList holds back currentFileChanged
 * while a batch is being added. AddFiles does nothing until probe_ is set. The context menu's
 * editing actions are enabled only when their command was marked available through
 * SetCommandAvailable.
 */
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
#include <QSet>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include "profiles/profile_catalog.h"
#include "tasks/add_files.h"
#include "tasks/task_globals.h"
#include "tasks/task_fill.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"
#include "ui/picture_button.h"
#include "platform/native_names.h"

// Messages below warning level are off by default, so the qCInfo lines in AddFiles appear only
// when this category is enabled.
Q_LOGGING_CATEGORY(lcList, "ffw.list", QtWarningMsg)

namespace ffw {

namespace {
// More files than this show a progress window while they are added.
constexpr int kProgressFromFiles = 40;

// The open dialog's lists, each extension once: Qt's dialog matches
// names without regard to case.
const QStringList &AudioExtensions()
{
    // Everything supported that is not in this list counts as video in OpenDialogFilters.
    static const QStringList kAudio = {
        QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("wav"), QStringLiteral("wma"),
        QStringLiteral("cda"), QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("mid"),
        QStringLiteral("mka"), QStringLiteral("mp2"), QStringLiteral("mpa"), QStringLiteral("mpc"),
        QStringLiteral("ape"), QStringLiteral("ofr"), QStringLiteral("ogg"), QStringLiteral("ra"),
        QStringLiteral("wv"), QStringLiteral("tta"), QStringLiteral("ac3"), QStringLiteral("dts"),
        QStringLiteral("opus"), QStringLiteral("oga"), QStringLiteral("aiff"), QStringLiteral("aif"),
        QStringLiteral("amr"), QStringLiteral("weba")};
    return kAudio;
}

// Turns {"mp3", "aac"} into "*.mp3 *.aac"; an empty list gives an empty string.
QString Patterns(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &e : extensions)
        patterns << QStringLiteral("*.") + e;
    return patterns.join(QLatin1Char(' '));
}

// How many unreadable files a message names before it only counts the rest.
constexpr int kNamedProblems = 8;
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
        // A file converted with something to say is marked where its state
        // is; the state's tip gives the lines.
        if (index.column() == TTaskListModel::ColStates && index.data(TTaskListModel::HasNotesRole).toBool()) {
            // Falls back to the application style when the option carries no widget.
            const QStyle *style = option->widget ? option->widget->style() : QApplication::style();
            option->icon = style->standardIcon(QStyle::SP_MessageBoxWarning);
            option->features |= QStyleOptionViewItem::HasDecoration;
            // The warning icon is as tall as a line of the list's text, so rows keep their uniform
            // height.
            const int side = option->fontMetrics.height();
            option->decorationSize = QSize(side, side);
        }
    }
};

// The list's keyboard: Delete removes the selection.
class TTreeView : public QTreeView {
public:
    using QTreeView::QTreeView;
    std::function<void()> OnDelete;

protected:
    // Delete is consumed only when a handler is set; every other key, and Delete without a
    // handler, gets the tree's normal handling.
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

    // The default pickers are public members, so they can be swapped before the buttons are used.
    ChooseFiles = [](QWidget *owner) {
        const QStringList filters = OpenDialogFilters();
        // Starts the dialog on the first filter, "All media files".
        QString chosen = filters.first(); // every media file
        return QFileDialog::getOpenFileNames(owner, QStringLiteral("Add Files"), QString(),
                                             filters.join(QStringLiteral(";;")), &chosen);
    };
    ChooseFolder = [](QWidget *owner) {
        // A cancelled dialog returns an empty string, which N34531Click treats as no folder.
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
    // Only the file name stretches; the widths of the other columns are set below.
    Tree1->header()->setSectionResizeMode(TTaskListModel::ColFileName, QHeaderView::Stretch);
    Tree1->setItemDelegate(new TElideDelegate(Tree1));
    // Six columns share about 520 pixels at the starting size: the list
    // reads in a slightly smaller type than the rest of the window.
    QFont listFont = Tree1->font();
    // Scales the window's type by nine tenths, so a 10-point font becomes 9 points.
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
    // Starts at ColDuration, leaving the file name column to its stretch mode. Each column gets
    // the wider of its header and its sample text plus 12 pixels: a header narrower than "888.88
    // KB" yields that sample's width plus 12.
    for (int c = TTaskListModel::ColDuration; c < TTaskListModel::ColumnCount; ++c)
        Tree1->setColumnWidth(c, qMax(fm.horizontalAdvance(headers[c]), fm.horizontalAdvance(widest[c])) + 12);
    // Read after the loop, so the profile column's starting width becomes the floor
    // FitProfileColumn never goes below.
    minimumProfileWidth_ = Tree1->columnWidth(TTaskListModel::ColProfile);
    // The Remove button is enabled exactly when rows are selected, so Delete on an empty selection
    // does nothing.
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

    // The logo is page 0 and the tree page 1; UpdateState switches between them by the task count.
    stack_ = new QStackedWidget(this);
    stack_->addWidget(MAIN_LOGO);
    stack_->addWidget(Tree1);

    // Takes the member pointer by reference, so each call fills the field it is given.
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
    // Drops are handled by dragEnterEvent and dropEvent on the panel itself.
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
    Tracks2 = TreePopupMenu->addAction(QStringLiteral("&Tracks..."));
    Tracks2->setObjectName(QStringLiteral("Tracks2"));
    // Start disabled; Tree1GetPopupMenu sets them anew each time the menu opens.
    for (QAction *a : {ChangeProfile1, Effect1, AddClip1, AddCrop1, Tracks2})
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
        // Clicking an already selected row keeps a multiple selection; only an unselected row
        // replaces it.
        if (node.isValid() && !Tree1->selectionModel()->isSelected(node)) {
            Tree1->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            Tree1->setCurrentIndex(node);
        }
        // Enable states are set for the clicked node before the menu shows; a click on empty space
        // gives an invalid node, which leaves Remove, Information and the editing actions
        // disabled.
        Tree1GetPopupMenu(node);
        TreePopupMenu->popup(Tree1->viewport()->mapToGlobal(pos));
    });

    connect(YCLButton_add, &QAbstractButton::clicked, this, &TFileListPanel::YCLButton_addClick);
    connect(YCLButton_ADD1, &QAbstractButton::clicked, this, &TFileListPanel::YCLButton_addClick);
    connect(YCLButton_remove, &QAbstractButton::clicked, this, &TFileListPanel::YCLButton_removeClick);
    connect(Tree1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFileListPanel::SelectionChanged);
    // Any change to the model, including a checkbox, re-runs UpdateState and so emits listChanged.
    connect(model_, &QAbstractItemModel::dataChanged, this, &TFileListPanel::UpdateState);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &TFileListPanel::UpdateState);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TFileListPanel::UpdateState);
    connect(model_, &QAbstractItemModel::modelReset, this, &TFileListPanel::UpdateState);
    connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        // Refits only for top-level rows whose changed range covers the profile column; edits
        // inside a task's detail rows leave the width alone.
        if (!from.parent().isValid() && from.column() <= TTaskListModel::ColProfile
            && to.column() >= TTaskListModel::ColProfile)
            FitProfileColumn(from.row(), to.row());
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
        if (!parent.isValid())
            FitProfileColumn(first, last);
    });
    // Removal or reset can shrink the widest name, so these rescan all tasks instead of only
    // widening.
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { FitProfileColumn(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { FitProfileColumn(); });
    // Runs once with an empty model, so the panel starts on the welcome page with Remove disabled.
    UpdateState();
}

void TFileListPanel::FitProfileColumn(int firstRow, int lastRow)
{
    // The profile column takes the room its longest name needs, but never
    // more than a third of the list: the file name is what tells rows apart.
    // Changed rows can only widen it; a full pass (-1) finds it anew.
    const QFontMetrics fm(Tree1->font());
    // A negative first row starts the widest width again from the floor and rescans every task.
    if (firstRow < 0) {
        widestProfile_ = minimumProfileWidth_;
        firstRow = 0;
        lastRow = model_->TaskCount() - 1;
    }
    // Stops at the last task even when lastRow goes beyond it.
    for (int row = firstRow; row <= lastRow && row < model_->TaskCount(); ++row) {
        const QString name = model_->index(row, TTaskListModel::ColProfile).data().toString();
        // 16 pixels of room beyond the text.
        widestProfile_ = qMax(widestProfile_, fm.horizontalAdvance(name) + 16);
    }
    // With widestProfile_ at 300 and a 600-pixel viewport the cap is 200, so the column gets 200;
    // at 1200 pixels the cap is 400 and the column gets 300.
    const int limit = qMax(minimumProfileWidth_, Tree1->viewport()->width() / 3);
    const int width = qMin(widestProfile_, limit);
    // Skips setColumnWidth when the width is already right.
    if (Tree1->columnWidth(TTaskListModel::ColProfile) != width)
        Tree1->setColumnWidth(TTaskListModel::ColProfile, width);
}

void TFileListPanel::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Passing 0 instead of a negative first row keeps widestProfile_ rather than rescanning every
    // task.
    FitProfileColumn(0, -1); // no row changed: only the limit moves
}

void TFileListPanel::UpdateState()
{
    stack_->setCurrentWidget(model_->TaskCount() > 0 ? static_cast<QWidget *>(Tree1) : MAIN_LOGO);
    YCLButton_remove->setEnabled(Tree1->selectionModel()->hasSelection());
    // Emitted on every model and selection change, whether or not the count changed.
    emit listChanged();
}

void TFileListPanel::SelectionChanged()
{
    const QModelIndexList rows = Tree1->selectionModel()->selectedRows();
    // A multiple selection, or one made while files are being added, keeps the previous current
    // file. An empty selection reports an empty name. A repeat of the same file emits nothing.
    if (!UpdatingList && rows.size() <= 1) {
        const QString file = rows.isEmpty() ? QString() : model_->FileOfNode(rows.first());
        if (file != currentFileName_) {
            currentFileName_ = file;
            emit currentFileChanged(file);
        }
    }
    UpdateState();
}

QStringList OpenDialogFilters()
{
    const QStringList all = SupportedMediaExtensions();
    QStringList video;
    for (const QString &e : all)
        if (!AudioExtensions().contains(e))
            video << e;
    // Five filters, all media first. Video is every supported extension missing from the audio
    // list; the audio filter shows the whole audio list, even extensions the program does not
    // report as supported.
    return {QStringLiteral("All media files (%1)").arg(Patterns(all)),
            QStringLiteral("Flash Video (*.flv *.f4v)"),
            QStringLiteral("All Supported Video Catalog().Formats (%1)").arg(Patterns(video)),
            QStringLiteral("All Supported Audio Catalog().Formats (%1)").arg(Patterns(AudioExtensions())),
            QStringLiteral("All files (*)")};
}

// Compares absolute paths, so "./a.flv" and the full path of the same file match; symbolic links
// are not followed. Returns the requested spellings in their order, once for each time they were
// requested.
QStringList TFileListPanel::FilesAlreadyListed(const QStringList &paths) const
{
    QSet<QString> listed;
    for (int row = 0; row < model_->TaskCount(); ++row)
        listed.insert(QFileInfo(model_->FileOfNode(model_->TaskIndex(row))).absoluteFilePath());
    QStringList again;
    for (const QString &path : paths)
        if (listed.contains(QFileInfo(path).absoluteFilePath()))
            again << path;
    return again;
}

QString NotAddedMessage(const QList<QPair<QString, QString>> &problems)
{
    // Singular or plural heading; ten problems give the heading, eight named lines and "... and 2
    // more.".
    QString text = problems.size() == 1 ? QStringLiteral("This file could not be added:\n")
                                        : QStringLiteral("%1 files could not be added:\n").arg(problems.size());
    for (int i = 0; i < problems.size() && i < kNamedProblems; ++i) {
        // A blank reason from the probe gets a generic wording.
        QString reason = problems[i].second.isEmpty() ? QStringLiteral("not a media file the program can read")
                                                      : problems[i].second;
        // The libraries' messages begin with the path, which the line
        // already names.
        if (reason.startsWith(problems[i].first + QStringLiteral(": ")))
            reason.remove(0, problems[i].first.size() + 2);
        // Only the file name is shown, with the reason after it; a reason "/v/a.flv: bad header"
        // for "/v/a.flv" reads "a.flv: bad header".
        text += QStringLiteral("\n%1: %2").arg(QFileInfo(problems[i].first).fileName(), reason);
    }
    if (problems.size() > kNamedProblems)
        text += QStringLiteral("\n... and %1 more.").arg(problems.size() - kNamedProblems);
    return text;
}

void TFileListPanel::AddFiles(const QStringList &requested)
{
    // Nothing happens until a probe has been set, or when nothing was requested.
    if (!probe_ || requested.isEmpty())
        return;
    QStringList paths = requested;
    const QStringList again = FilesAlreadyListed(paths);
    if (!again.isEmpty()) {
        QStringList names;
        for (const QString &p : again)
            names << QFileInfo(p).fileName();
        const QString question =
            again.size() == 1
                ? QStringLiteral("\"%1\" is already in the list.\nAdd it again?").arg(names.first())
                : QStringLiteral("%1 of these files are already in the list:\n%2\nAdd them again?")
                      .arg(again.size())
                      .arg(names.mid(0, kNamedProblems).join(QLatin1Char('\n')) +
                           (names.size() > kNamedProblems ? QStringLiteral("\n...") : QString()));
        // Answering No drops every copy of the listed paths, including repeats within the request;
        // when nothing is left, the wait state below is never entered.
        if (!MessageDlg(question, TMessageKind::Confirmation, TMessageButtons::YesNo, this)) {
            for (const QString &p : again)
                paths.removeAll(p);
            if (paths.isEmpty())
                return;
        }
    }
    // The add buttons are off for the whole batch because processEvents below can deliver clicks,
    // which would otherwise start a second batch inside this one.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    UpdatingList = true;
    YCLButton_add->setEnabled(false);
    YCLButton_ADD1->setEnabled(false);
    // A large folder shows how far it got and can be stopped; the window
    // keeps painting between files.
    std::unique_ptr<QProgressDialog> progress;
    // Up to 40 files run without a progress window; the 41st brings one, shown only if the work
    // lasts past 300 ms.
    if (paths.size() > kProgressFromFiles) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Adding files..."), QStringLiteral("Cancel"), 0,
                                                     int(paths.size()), this);
        progress->setObjectName(QStringLiteral("AddingFiles"));
        progress->setWindowTitle(QStringLiteral("Add Files"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(300);
    }
    QModelIndex last;
    QList<QPair<QString, QString>> problems;
    for (int i = 0; i < paths.size(); ++i) {
        if (progress) {
            progress->setValue(i);
            // Cancel stops before the next file; files already added stay, and the rest are
            // neither added nor reported.
            if (progress->wasCanceled())
                break;
        }
        // The detail panel follows only the last file.
        if (i == paths.size() - 1)
            UpdatingList = false;
        // With a progress window all events pass, so its Cancel works; without one, user input
        // waits until the batch ends.
        QCoreApplication::processEvents(progress ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
        const TAddedFile added = AddFileToList(*model_, *probe_, paths[i], Catalog().DefaultProfile);
        if (added.Task.isValid()) {
            last = added.Task;
            qCInfo(lcList).noquote() << "added" << paths[i] << "as task" << model_->Record(added.Task)->TaskID;
        } else {
            // A skipped file is logged and named later in one message, not one box per file.
            log_ << added.Error;
            problems.append({paths[i], added.Error});
            qCInfo(lcList).noquote() << "skipped" << paths[i] << ":" << added.Error;
        }
    }
    // Cleared again after the loop, which also covers a batch ended by Cancel before its last
    // file.
    progress.reset();
    UpdatingList = false;
    // Selecting the last added task, through SelectionChanged, reports it as the current file;
    // when every file failed, the selection stays as it was.
    if (last.isValid()) {
        Tree1->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Tree1->setCurrentIndex(last);
    }
    YCLButton_add->setEnabled(true);
    YCLButton_ADD1->setEnabled(true);
    // The wait cursor is restored before the warning, so the message box shows the normal cursor.
    QApplication::restoreOverrideCursor();
    // Once for the whole batch, after the others are in the list.
    if (!problems.isEmpty())
        MessageDlg(NotAddedMessage(problems), TMessageKind::Warning, TMessageButtons::Ok, this);
    Tree1->setFocus();
}

QStringList DroppedMediaFiles(const QList<QUrl> &urls)
{
    // Only local URLs count; a folder contributes its supported files, a plain file is taken
    // whatever its extension, and a path that is neither is dropped.
    QStringList files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = NativeLocalFile(url);
        const TNativeFile info = NativeFileInfo(path);
        if (info.IsDir)
            files << SupportedFilesInFolder(path);
        else if (info.IsFile)
            files << path;
    }
    return files;
}

void TFileListPanel::dragEnterEvent(QDragEnterEvent *e)
{
    // A drag is refused when it would add nothing; folders are scanned here as well as on the
    // drop.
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

QItemSelectionModel *TFileListPanel::Selection() const { return Tree1->selectionModel(); }

void TFileListPanel::SelectAlone(const QModelIndex &node)
{
    // Changes the selection only, not the current index.
    Tree1->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TFileListPanel::SetCurrent(const QModelIndex &node) { Tree1->setCurrentIndex(node); }

void TFileListPanel::Expand(const QModelIndex &node) { Tree1->expand(node); }

void TFileListPanel::Repaint() { Tree1->viewport()->update(); }

// True exactly when the list has a selection, the same test as for the Remove button.
bool TFileListPanel::CanRemove() const { return YCLButton_remove->isEnabled(); }

// Sorts in tree order and climbs to the top-level row, so a selected detail line yields its task;
// an empty selection gives an invalid index.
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

// Applies the profile to the task of the first selected row and to every selected top-level row,
// in row order. Detail lines other than the first do not bring their tasks in. A task
// ApplyProfileToTask refuses is skipped and not counted. `first` receives the first task that
// changed, or null when none did.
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
        // Only the first changed task is handed back through `first`.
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

// An empty result, a cancelled dialog, adds nothing.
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
    // Nothing more happens when RemoveNodes removes nothing.
    if (rows.isEmpty() || !model_->RemoveNodes(rows))
        return;
    // The selection moves to the last task in the list, not next to the removed rows; an emptied
    // list is left with no selection and shows the logo.
    if (model_->TaskCount() > 0) {
        const QModelIndex last = model_->TaskIndex(model_->TaskCount() - 1);
        Tree1->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Tree1->setCurrentIndex(last);
    }
    UpdateState();
}

// Reports an empty current file even when none was shown, unlike SelectionChanged, which reports
// only changes.
void TFileListPanel::Clear1Click()
{
    model_->Clear();
    currentFileName_.clear();
    emit currentFileChanged(QString());
}

void TFileListPanel::Tree1GetPopupMenu(const QModelIndex &node)
{
    // The selection is tested on column 0, so a right click in any column of a selected row counts
    // as on it.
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
    Tracks2->setEnabled(onSelected && task && !merge && IsCommandAvailable(Tracks2));
    // Clear and the check actions stay enabled even on an empty list.
    for (QAction *a : {Clear2, CheckAll2, UncheckAll2})
        a->setEnabled(true);
}

// A null command or one never marked gives false.
bool IsCommandAvailable(const QObject *command) { return command && command->property(kAvailableProperty).toBool(); }
// `command` must not be null.
void SetCommandAvailable(QObject *command) { command->setProperty(kAvailableProperty, true); }

void TFileListPanel::SelectAll1Click() { Tree1->selectAll(); }
void TFileListPanel::CheckAll1Click() { model_->SetAllTasksChecked(true); }
void TFileListPanel::UncheckAll1Click() { model_->SetAllTasksChecked(false); }

} // namespace ffw
