// Pictures of a task's video for the crop and effects dialogs: the first
// picture, the next ones in a loop, a picture at a chosen time, and the black
// bars around the picture.  Every read is bounded, so a file that stops
// yielding pictures ends in a failure instead of a dialog that hangs.
#pragma once

#include <QString>
#include <memory>

#include "edit/edit_geometry.h"
#include "base/fastdib.h"

namespace ffw {

class TMediaProbe;

class TFrameReader {
public:
    TFrameReader();
    ~TFrameReader();
    TFrameReader(const TFrameReader &) = delete;
    TFrameReader &operator=(const TFrameReader &) = delete;

    // Opens the file and reads its first picture into `first`.  False (with
    // Error()) when the file has no video stream or does not yield two
    // pictures.
    bool Open(const QString &fileName, TFastDIB &first);
    // Loads the probe's library set from `folder` unless it is loaded.
    bool LoadLibraries(const QString &folder, QString *error = nullptr);
    void Close();
    bool IsOpen() const { return open_; }
    QString Error() const { return error_; }

    // The next picture of the loop: one picture is skipped, the following
    // one kept, and the file starts again after its end.
    bool Advance(TFastDIB &out);
    // The picture shown at `time` (microseconds from the start), or the
    // nearest one the file offers after it.
    bool SeekTo(int64_t time, TFastDIB &out);

    // Microseconds; 0 when the file does not say.
    int64_t Duration() const { return duration_; }
    // Time of the picture last handed out, 0 when unknown.
    int64_t Position() const { return position_; }

    // Reading gives up after this many failed decodes in a row.
    static constexpr int MaxDecodeFailures = 64;

private:
    bool NextPicture();
    bool Take(TFastDIB &out);

    std::unique_ptr<TMediaProbe> probe_;
    bool open_ = false;
    QString error_;
    int64_t duration_ = 0;
    int64_t position_ = 0;
};

// The picture inside black bars: the first and last rows and columns whose
// mean level (luma, 0..255) is above `limit`.  An all-black picture gives an
// empty rectangle.
TEdges PictureInsideBars(const TFastDIB &picture, int limit = 24);

// The picture inside the bars over `samples` pictures spread across the
// file, as a crop-detecting filter does: the union of what each picture
// shows, so a dark scene does not eat into the picture.  False when every
// sample is black or none could be read; the reader is left at the last
// sample.
bool DetectBlackBars(TFrameReader &reader, QSize pictureSize, TEdges &inside, int samples = 8, int limit = 24);

} // namespace ffw
