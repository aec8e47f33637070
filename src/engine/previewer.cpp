/*
 * Keeps one program-wide window factory behind a mutex and shows pictures handed in from any
 * thread, with all window work done in the main thread. Take stores the picture and time under the
 * previewer's own lock and runs the drawing through CallInMainThread. The window is made there on
 * first use from a copy of the factory. Once no window can be made or the user closed it, closed_
 * latches and later pictures are refused.
 */
#include "engine/previewer.h"

#include "base/media_common.h"

namespace ffw {

namespace {
// Function-local statics are built on first use, so the lock and factory exist whichever static
// initialiser calls in first.
std::mutex &FactoryLock()
{
    static std::mutex lock;
    return lock;
}
TPreviewWindowFactory &Factory()
{
    static TPreviewWindowFactory factory;
    return factory;
}
} // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory factory)
{
    std::lock_guard g(FactoryLock());
    Factory() = std::move(factory);
}

bool PreviewWindowFactoryInstalled()
{
    std::lock_guard g(FactoryLock());
    return bool(Factory());
}

QString PreviewTimeText(int64_t us)
{
    if (us == NoMediaTime)
        return QStringLiteral("N/A");
    // Example: 3723456789 µs gives 3723456 ms, shown as "01:02:03.456".
    const int64_t ms = us / 1000;
    return QString::asprintf("%.2d:%.2d:%.2d.%.3d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
                             int(ms % 1000));
}

TPreviewer::~TPreviewer()
{
    // Windows belong to the main thread.
    if (window_) {
        IPreviewWindow *w = window_.release();
        CallInMainThread([w] { delete w; });
    }
}

bool TPreviewer::Take(const TFastDIB &picture, int64_t pts)
{
    if (closed_)
        return false;
    std::lock_guard g(lock_);
    picture_ = picture;
    pts_ = pts;
    bool ok = true;
    CallInMainThread([this, &ok] {
        if (!window_) {
            // The factory is copied under its lock and called outside it, so making a window never
            // holds the factory lock.
            TPreviewWindowFactory f;
            {
                std::lock_guard fg(FactoryLock());
                f = Factory();
            }
            if (f)
                window_ = f();
            if (!window_) {
                ok = false;
                return;
            }
        }
        if (window_->Closed()) {
            ok = false;
            return;
        }
        window_->ShowPicture(picture_, PreviewTimeText(pts_));
    });
    // Once set, closed_ never clears: later calls return false at the top without taking the lock.
    if (!ok)
        closed_ = true;
    return ok;
}

} // namespace ffw
