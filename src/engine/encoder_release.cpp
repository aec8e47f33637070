/*
 * Frees an encoder's context through ReleaseEncoder, which first checks whether the context is an
 * opened encoder whose codec is libsvtav1 and which has taken no frame yet. Only in that case is
 * one black picture encoded and drained, with its packets thrown away. The context is then freed
 * and the caller's pointer set to null.
 */
#include "engine/encoder_release.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cstring>

namespace ffw {

namespace {

bool ClosesOnlyAfterAPicture(const AVCodec *codec) { return codec && std::strcmp(codec->name, "libsvtav1") == 0; }

void FeedOneBlackPicture(AVCodecContext *ctx)
{
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    if (frame && packet) {
        frame->width = ctx->width;
        frame->height = ctx->height;
        frame->format = ctx->pix_fmt;
        frame->pts = 0;
        if (av_frame_get_buffer(frame, 0) >= 0) {
            ptrdiff_t lines[4];
            for (int i = 0; i < 4; ++i)
                lines[i] = frame->linesize[i];
            av_image_fill_black(frame->data, lines, ctx->pix_fmt, ctx->color_range, ctx->width, ctx->height);
            // The null frame starts the drain, so the loop receives and drops packets until the
            // encoder reports that none are left or that the stream has ended.
            if (avcodec_send_frame(ctx, frame) >= 0 && avcodec_send_frame(ctx, nullptr) >= 0)
                while (avcodec_receive_packet(ctx, packet) >= 0)
                    av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
}

} // namespace

void ReleaseEncoder(AVCodecContext *&ctx)
{
    // frame_number 0 means no picture has been sent yet, so a context that has already encoded
    // pictures is freed directly.
    if (ctx && avcodec_is_open(ctx) && av_codec_is_encoder(ctx->codec) && ctx->frame_number == 0 &&
        ClosesOnlyAfterAPicture(ctx->codec))
        FeedOneBlackPicture(ctx);
    avcodec_free_context(&ctx);
}

} // namespace ffw
