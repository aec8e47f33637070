// The engine's own preview window, seen from the engine: a task hands it
// pictures from its worker thread and the window work is done in the main
// thread.  The window itself (a widget) is made by a factory that the
// program installs; without one (the command-line tool, no screen) the
// previewer refuses pictures and the task stops offering them.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/fastdib.h"

namespace ffw {

// A preview window.  Every call comes in the main thread.
class IPreviewWindow {
public:
    virtual ~IPreviewWindow() = default;
    // Shows the window if hidden, sets its caption and draws the picture at
    // 0,0 with the client area the size of the picture.
    virtual void ShowPicture(const TFastDIB &picture, const QString &caption) = 0;
    // The user closed the window.
    virtual bool Closed() const = 0;
};

using TPreviewWindowFactory = std::function<std::unique_ptr<IPreviewWindow>()>;

// Installed once by the program with a window toolkit; an empty factory
// removes it.
void SetPreviewWindowFactory(TPreviewWindowFactory factory);
bool PreviewWindowFactoryInstalled();

// The caption of a picture time: "hh:mm:ss.zzz", or "N/A" without a time.
QString PreviewTimeText(int64_t microseconds);

class TPreviewer {
public:
    TPreviewer() = default;
    ~TPreviewer();
    TPreviewer(const TPreviewer &) = delete;
    TPreviewer &operator=(const TPreviewer &) = delete;

    // Shows a picture (any thread).  False when the window was closed or no
    // window can be made: the caller stops sending pictures.
    bool Take(const TFastDIB &picture, int64_t pts);
    bool Closed() const { return closed_; }

private:
    std::mutex lock_;
    TFastDIB picture_;
    int64_t pts_ = 0;
    std::unique_ptr<IPreviewWindow> window_;
    std::atomic<bool> closed_{false};
};

} // namespace ffw
