/*
 * Shared base of the crop and effects dialogs. exec calls Prepare, which loads the decoding
 * libraries, opens fileName_, shows its first picture in both views and then starts a
 * TPreviewWorker on that reader. From then on the timer asks the worker to advance and the
 * timeline asks it to seek; the worker's frameReady and rendered signals come back to ShowSource
 * and ResultArrived. syncingTimeline_ marks slider changes made by the code itself so they are not
 * sent back as seeks. done writes the task only on Accepted and stops the worker before the
 * subclass's Closing hook runs.
 */
#include "edit/preview_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>

#include "edit/picture_view.h"
#include "edit/selection_band.h"
#include "engine/previewer.h"
#include "platform/program_folder.h"
#include "ui/message_box.h"

namespace ffw {

namespace {
// The slider counts in thousandths of the video's duration; ShowSource and TimelineMoved convert
// between the two.
constexpr int kTimelineSteps = 1000;
}

TPicturePreviewDialog::TPicturePreviewDialog(QWidget *parent, bool effects) : QDialog(parent), effects_(effects)
{
    // No border icons: the dialog ends with OK or Cancel (or Escape).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Image32 = new TPictureView(this);
    Image32->setObjectName(QStringLiteral("Image32"));
    Image32->setAccessibleName(QStringLiteral("Source picture"));
    SelectionBand = new TSelectionBand(Image32);
    SelectionBand->setObjectName(QStringLiteral("SelectionBand"));
    Image = new TPictureView(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setAccessibleName(QStringLiteral("Result"));

    PREVIEW_CHECK = new QCheckBox(QStringLiteral("&Preview"), this);
    PREVIEW_CHECK->setObjectName(QStringLiteral("PREVIEW_CHECK"));
    PREVIEW_CHECK->setToolTip(QStringLiteral("Play the video in the preview"));
    PREVIEW_CHECK->setChecked(true);
    connect(PREVIEW_CHECK, &QCheckBox::clicked, this, &TPicturePreviewDialog::PREVIEW_CHECKClick);

    Timeline = new QSlider(Qt::Horizontal, this);
    Timeline->setObjectName(QStringLiteral("Timeline"));
    Timeline->setAccessibleName(QStringLiteral("Position in the video"));
    Timeline->setToolTip(QStringLiteral("Pick the picture shown"));
    Timeline->setRange(0, kTimelineSteps);
    connect(Timeline, &QSlider::valueChanged, this, &TPicturePreviewDialog::TimelineMoved);
    TimeLabel = new QLabel(QStringLiteral("00:00:00"), this);
    TimeLabel->setObjectName(QStringLiteral("TimeLabel"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &TPicturePreviewDialog::Timer1Timer);
}

TPicturePreviewDialog::~TPicturePreviewDialog() { StopPreview(); }

QPushButton *TPicturePreviewDialog::MakeButton(const char *name, const QString &text)
{
    auto *b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

QLayout *TPicturePreviewDialog::MakePreviewRow(QWidget *extra)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    if (extra)
        row->addWidget(extra);
    row->addWidget(PREVIEW_CHECK);
    row->addWidget(Timeline, 1);
    row->addWidget(TimeLabel);
    return row;
}

QString TPicturePreviewDialog::UnreadableText()
{
    return QStringLiteral("The pictures of this file cannot be decoded, so it cannot be edited here. Nothing was "
                          "changed.");
}

void TPicturePreviewDialog::SetTask(const TTree &task)
{
    task_ = task;
    fileName_ = task.FileName;
}

bool TPicturePreviewDialog::PreviewIdle() const { return !worker_ || worker_->Idle(); }

const TFastDIB &TPicturePreviewDialog::PreviewFrame() const
{
    // A function-local empty bitmap gives callers something to reference before any frame has been
    // read.
    static const TFastDIB none;
    return frame_ ? *frame_ : none;
}

bool TPicturePreviewDialog::Prepare()
{
    // Calling Prepare again first stops the timer and the worker of the earlier call.
    StopPreview();
    auto reader = std::make_unique<TFrameReader>();
    if (!reader->LoadLibraries(ProgramFolder() + QStringLiteral("LibAV"))) {
        MessageDlg(QStringLiteral("Can not find required files, please reinstall!"), TMessageKind::Warning,
                   TMessageButtons::Ok, parentWidget());
        return false;
    }
    TFastDIB first;
    // The wait cursor covers only the opening and is restored before any message box appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool opened = reader->Open(fileName_, first);
    QApplication::restoreOverrideCursor();
    if (!opened) {
        MessageDlg(UnreadableText(), TMessageKind::Warning, TMessageButtons::Ok, parentWidget());
        return false;
    }
    frame_ = std::make_shared<const TFastDIB>(std::move(first));
    Image32->SetPicture(*frame_);
    Image->SetPicture(*frame_);
    scale_ = Image32->Scale();
    // valueChanged reaches TimelineMoved at once, so the flag must be set around setValue to keep
    // this reset from becoming a seek.
    syncingTimeline_ = true;
    Timeline->setValue(0);
    // A file with no known duration cannot be sought, so its timeline is disabled.
    Timeline->setEnabled(reader->Duration() > 0);
    syncingTimeline_ = false;
    TimeLabel->setText(PreviewTimeText(0).left(8));

    // The worker takes over the reader and starts from the same first picture, so a render has a
    // source before the first advance.
    worker_ = std::make_unique<TPreviewWorker>(std::move(reader), frame_, effects_);
    connect(worker_.get(), &TPreviewWorker::frameReady, this, &TPicturePreviewDialog::ShowSource);
    connect(worker_.get(), &TPreviewWorker::rendered, this,
            [this](const TPicture &result, quint64 serial) { ResultArrived(result, serial); });
    worker_->Start();
    // Opened runs after the worker exists, so a subclass may post requests from it;
    // PREVIEW_CHECKClick then starts the timer if Preview is checked.
    Opened();
    PREVIEW_CHECKClick();
    return true;
}

int TPicturePreviewDialog::exec()
{
    // When Prepare fails the modal loop never runs, and the result is set so that result() matches
    // the returned Rejected.
    if (!Prepare()) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void TPicturePreviewDialog::done(int result)
{
    // The timer stops before WriteTask, so no advance is requested while the dialog's values are
    // being read.
    Timer1->stop();
    if (result == Accepted)
        WriteTask();
    StopPreview();
    Closing();
    QDialog::done(result);
}

void TPicturePreviewDialog::StopPreview()
{
    Timer1->stop();
    if (worker_) {
        worker_->Stop();
        worker_.reset();
    }
}

void TPicturePreviewDialog::PREVIEW_CHECKClick()
{
    // The timer runs only while Preview is checked and a worker exists; after StopPreview,
    // checking Preview leaves it off.
    if (PREVIEW_CHECK->isChecked() && worker_)
        Timer1->start();
    else
        Timer1->stop();
}

void TPicturePreviewDialog::Timer1Timer()
{
    if (worker_)
        worker_->RequestAdvance();
}

void TPicturePreviewDialog::ShowSource(const TPicture &picture, qint64 time)
{
    // Pictures arriving after StopPreview, and empty pictures, are ignored.
    if (!worker_ || !picture)
        return;
    frame_ = picture;
    Image32->SetPicture(*frame_);
    scale_ = Image32->Scale();
    const int64_t duration = worker_->Duration();
    TimeLabel->setText(PreviewTimeText(time).left(8));
    // While the user holds the slider it is not moved under the pointer. Example: time 30 in a
    // duration of 120 gives 30 * 1000 / 120 = 250.
    if (duration > 0 && !Timeline->isSliderDown()) {
        syncingTimeline_ = true;
        // The product is formed in int64_t, and the clamp keeps positions past the duration at the
        // slider's end.
        Timeline->setValue(int(std::clamp<int64_t>(int64_t(time) * kTimelineSteps / duration, 0, kTimelineSteps)));
        syncingTimeline_ = false;
    }
    SourceChanged();
    emit sourceShown();
}

void TPicturePreviewDialog::TimelineMoved(int value)
{
    if (syncingTimeline_ || !worker_ || worker_->Duration() <= 0)
        return;
    // Maps the slider back to a time: value 250 in a duration of 120 seeks to 120 * 250 / 1000 =
    // 30. Each slider step posts its own seek.
    worker_->RequestSeek(worker_->Duration() * value / kTimelineSteps);
}

} // namespace ffw
