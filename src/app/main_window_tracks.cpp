// The main window's track choice: "Tools" > "Tracks..." and the list's
// "Tracks..." open the dialog on the first selected task and write it back
// on OK; the preview plays the task's first chosen audio track.
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QTreeView>

#include "app/main_window.h"
#include "media/media_probe.h"
#include "preview/preview_panel.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "tasks/track_choice.h"
#include "tasks/tracks_dialog.h"
#include "ui/message_box.h"

namespace ffw {

void TForm1::SetupTracks()
{
    Form_tracks = new TForm_tracks(mainProbe_.get(), this);
    connect(Tracks1, &QAction::triggered, this, &TForm1::Tracks1Click);
    connect(FileList->Tracks2, &QAction::triggered, this, &TForm1::Tracks1Click);
    SetCommandAvailable(Tracks1);
    SetCommandAvailable(FileList->Tracks2);
    Preview->CurrentAudioStream = [this] { return PreviewAudioStream(); };

    auto *row = new QHBoxLayout(TracksRow);
    row->setContentsMargins(0, 0, 0, 0);
    TracksSummary = new QLabel(TracksRow);
    TracksSummary->setObjectName(QStringLiteral("TracksSummary"));
    TracksSummary->setAccessibleName(QStringLiteral("Tracks the output carries"));
    // A long summary wraps rather than widen the preview's column.
    TracksSummary->setWordWrap(true);
    Button_tracks = new QPushButton(QStringLiteral("Trac&ks..."), TracksRow);
    Button_tracks->setObjectName(QStringLiteral("Button_tracks"));
    Button_tracks->setAccessibleName(QStringLiteral("Choose the tracks of the output"));
    TracksSummary->setBuddy(Button_tracks);
    row->addWidget(TracksSummary, 1);
    row->addWidget(Button_tracks);
    // Its room stays when it hides, so the preview keeps its size from one
    // file to the next.
    QSizePolicy keep = TracksRow->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    TracksRow->setSizePolicy(keep);
    TracksRow->hide();
    connect(Button_tracks, &QPushButton::clicked, this, &TForm1::Tracks1Click);
    connect(FileList, &TFileListPanel::currentFileChanged, this, &TForm1::ShowTracksSummary);
    FileListChanged();
}

void TForm1::ShowTracksSummary()
{
    const QModelIndex task = FileList->FirstSelectedTask();
    const TTree *t = task.isValid() ? FileList->Model()->Record(task) : nullptr;
    TTaskTracks tracks;
    TCustomMediaProbe probe;
    // A file with one sound and no subtitle has nothing to choose: the row
    // stays away rather than say so.
    const bool show = t && !t->IsMerge && ReadTaskTracks(probe, t->FileName, t->SubtitleFiles, tracks) &&
                      (tracks.AudioCount() > 1 || tracks.SubtitleCount() > 0);
    TracksSummary->setText(show ? TrackChoiceSummary(*t, tracks) : QString());
    TracksRow->setVisible(show);
}

void TForm1::Tracks1Click()
{
    TTaskListModel &model = *FileList->Model();
    const QModelIndex task = FileList->FirstSelectedTask();
    const TTree *t = task.isValid() ? model.Record(task) : nullptr;
    if (!t || t->IsMerge || !Tracks1->isEnabled())
        return;
    if (!Form_tracks->SetTask(*t)) {
        MessageDlg(Form_tracks->LastError(), TMessageKind::Warning, TMessageButtons::Ok, this);
        return;
    }
    if (Form_tracks->exec() != QDialog::Accepted)
        return;
    // The player opens the newly chosen sound on the next play.
    if (ApplyTrackChoice(model, task, Form_tracks->Task()))
        Preview->YCLButton_stopClick();
    ShowTracksSummary();
}

int TForm1::PreviewAudioStream()
{
    const QModelIndex task = FileList->FirstSelectedTask();
    const TTree *t = task.isValid() ? FileList->Model()->Record(task) : nullptr;
    // A merge member plays as it is; every track chosen leaves the player's
    // own choice, which prefers the track marked default.
    if (!t || t->IsMerge || t->AudioTracks.isEmpty() || t->FileName != FileList->CurrentFileName())
        return -1;
    TCustomMediaProbe probe;
    QList<TTrackInfo> tracks;
    if (!probe.LoadFile(t->FileName) || !probe.GetStreamTracks(tracks))
        return -1;
    return FirstChosenAudioStream(t->AudioTracks, tracks);
}

} // namespace ffw
