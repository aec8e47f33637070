/*
 * Implements the progress window: builds its widgets, drives the engine through the one Start,
 * Pause, Resume, Finish button, and ticks a one-second clock that updates the elapsed and
 * remaining times and animates the bars until progress arrives. The button's meaning rests on
 * state_, and engine_.Tag marks a batch the window has started until the window closes. The run
 * controller calls PrepareBatch and BeginBatch before the window shows, because showing presses
 * the button while the state is Start, and that start uses StartParallel. It then reports through
 * ShowProgress and ends with FinishBatch. Closing asks before stopping a running batch and resets
 * the state to Start.
 */
#include "convert/progress_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "convert/run_logic.h"
#include "engine/convert_engine.h"
#include "base/fastdib.h"
#include "ui/message_box.h"

namespace ffw {

// The button caption for each state; a value outside the enum gives empty text.
QString ConvertStateCaption(TConvertState state)
{
    switch (state) {
    case TConvertState::Start: return QStringLiteral("Start");
    case TConvertState::Pause: return QStringLiteral("Pause");
    case TConvertState::Resume: return QStringLiteral("Resume");
    case TConvertState::Finish: return QStringLiteral("Finish");
    }
    return {};
}

// The fixed size equals the buffer Clear makes, so paintEvent draws the buffer one to one.
TPreviewArea::TPreviewArea(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Image_preview"));
    setFixedSize(278, 210);
    Clear();
}

// A fresh black buffer; Show draws over it picture after picture until the next Clear.
void TPreviewArea::Clear()
{
    image_ = QImage(278, 210, QImage::Format_RGB32);
    image_.fill(Qt::black);
    update();
}

// A bitmap with no width or height leaves the area as it was; 32 bits per pixel map to RGB32, any
// other depth is read as three-byte BGR.
void TPreviewArea::Show(const TFastDIB &bitmap)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0)
        return;
    // The bitmap is bottom-up blue-green-red; copied line by line from the top.
    const QImage::Format format = bitmap.Bpp() == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    QImage frame(w, h, format);
    // Only the pixel bytes are copied per row, because QImage lines are padded to 4 bytes: a
    // 5-pixel BGR888 row is 15 bytes in a 16-byte line.
    const int rowBytes = w * bitmap.BytesPerPixel();
    for (int y = 0; y < h; ++y)
        memcpy(frame.scanLine(y), bitmap.Line(y), size_t(rowBytes));
    QPainter p(&image_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The frame is smoothly scaled into the rectangle FitRect gives for the area.
    p.drawImage(FitRect(w, h, image_.width(), image_.height()), frame);
    update();
}

void TPreviewArea::paintEvent(QPaintEvent *)
{
    QPainter(this).drawImage(0, 0, image_);
}

TForm_Convert::TForm_Convert(TConvertEngine &engine, QWidget *parent) : QDialog(parent), engine_(engine)
{
    setObjectName(QStringLiteral("Form_Convert"));
    setWindowTitle(QStringLiteral("Converting"));
    setModal(true);
    // The default asks with a warning box; closeEvent goes on stopping only when this returns
    // true.
    ConfirmStop = [](QWidget *owner, const QString &text) {
        return MessageDlg(text, TMessageKind::Warning, TMessageButtons::OkCancel, owner);
    };

    Image_preview = new TPreviewArea(this);
    PREVIEW_CHECK = new QCheckBox(QStringLiteral("Show &Preview"), this);
    PREVIEW_CHECK->setObjectName(QStringLiteral("PREVIEW_CHECK"));
    PREVIEW_CHECK->setChecked(true);
    Label1 = new QLabel(QStringLiteral("Current Clip [1/1]:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    // The caption is cut to 65 characters; the column is made wide enough
    // for that many, so the window never clips the end of the file name.
    Label1->setMinimumWidth(Label1->fontMetrics().horizontalAdvance(QString(65, QLatin1Char('n'))));
    Gauge = new QProgressBar(this);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    Gauge->setAccessibleName(QStringLiteral("Current Progress"));
    Main_Gauge = new QProgressBar(this);
    Main_Gauge->setObjectName(QStringLiteral("Main_Gauge"));
    Main_Gauge->setAccessibleName(QStringLiteral("Total Progress"));
    // With an empty text SetBar shows " ", which Timer1Timer reads as blank and replaces with the
    // busy animation.
    for (QProgressBar *b : {Gauge, Main_Gauge}) {
        b->setRange(0, 100);
        b->setAlignment(Qt::AlignCenter);
        SetBar(b, 0, QString());
    }
    Label5 = new QLabel(QStringLiteral("00:00:00"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label7 = new QLabel(QStringLiteral("00:00:00"), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    Button_SP = new QPushButton(QStringLiteral("Start"), this);
    Button_SP->setObjectName(QStringLiteral("Button_SP"));
    Button_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Button_cancel->setObjectName(QStringLiteral("Button_cancel"));
    Button2 = new QPushButton(QStringLiteral("&Background"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setEnabled(false);
    // With autoDefault off, Enter presses none of these buttons.
    for (QPushButton *b : {Button_SP, Button_cancel, Button2})
        b->setAutoDefault(false);

    auto *right = new QVBoxLayout;
    right->addWidget(Label1);
    right->addSpacing(6);
    right->addWidget(new QLabel(QStringLiteral("Current Progress:"), this));
    right->addWidget(Gauge);
    right->addWidget(new QLabel(QStringLiteral("Total Progress:"), this));
    right->addWidget(Main_Gauge);
    auto *clock = new QHBoxLayout;
    clock->addWidget(new QLabel(QStringLiteral("Elapsed time:"), this));
    clock->addWidget(Label5);
    clock->addWidget(new QLabel(QStringLiteral("/"), this));
    clock->addWidget(new QLabel(QStringLiteral("Remaining time:"), this));
    clock->addWidget(Label7);
    clock->addStretch(1);
    right->addLayout(clock);
    right->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    buttons->addWidget(Button_SP);
    buttons->addWidget(Button_cancel);
    right->addLayout(buttons);

    auto *left = new QVBoxLayout;
    left->addWidget(Image_preview);
    left->addWidget(PREVIEW_CHECK);
    left->addStretch(1);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(14);
    layout->addLayout(left);
    layout->addLayout(right, 1);
    setMinimumWidth(680);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Each tick adds 1000000 to ElapsedTime, so the clocks count millionths of a second.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TForm_Convert::Timer1Timer);
    connect(Button_SP, &QPushButton::clicked, this, &TForm_Convert::Button_SPClick);
    // Cancel closes the window, so it goes through closeEvent's question.
    connect(Button_cancel, &QPushButton::clicked, this, &TForm_Convert::close);
    connect(Button2, &QPushButton::clicked, this, [this] {
        if (OnBackground)
            OnBackground();
    });
    // Unchecking turns the engine's preview off and hides the area; checking sets it task by task
    // again.
    connect(PREVIEW_CHECK, &QCheckBox::toggled, this, [this](bool on) {
        SetPreviewPictures(on);
        Image_preview->setVisible(on);
    });
}

// Every state change updates the button caption and emits stateChanged.
void TForm_Convert::SetState(TConvertState state)
{
    state_ = state;
    Button_SP->setText(ConvertStateCaption(state));
    emit stateChanged(state);
}

void TForm_Convert::SetBar(QProgressBar *bar, int value, const QString &text)
{
    // The value is clamped into the bar's range, so 130 shows as 100.
    bar->setValue(qBound(bar->minimum(), value, bar->maximum()));
    bar->setFormat(text.isEmpty() ? QStringLiteral(" ") : text);
}

void TForm_Convert::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    BusyDots = 1;
    TOutputOptions first;
    engine_.GetOutputOptions(0, 0, first);
    // With three engine tasks: "Current Clip [1/3]: " and engine task 0's output file name,
    // shortened by ShortenClipCaption.
    Label1->setText(ShortenClipCaption(QStringLiteral("Current Clip [1/%1]: %2").arg(engine_.TaskCount()).arg(first.FileName)));
    ElapsedTime = 0;
    RemainingTime = 0;
    Label5->setText(FormatClock(0));
    Label7->setText(FormatClock(0));
    Image_preview->Clear();
    // A second showing (back from the tray) must not start the batch again.
    if (state_ == TConvertState::Start)
        Button_SPClick();
    Button_cancel->setEnabled(true);
    if (PREVIEW_CHECK->isChecked())
        SetPreviewPictures(true);
}

void TForm_Convert::SetPreviewPictures(bool on)
{
    if (!on) {
        engine_.SetPreviewBitmap(false);
        return;
    }
    // Task by task, never engine-wide: a task that copies its pictures never
    // decodes them, and the engine refuses to start a copy with a preview.
    // Setting every task first and clearing the copies after would race with
    // a copy that is starting.
    for (int i = 0; i < engine_.TaskCount(); ++i) {
        TOutputOptions out;
        engine_.GetOutputOptions(i, 0, out);
        if (out.VideoCodec != QLatin1String("copy"))
            engine_.Task(i)->ChangePreviewFlags(2, 0);
    }
}

// The button's one handler: each state does its step and moves to the next caption's state.
void TForm_Convert::Button_SPClick()
{
    try {
        switch (state_) {
        case TConvertState::Start:
            SetState(TConvertState::Pause);
            // closeEvent re-enables "Background" only while Tag is 1 and resets it to 0.
            engine_.Tag = 1;
            Button2->setEnabled(true);
            Timer1->start();
            engine_.StartTask(StartParallel);
            break;
        case TConvertState::Pause:
            engine_.Pause();
            SetState(TConvertState::Resume);
            // The clock stops while paused, so paused time counts neither as elapsed nor in the
            // estimate.
            Timer1->stop();
            break;
        case TConvertState::Resume:
            engine_.Resume();
            SetState(TConvertState::Pause);
            Timer1->start();
            break;
        case TConvertState::Finish:
            Timer1->stop();
            close();
            break;
        }
    } catch (...) {
        // An engine exception stops the clock; the state keeps what was set before the throw.
        Timer1->stop();
    }
}

void TForm_Convert::Timer1Timer()
{
    ElapsedTime += 1000000;
    Label5->setText(FormatClock(ElapsedTime));
    // In millionths of the batch, so a long batch has an estimate before
    // its first whole percent.
    constexpr int whole = 1000000;
    // With BatchDone at 0.25 the estimate gets 250000 of 1000000 parts; before BeginBatch
    // (BatchDone below 0) it uses the batch bar's value of 100.
    RemainingTime = BatchDone >= 0
                        ? ffw::RemainingTime(int(BatchDone * whole), whole, ElapsedTime, RemainingTime)
                        : ffw::RemainingTime(Main_Gauge->value(), Main_Gauge->maximum(), ElapsedTime, RemainingTime);
    // A negative estimate means none is known yet.
    Label7->setText(RemainingTime < 0 ? QStringLiteral("??:??:??") : FormatClock(RemainingTime));
    const QString text = Gauge->format();
    // Percent texts such as "42 %" contain no 'C', so the animation runs only while the text is
    // blank or still "Converting…".
    if (text.trimmed().isEmpty() || text.contains(QLatin1Char('C'))) {
        static const char *dots[] = {".", "..", "...", ""};
        // BusyDots 1 to 4 picks ".", "..", "..." and no dots; 4 wraps to 1.
        const QString busy = QStringLiteral("Converting") + QLatin1String(dots[(BusyDots - 1) % 4]);
        Gauge->setFormat(busy);
        Main_Gauge->setFormat(busy);
        BusyDots = BusyDots % 4 + 1;
        // The current bar creeps up one step per second and goes from 99 back to 1.
        Gauge->setValue(Gauge->value() >= 99 ? 1 : Gauge->value() + 1);
    }
}

// In the Finish state the button closes the window; Cancel is disabled.
void TForm_Convert::FinishBatch()
{
    SetBar(Gauge, 100, QStringLiteral("100 %"));
    SetBar(Main_Gauge, 100, QStringLiteral("100 %"));
    Image_preview->Clear();
    SetState(TConvertState::Finish);
    Button_cancel->setEnabled(false);
    Timer1->stop();
    Label7->setText(FormatClock(0));
    Button2->setEnabled(false);
}

// Blank bar texts let the busy animation run until the first ShowProgress.
void TForm_Convert::PrepareBatch()
{
    SetBar(Gauge, 0, QString());
    SetBar(Main_Gauge, 0, QString());
    SetState(TConvertState::Start);
}

void TForm_Convert::BeginBatch(int parallel)
{
    // From here the remaining time is estimated from the reported fraction rather than from the
    // batch bar.
    BatchDone = 0.0;
    StartParallel = parallel;
}

void TForm_Convert::ShowProgress(const QString &caption, int taskPercent, double batchFraction)
{
    SetBar(Gauge, taskPercent, QStringLiteral("%1 %").arg(taskPercent));
    Label1->setText(caption);
    BatchDone = batchFraction;
    // A fraction of 0.4235 gives 42.35, rounded by RoundHalfEven to 42 and kept within 0 to 100.
    const int overall = qBound(0, RoundHalfEven(batchFraction * 100.0), 100);
    SetBar(Main_Gauge, overall, QStringLiteral("%1 %").arg(overall));
}

void TForm_Convert::ShowPreview(const TFastDIB &picture) { Image_preview->Show(picture); }

void TForm_Convert::ClearPreview() { Image_preview->Clear(); }

void TForm_Convert::StopClock() { Timer1->stop(); }

QString TForm_Convert::ElapsedText() const { return Label5->text(); }

QString TForm_Convert::RemainingText() const { return Label7->text(); }

void TForm_Convert::ShowLine(const QString &text) { Label1->setText(text); }

void TForm_Convert::AllowPreviewChoice(bool allowed) { PREVIEW_CHECK->setEnabled(allowed); }

// Escape goes through closing, so it asks before stopping as "Cancel" does.
void TForm_Convert::reject() { close(); }

// The "Background" button is off while the question is open; it comes back only when the user
// declines and the batch was started.
void TForm_Convert::closeEvent(QCloseEvent *event)
{
    Button2->setEnabled(false);
    // An unset InTray counts as not in the tray.
    const bool inTray = InTray && InTray();
    // In the tray, or before Start and after Finish, the window closes without asking and without
    // stopping the engine.
    if (!inTray && (state_ == TConvertState::Pause || state_ == TConvertState::Resume)) {
        const QString question = QStringLiteral("Are you sure to stop converting?\rUnfinished-conversion file in some "
                                                "formats cannot be played properly.");
        if (!ConfirmStop(this, question)) {
            Button2->setEnabled(engine_.Tag == 1);
            event->ignore();
            return;
        }
        try {
            // Errors from stopping are swallowed so the window still closes.
            engine_.Stop(true);
        } catch (...) {
        }
    }
    Timer1->stop();
    engine_.Tag = 0;
    // Back to Start, so the next showing starts a batch again.
    state_ = TConvertState::Start;
    // done() ends the modal loop; QDialog's own closeEvent would call
    // reject(), which closes again.
    event->accept();
    done(QDialog::Rejected);
    if (OnClosed)
        OnClosed();
}

} // namespace ffw
