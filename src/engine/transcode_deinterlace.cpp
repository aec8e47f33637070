// The decoded pictures' own filters: libavfilter's yadif for "deinterlace"
// and the turn upright, between a buffer source and a buffer sink.
#include "engine/transcode_state.h"

namespace ffw {

bool TDeinterlacer::Open(const AVFrame *f, bool deinterlace, int rotation)
{
    graph_.Reset();
    graph_.Graph.reset(avfilter_graph_alloc());
    if (!graph_.Graph)
        return false;
    AVFilterGraph *g = graph_.Graph.get();
    const AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{0, 1};
    const QByteArray srcArgs = QString::asprintf("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", f->width,
                                                 f->height, f->format, AV_TIME_BASE, sar.num, sar.den)
                                   .toLatin1();
    bool ok = avfilter_graph_create_filter(&graph_.Src, avfilter_get_by_name("buffer"), "in", srcArgs.constData(),
                                           nullptr, g) >= 0 &&
              avfilter_graph_create_filter(&graph_.Sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           g) >= 0;
    // The chain, one picture out per picture in at every step.
    std::vector<std::pair<const char *, const char *>> steps;
    if (deinterlace)
        // Every picture, whatever its flags say, because the option states
        // that the source is interlaced.
        steps.emplace_back("yadif", "mode=send_frame:parity=auto:deint=all");
    if (rotation == 90)
        steps.emplace_back("transpose", "dir=clock");
    else if (rotation == 270)
        steps.emplace_back("transpose", "dir=cclock");
    else if (rotation == 180) {
        steps.emplace_back("hflip", nullptr);
        steps.emplace_back("vflip", nullptr);
    }
    AVFilterContext *last = graph_.Src;
    for (size_t i = 0; ok && i < steps.size(); ++i) {
        const AVFilter *filter = avfilter_get_by_name(steps[i].first);
        AVFilterContext *step = nullptr;
        const QByteArray name = QByteArray("step") + QByteArray::number(qulonglong(i));
        ok = filter && avfilter_graph_create_filter(&step, filter, name.constData(), steps[i].second, nullptr, g) >= 0 &&
             avfilter_link(last, 0, step, 0) >= 0;
        last = step;
    }
    if (ok) {
        // The picture leaves in the format it came in, which the outputs
        // were set up for; a quarter turn of a format with chroma halved in
        // one direction only must change it, and the outputs scale it then.
        const enum AVPixelFormat fmts[] = {AVPixelFormat(f->format), AV_PIX_FMT_NONE};
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
        const bool keepFormat = !TurnsSideways(rotation) || (d && d->log2_chroma_w == d->log2_chroma_h);
        ok = (!keepFormat ||
              av_opt_set_int_list(graph_.Sink, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) >= 0) &&
             avfilter_link(last, 0, graph_.Sink, 0) >= 0 && avfilter_graph_config(g, nullptr) >= 0;
    }
    if (!ok) {
        graph_.Reset();
        return false;
    }
    width_ = f->width;
    height_ = f->height;
    format_ = f->format;
    return true;
}

bool TDeinterlacer::Push(AVFrame *f, int64_t pts)
{
    f->pts = pts;
    return av_buffersrc_add_frame_flags(graph_.Src, f, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
}

bool TDeinterlacer::End() { return av_buffersrc_add_frame(graph_.Src, nullptr) >= 0; }

bool TDeinterlacer::Pull(AVFrame *out, int64_t &pts)
{
    if (av_buffersink_get_frame(graph_.Sink, out) < 0)
        return false;
    // The deinterlacer counts in a clock of its own (half our tick).
    pts = out->pts != AV_NOPTS_VALUE ? av_rescale_q(out->pts, av_buffersink_get_time_base(graph_.Sink), AV_TIME_BASE_Q)
                                     : AV_NOPTS_VALUE;
    return true;
}

} // namespace ffw
