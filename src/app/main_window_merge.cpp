// The main window's merge command: the "Merge" button under the list and
// "Tools" > "Merge" open the merge dialog on the whole list and, on OK, move
// files into merge tasks and back.
#include <QAction>
#include <QHash>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>

#include "app/main_window.h"
#include "convert/run_controller.h"
#include "merge/merge_apply.h"
#include "merge/merge_dialog.h"
#include "preview/preview_panel.h"
#include "profiles/profile_catalog.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"

namespace ffw {

void TForm1::SetupMerge()
{
    Form_Merge = new TForm_Merge(this);
    connect(button_merge, &QPushButton::clicked, this, &TForm1::button_mergeClick);
    connect(Merge1, &QAction::triggered, this, &TForm1::Merge1Click);
    // The list's rules enable them (FileListChanged) now that the dialog exists.
    SetCommandAvailable(button_merge);
    SetCommandAvailable(Merge1);
    FileListChanged();
}

void TForm1::Merge1Click()
{
    if (button_merge->isEnabled())
        button_mergeClick();
}

void TForm1::button_mergeClick()
{
    if (!mainProbe_ || (Runner && Runner->Converting()))
        return;
    TTaskListModel &model = *FileList->Model();
    const TMergeOpening opening = ReadMergeState(model);
    // A new merged item converts with its members' profile (the first
    // member's that has one): the bar may show a profile chosen for other
    // files, a sound-only one for two videos.
    QHash<int, int> profileOf;
    for (int row = 0; row < model.TaskCount(); ++row) {
        const TTree *t = model.Record(model.TaskIndex(row));
        if (!t->IsMerge && IsCatalogPosition(t->ProfileIndex))
            profileOf.insert(t->TaskID, t->ProfileIndex);
    }
    Form_Merge->SetState(opening.State);
    // The selection is kept on Cancel, so the command stays at hand.
    if (Form_Merge->exec() != QDialog::Accepted)
        return;
    FileList->Selection()->clearSelection();

    Preview->YCLButton_stopClick();
    const auto selectAlone = [&](const QModelIndex &node) {
        FileList->SelectAlone(node);
        FileList->SetCurrent(node);
    };
    const int profile = Catalog().DefaultProfile;
    const TMergeApplied applied =
        ApplyMergeState(model, *mainProbe_, opening, Form_Merge->State(), profile, [&](const QModelIndex &node) {
            selectAlone(node);
            int members = profile;
            for (int m = model.rowCount(node) - 1; m >= 0; --m)
                members = profileOf.value(model.Record(model.index(m, 0, node))->TaskID, members);
            if (IsCatalogPosition(members))
                ApplyProfile(members);
        });
    UpdatingList = false;
    if (!applied.DroppedEdits.isEmpty())
        MessageDlg(QStringLiteral("A merged file is converted whole, with the merged item's profile and effects; the "
                                  "clip, crop and effects of these files are not used:\r") +
                       applied.DroppedEdits.join(u'\r'),
                   TMessageKind::Information, TMessageButtons::Ok, this);
    if (!applied.Unreadable.isEmpty())
        MessageDlg(QStringLiteral("These files can not be read any more:\r") + applied.Unreadable.join(u'\r'),
                   TMessageKind::Warning, TMessageButtons::Ok, this);
    QModelIndex last;
    if (!applied.MergeTasks.isEmpty())
        last = applied.MergeTasks.last();
    else if (!applied.ReaddedTasks.isEmpty())
        last = applied.ReaddedTasks.last();
    if (last.isValid()) {
        selectAlone(last);
        FileList->Expand(last);
    }
    FileList->Repaint();
    FileListChanged();
}

} // namespace ffw
