// The file list outlives the program: it is saved on every change, and at
// start the tasks a restart or a crash cut off are offered back.
#include <QEvent>
#include <QTimer>

#include "app/main_window.h"
#include "convert/run_controller.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "tasks/task_session.h"
#include "ui/message_box.h"

namespace ffw {

namespace {

// Offers the saved list once the main window is first painted (so the
// question stands in front of it), and writes the list when it closes.
class TSessionEvents : public QObject {
public:
    TSessionEvents(TForm1 &form, TSavedList saved) : QObject(&form), form_(form), saved_(std::move(saved)) {}

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched != &form_)
            return false;
        // Its first painting, not its showing: on X the window is mapped and
        // drawn only after the show, and a box asked before that stands on
        // an empty screen.
        if (e->type() == QEvent::Paint && !offered_) {
            offered_ = true;
            // One turn later: the painting ends before the box's loop starts.
            QTimer::singleShot(0, &form_, [this] {
                form_.OfferSavedTaskList(saved_);
                saved_ = TSavedList();
            });
        } else if (e->type() == QEvent::Close && form_.TaskListSaver) {
            form_.TaskListSaver->SaveNow();
        }
        return false;
    }

private:
    TForm1 &form_;
    TSavedList saved_;
    bool offered_ = false;
};

QString RestoreQuestion(const TSavedList &saved)
{
    const int n = saved.UnfinishedCount();
    QString text = n == 1 ? QStringLiteral("The last session ended with 1 file not yet converted.")
                          : QStringLiteral("The last session ended with %1 files not yet converted.").arg(n);
    const int gone = saved.GoneCount();
    if (gone == 1)
        text += QStringLiteral("\r1 file of that list no longer exists and is left out.");
    else if (gone > 1)
        text += QStringLiteral("\r%1 files of that list no longer exist and are left out.").arg(gone);
    return text + QStringLiteral("\rRestore the file list?");
}

} // namespace

void TForm1::SetupSession()
{
    if (terminationRequested_)
        return;
    TaskListSaver = new TTaskListSaver(*FileList->Model(), TaskListFileName(), this);
    connect(Runner, &TRunController::outputsCreated, TaskListSaver,
            [this](const QList<QPair<int, QString>> &outputs, qint64 started) {
                TaskListSaver->SetBatchRunning(true);
                TaskListSaver->RecordOutputs(outputs, started);
            });
    connect(Runner, &TRunController::batchActive, TaskListSaver, [this](bool active) {
        if (!active)
            TaskListSaver->SetBatchRunning(false);
    });

    TSavedList saved = LoadTaskList(TaskListSaver->FileName());
    // A list whose every task was converted, or none of whose files is left,
    // is not worth a question: the new run starts with an empty list.
    if (saved.UnfinishedCount() == 0) {
        TaskListSaver->SetEnabled(true);
        TaskListSaver->SaveNow();
        return;
    }
    installEventFilter(new TSessionEvents(*this, std::move(saved)));
}

void TForm1::OfferSavedTaskList(const TSavedList &saved)
{
    if (!TaskListSaver || TaskListSaver->Enabled())
        return;
    if (MessageDlg(RestoreQuestion(saved), TMessageKind::Confirmation, TMessageButtons::YesNo, this)) {
        // Outputs a crash cut off go before their tasks can run again, so
        // the new run writes the same names and no half file stays behind.
        RemoveCutOffOutputs(saved);
        RestoreTaskList(*FileList->Model(), saved);
    }
    TaskListSaver->SetEnabled(true);
    TaskListSaver->SaveNow();
    FileListChanged();
}

} // namespace ffw
