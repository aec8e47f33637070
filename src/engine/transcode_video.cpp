// The video path: deinterlacing, the frame hook and the frame-hook modules,
// the "vfilters" graph, crop/scale/pad into the encoder's picture, the
// video sync (drop and duplicate) and encoding.
#include "engine/transcode_state.h"

namespace ffw {

void TTranscodeState::VideoPicture(TIst &ist, int istIndex, AVFrame *frame)
{
    if (!O.Deinterlace || ist.DeintFailed) {
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    if (ist.Deint && (frame->width != ist.DeintWidth || frame->height != ist.DeintHeight || frame->format != ist.DeintFormat))
        DrainDeinterlacer(ist, istIndex, true);
    if (!ist.Deint && !OpenDeinterlacer(ist, frame)) {
        // The stream goes on as decoded rather than failing picture by picture.
        T.Log(llError, QStringLiteral("Deinterlacing failed."));
        ist.DeintFailed = true;
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    frame->pts = ist.Pts;
    if (av_buffersrc_add_frame_flags(ist.DeintSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        T.Log(llError, QStringLiteral("Deinterlacing failed."));
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    DrainDeinterlacer(ist, istIndex, false);
}

bool TTranscodeState::OpenDeinterlacer(TIst &ist, const AVFrame *f)
{
    avfilter_graph_free(&ist.Deint);
    ist.Deint = avfilter_graph_alloc();
    if (!ist.Deint)
        return false;
    const AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray srcArgs = QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", f->width,
                                                 f->height, f->format, AV_TIME_BASE, sar.num, sar.den)
                                   .toLatin1();
    AVFilterContext *yadif = nullptr;
    bool ok = avfilter_graph_create_filter(&ist.DeintSrc, avfilter_get_by_name("buffer"), "in", srcArgs.constData(),
                                           nullptr, ist.Deint) >= 0 &&
              avfilter_graph_create_filter(&ist.DeintSink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           ist.Deint) >= 0;
    // One picture out per picture in; every picture, whatever its flags say,
    // because the option states that the source is interlaced.
    const AVFilter *deinterlacer = avfilter_get_by_name("yadif");
    ok = ok && deinterlacer &&
         avfilter_graph_create_filter(&yadif, deinterlacer, "deinterlace", "mode=send_frame:parity=auto:deint=all",
                                      nullptr, ist.Deint) >= 0;
    if (ok) {
        // The picture leaves in the format it came in; the outputs scale it.
        const enum AVPixelFormat fmts[] = {AVPixelFormat(f->format), AV_PIX_FMT_NONE};
        ok = av_opt_set_int_list(ist.DeintSink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) >= 0 &&
             avfilter_link(ist.DeintSrc, 0, yadif, 0) >= 0 && avfilter_link(yadif, 0, ist.DeintSink, 0) >= 0 &&
             avfilter_graph_config(ist.Deint, nullptr) >= 0;
    }
    if (!ok) {
        avfilter_graph_free(&ist.Deint);
        ist.DeintSrc = ist.DeintSink = nullptr;
        return false;
    }
    ist.DeintWidth = f->width;
    ist.DeintHeight = f->height;
    ist.DeintFormat = f->format;
    return true;
}

void TTranscodeState::DrainDeinterlacer(TIst &ist, int istIndex, bool eof)
{
    if (!ist.Deint)
        return;
    if (eof && av_buffersrc_add_frame(ist.DeintSrc, nullptr) < 0)
        T.Log(llError, QStringLiteral("Deinterlacing failed."));
    while (av_buffersink_get_frame(ist.DeintSink, DeintFrame) >= 0) {
        // The deinterlacer counts in a clock of its own (half our tick).
        const int64_t pts = DeintFrame->pts != AV_NOPTS_VALUE
                                ? av_rescale_q(DeintFrame->pts, av_buffersink_get_time_base(ist.DeintSink), AV_TIME_BASE_Q)
                                : ist.Pts;
        DeliverPicture(ist, istIndex, DeintFrame, pts);
        av_frame_unref(DeintFrame);
    }
    if (eof) {
        avfilter_graph_free(&ist.Deint);
        ist.DeintSrc = ist.DeintSink = nullptr;
    }
}

void TTranscodeState::DeliverPicture(TIst &ist, int istIndex, AVFrame *picture, int64_t pts)
{
    PreprocessVideo(ist, picture, pts);
    EmulateRate(ist, pts);
    if (pts >= CutTime(ist))
        DispatchFrame(istIndex, picture, pts);
}

void TTranscodeState::PreprocessVideo(TIst &ist, AVFrame *frame, int64_t pts)
{
    const int number = ++T.frameNumber_;
    (void)ist;
    if (T.HookBound()) {
        bool changed = true, stop = false;
        try {
            ToBitmap(HookToRgb, frame, HookBitmap);
        } catch (const ConvertException &e) {
            T.Log(llError, e.Message());
            T.SetHookCallback(nullptr);
            return;
        }
        TCustomConvertTask::THookCallback hook;
        {
            std::lock_guard g(T.hookLock_);
            hook = T.hook_;
        }
        if (hook) {
            try {
                hook(T, HookBitmap, number, pts, changed, stop);
            } catch (const ConvertException &e) {
                T.Log(llError, QStringLiteral("Error occurs OnCustomHook: ") + e.Message());
                changed = false;
            } catch (const std::exception &e) {
                T.Log(llError, QStringLiteral("Error occurs OnCustomHook: ") + QString::fromUtf8(e.what()));
                changed = false;
            } catch (...) {
                T.Log(llError, QStringLiteral("Error occurs OnCustomHook: unknown exception"));
                changed = false;
            }
        }
        if (changed && HookBitmap.Width() == frame->width && HookBitmap.Height() == frame->height &&
            HookBitmap.Bpp() == 24) {
            HookFromRgb = sws_getCachedContext(HookFromRgb, frame->width, frame->height, AV_PIX_FMT_BGR24,
                                               frame->width, frame->height, AVPixelFormat(frame->format),
                                               BitmapScalerFlags, nullptr, nullptr, nullptr);
            if (!HookFromRgb || av_frame_make_writable(frame) < 0) {
                T.Log(llError, QStringLiteral("Cannot initialize the fromRGB conversion context"));
                stop = true;
            } else {
                const uint8_t *src[4] = {HookBitmap.Line(0), nullptr, nullptr, nullptr};
                const int srcStride[4] = {int(-HookBitmap.Stride()), 0, 0, 0};
                sws_scale(HookFromRgb, src, srcStride, 0, frame->height, frame->data, frame->linesize);
            }
        }
        if (stop)
            T.SetHookCallback(nullptr);
        return;
    }
    if (!T.frameHooks_.empty()) {
        if (av_frame_make_writable(frame) < 0) {
            T.Log(llError, QStringLiteral("hook buf malloc error."));
            return;
        }
        RunFrameHooks(T.frameHooks_, frame, pts);
    }
}

void TTranscodeState::BuildFilterGraph(TOst &o)
{
    const TOutputStreamSetup &s = *o.Setup;
    const TIst &ist = Ists[size_t(o.Source[0])];
    AVCodecContext *enc = o.Enc;
    auto fail = [](int err) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, buf, sizeof buf);
        throw ConvertException(QStringLiteral("Error opening filters: ") + QString::fromUtf8(buf));
    };
    o.Graph = avfilter_graph_alloc();
    if (!o.Graph)
        throw ConvertException(QStringLiteral("Error opening filters!"));
    const AVRational tb = ist.St->time_base;
    const AVRational sar = ist.Dec && ist.Dec->sample_aspect_ratio.num ? ist.Dec->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray srcArgs = QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                                                 o.InWidth, o.InHeight, o.InFormat, tb.num, tb.den, sar.num,
                                                 sar.den ? sar.den : 1).toLatin1();
    int err = avfilter_graph_create_filter(&o.Src, avfilter_get_by_name("buffer"), "src", srcArgs.constData(), nullptr,
                                           o.Graph);
    if (err < 0)
        fail(err);
    err = avfilter_graph_create_filter(&o.Sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, o.Graph);
    if (err < 0)
        fail(err);
    const enum AVPixelFormat fmts[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
    av_opt_set_int_list(o.Sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    const int w = o.InWidth - s.CropLeft - s.CropRight, h = o.InHeight - s.CropTop - s.CropBottom;
    const QByteArray desc = QString::asprintf("crop=%d:%d:%d:%d,%s,scale=%d:%d:sws_flags=%d", w, h, s.CropLeft,
                                              s.CropTop, qUtf8Printable(s.VideoFilters),
                                              enc->width - s.PadLeft - s.PadRight, enc->height - s.PadTop - s.PadBottom,
                                              T.generic_.ScalerFlags()).toUtf8();
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = o.Src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = o.Sink;
    err = avfilter_graph_parse_ptr(o.Graph, desc.constData(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err < 0)
        fail(err);
    err = avfilter_graph_config(o.Graph, nullptr);
    if (err < 0)
        fail(err);
    // The graph crops and scales; padding is still ours.
    o.Crop = false;
    o.Scale = false;
}

AVFrame *TTranscodeState::PrepareVideo(TOst &o, AVFrame *frame)
{
    const TOutputStreamSetup &s = *o.Setup;
    // 5. A changed input picture.
    if (!o.Graph && (frame->width != o.InWidth || frame->height != o.InHeight || frame->format != o.InFormat)) {
        const AVCodecContext *enc = o.Enc;
        const TIst &src = Ists[size_t(o.Source[size_t(Group)])];
        T.Log(llQuiet, QString::asprintf("Input Stream #%d.%d frame size changed to %dx%d, %s", src.File, src.St->index,
                                         frame->width, frame->height,
                                         av_get_pix_fmt_name(AVPixelFormat(frame->format))));
        auto rescale = [](int v, int from, int to) { return from > 0 ? (int(int64_t(v) * to / from) & ~1) : 0; };
        o.CropTop = rescale(s.CropTop, o.InHeight, frame->height);
        o.CropBottom = rescale(s.CropBottom, o.InHeight, frame->height);
        o.CropLeft = rescale(s.CropLeft, o.InWidth, frame->width);
        o.CropRight = rescale(s.CropRight, o.InWidth, frame->width);
        o.InWidth = frame->width;
        o.InHeight = frame->height;
        o.InFormat = frame->format;
        o.Scale = (o.InWidth - o.CropLeft - o.CropRight + s.PadLeft + s.PadRight) != enc->width ||
                  (o.InHeight - o.CropTop - o.CropBottom + s.PadTop + s.PadBottom) != enc->height ||
                  o.InFormat != enc->pix_fmt;
        sws_freeContext(o.Sws);
        o.Sws = nullptr;
    }
    if (!o.Crop && !o.Scale && !o.Pad)
        return frame;

    // 4. Crop: the picture's planes start further in.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const uint8_t *src[4] = {};
    int srcStride[4] = {};
    for (int p = 0; p < 4; ++p) {
        src[p] = frame->data[p];
        srcStride[p] = frame->linesize[p];
    }
    if (o.Crop && desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
        int maxStep[4] = {};
        av_image_fill_max_pixsteps(maxStep, nullptr, desc);
        for (int p = 0; p < 4 && src[p]; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int x = chroma ? (o.CropLeft >> desc->log2_chroma_w) : o.CropLeft;
            const int y = chroma ? (o.CropTop >> desc->log2_chroma_h) : o.CropTop;
            src[p] += ptrdiff_t(y) * srcStride[p] + ptrdiff_t(x) * maxStep[p];
        }
    }
    const int srcW = o.InWidth - o.CropLeft - o.CropRight, srcH = o.InHeight - o.CropTop - o.CropBottom;
    if (srcW <= 0 || srcH <= 0) {
        if (O.ExitOnError)
            throw ConvertException(QStringLiteral("error cropping picture"));
        T.Log(llError, QStringLiteral("error cropping picture"));
        return nullptr;
    }
    if (av_frame_make_writable(o.Picture) < 0)
        throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    AVFrame *pic = o.Picture;
    const AVPixFmtDescriptor *odesc = av_pix_fmt_desc_get(AVPixelFormat(pic->format));
    const int dstW = pic->width - s.PadLeft - s.PadRight, dstH = pic->height - s.PadTop - s.PadBottom;
    if (dstW <= 0 || dstH <= 0) {
        if (O.ExitOnError)
            throw ConvertException(QStringLiteral("error padding picture"));
        T.Log(llError, QStringLiteral("error padding picture"));
        return nullptr;
    }
    // 7. Pad colour first, then the picture into the inner rectangle.
    uint8_t *dst[4] = {};
    int dstStride[4] = {};
    int maxStep[4] = {};
    av_image_fill_max_pixsteps(maxStep, nullptr, odesc);
    for (int p = 0; p < 4; ++p) {
        dst[p] = pic->data[p];
        dstStride[p] = pic->linesize[p];
    }
    if (o.Pad) {
        const bool planarYuv = odesc && !(odesc->flags & AV_PIX_FMT_FLAG_RGB) && (odesc->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                               odesc->comp[0].depth == 8;
        if (planarYuv) {
            const uint8_t colour[3] = {uint8_t(s.PadColor.Y), uint8_t(s.PadColor.U), uint8_t(s.PadColor.V)};
            for (int p = 0; p < 3 && pic->data[p]; ++p) {
                const int h = p ? AV_CEIL_RSHIFT(pic->height, odesc->log2_chroma_h) : pic->height;
                for (int y = 0; y < h; ++y)
                    memset(pic->data[p] + ptrdiff_t(y) * pic->linesize[p], colour[p], size_t(abs(pic->linesize[p])));
            }
        } else {
            ptrdiff_t ls[4];
            for (int p = 0; p < 4; ++p)
                ls[p] = pic->linesize[p];
            av_image_fill_black(pic->data, ls, AVPixelFormat(pic->format), AVCOL_RANGE_MPEG, pic->width, pic->height);
        }
        for (int p = 0; p < 4 && dst[p]; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int x = chroma ? (s.PadLeft >> odesc->log2_chroma_w) : s.PadLeft;
            const int y = chroma ? (s.PadTop >> odesc->log2_chroma_h) : s.PadTop;
            dst[p] += ptrdiff_t(y) * dstStride[p] + ptrdiff_t(x) * maxStep[p];
        }
    }
    // 6. Scale (or copy) into the encoder's picture.
    o.Sws = sws_getCachedContext(o.Sws, srcW, srcH, AVPixelFormat(o.InFormat), dstW, dstH, AVPixelFormat(pic->format),
                                 T.generic_.ScalerFlags(), nullptr, nullptr, nullptr);
    if (!o.Sws)
        throw ConvertException(QStringLiteral("Cannot get resampling context"));
    sws_scale(o.Sws, src, srcStride, 0, srcH, dst, dstStride);
    av_frame_copy_props(pic, frame);
    return pic;
}

void TTranscodeState::DoVideoOut(TOst &o, AVFrame *frame, int64_t pts)
{
    AVCodecContext *enc = o.Enc;
    // 1. Sync position in encoder time-base units.
    if (o.Graph && frame->pts != AV_NOPTS_VALUE)
        pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(o.Sink), AV_TIME_BASE_Q);
    const double sync = double(pts - StartTime) / AV_TIME_BASE / av_q2d(enc->time_base);
    // 2. How many times the picture goes out.
    int n = 1;
    if (O.VideoSync != 0) {
        const double d = sync - double(o.SyncOpts);
        if (d < -1.1)
            n = 0;
        else if (O.VideoSync == 2 || (O.VideoSync == -1 && (o.Out->Ctx->oformat->flags & AVFMT_VARIABLE_FPS))) {
            if (d <= -0.6)
                n = 0;
            else if (d > 0.6)
                o.SyncOpts = std::llround(sync);
        } else if (d > 1.1) {
            n = int(std::llround(d));
        }
        if (n == 0) {
            ++T.dropFrames_;
            if (O.Verbosity > 2)
                T.Log(llVerbose, QStringLiteral("*** drop!"));
        } else if (n > 1) {
            T.dupFrames_ += n - 1;
            if (O.Verbosity > 2)
                T.Log(llVerbose, QString::asprintf("*** %d dup!", n - 1));
        }
    } else {
        o.SyncOpts = std::llround(sync);
    }
    // 3. The frame limit.
    n = int(std::min<int64_t>(n, int64_t(O.MaxFramesVideo) - o.FrameNumber));
    if (n <= 0)
        return;
    // 4-7. Crop, scale, pad.
    AVFrame *pic = PrepareVideo(o, frame);
    if (!pic)
        return;
    // 8. Emit n times.
    for (int i = 0; i < n; ++i) {
        if (T.stopRequested_ && i > 0)
            break;
        AVFrame *send = pic;
        AVFrame *ref = nullptr;
        if (pic == frame) {
            // The decoder's picture is shared; the encoder gets its own reference.
            ref = av_frame_clone(frame);
            if (!ref)
                throw ConvertException(QStringLiteral("Video encoding failed"));
            send = ref;
        }
        send->pts = o.SyncOpts;
        send->pict_type = AV_PICTURE_TYPE_NONE;
        if (O.TopFieldFirst >= 0) {
            send->interlaced_frame = 1;
            send->top_field_first = O.TopFieldFirst;
        }
        // Encoders with a fixed quantiser take it from each picture.
        if (O.SameQuality) {
            if (send->quality <= 0)
                send->quality = enc->global_quality;
        } else if (enc->flags & AV_CODEC_FLAG_QSCALE) {
            send->quality = enc->global_quality;
        }
        EncodeVideo(o, send);
        Preview(o, send);
        av_frame_free(&ref);
        ++o.SyncOpts;
        ++o.FrameNumber;
    }
}

void TTranscodeState::EncodeVideo(TOst &o, AVFrame *frame)
{
    if (avcodec_send_frame(o.Enc, frame) < 0)
        throw ConvertException(QStringLiteral("Video encoding failed"));
    DrainEncoder(o, frame);
}

void TTranscodeState::FlushFilterGraphs()
{
    for (TOst &o : Osts) {
        if (!o.Graph || !o.Enc || !o.Opened)
            continue;
        // The end of the last picture, so that rate filters fill its length.
        const TIst &ist = Ists[size_t(o.Source[size_t(Group)])];
        const int64_t end = av_rescale_q(ist.NextPts, AV_TIME_BASE_Q, ist.St->time_base);
        if (av_buffersrc_close(o.Src, end, AV_BUFFERSRC_FLAG_PUSH) < 0)
            continue;
        AVFrame *out = av_frame_alloc();
        while (out && av_buffersink_get_frame(o.Sink, out) >= 0)
            GraphPicture(o, out, ist.Pts);
        av_frame_free(&out);
        // At a fixed output rate each picture goes out for the slots up to
        // its own time; the last one also fills its own length, to the end
        // of the input's last picture.
        const bool fixedRate = O.VideoSync == 1 ||
                               (O.VideoSync == -1 && !(o.Out->Ctx->oformat->flags & AVFMT_VARIABLE_FPS));
        const int64_t endSlot = std::llround(double(ist.NextPts - StartTime) / AV_TIME_BASE / av_q2d(o.Enc->time_base));
        if (fixedRate && o.LastGraphOut && endSlot > o.SyncOpts) {
            o.LastGraphOut->pts = av_rescale_q(ist.NextPts, AV_TIME_BASE_Q, av_buffersink_get_time_base(o.Sink));
            DoVideoOut(o, o.LastGraphOut, ist.NextPts);
        }
    }
}

void TTranscodeState::GraphPicture(TOst &o, AVFrame *out, int64_t pts)
{
    DoVideoOut(o, out, pts);
    if (!o.LastGraphOut)
        o.LastGraphOut = av_frame_alloc();
    if (o.LastGraphOut) {
        av_frame_unref(o.LastGraphOut);
        av_frame_move_ref(o.LastGraphOut, out);
    } else {
        av_frame_unref(out);
    }
}

} // namespace ffw
