/*
 * Opens the file with libavformat, seeks its best video stream backward from the wanted time, then
 * reads packets forward and keeps the last key packet's time not past it. Times go between
 * microseconds and the stream's time base, offset by the file's start time.
 */
#include "convert/key_picture.h"
#include "platform/native_names.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffw {

int64_t KeyPictureAtOrBefore(const QString &file, int64_t time)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, NativeName(file).constData(), nullptr, nullptr) < 0)
        return time;
    // Stays `time` when stream info or a video stream is missing; once a video stream is found, 0
    // becomes the fallback.
    int64_t found = time;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (v >= 0) {
            const AVStream *st = ctx->streams[v];
            const int64_t origin = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
            // Example: start_time 1,400,000 µs and time 2,000,000 µs with time base 1/90000 give
            // target 306,000.
            const int64_t target = av_rescale_q(origin + time, AV_TIME_BASE_Q, st->time_base);
            found = 0;
            // Back from the wanted place to a key picture, then forward over
            // the key pictures that still lie before it.
            if (av_seek_frame(ctx, v, target, AVSEEK_FLAG_BACKWARD) >= 0) {
                AVPacket *pkt = av_packet_alloc();
                int seen = 0;
                // The scan stops after 100000 video packets at most.
                while (pkt && av_read_frame(ctx, pkt) >= 0 && seen < 100000) {
                    if (pkt->stream_index == v) {
                        ++seen;
                        const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                        if (pts != AV_NOPTS_VALUE && pts > target) {
                            av_packet_unref(pkt);
                            break;
                        }
                        if ((pkt->flags & AV_PKT_FLAG_KEY) && pts != AV_NOPTS_VALUE)
                            found = std::max<int64_t>(0, av_rescale_q(pts, st->time_base, AV_TIME_BASE_Q) - origin);
                    }
                    av_packet_unref(pkt);
                }
                av_packet_free(&pkt);
            }
        }
    }
    avformat_close_input(&ctx);
    return found;
}

} // namespace ffw
