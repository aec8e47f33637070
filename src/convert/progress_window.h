// The progress window of a batch: starts the engine when it opens, shows the
// current file, both bars, the clocks and the preview pictures; its one
// button moves through Start, Pause, Resume and Finish.
#pragma once

#include <QDialog>
#include <QImage>

#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ffw {

class TConvertEngine;
class TFastDIB;

enum class TConvertState { Start, Pause, Resume, Finish };
QString ConvertStateCaption(TConvertState state);

// The picture area: black while idle, the preview picture fitted otherwise.
class TPreviewArea : public QWidget {
public:
    explicit TPreviewArea(QWidget *parent = nullptr);
    void Clear();
    void Show(const TFastDIB &bitmap);
    const QImage &Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QImage image_;
};

class TForm_Convert : public QDialog {
    Q_OBJECT
public:
    TForm_Convert(TConvertEngine &engine, QWidget *parent = nullptr);

    TConvertState State() const { return state_; }
    void SetState(TConvertState state);
    void Button_SPClick();
    void Timer1Timer();
    // The batch has ended: both bars full, "Finish".
    void FinishBatch();
    // Stops the clocks (the window is about to close with the program).
    void StopClock();
    // The clocks as the window shows them (the tray's tip repeats them).
    QString ElapsedText() const;
    QString RemainingText() const;

public slots:
    // What the run controller shows; it does not touch the widgets itself.
    // A new batch: both bars empty, "Start".
    void PrepareBatch();
    // The batch is about to start with `parallel` files at once.
    void BeginBatch(int parallel);
    // The current-file line, its bar, and the batch's share done (0 .. 1),
    // which also drives the remaining time.
    void ShowProgress(const QString &caption, int taskPercent, double batchFraction);
    void ShowPreview(const TFastDIB &picture);
    void ClearPreview();
    // A line in place of the current file's (the summary at the end).
    void ShowLine(const QString &text);
    // Whether the user may turn the preview pictures on or off (not while
    // merges are joined).
    void AllowPreviewChoice(bool allowed);

public:
    int64_t ElapsedTime = 0;
    int64_t RemainingTime = 0;
    // The share of the batch done (0 .. 1), by the files' lengths; the
    // remaining time is estimated from it.  Below 0: from the batch bar.
    double BatchDone = -1;
    int BusyDots = 1;
    // How many tasks the engine runs at once (the "Convert at once" preference).
    int StartParallel = 1;

    // Asked before an unfinished batch is stopped; replaceable for tests.
    std::function<bool(QWidget *, const QString &)> ConfirmStop;
    // Called when the window has closed (temporary files, flags).
    std::function<void()> OnClosed;
    // "Background": the main window goes to the tray.
    std::function<void()> OnBackground;
    // While the main window is in the tray, closing stops without asking
    // (the tray's "Exit" has asked already).
    std::function<bool()> InTray;

signals:
    void stateChanged(TConvertState state);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    // The widgets are the window's own; tests find them by their object
    // names (the same as the fields').
    TPreviewArea *Image_preview = nullptr;
    QCheckBox *PREVIEW_CHECK = nullptr;
    QLabel *Label1 = nullptr; // current file line
    QProgressBar *Gauge = nullptr;
    QProgressBar *Main_Gauge = nullptr;
    QLabel *Label5 = nullptr; // elapsed
    QLabel *Label7 = nullptr; // remaining
    QPushButton *Button_SP = nullptr;
    QPushButton *Button_cancel = nullptr;
    QPushButton *Button2 = nullptr; // "Background"
    QTimer *Timer1 = nullptr;

    // Bar texts: a percentage, or the busy animation before the first report.
    static void SetBar(QProgressBar *bar, int value, const QString &text);
    // Preview pictures on or off for the tasks of the batch.
    void SetPreviewPictures(bool on);
    TConvertEngine &engine_;
    TConvertState state_ = TConvertState::Start;
};

} // namespace ffw
