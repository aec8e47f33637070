// The video path: deinterlacing and the turn upright, the frame hook and the frame-hook modules,
// the "vfilters" graph, crop/scale/pad into the encoder's picture, the
// video sync (drop and duplicate) and encoding.
#include "engine/transcode_state.h"

namespace ffw {

// A decoded picture goes through the deinterlacer only when deinterlacing or a rotation is asked
// for; in every other case it goes straight to DeliverPicture with the stream's current ist.Pts.
void TTranscodeState::VideoPicture(TIst &ist, int istIndex, AVFrame *frame)
{
    TDeinterlacer &deint = ist.Deint;
    // Failed is never cleared here, so once opening has failed every later picture of this stream
    // skips the filter.
    if ((!O.Deinterlace && !ist.Rotation) || deint.Failed) {
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    // Fits decides whether the open filter still suits this picture. When it doesn't, the filter
    // is drained and closed as at end of stream, so the Open below rebuilds it for the new
    // picture.
    if (deint.Active() && !deint.Fits(frame))
        DrainDeinterlacer(ist, istIndex, true);
    if (!deint.Active() && !deint.Open(frame, O.Deinterlace, ist.Rotation)) {
        // The stream goes on as decoded rather than failing picture by picture.
        Reports.Log(llError, PictureFilterFailure());
        deint.Failed = true;
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    // A failed push sends this one picture out unfiltered but leaves Failed unset, so the next
    // picture tries the filter again.
    if (!deint.Push(frame, ist.Pts)) {
        Reports.Log(llError, PictureFilterFailure());
        DeliverPicture(ist, istIndex, frame, ist.Pts);
        return;
    }
    // One push can yield zero or more pictures; all of them are delivered now.
    DrainDeinterlacer(ist, istIndex, false);
}

QString TTranscodeState::PictureFilterFailure() const
{
    // When both deinterlacing and a rotation are set, the deinterlacing message is the one
    // reported.
    return O.Deinterlace ? QStringLiteral("Deinterlacing failed.")
                         : QStringLiteral("Turning the picture upright failed.");
}

void TTranscodeState::DrainDeinterlacer(TIst &ist, int istIndex, bool eof)
{
    TDeinterlacer &deint = ist.Deint;
    if (!deint.Active())
        return;
    // At end of stream, End flushes what the filter still holds. A failure is only logged, and
    // whatever Pull still returns is delivered anyway.
    if (eof && !deint.End())
        Reports.Log(llError, PictureFilterFailure());
    // DeintFrame is one reused frame. It is unreferenced after each delivery, so every Pull fills
    // an empty frame.
    AVFrame *picture = DeintFrame.get();
    int64_t pts = 0;
    while (deint.Pull(picture, pts)) {
        // Pictures the filter returns without a timestamp take the stream's current ist.Pts.
        DeliverPicture(ist, istIndex, picture, pts != AV_NOPTS_VALUE ? pts : ist.Pts);
        av_frame_unref(picture);
    }
    if (eof)
        deint.Close();
}

void TTranscodeState::DeliverPicture(TIst &ist, int istIndex, AVFrame *picture, int64_t pts)
{
    // Hooks and rate emulation run before the cut check. Pictures earlier than CutTime still pass
    // through the hooks and still advance the frame number, but they are not dispatched.
    PreprocessVideo(picture, pts);
    EmulateRate(ist, pts);
    if (pts < CutTime(ist))
        return;
    // Only the stream chosen as BurnIst is burned. The time handed to Burn is relative to its
    // input's TsOffset, and the frame Burn returns is the one dispatched.
    if (Burner && istIndex == BurnIst)
        picture = Burner->Burn(picture, pts - Work.Inputs[size_t(ist.File)]->TsOffset);
    DispatchFrame(istIndex, picture, pts);
}

void TTranscodeState::PreprocessVideo(AVFrame *frame, int64_t pts)
{
    // The number is taken for every picture, even when no hook is bound, so hook numbering counts
    // all pictures.
    const int number = Reports.NextFrameNumber();
    // A bound bitmap hook takes precedence: when one is bound, the frame hooks below do not run
    // for this picture.
    if (Reports.HookBound()) {
        bool changed = true, stop = false;
        try {
            ToBitmap(HookToRgb, frame, HookBitmap);
        } catch (const ConvertException &e) {
            Reports.Log(llError, e.Message());
            // A conversion failure unbinds the hook for good, and this picture goes on untouched.
            Reports.DropHook();
            return;
        }
        // The snapshot is what WriteBackHookRows compares against to find the rows the hook
        // changed.
        KeepHookBitmap();
        const TCustomConvertTask::THookCallback hook = Reports.Hook();
        // If the bound hook is empty, changed stays true, but the bitmap still equals the
        // snapshot. The write-back then finds no changed rows and returns true.
        if (hook) {
            try {
                Reports.CallHook(hook, HookBitmap, number, pts, changed, stop);
            } catch (const ConvertException &e) {
                Reports.Log(llError, QStringLiteral("Error occurs OnCustomHook: ") + e.Message());
                // A hook that throws keeps its binding, unless it had already set stop. Its edits
                // to this picture are discarded.
                changed = false;
            } catch (const std::exception &e) {
                Reports.Log(llError, QStringLiteral("Error occurs OnCustomHook: ") + QString::fromUtf8(e.what()));
                changed = false;
            } catch (...) {
                Reports.Log(llError, QStringLiteral("Error occurs OnCustomHook: unknown exception"));
                changed = false;
            }
        }
        // The write-back happens only while the bitmap still has the frame's size and 24 bits per
        // pixel. A failed write-back unbinds the hook through stop.
        if (changed && HookBitmap.Width() == frame->width && HookBitmap.Height() == frame->height &&
            HookBitmap.Bpp() == 24 && !WriteBackHookRows(frame))
            stop = true;
        if (stop)
            Reports.DropHook();
        return;
    }
    if (!Work.FrameHooks.empty()) {
        // Frame hooks change the picture in place, so it must own writable buffers. If it cannot
        // get them, the picture goes on unhooked.
        if (av_frame_make_writable(frame) < 0) {
            Reports.Log(llError, QStringLiteral("hook buf malloc error."));
            return;
        }
        RunFrameHooks(Work.FrameHooks, frame, pts);
    }
}

void TTranscodeState::KeepHookBitmap()
{
    // The snapshot is packed at 3 bytes per pixel, with no stride padding, one row per Line(y).
    const size_t rowBytes = size_t(HookBitmap.Width()) * 3;
    HookBefore.resize(rowBytes * size_t(HookBitmap.Height()));
    for (int y = 0; y < HookBitmap.Height(); ++y)
        memcpy(HookBefore.data() + rowBytes * size_t(y), HookBitmap.Line(y), rowBytes);
}

bool TTranscodeState::WriteBackHookRows(AVFrame *frame)
{
    // Only the band of rows the hook changed goes back into the picture, in
    // whole chroma rows: the rest keeps the decoder's pixels as they are, and
    // a hook that touches a small region (or nothing) costs little.
    const int w = frame->width, h = frame->height;
    const size_t rowBytes = size_t(w) * 3;
    // A row is the same when its bytes equal the snapshot's row at the same index.
    auto same = [&](int y) { return !memcmp(HookBitmap.Line(y), HookBefore.data() + rowBytes * size_t(y), rowBytes); };
    int top = 0, bottom = h;
    while (top < h && same(top))
        ++top;
    // No row changed, so there is nothing to convert and the call counts as success.
    if (top == h)
        return true;
    while (bottom > top && same(bottom - 1))
        --bottom;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const int chromaRows = desc ? 1 << desc->log2_chroma_h : 1;
    // Worked example for 4:2:0 (log2_chroma_h is 1, so chromaRows is 2): changed rows 5 to 8 give
    // top 5 and bottom 9. Top rounds down to 4 and bottom up to 10, so rows is 6.
    top -= top % chromaRows;
    bottom = std::min(h, (bottom + chromaRows - 1) / chromaRows * chromaRows);
    const int rows = bottom - top;
    // The cached context is kept only while width, band height and format are unchanged, so a band
    // of another height gets a new scaler.
    HookFromRgb.reset(sws_getCachedContext(HookFromRgb.release(), w, rows, AV_PIX_FMT_BGR24, w, rows,
                                           AVPixelFormat(frame->format), BitmapScalerFlags, nullptr, nullptr, nullptr));
    if (!desc || !HookFromRgb || av_frame_make_writable(frame) < 0) {
        Reports.Log(llError, QStringLiteral("Cannot initialize the fromRGB conversion context"));
        return false;
    }
    const uint8_t *src[4] = {HookBitmap.Line(top), nullptr, nullptr, nullptr};
    // With the negated stride, sws_scale reads each next row Stride() bytes before the previous
    // one, starting at Line(top).
    const int srcStride[4] = {int(-HookBitmap.Stride()), 0, 0, 0};
    uint8_t *dst[4] = {};
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        // Top is a multiple of chromaRows, so shifting it gives the exact first chroma row of the
        // band.
        const int y = (p == 1 || p == 2) ? top >> desc->log2_chroma_h : top;
        dst[p] = frame->data[p] + ptrdiff_t(y) * frame->linesize[p];
    }
    // The band is converted as one slice from row 0 of its own rows into the frame, starting at
    // the offsets set above.
    sws_scale(HookFromRgb.get(), src, srcStride, 0, rows, dst, frame->linesize);
    return true;
}

void TTranscodeState::BuildFilterGraph(TOst &o)
{
    const TOutputStreamSetup &s = *o.Setup;
    const TIst &ist = Ists[size_t(o.Source[0])];
    AVCodecContext *enc = o.Enc.get();
    auto fail = [](int err) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, buf, sizeof buf);
        throw ConvertException(QStringLiteral("Error opening filters: ") + QString::fromUtf8(buf));
    };
    TFilterGraph &graph = o.Video.Graph;
    graph.Graph.reset(avfilter_graph_alloc());
    if (!graph)
        throw ConvertException(QStringLiteral("Error opening filters!"));
    const AVRational tb = ist.St->time_base;
    // A decoder without a known sample aspect ratio gives the buffer source 0/1, and a zero
    // denominator is written as 1.
    const AVRational sar = ist.Dec && ist.Dec->sample_aspect_ratio.num ? ist.Dec->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray srcArgs = QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                                                 o.Video.InWidth, o.Video.InHeight, o.Video.InFormat, tb.num, tb.den, sar.num,
                                                 sar.den ? sar.den : 1).toLatin1();
    int err = avfilter_graph_create_filter(&graph.Src, avfilter_get_by_name("buffer"), "src", srcArgs.constData(), nullptr,
                                           graph.Graph.get());
    if (err < 0)
        fail(err);
    err = avfilter_graph_create_filter(&graph.Sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       graph.Graph.get());
    if (err < 0)
        fail(err);
    const enum AVPixelFormat fmts[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
    // The sink accepts only the encoder's pixel format, so the graph itself converts to it. The
    // return value is not checked.
    av_opt_set_int_list(graph.Sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    // The graph crops with the setup's values as given; it does not use the rescaled crops that
    // FollowPictureChange keeps.
    const int w = o.Video.InWidth - s.CropLeft - s.CropRight, h = o.Video.InHeight - s.CropTop - s.CropBottom;
    // The scale target is the encoder picture less the padding. For example, 720x576 with PadTop
    // and PadBottom of 32 gives scale=720:512. The user's filters sit verbatim between crop and
    // scale.
    const QByteArray desc = QString::asprintf("crop=%d:%d:%d:%d,%s,scale=%d:%d:sws_flags=%d", w, h, s.CropLeft,
                                              s.CropTop, qUtf8Printable(s.VideoFilters),
                                              enc->width - s.PadLeft - s.PadRight, enc->height - s.PadTop - s.PadBottom,
                                              Work.Generic.ScalerFlags()).toUtf8();
    // The parser may replace the lists it is handed; what it leaves goes
    // back to the owners.
    TInOutPtr outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
    if (!outputs || !inputs)
        fail(AVERROR(ENOMEM));
    // The label "in" ties the buffer source to the chain's first input, and "out" ties the chain's
    // last output to the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = graph.Src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = graph.Sink;
    if (!outputs->name || !inputs->name)
        fail(AVERROR(ENOMEM));
    // The lists are released before parsing because the parser may free or replace them. Whatever
    // is left is taken back afterwards, so TInOutPtr frees it even when parsing failed.
    AVFilterInOut *in = inputs.release(), *out = outputs.release();
    err = avfilter_graph_parse_ptr(graph.Graph.get(), desc.constData(), &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    if (err < 0)
        fail(err);
    err = avfilter_graph_config(graph.Graph.get(), nullptr);
    if (err < 0)
        fail(err);
    // The graph crops and scales; padding is still ours.
    o.Video.Crop = false;
    o.Video.Scale = false;
}

// A picture of another size or format than the last (a stream that
// changes midway): the crop is scaled to it and the scaler made again.
// The whole picture in the pad colour; the picture goes over it after.
void TTranscodeState::PaintBars(const TOst &o, AVFrame *pic, const AVPixFmtDescriptor *odesc) const
{
    // The fast path covers only 8-bit planar YUV and paints the Y, U and V planes with the pad
    // colour. Every other format gets av_image_fill_black in limited range, which ignores
    // PadColor.
    const bool planarYuv = odesc && !(odesc->flags & AV_PIX_FMT_FLAG_RGB) && (odesc->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                           odesc->comp[0].depth == 8;
    if (planarYuv) {
        const TYuvColor &c = o.Video.PadColor;
        const uint8_t colour[3] = {uint8_t(c.Y), uint8_t(c.U), uint8_t(c.V)};
        for (int p = 0; p < 3 && pic->data[p]; ++p) {
            // Chroma plane heights round up, so an odd picture height still paints its last chroma
            // row.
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
}

void TTranscodeState::FollowPictureChange(TOst &o, const AVFrame *frame)
{
    const TOutputStreamSetup &s = *o.Setup;
    const AVCodecContext *enc = o.Enc.get();
    const TIst &src = Ists[size_t(o.Source[size_t(Group)])];
    Reports.Log(llQuiet, QString::asprintf("Input Stream #%d.%d frame size changed to %dx%d, %s", src.File, src.St->index,
                                     frame->width, frame->height,
                                     av_get_pix_fmt_name(AVPixelFormat(frame->format))));
    // Crops follow the new size proportionally, with the low bit cleared to keep them even.
    // CropTop 10 from height 576 to 720 gives 12.5, truncated to 12, which stays 12. A zero old
    // size gives 0.
    auto rescale = [](int v, int from, int to) { return from > 0 ? (int(int64_t(v) * to / from) & ~1) : 0; };
    o.Video.CropTop = rescale(s.CropTop, o.Video.InHeight, frame->height);
    o.Video.CropBottom = rescale(s.CropBottom, o.Video.InHeight, frame->height);
    o.Video.CropLeft = rescale(s.CropLeft, o.Video.InWidth, frame->width);
    o.Video.CropRight = rescale(s.CropRight, o.Video.InWidth, frame->width);
    o.Video.InWidth = frame->width;
    o.Video.InHeight = frame->height;
    o.Video.InFormat = frame->format;
    // Scaling is needed whenever the cropped and padded size, or the format, differs from the
    // encoder's. The Crop flag is left as it was.
    o.Video.Scale = (o.Video.InWidth - o.Video.CropLeft - o.Video.CropRight + s.PadLeft + s.PadRight) != enc->width ||
              (o.Video.InHeight - o.Video.CropTop - o.Video.CropBottom + s.PadTop + s.PadBottom) != enc->height ||
              o.Video.InFormat != enc->pix_fmt;
    // The old scaler is dropped so the next PrepareVideo builds one for the new input.
    o.Video.Sws.reset();
}

AVFrame *TTranscodeState::PrepareVideo(TOst &o, AVFrame *frame)
{
    const TOutputStreamSetup &s = *o.Setup;
    // With a filter graph, size and format changes are left to the graph. Only the direct path
    // follows them here.
    if (!o.Video.Graph && (frame->width != o.Video.InWidth || frame->height != o.Video.InHeight ||
                           frame->format != o.Video.InFormat))
        FollowPictureChange(o, frame);
    // With nothing to do, the decoder's own frame is returned; DoVideoOut recognises this case by
    // pointer equality.
    if (!o.Video.Crop && !o.Video.Scale && !o.Video.Pad)
        return frame;

    // 2. Crop: the picture's planes start further in.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const uint8_t *src[4] = {};
    int srcStride[4] = {};
    for (int p = 0; p < 4; ++p) {
        src[p] = frame->data[p];
        srcStride[p] = frame->linesize[p];
    }
    // Hardware frames have no plane memory to offset, so they are never cropped here.
    if (o.Video.Crop && desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
        int maxStep[4] = {};
        av_image_fill_max_pixsteps(maxStep, nullptr, desc);
        for (int p = 0; p < 4 && src[p]; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int x = chroma ? (o.Video.CropLeft >> desc->log2_chroma_w) : o.Video.CropLeft;
            const int y = chroma ? (o.Video.CropTop >> desc->log2_chroma_h) : o.Video.CropTop;
            // maxStep gives the bytes per pixel of each plane, and chroma planes use the crop
            // shifted by their subsampling.
            src[p] += ptrdiff_t(y) * srcStride[p] + ptrdiff_t(x) * maxStep[p];
        }
    }
    const int srcW = o.Video.InWidth - o.Video.CropLeft - o.Video.CropRight, srcH = o.Video.InHeight - o.Video.CropTop - o.Video.CropBottom;
    if (srcW <= 0 || srcH <= 0) {
        Recoverable(QStringLiteral("error cropping picture"));
        return nullptr;
    }
    // If another reference to the buffer exists, av_frame_make_writable gives pic fresh buffers,
    // so the earlier picture is not overwritten.
    if (av_frame_make_writable(o.Video.Picture.get()) < 0)
        throw ConvertException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    AVFrame *pic = o.Video.Picture.get();
    const AVPixFmtDescriptor *odesc = av_pix_fmt_desc_get(AVPixelFormat(pic->format));
    // This is the inner rectangle the scaled picture fills; the bars take the rest.
    const int dstW = pic->width - s.PadLeft - s.PadRight, dstH = pic->height - s.PadTop - s.PadBottom;
    if (dstW <= 0 || dstH <= 0) {
        Recoverable(QStringLiteral("error padding picture"));
        return nullptr;
    }
    // 3. Pad colour first, then the picture into the inner rectangle.
    uint8_t *dst[4] = {};
    int dstStride[4] = {};
    int maxStep[4] = {};
    av_image_fill_max_pixsteps(maxStep, nullptr, odesc);
    for (int p = 0; p < 4; ++p) {
        dst[p] = pic->data[p];
        dstStride[p] = pic->linesize[p];
    }
    if (o.Video.Pad) {
        // The whole picture is painted first, then the inner rectangle is overwritten by the scale
        // below.
        PaintBars(o, pic, odesc);
        for (int p = 0; p < 4 && dst[p]; ++p) {
            const bool chroma = p == 1 || p == 2;
            const int x = chroma ? (s.PadLeft >> odesc->log2_chroma_w) : s.PadLeft;
            const int y = chroma ? (s.PadTop >> odesc->log2_chroma_h) : s.PadTop;
            dst[p] += ptrdiff_t(y) * dstStride[p] + ptrdiff_t(x) * maxStep[p];
        }
    }
    // 4. Scale (or copy) into the encoder's picture.
    o.Video.Sws.reset(sws_getCachedContext(o.Video.Sws.release(), srcW, srcH, AVPixelFormat(o.Video.InFormat), dstW, dstH, AVPixelFormat(pic->format),
                                 Work.Generic.ScalerFlags(), nullptr, nullptr, nullptr));
    if (!o.Video.Sws)
        throw ConvertException(QStringLiteral("Cannot get resampling context"));
    sws_scale(o.Video.Sws.get(), src, srcStride, 0, srcH, dst, dstStride);
    // The properties copied here include the timestamp, but DoVideoOut overwrites that with the
    // output slot.
    av_frame_copy_props(pic, frame);
    return pic;
}

void TTranscodeState::VideoOut(TOst &o, AVFrame *frame, int64_t pts, AVRational tb)
{
    // Without a graph the picture keeps its AV_TIME_BASE time and goes straight to sync and
    // encoding.
    if (!o.Video.Graph) {
        DoVideoOut(o, frame, pts);
        return;
    }
    TFramePtr in(av_frame_clone(frame));
    // The graph receives the time converted from AV_TIME_BASE units into the time base tb.
    if (in)
        in->pts = av_rescale_q(pts, AV_TIME_BASE_Q, tb);
    if (!in || av_buffersrc_add_frame(o.Video.Graph.Src, in.get()) < 0) {
        Reports.Log(llError, QStringLiteral("Picture dropped: the filter graph of output stream %1 does not take it")
                                 .arg(StreamRef(o)));
        return;
    }
    TFramePtr out(av_frame_alloc());
    // Every picture the graph has ready is taken now. Each one is passed the input picture's pts,
    // but DoVideoOut prefers the frame's own timestamp.
    while (out && av_buffersink_get_frame(o.Video.Graph.Sink, out.get()) >= 0)
        GraphPicture(o, out.get(), pts);
}

void TTranscodeState::DoVideoOut(TOst &o, AVFrame *frame, int64_t pts)
{
    AVCodecContext *enc = o.Enc.get();
    // 1. Sync position in encoder time-base units.
    if (o.Video.Graph && frame->pts != AV_NOPTS_VALUE)
        pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(o.Video.Graph.Sink), AV_TIME_BASE_Q);
    // Sync is the position in encoder ticks. For example, 2 s past StartTime with a time base of
    // 1/25 gives 50.
    const double sync = double(pts - StartTime) / AV_TIME_BASE / av_q2d(enc->time_base);
    // 2. How many times the picture goes out.
    int n = 1;
    if (O.VideoSync != 0) {
        // d is how far this picture lies from the next output slot, SyncOpts.
        const double d = sync - double(o.SyncOpts);
        // In every sync mode, a picture more than 1.1 slots behind is dropped.
        if (d < -1.1)
            n = 0;
        else if (O.VideoSync == 2 || (O.VideoSync == -1 && (o.Out->Ctx->oformat->flags & AVFMT_VARIABLE_FPS))) {
            if (d <= -0.6)
                n = 0;
            else if (d > 0.6)
                o.SyncOpts = std::llround(sync);
        } else if (d > 1.1) {
            // At a fixed rate the picture fills round(d) slots. A d of 2.4 gives 2 copies, one of
            // them a duplicate; a d of 1.4 gives a single copy.
            n = int(std::llround(d));
        }
        if (n == 0) {
            Reports.CountDropped();
            if (O.Verbosity > 2)
                Reports.Log(llVerbose, QStringLiteral("*** drop!"));
        } else if (n > 1) {
            Reports.CountDuplicated(n - 1);
            if (O.Verbosity > 2)
                Reports.Log(llVerbose, QString::asprintf("*** %d dup!", n - 1));
        }
    } else {
        // With sync off, every picture goes out exactly once, at the slot nearest its own time.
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
        // A stop request cuts the duplicates short, but the first copy always goes out.
        if (Control.StopRequested() && i > 0)
            break;
        AVFrame *send = pic;
        TFramePtr ref;
        if (pic == frame) {
            // The decoder's picture is shared; the encoder gets its own reference.
            ref.reset(av_frame_clone(frame));
            if (!ref)
                throw ConvertException(QStringLiteral("Video encoding failed"));
            send = ref.get();
        }
        // Each copy takes the current slot as its timestamp, and the slot advances after each one.
        send->pts = o.SyncOpts;
        // The picture type is cleared so the encoder chooses it afresh.
        send->pict_type = AV_PICTURE_TYPE_NONE;
        if (O.TopFieldFirst >= 0) {
            send->interlaced_frame = 1;
            send->top_field_first = O.TopFieldFirst;
        }
        // Encoders with a fixed quantiser take it from each picture.
        if (O.SameQuality) {
            // With same quality, the picture's own quality is kept whenever it has one.
            if (send->quality <= 0)
                send->quality = enc->global_quality;
        } else if (enc->flags & AV_CODEC_FLAG_QSCALE) {
            send->quality = enc->global_quality;
        }
        EncodeVideo(o, send);
        // Every picture sent to the encoder also goes to a preview, with o.Pipe choosing the
        // route.
        if (o.Pipe)
            OfferPreview(o, send);
        else
            Preview(o, send);
        ++o.SyncOpts;
        // FrameNumber counts every copy sent, duplicates included, and it is what the frame limit
        // checks.
        ++o.FrameNumber;
    }
}

void TTranscodeState::EncodeVideo(TOst &o, AVFrame *frame)
{
    // A rejected picture ends the conversion; DrainEncoder then collects whatever packets are
    // ready.
    if (avcodec_send_frame(o.Enc.get(), frame) < 0)
        throw ConvertException(QStringLiteral("Video encoding failed"));
    DrainEncoder(o);
}

void TTranscodeState::FlushFilterGraphs()
{
    for (TOst &o : Osts) {
        if (!o.Video.Graph || !o.Enc || !o.Opened)
            continue;
        // The end of the last picture, so that rate filters fill its length.
        const TIst &ist = Ists[size_t(o.Source[size_t(Group)])];
        // The end time is the input's NextPts expressed in the stream's time base.
        const int64_t end = av_rescale_q(ist.NextPts, AV_TIME_BASE_Q, ist.St->time_base);
        // An output whose graph refuses the close is skipped; no flush or fill happens for it.
        if (av_buffersrc_close(o.Video.Graph.Src, end, AV_BUFFERSRC_FLAG_PUSH) < 0)
            continue;
        TFramePtr out(av_frame_alloc());
        while (out && av_buffersink_get_frame(o.Video.Graph.Sink, out.get()) >= 0)
            GraphPicture(o, out.get(), ist.Pts);
        // At a fixed output rate each picture goes out for the slots up to
        // its own time; the last one also fills its own length, to the end
        // of the input's last picture.
        const bool fixedRate = O.VideoSync == 1 ||
                               (O.VideoSync == -1 && !(o.Out->Ctx->oformat->flags & AVFMT_VARIABLE_FPS));
        // endSlot is the slot where the input's last picture ends. With SyncOpts at 98 and endSlot
        // at 100, the restamped last picture has a d of 2 and fills both remaining slots.
        const int64_t endSlot = std::llround(double(ist.NextPts - StartTime) / AV_TIME_BASE / av_q2d(o.Enc->time_base));
        if (fixedRate && o.Video.LastGraphOut && endSlot > o.SyncOpts) {
            // The kept picture is restamped at the end time so DoVideoOut places its copies up to
            // endSlot.
            o.Video.LastGraphOut->pts = av_rescale_q(ist.NextPts, AV_TIME_BASE_Q, av_buffersink_get_time_base(o.Video.Graph.Sink));
            DoVideoOut(o, o.Video.LastGraphOut.get(), ist.NextPts);
        }
    }
}

void TTranscodeState::GraphPicture(TOst &o, AVFrame *out, int64_t pts)
{
    // The picture is sent first, then kept, so the flush can repeat the last one.
    DoVideoOut(o, out, pts);
    if (!o.Video.LastGraphOut)
        o.Video.LastGraphOut.reset(av_frame_alloc());
    if (o.Video.LastGraphOut) {
        av_frame_unref(o.Video.LastGraphOut.get());
        // Moving the reference empties out for the next av_buffersink_get_frame. If no holder
        // could be allocated, out is just unreferenced instead.
        av_frame_move_ref(o.Video.LastGraphOut.get(), out);
    } else {
        av_frame_unref(out);
    }
}

} // namespace ffw
