// The main window's clip: opening the clip dialog for the selected task and
// writing a confirmed clip into the list.
#include "app/main_window.h"

#include "convert/option_builder.h"

#include <QAction>
#include <QPushButton>
#include <QTreeView>

#include "media/media_player.h"
#include "preview/clip_dialog.h"
#include "preview/clip_logic.h"
#include "preview/preview_panel.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"

namespace ffw {

// Builds the clip dialog on the preview's player and wires the clip commands; it dereferences
// Preview, FileList, button_clip and Clip1, so they must exist before this runs.
void TForm1::SetupClip()
{
    Form_clip = new TForm_clip(PreviewPlayer.get(), this);
    // Back to the preview panel once the dialog is gone.
    connect(Form_clip, &TForm_clip::closed, this, [this] { Preview->SetPlayer(PreviewPlayer.get()); });
    SetCommandAvailable(button_clip);
    SetCommandAvailable(FileList->AddClip1);
    connect(button_clip, &QPushButton::clicked, this, &TForm1::button_clipClick);
    // The menu item and the list's "Add Clip" go through this check, so they do nothing while the
    // button is disabled.
    const auto whileEnabled = [this] {
        if (button_clip->isEnabled())
            button_clipClick();
    };
    connect(Clip1, &QAction::triggered, this, whileEnabled);
    connect(FileList->AddClip1, &QAction::triggered, this, whileEnabled);
    // Any change of selection or of the model's data redraws the clip range on the preview slider.
    connect(FileList->Selection(), &QItemSelectionModel::selectionChanged, this, &TForm1::ShowClipOnSlider);
    connect(FileList->Model(), &QAbstractItemModel::dataChanged, this, &TForm1::ShowClipOnSlider);
}

void TForm1::button_clipClick()
{
    const QModelIndex task = FileList->FirstSelectedTask();
    TTree *t = task.isValid() ? FileList->Model()->Record(task) : nullptr;
    // An empty selection or a merge task opens no dialog.
    if (!t || t->IsMerge)
        return;
    Form_clip->ClipFileName = t->FileName;
    Form_clip->ClipAudioStream = PreviewAudioStream();
    Form_clip->ClipOn = t->ClipOn;
    Form_clip->ClipStart = t->ClipStart;
    Form_clip->ClipEnd = t->ClipEnd;
    // The output's pictures: a clip must hold at least one of them.
    Form_clip->FrameRate = t->Frame_Rate > 0 ? t->Frame_Rate : 25;
    Form_clip->SetCopiesPictures(TaskCopiesPictures(*t));
    // Stops the preview before the modal dialog takes over.
    Preview->YCLButton_stopClick();
    // "Cancel" leaves the task untouched.
    if (Form_clip->exec() != QDialog::Accepted)
        return;
    // ApplyClip writes the chosen times into the model; the returned entry, when valid, is
    // expanded and selected on its own.
    const QModelIndex entry = ApplyClip(*FileList->Model(), task, Form_clip->StartTime(), Form_clip->EndTime());
    if (entry.isValid()) {
        FileList->Expand(entry);
        FileList->SelectAlone(entry);
    }
    ShowClipOnSlider();
}

void TForm1::ShowClipOnSlider()
{
    const QModelIndex task = FileList->FirstSelectedTask();
    const TTree *t = task.isValid() ? FileList->Model()->Record(task) : nullptr;
    // With no task or no clip, passing zeros clears the shown range.
    if (t && t->ClipOn)
        Preview->ShowClipRange(t->ClipStart, t->ClipEnd, t->Duration);
    else
        Preview->ShowClipRange(0, 0, 0);
}

} // namespace ffw
