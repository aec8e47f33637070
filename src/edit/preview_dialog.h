// What the crop and effects dialogs share: the two picture views, the
// selection band over the left one, the preview that plays the task's video
// (every 50 ms while "Preview" is checked), the timeline that picks the
// picture, and the reading of the video on a thread of its own.  A dialog
// takes the task with SetTask before exec and gives it back with Task; the
// caller writes it into the list, and only on OK.
#pragma once

#include <QDialog>
#include <memory>

#include "edit/edit_geometry.h"
#include "edit/preview_worker.h"
#include "tasks/task_record.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace ffw {

class TPictureView;
class TSelectionBand;

class TPicturePreviewDialog : public QDialog {
    Q_OBJECT
public:
    // The task to edit, and the file whose pictures are shown (the task's
    // own file unless SetFileName names another).
    void SetTask(const TTree &task);
    void SetFileName(const QString &fileName) { fileName_ = fileName; }
    TTree Task() const { return task_; }

    // Opens the video and sets the dialog up from the task.  False when the
    // file's pictures cannot be read: the dialog then says so and the task
    // stays as it was.
    bool Prepare();
    // Prepare, then the modal loop; Rejected at once when Prepare fails.
    int exec() override;
    void done(int result) override;

    // Every request to the reading thread has been served (tests).
    bool PreviewIdle() const;
    const TFastDIB &PreviewFrame() const;
    TViewScale ViewScale() const { return scale_; }

    // Shown when the file's pictures cannot be read.
    static QString UnreadableText();

signals:
    // A new source picture is shown, or a new result (tests and benchmarks).
    void sourceShown();
    void resultShown();

protected:
    TPicturePreviewDialog(QWidget *parent, bool effects);
    ~TPicturePreviewDialog() override;

    // The row under the left view: `extra` (may be null), "Preview", the timeline.
    QLayout *MakePreviewRow(QWidget *extra);
    // A push button that Enter does not press unless it is made the default.
    QPushButton *MakeButton(const char *name, const QString &text);
    // The dialog's own set-up after the video opened (the band, the values).
    virtual void Opened() = 0;
    // A new source picture arrived.
    virtual void SourceChanged() = 0;
    virtual void ResultArrived(const TPicture &, quint64) {}
    // The dialog's values into task_ (OK).
    virtual void WriteTask() = 0;
    virtual void Closing() {}

    TPreviewWorker *Worker() const { return worker_.get(); }
    void PREVIEW_CHECKClick();
    // Stops the timer and the reading thread.
    void StopPreview();

    TPictureView *Image32 = nullptr; // the source picture, with the band
    TPictureView *Image = nullptr;   // the result
    TSelectionBand *SelectionBand = nullptr;
    QCheckBox *PREVIEW_CHECK = nullptr;
    QSlider *Timeline = nullptr;     // picks the picture shown
    QLabel *TimeLabel = nullptr;
    QTimer *Timer1 = nullptr;        // plays the preview, 50 ms

    TTree task_;
    QString fileName_;
    TPicture frame_;
    TViewScale scale_;

private:
    void Timer1Timer();
    void ShowSource(const TPicture &picture, qint64 time);
    void TimelineMoved(int value);

    const bool effects_;
    std::unique_ptr<TPreviewWorker> worker_;
    bool syncingTimeline_ = false;
};

} // namespace ffw
