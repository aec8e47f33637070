// Fitting an output into a file size: the picture's bit rate that a target
// leaves once the sound and the container have taken their share, the
// refusal of targets that cannot hold a watchable picture, and what a
// finished file really holds (read back with the demuxer).
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "base/result.h"

namespace ffw {

// "10M", "8.5 MB", "500K", "2G", "1200000" or "1200000B": bytes.  Units
// are decimal (1 MB = 1,000,000 bytes), as the "Estimated Size" column
// counts them, so a "10 MB" limit counted either way is met.
TResult<int64_t> ParseTargetSize(const QString &text);
// 10000000 -> "10.00 MB".
QString TargetSizeText(int64_t bytes);

// One sound track of the output: converted at a bit rate, or copied (its
// packets' bytes in the kept range, as SoundPacketBytes counts them).
struct TSoundShare {
    bool Copied = false;
    int64_t BitRate = 0;     // bit/s, converted sound
    int64_t CopiedBytes = 0; // copied sound
};

struct TTargetRequest {
    int64_t TargetBytes = 0;
    int64_t DurationUs = 0;           // of the output as converted; <= 0 unknown
    std::vector<TSoundShare> Sound;   // every kept track
    int64_t OverheadBytes = 0;        // the container's, measured on a converted file
    int Width = 0, Height = 0;        // the output picture
    double FrameRate = 0;             // of the output picture
    // Of the sizes reached by the encoder: the share of the target aimed
    // at, leaving room for its misses.
    double Aim = 0.97;
};

struct TTargetPlan {
    int64_t VideoBitRate = 0;  // bit/s
    int64_t SoundBytes = 0;
};

// The least picture rate that still looks like a picture at a size and
// frame rate: 100 kb/s for 640x360 at 25 pictures a second, in proportion
// to the pixels a second.
int64_t LeastVideoBitRate(int width, int height, double frameRate);

// The picture's bit rate for a target, or why the target cannot be met:
// zero or negative, no more than the sound alone, an unknown duration, or
// a picture rate under the least one (the message then names the smaller
// picture size or frame rate that would fit).
TResult<TTargetPlan> PlanTargetSize(const TTargetRequest &request);

// What a file holds, read back packet by packet.
struct TFileShares {
    int64_t FileBytes = 0;
    int64_t VideoBytes = 0;
    int64_t SoundBytes = 0;
    int64_t OtherBytes = 0;
    // The first picture's packet: a key picture every piece of a file
    // starts with, whatever its length.
    int64_t FirstVideoBytes = 0;
    // The picture packets of the second half of the file's time: an
    // encoder's rate control has settled by then.
    int64_t LaterVideoBytes = 0;
    // What the container adds to the packets: headers, index, padding.
    int64_t Overhead() const { return FileBytes - VideoBytes - SoundBytes - OtherBytes; }
};
TResult<TFileShares> MeasureFileShares(const QString &file);

// The bytes of the packets of sound stream `stream` (-1: every sound
// stream) of a file from `startUs` for `durationUs` (<= 0: to the end), as
// a copy of that range would carry them.
TResult<int64_t> SoundPacketBytes(const QString &file, int stream, int64_t startUs, int64_t durationUs);
// The same for the picture streams (stream -1: every one), as a copy of the
// range would carry them.
TResult<int64_t> VideoPacketBytes(const QString &file, int stream, int64_t startUs, int64_t durationUs);

// Whether an encoder (its library name) makes two passes: x264, x265, VP8
// and VP9, AV1, Theora and the libraries' own MPEG-family encoders.
bool EncoderHasTwoPasses(const QString &encoder);

// The libraries' MPEG-family encoders (MPEG-4, MPEG-1/2, H.263, FLV, WMV,
// MS-MPEG-4) refuse a second pass much below the bits of their first pass
// ("bitrate too low for this video"), and the library then fails while
// cleaning up (also under the ffmpeg command).  The first pass's bit rate
// (bit/s) from its log over `durationUs`; 0 when the text is no such log.
bool IsMpegFamilyEncoder(const QString &encoder);
int64_t MpegFamilyFirstPassBitRate(const QByteArray &passLog, int64_t durationUs);

} // namespace ffw
