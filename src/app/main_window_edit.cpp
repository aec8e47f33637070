// The main window's crop and effects commands: the "Crop" and "Effect"
// buttons, "Tools" > "Crop" / "Effects" and the list's "Add Crop" / "Add
// Effect" open the dialogs on the first selected task and write it back on OK.
#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>

#include "app/main_window.h"
#include "convert/option_builder.h"
#include "edit/crop_dialog.h"
#include "edit/edit_entries.h"
#include "edit/effect_dialog.h"
#include "media/media_probe.h"
#include "preview/preview_panel.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "tools/old_film.h"
#include "ui/message_box.h"

namespace ffw {

namespace {
QModelIndex FirstSelected(const TFileListPanel &list)
{
    const QModelIndexList rows = list.Selection()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

// Crop and effects need a picture: a task with video that is not a merge.
bool EditableTask(const TTree *t) { return t && t->HasVideo && !t->IsMerge; }

// Copied pictures are never decoded, so a crop or an effect could not apply:
// the user is told instead of a dialog whose result would be dropped.
bool RefusedForCopiedPictures(const TTree &t, QWidget *window)
{
    if (!TaskCopiesPictures(t))
        return false;
    MessageDlg(QStringLiteral("This file's profile copies the picture without converting it. Choose a profile that "
                              "converts the picture to crop it or to add effects."),
               TMessageKind::Information, TMessageButtons::Ok, window);
    return true;
}

void SelectEntry(TFileListPanel &list, const QModelIndex &entry)
{
    if (!entry.isValid())
        return;
    list.SelectAlone(entry);
    list.SetCurrent(entry);
    list.Expand(entry);
}
} // namespace

void TForm1::SetupEditDialogs()
{
    Form_crop = new TForm_crop(this);
    Form_effect = new TForm_effect(this);
    connect(Button_Crop, &QPushButton::clicked, this, &TForm1::Button_CropClick);
    connect(Crop1, &QAction::triggered, this, &TForm1::Crop1Click);
    connect(FileList->AddCrop1, &QAction::triggered, this, &TForm1::AddCrop1Click);
    connect(button_effect, &QPushButton::clicked, this, &TForm1::button_effectClick);
    connect(Effects1, &QAction::triggered, this, &TForm1::Effects1Click);
    connect(FileList->Effect1, &QAction::triggered, this, &TForm1::Effect1Click);
    // The list's rules enable them (FileListChanged, Tree1GetPopupMenu) now
    // that the dialogs exist.
    for (QObject *command : {static_cast<QObject *>(Button_Crop), static_cast<QObject *>(button_effect),
                             static_cast<QObject *>(FileList->AddCrop1), static_cast<QObject *>(FileList->Effect1)})
        SetCommandAvailable(command);
    UpdateEditCommands();
}

void TForm1::UpdateEditCommands() { FileListChanged(); }

void TForm1::Button_CropClick()
{
    const QModelIndex node = FirstSelected(*FileList);
    TTaskListModel &model = *FileList->Model();
    const QModelIndex taskIndex = model.TopIndex(node);
    TTree *task = model.Record(taskIndex);
    if (!Button_Crop->isEnabled() || !EditableTask(task) || RefusedForCopiedPictures(*task, this))
        return;
    Preview->YCLButton_stopClick();
    Form_crop->SetTask(*task);
    Form_crop->SetFileName(model.FileOfNode(node));
    if (Form_crop->exec() != QDialog::Accepted)
        return;
    SelectEntry(*FileList, ApplyCropResult(model, taskIndex, Form_crop->Task()));
}

void TForm1::button_effectClick()
{
    const QModelIndex node = FirstSelected(*FileList);
    TTaskListModel &model = *FileList->Model();
    const QModelIndex taskIndex = model.TopIndex(node);
    TTree *task = model.Record(taskIndex);
    if (!button_effect->isEnabled() || !EditableTask(task) || !mainProbe_ || RefusedForCopiedPictures(*task, this))
        return;
    // The old-film overlay is read while the dialog shows.
    mainProbe_->CloseFile();
    if (!mainProbe_->LoadFile(OldFilmFileName())) {
        MessageDlg(QStringLiteral("Can not find required files, please reinstall!"), TMessageKind::Warning,
                   TMessageButtons::Ok, this);
        return;
    }
    Form_effect->SetTask(*task);
    Form_effect->SetFileName(model.FileOfNode(node));
    Form_effect->SetOverlayProbe(mainProbe_.get());
    const int result = Form_effect->exec();
    mainProbe_->CloseFile();
    if (result != QDialog::Accepted)
        return;
    SelectEntry(*FileList, ApplyEffectResult(model, taskIndex, Form_effect->Task()));
}

} // namespace ffw
