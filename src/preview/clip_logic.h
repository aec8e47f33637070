// The clip dialog's arithmetic: the track of 399 pixels from x = 22 to 421
// that stands for the whole file, the markers' positions and times, typed
// times, and writing a confirmed clip into the file list.
#pragma once

#include <QModelIndex>
#include <QString>
#include <cstdint>

namespace ffw {

class TTaskListModel;

// "hh:mm:ss.mmm"; hours are not limited to two digits.
QString TimeText(int64_t microseconds);
// "h:m:s" with decimal parts (blanks also separate); -1 when not three
// numbers or a part is exactly -1.
int64_t ParseTime(const QString &text);

class TClipSelection {
public:
    static constexpr int kLeft = 22;
    static constexpr int kRight = 421;
    static constexpr int kPixels = 399;

    // A new file: the whole of it selected.
    void SetDuration(int64_t duration);
    int64_t Duration() const { return duration_; }
    // round(D / 399): the time of one pixel.
    int64_t Step() const;
    int64_t TimeOfLeft(int left) const { return int64_t(left - kLeft) * Step(); }
    int LeftOfTime(int64_t t) const;

    int64_t StartTime = 0;
    int64_t EndTime = 0;
    int StartLeft = kLeft;
    int EndLeft = kRight;

    // The selection bar: from start left + 6, (end left - start left - 5) wide.
    int BarLeft() const { return StartLeft + 6; }
    int BarWidth() const { return EndLeft - StartLeft - 5; }

    // The whole file: markers at the ends, 0 ... 399 steps.
    void Reset();
    // A task's clip (when it has one).
    void SetClip(int64_t start, int64_t end);
    // A drag step of the mouse; the markers keep 7 pixels apart.
    void DragStart(int dx);
    void DragEnd(int dx);
    // Typed times: false (and nothing changes) when refused.  A time before
    // the start or past the end of the file is taken as that end.
    bool TypeStart(const QString &text);
    bool TypeEnd(const QString &text);
    // The player's position as a new start or end; false when refused.
    bool StartHere(int64_t position);
    bool EndHere(int64_t position);
    // "Play selection" is offered once the selection is not the whole file.
    bool PlaySelectionOffered() const;

private:
    int64_t duration_ = 0;
};

// Writes a confirmed clip into the task: times, flag, estimate, and the
// "Clip" entry with its three detail lines (rebuilt).  A selection of 0 ... 0
// leaves the task without a clip and returns an invalid index.
QModelIndex ApplyClip(TTaskListModel &model, const QModelIndex &task, int64_t start, int64_t end);

} // namespace ffw
