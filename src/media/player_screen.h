// The drawing surface a player draws into.  The player lives in the media
// layer and never sees a widget: the host's widget derives from
// TPlayerScreen, and the player reaches it only through the shared
// TScreenLink, so a widget that goes away while a file plays simply stops
// receiving pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ffw {

// The message a host posts to the player's window when playback stopped:
// the window drops the last picture and shows black again.
constexpr unsigned PlayerClearMessage = 45108;

// A picture ready to draw: 32-bit pixels blue, green, red, unused (the
// memory order of QImage::Format_RGB32), top line first.
struct TScreenPicture {
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    std::vector<uint8_t> Pixels;
};

enum class TScreenNotice { Resize, Expose };

class TPlayerScreen;

class TScreenLink {
public:
    // Player side, any thread.
    void Present(std::shared_ptr<const TScreenPicture> picture, int left, int top);
    void ClientSize(int &width, int &height) const;
    bool Attached() const;
    // The listener is called (under the link's lock, from the host's thread)
    // when the surface was resized or needs its picture again.
    void SetListener(const void *owner, std::function<void(TScreenNotice)> listener);
    void ClearListener(const void *owner);

private:
    friend class TPlayerScreen;
    mutable std::mutex lock_;
    TPlayerScreen *screen_ = nullptr;
    int width_ = 0, height_ = 0;
    std::shared_ptr<const TScreenPicture> picture_;
    int left_ = 0, top_ = 0;
    const void *owner_ = nullptr;
    std::function<void(TScreenNotice)> listener_;
};

class TPlayerScreen {
public:
    TPlayerScreen();
    virtual ~TPlayerScreen();
    TPlayerScreen(const TPlayerScreen &) = delete;
    TPlayerScreen &operator=(const TPlayerScreen &) = delete;

    const std::shared_ptr<TScreenLink> &Link() const { return link_; }
    void ClientSize(int &width, int &height) const { link_->ClientSize(width, height); }

protected:
    // Host side (its own thread).
    void SetClientSize(int width, int height);
    void NotifyExposed();
    // The picture to draw and its place; false when there is none.
    bool CurrentPicture(std::shared_ptr<const TScreenPicture> &picture, int &left, int &top) const;
    void ClearPicture();
    // Cuts the link; the derived class's destructor calls it first, so no
    // player thread reaches a half-destroyed widget.
    void DetachScreen();
    // Called from a player thread (under the link's lock) when a new picture
    // arrived; the host schedules a repaint.
    virtual void PictureChanged() = 0;

private:
    friend class TScreenLink;
    std::shared_ptr<TScreenLink> link_;
};

} // namespace ffw
