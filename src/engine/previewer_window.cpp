/*
 * Provides the widget behind the preview window and the call that installs a factory for it.
 * ShowPicture copies the bitmap into a cached QImage, fixes the window's size to the picture,
 * centres and shows it the first time, then schedules a repaint that paintEvent draws. Closing the
 * window sets a flag that Closed reports back to the previewer, which then stops sending pictures.
 */
#include "engine/previewer_window.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "engine/previewer.h"

namespace ffw {

namespace {

// A stay-on-top tool window with only a close box, centred on the screen,
// its client area the size of the picture.  A left press anywhere drags it.
class TPreviewerWindow : public QWidget, public IPreviewWindow {
public:
    TPreviewerWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                                              Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    {
        setObjectName(QStringLiteral("Previewer"));
        // With delete-on-close off, closing only hides the widget, so it stays alive for its owner
        // to delete and Closed can still be asked.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

    void ShowPicture(const TFastDIB &picture, const QString &caption) override
    {
        // Memory row 0 of the bitmap is the bottom line.
        if (image_.size() != QSize(picture.Width(), picture.Height()))
            image_ = QImage(picture.Width(), picture.Height(), QImage::Format_BGR888);
        // Each row copies Width × 3 bytes, the three bytes a pixel of BGR888; a 640-wide picture
        // copies 1920 bytes a row.
        for (int y = 0; y < picture.Height(); ++y)
            memcpy(image_.scanLine(y), picture.Line(y), size_t(picture.Width()) * 3);
        setWindowTitle(caption);
        if (size() != image_.size())
            setFixedSize(image_.size());
        if (!isVisible()) {
            if (const QScreen *s = QGuiApplication::primaryScreen())
                move(s->availableGeometry().center() - rect().center());
            show();
        }
        // Only schedules a repaint; paintEvent then draws image_ at 0,0.
        update();
    }

    bool Closed() const override { return closed_; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawImage(0, 0, image_);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // The window system does the drag. The handle is null until the native window exists,
        // hence the check.
        if (e->button() == Qt::LeftButton && windowHandle())
            windowHandle()->startSystemMove();
    }
    void closeEvent(QCloseEvent *e) override
    {
        closed_ = true;
        QWidget::closeEvent(e);
    }

private:
    QImage image_;
    bool closed_ = false;
};

} // namespace

void InstallPreviewWindow()
{
    SetPreviewWindowFactory([] { return std::unique_ptr<IPreviewWindow>(new TPreviewerWindow); });
}

} // namespace ffw
