/*
 * Shows one task's audio and subtitle tracks as checkable rows and turns the marks back into the
 * task record's text forms. SetTask reads the tracks into tracks_ and builds a TRowState from the
 * record, and ShowTracks rebuilds the rows and the burn list from that state. Adding or removing a
 * subtitle file, or pressing Default, first captures or builds a state, then changes tracks_ and
 * files_, then rebuilds. The state is keyed by where a track comes from, because track numbers
 * change when a file is removed. Task() reads the check marks, maps each row's stored number back
 * through tracks_.Find, and writes the text forms.
 */
#include "tasks/tracks_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "media/media_probe.h"
#include "ui/message_box.h"
#include "ui/track_rows.h"

namespace ffw {

namespace {

constexpr int colNumber = tcNumber;
// Each row keeps its track number under this role in the number column; CheckedOfKind,
// CaptureState, UpdateButtons and RowOf all map a row back to tracks_ through it.
constexpr int kNumberRole = Qt::UserRole;

// A track keeps its check mark across renumbering by where it comes from.
QString TrackKey(const TTrackInfo &t) { return t.SidePath + QLatin1Char('#') + QString::number(t.StreamIndex); }

// Tracks of other kinds stay in tracks_ but get no row, so they never count as checked.
bool Choosable(const TTrackInfo &t) { return t.Kind == TTrackKind::Audio || t.Kind == TTrackKind::Subtitle; }

// "3: eng, subrip, forced" for the burn list.
QString BurnItemText(const TTrackInfo &t)
{
    // Empty parts are skipped so no doubled commas appear; the file name part is empty unless the
    // track comes from a separate file.
    QStringList parts;
    for (const QString &p : {t.Language, t.Title, t.Codec, TrackMarksText(t), QFileInfo(t.SidePath).fileName()})
        if (!p.isEmpty())
            parts << p;
    return QStringLiteral("%1: %2").arg(t.Number).arg(parts.join(QStringLiteral(", ")));
}

QString SubtitleFileFilter()
{
    // "All files" still lets any file be picked; AddFile then refuses the file if ReadSubtitleFile
    // cannot read it.
    return QStringLiteral("Subtitle files (*.srt *.ass *.ssa *.vtt *.sub *.idx *.smi *.sami);;All files (*)");
}

} // namespace

// probe_ may be null; SetTask then fails with the read error.
TForm_tracks::TForm_tracks(TCustomMediaProbe *probe, QWidget *parent) : QDialog(parent), probe_(probe)
{
    setObjectName(QStringLiteral("Form_tracks"));
    setWindowTitle(QStringLiteral("Tracks"));
    auto *root = new QVBoxLayout(this);

    FileLabel = new QLabel(this);
    FileLabel->setObjectName(QStringLiteral("FileLabel"));
    FileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(FileLabel);

    auto *listLabel = new QLabel(QStringLiteral("&Tracks the output carries:"), this);
    root->addWidget(listLabel);
    TrackList = new QTreeWidget(this);
    TrackList->setObjectName(QStringLiteral("TrackList"));
    TrackList->setAccessibleName(QStringLiteral("Tracks the output carries"));
    listLabel->setBuddy(TrackList);
    SetupTrackList(TrackList);
    root->addWidget(TrackList, 1);

    auto *burnRow = new QHBoxLayout;
    auto *burnLabel = new QLabel(QStringLiteral("&Burn into picture:"), this);
    BurnSubtitle = new QComboBox(this);
    BurnSubtitle->setObjectName(QStringLiteral("BurnSubtitle"));
    BurnSubtitle->setAccessibleName(QStringLiteral("Burn into picture"));
    burnLabel->setBuddy(BurnSubtitle);
    burnRow->addWidget(burnLabel);
    burnRow->addWidget(BurnSubtitle, 1);
    root->addLayout(burnRow);

    Notes = new QLabel(this);
    Notes->setObjectName(QStringLiteral("Notes"));
    Notes->setWordWrap(true);
    Notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Notes->hide();
    root->addWidget(Notes);

    auto *bottom = new QHBoxLayout;
    AddSubtitleFile = new QPushButton(QStringLiteral("&Add Subtitle File..."), this);
    AddSubtitleFile->setObjectName(QStringLiteral("AddSubtitleFile"));
    RemoveSubtitleFile = new QPushButton(QStringLiteral("&Remove File"), this);
    RemoveSubtitleFile->setObjectName(QStringLiteral("RemoveSubtitleFile"));
    RemoveSubtitleFile->setAccessibleName(QStringLiteral("Remove the added subtitle file"));
    DefaultTracks = new QPushButton(QStringLiteral("&Default"), this);
    DefaultTracks->setObjectName(QStringLiteral("DefaultTracks"));
    DefaultTracks->setToolTip(QStringLiteral("Every track the output can hold, nothing burned in"));
    DefaultTracks->setAccessibleName(DefaultTracks->toolTip());
    // With auto-default off, Enter in the list reaches OK instead of these buttons.
    for (QPushButton *b : {AddSubtitleFile, RemoveSubtitleFile, DefaultTracks}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    bottom->addStretch(1);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    bottom->addWidget(Buttons);
    root->addLayout(bottom);

    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(AddSubtitleFile, &QPushButton::clicked, this, &TForm_tracks::AddSubtitleFileClick);
    connect(RemoveSubtitleFile, &QPushButton::clicked, this, &TForm_tracks::RemoveSubtitleFileClick);
    connect(DefaultTracks, &QPushButton::clicked, this, &TForm_tracks::DefaultTracksClick);
    // itemChanged comes from a check mark being toggled, so the notes and the OK button are
    // rechecked on each toggle.
    connect(TrackList, &QTreeWidget::itemChanged, this, [this] {
        ShowNotes();
        UpdateButtons();
    });
    connect(TrackList, &QTreeWidget::currentItemChanged, this, &TForm_tracks::UpdateButtons);

    // The picker opens in the folder of the task's file; tests replace it.
    ChooseSubtitleFile = [this](QWidget *owner) {
        const QString start = QFileInfo(task_.FileName).absolutePath();
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Add Subtitle File"), start, SubtitleFileFilter());
    };
    resize(720, 360);
}

// The list is cleared before reading, so a failed read leaves no stale rows behind.
bool TForm_tracks::SetTask(const TTree &task)
{
    task_ = task;
    files_ = task.SubtitleFiles;
    lastError_.clear();
    TrackList->clear();
    if (!probe_ || !ReadTaskTracks(*probe_, task.FileName, files_, tracks_)) {
        lastError_ = QStringLiteral("%1 could not be read.").arg(task.FileName);
        return false;
    }
    FileLabel->setText(QFileInfo(task.FileName).fileName());
    FileLabel->setToolTip(task.FileName);
    // Every track gets an explicit mark here, unlike ShowTracks, where unknown keys default to
    // checked. BurnSubtitle is honoured only when it names a subtitle track.
    const QSet<int> chosen = ChosenAudio(task.AudioTracks, tracks_.Tracks) |
                             ChosenSubtitles(task.SubtitleTracks, tracks_.Tracks);
    TRowState state;
    for (const TTrackInfo &t : tracks_.Tracks) {
        state.Checks.insert(TrackKey(t), chosen.contains(t.Number) ? Qt::Checked : Qt::Unchecked);
        if (t.Number == task.BurnSubtitle && t.Kind == TTrackKind::Subtitle)
            state.BurnKey = TrackKey(t);
    }
    ShowTracks(state);
    if (TrackList->topLevelItemCount() > 0)
        TrackList->setCurrentItem(TrackList->topLevelItem(0));
    TrackList->setFocus();
    return true;
}

// task_.AudioTracks is passed as the previous form, so a "default" survives while it still picks
// the same track; DefaultTracksClick clears it first.
TTree TForm_tracks::Task() const
{
    TTree t = task_;
    t.SubtitleFiles = files_;
    t.AudioTracks = AudioTracksText(CheckedOfKind(TTrackKind::Audio), tracks_.Tracks, task_.AudioTracks);
    t.SubtitleTracks = SubtitleTracksText(CheckedOfKind(TTrackKind::Subtitle), tracks_.Tracks);
    // Entry 0 is "None"; every other entry carries its track number as data.
    t.BurnSubtitle = BurnSubtitle->currentIndex() > 0 ? BurnSubtitle->currentData().toInt() : -1;
    return t;
}

// Must run before tracks_ changes, because Find uses the current numbers to reach each row's
// source key.
TForm_tracks::TRowState TForm_tracks::CaptureState() const
{
    TRowState state;
    for (int i = 0; i < TrackList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = TrackList->topLevelItem(i);
        if (const TTrackInfo *t = tracks_.Find(row->data(colNumber, kNumberRole).toInt()))
            state.Checks.insert(TrackKey(*t), row->checkState(colNumber));
    }
    if (BurnSubtitle->currentIndex() > 0)
        if (const TTrackInfo *t = tracks_.Find(BurnSubtitle->currentData().toInt()))
            state.BurnKey = TrackKey(*t);
    return state;
}

void TForm_tracks::ShowTracks(const TRowState &state)
{
    // Blocking signals keeps itemChanged from running ShowNotes on a half-built list; the calls at
    // the end cover the finished one.
    const QSignalBlocker quiet(TrackList);
    TrackList->clear();
    BurnSubtitle->clear();
    // The list restarts at "None", so a BurnKey that matches no remaining subtitle (its file
    // removed) leaves nothing burned.
    BurnSubtitle->addItem(QStringLiteral("None"), -1);
    for (const TTrackInfo &t : tracks_.Tracks) {
        if (!Choosable(t))
            continue;
        QTreeWidgetItem *row = AddTrackRow(TrackList, t);
        row->setData(colNumber, kNumberRole, t.Number);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // A key missing from the state means a track just added, and it starts checked.
        row->setCheckState(colNumber, state.Checks.value(TrackKey(t), Qt::Checked));
        if (t.Kind == TTrackKind::Subtitle) {
            BurnSubtitle->addItem(BurnItemText(t), t.Number);
            if (TrackKey(t) == state.BurnKey)
                BurnSubtitle->setCurrentIndex(BurnSubtitle->count() - 1);
        }
    }
    for (int c = 0; c < tcCount; ++c)
        TrackList->resizeColumnToContents(c);
    // Burning needs a picture to burn into.
    BurnSubtitle->setEnabled(task_.HasVideo && BurnSubtitle->count() > 1);
    ShowNotes();
    UpdateButtons();
}

void TForm_tracks::ShowNotes()
{
    QStringList lines;
    for (const QString &p : tracks_.Problems)
        lines << QStringLiteral("Left out: ") + p;
    // The hint appears only when the file has audio to choose from, matching the rule for the OK
    // button.
    if (tracks_.AudioCount() > 0 && CheckedOfKind(TTrackKind::Audio).isEmpty())
        lines << QStringLiteral("Check at least one audio track.");
    if (TrackList->topLevelItemCount() == 0)
        lines << QStringLiteral("This file has no audio track and no subtitle.");
    Notes->setText(lines.join(QLatin1Char('\n')));
    Notes->setVisible(!lines.isEmpty());
}

void TForm_tracks::UpdateButtons()
{
    const QTreeWidgetItem *row = TrackList->currentItem();
    const TTrackInfo *t = row ? tracks_.Find(row->data(colNumber, kNumberRole).toInt()) : nullptr;
    // Only tracks from a user-added file can be removed; the file's own streams and files found
    // beside it are not in files_.
    RemoveSubtitleFile->setEnabled(t && files_.contains(t->SidePath));
    // The output keeps at least one sound track when the file has one.
    Buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(tracks_.AudioCount() == 0 || !CheckedOfKind(TTrackKind::Audio).isEmpty());
}

void TForm_tracks::AddSubtitleFileClick()
{
    const QString path = ChooseSubtitleFile ? ChooseSubtitleFile(this) : QString();
    if (!path.isEmpty())
        AddFile(path);
}

bool TForm_tracks::AddFile(const QString &chosen)
{
    // Paths are compared by canonical path, so a relative path or a link to the same file still
    // matches. A missing file has an empty canonical path, never matches here, and is refused by
    // ReadSubtitleFile instead.
    const QString path = QFileInfo(chosen).absoluteFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QString reason;
    const auto sameFile = [&canonical](const QString &other) {
        return !canonical.isEmpty() && QFileInfo(other).canonicalFilePath() == canonical;
    };
    if (sameFile(task_.FileName))
        reason = QStringLiteral("it is the file itself");
    // Only the first reason found is kept.
    for (const TTrackInfo &t : tracks_.Tracks)
        if (reason.isEmpty() && !t.SidePath.isEmpty() && sameFile(t.SidePath))
            reason = QStringLiteral("its subtitles are tracks of this file already");
    QList<TTrackInfo> added;
    if (reason.isEmpty())
        reason = ReadSubtitleFile(path, int(tracks_.Tracks.size()), added);
    if (!reason.isEmpty()) {
        MessageDlg(QStringLiteral("%1 was not added: %2.").arg(QFileInfo(path).fileName(), reason),
                   TMessageKind::Warning, TMessageButtons::Ok, this);
        return false;
    }
    // The state is captured before appending, so the existing marks carry over and the new tracks
    // start checked.
    const TRowState state = CaptureState();
    files_ << path;
    tracks_.Tracks << added;
    ShowTracks(state);
    // The first new row becomes current so Remove File applies to it right away.
    if (QTreeWidgetItem *row = RowOf(added.first().Number))
        TrackList->setCurrentItem(row);
    return true;
}

void TForm_tracks::RemoveSubtitleFileClick()
{
    const QTreeWidgetItem *row = TrackList->currentItem();
    const TTrackInfo *current = row ? tracks_.Find(row->data(colNumber, kNumberRole).toInt()) : nullptr;
    if (!current || !files_.contains(current->SidePath))
        return;
    const QString path = current->SidePath;
    const TRowState state = CaptureState();
    // removeAll also drops any repeated entry of the same path.
    files_.removeAll(path);
    // The later files' tracks move up to fill the numbers.
    QList<TTrackInfo> kept;
    for (const TTrackInfo &t : std::as_const(tracks_.Tracks))
        if (t.SidePath != path)
            kept << t;
    // After this loop the numbers equal list positions: with tracks 0 to 6 where 4 and 5 came from
    // the removed file, track 6 becomes 4.
    for (int i = 0; i < kept.size(); ++i)
        kept[i].Number = i;
    tracks_.Tracks = kept;
    // Problems lines have the form "path: reason", so this prefix drops only the removed file's
    // lines.
    tracks_.Problems.removeIf([&path](const QString &p) { return p.startsWith(path + QStringLiteral(": ")); });
    ShowTracks(state);
}

void TForm_tracks::DefaultTracksClick()
{
    // Written as the default rule, not as the file's "default" mark.
    task_.AudioTracks.clear();
    // BurnKey stays empty, so nothing is burned; the added files stay listed, and all their tracks
    // are checked.
    TRowState state;
    for (const TTrackInfo &t : tracks_.Tracks)
        state.Checks.insert(TrackKey(t), Qt::Checked);
    ShowTracks(state);
}

// Reads the rows, not tracks_, so it reflects the current marks; a partly checked row does not
// count.
QSet<int> TForm_tracks::CheckedOfKind(TTrackKind kind) const
{
    QSet<int> checked;
    for (int i = 0; i < TrackList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = TrackList->topLevelItem(i);
        const int n = row->data(colNumber, kNumberRole).toInt();
        const TTrackInfo *t = tracks_.Find(n);
        if (t && t->Kind == kind && row->checkState(colNumber) == Qt::Checked)
            checked.insert(n);
    }
    return checked;
}

// Linear search by the stored number; returns null when no row has it.
QTreeWidgetItem *TForm_tracks::RowOf(int number) const
{
    for (int i = 0; i < TrackList->topLevelItemCount(); ++i)
        if (TrackList->topLevelItem(i)->data(colNumber, kNumberRole).toInt() == number)
            return TrackList->topLevelItem(i);
    return nullptr;
}

} // namespace ffw
