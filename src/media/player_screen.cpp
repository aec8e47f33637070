/*
 * Shares a picture, its position and the surface size between a player thread and a host widget
 * through the one mutex in TScreenLink. TPlayerScreen owns the link and writes the size and
 * notices into it, while the player hands over pictures through Present. Every access on both
 * sides takes the link's lock, so the listener and PictureChanged run while it is held.
 * DetachScreen nulls screen_ and drops the picture and listener, after which Present does nothing
 * and Attached returns false.
 */
#include "media/player_screen.h"

namespace ffw {

void TScreenLink::Present(std::shared_ptr<const TScreenPicture> picture, int left, int top)
{
    std::lock_guard<std::mutex> g(lock_);
    // A detached link drops the picture instead of holding it for no screen.
    if (!screen_)
        return;
    picture_ = std::move(picture);
    left_ = left;
    top_ = top;
    screen_->PictureChanged();
}

void TScreenLink::ClientSize(int &width, int &height) const
{
    std::lock_guard<std::mutex> g(lock_);
    width = width_;
    height = height_;
}

bool TScreenLink::Attached() const
{
    std::lock_guard<std::mutex> g(lock_);
    return screen_ != nullptr;
}

void TScreenLink::SetListener(const void *owner, std::function<void(TScreenNotice)> listener)
{
    std::lock_guard<std::mutex> g(lock_);
    owner_ = owner;
    listener_ = std::move(listener);
}

void TScreenLink::ClearListener(const void *owner)
{
    std::lock_guard<std::mutex> g(lock_);
    // Only the owner that set the listener can clear it, so a late ClearListener from an earlier
    // owner leaves a newer listener in place.
    if (owner_ == owner) {
        owner_ = nullptr;
        listener_ = nullptr;
    }
}

TPlayerScreen::TPlayerScreen() : link_(std::make_shared<TScreenLink>()) { link_->screen_ = this; }

TPlayerScreen::~TPlayerScreen() { DetachScreen(); }

void TPlayerScreen::SetClientSize(int width, int height)
{
    std::lock_guard<std::mutex> g(link_->lock_);
    // The same size twice sends no Resize notice, so only a real change reaches the listener.
    if (width == link_->width_ && height == link_->height_)
        return;
    link_->width_ = width;
    link_->height_ = height;
    if (link_->listener_)
        link_->listener_(TScreenNotice::Resize);
}

void TPlayerScreen::NotifyExposed()
{
    std::lock_guard<std::mutex> g(link_->lock_);
    if (link_->listener_)
        link_->listener_(TScreenNotice::Expose);
}

bool TPlayerScreen::CurrentPicture(std::shared_ptr<const TScreenPicture> &picture, int &left, int &top) const
{
    std::lock_guard<std::mutex> g(link_->lock_);
    picture = link_->picture_;
    left = link_->left_;
    top = link_->top_;
    return picture != nullptr;
}

void TPlayerScreen::ClearPicture()
{
    std::lock_guard<std::mutex> g(link_->lock_);
    link_->picture_.reset();
}

void TPlayerScreen::DetachScreen()
{
    std::lock_guard<std::mutex> g(link_->lock_);
    link_->screen_ = nullptr;
    link_->picture_.reset();
    link_->owner_ = nullptr;
    link_->listener_ = nullptr;
}

} // namespace ffw
