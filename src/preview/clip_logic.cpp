/*
 * Maps a file's duration onto a 399-pixel track, so each marker has both a pixel position and a
 * time in microseconds. Every change updates the pair together: a new duration, a drag step, typed
 * text or the player's position. Typed text goes through ParseTime, and times are shown through
 * TimeText. Once a selection is confirmed, ApplyClip copies it into the task record and rebuilds
 * the task's "Clip" entry in the list model.
 */
#include "preview/clip_logic.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

#include "tasks/task_fill.h"
#include "tasks/task_list_model.h"
#include "tasks/task_record.h"

namespace ffw {

namespace {
// std::nearbyint follows the current rounding mode, which by default sends halves to the even
// neighbour.
int64_t Round(double v) { return int64_t(std::nearbyint(v)); } // halves to even
} // namespace

QString TimeText(int64_t t)
{
    // Example: 3723456789 µs gives s = 3723, which prints as 01:02:03. The milliseconds, (456789 ×
    // 1000) / 1000000 = 456, are truncated, not rounded.
    const int64_t s = t / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", (long long)(s / 3600), (long long)((s / 60) % 60),
                             (long long)(s % 60), (long long)(((t % 1000000) * 1000) / 1000000));
}

int64_t ParseTime(const QString &text)
{
    // Colons and blanks both split the text and empty parts are dropped, so "1::2" yields only two
    // parts and is refused.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[: ]")), Qt::SkipEmptyParts);
    if (parts.size() != 3)
        return -1;
    double v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);
        if (!ok || v[i] == -1 || !std::isfinite(v[i]))
            return -1;
    }
    // Each part is rounded to microseconds separately: "0:1:30.5" gives 0 + 60000000 + 30500000 =
    // 90500000.
    return Round(v[0] * 60 * 60 * 1000000) + Round(v[1] * 60 * 1000000) + Round(v[2] * 1000000);
}

void TClipSelection::SetDuration(int64_t duration)
{
    // A negative duration counts as an empty file.
    duration_ = qMax<int64_t>(0, duration);
    Reset();
}

// Example: 60 s, or 60000000 µs, divided by 399 is 150375.9, so one pixel stands for 150376 µs.
int64_t TClipSelection::Step() const { return Round(double(duration_) / kPixels); }

int TClipSelection::LeftOfTime(int64_t t) const
{
    const double perPixel = double(duration_) / kPixels;
    // With no duration every time sits at the track's left end.
    if (perPixel <= 0)
        return kLeft;
    return int(Round(double(t) / perPixel)) + kLeft;
}

void TClipSelection::Reset()
{
    StartLeft = kLeft;
    EndLeft = kRight;
    StartTime = 0;
    // The end time is a whole number of steps, so it can differ from the duration: 60 s gives 399
    // × 150376 = 60000024.
    EndTime = kPixels * Step();
}

void TClipSelection::SetClip(int64_t start, int64_t end)
{
    StartTime = start;
    EndTime = end;
    StartLeft = LeftOfTime(start);
    EndLeft = LeftOfTime(end);
    // Only the pixel is pushed apart; the end time stays as given.
    if (EndLeft < StartLeft + 6)
        EndLeft = LeftOfTime(end) + 6;
}

void TClipSelection::DragStart(int dx)
{
    const int moved = StartLeft + dx;
    // A step is taken only when it stays on the track and the markers are still apart; one that
    // goes too far is then pulled back to 7 pixels before the end marker. Example: start 22, end
    // 100, dx 80 gives 102, then 93.
    if (moved > kLeft - 1 && StartLeft < EndLeft - 6)
        StartLeft = moved;
    if (StartLeft >= EndLeft - 6)
        StartLeft = EndLeft - 7;
    StartLeft = qMax(StartLeft, kLeft);
    // The time comes from the pixel, so a dragged start is always a whole number of steps from 0.
    StartTime = TimeOfLeft(StartLeft);
}

void TClipSelection::DragEnd(int dx)
{
    const int moved = EndLeft + dx;
    // Mirrors DragStart: the end marker goes no further than kRight and stays at least 7 pixels
    // after the start.
    if (moved < kRight + 1 && StartLeft + 6 < EndLeft)
        EndLeft = moved;
    if (StartLeft + 6 >= EndLeft)
        EndLeft = StartLeft + 7;
    EndLeft = qMin(EndLeft, kRight);
    EndTime = TimeOfLeft(EndLeft);
}

bool TClipSelection::TypeStart(const QString &text)
{
    int64_t t = ParseTime(text);
    if (t == -1)
        return false;
    // A time outside the file is taken as the nearest time inside it; the
    // file ends where the track does.
    t = qBound<int64_t>(0, t, qMax(duration_, kPixels * Step()));
    // The start must stay strictly before the end, so equal times are refused.
    if (t >= EndTime)
        return false;
    StartTime = t;
    StartLeft = LeftOfTime(t);
    return true;
}

bool TClipSelection::TypeEnd(const QString &text)
{
    int64_t t = ParseTime(text);
    if (t == -1)
        return false;
    t = qBound<int64_t>(0, t, qMax(duration_, kPixels * Step()));
    if (t <= StartTime)
        return false;
    EndTime = t;
    EndLeft = LeftOfTime(t);
    return true;
}

bool TClipSelection::StartHere(int64_t position)
{
    if (position >= EndTime)
        return false;
    StartTime = position;
    StartLeft = LeftOfTime(position);
    return true;
}

bool TClipSelection::EndHere(int64_t position)
{
    if (position <= StartTime)
        return false;
    EndTime = position;
    // The end marker's pixel is placed 6 to the right of where its time falls.
    EndLeft = LeftOfTime(position) + 6;
    return true;
}

// The test is by pixels, so a typed or taken time that lands back on both track ends counts as the
// whole file.
bool TClipSelection::PlaySelectionOffered() const { return !(StartLeft == kLeft && EndLeft == kRight); }

QModelIndex ApplyClip(TTaskListModel &model, const QModelIndex &task, int64_t start, int64_t end)
{
    TTree *t = model.Record(task);
    // Without a record, or with 0 ... 0, nothing in the task changes.
    if (!t || (start == 0 && end == 0))
        return {};
    t->ClipStart = start;
    t->ClipEnd = end;
    t->ClipOn = true;
    // Example: 10 s with Audio_Bitrate 128000 and Video_Bitrate 872000 gives 10 × (16 + 109) /
    // 1000 = 1.25.
    const double mb = double(end - start) / 1000000.0
                      * (double(t->Audio_Bitrate) / 1000 / 8 + double(t->Video_Bitrate) / 1000 / 8) / 1000;
    // A task with a quality setting and a width takes its estimate from SizeByQualityText instead
    // of from the bitrates.
    t->EstimatedSize = t->Quality > 0 && t->Width > 0 ? SizeByQualityText() : EstimatedSizeText(mb);
    model.TaskChanged(task);
    QModelIndex entry = model.FindEntry(task, QStringLiteral("Clip"));
    // An existing entry keeps its place and is checked again, and its old detail lines are removed
    // so the three new ones replace them.
    if (entry.isValid()) {
        model.ClearChildren(entry);
        model.setData(entry, Qt::Checked, Qt::CheckStateRole);
    } else {
        TTree clip;
        clip.Caption = QStringLiteral("Clip");
        clip.FileName = t->FileName;
        entry = model.AddEntry(task, clip, true, true);
    }
    model.AddDetail(entry, QStringLiteral("StartTime = ") + TimeText(start));
    model.AddDetail(entry, QStringLiteral("EndTime   = ") + TimeText(end));
    model.AddDetail(entry, QStringLiteral("TotalTime = ") + TimeText(end - start));
    return entry;
}

} // namespace ffw
