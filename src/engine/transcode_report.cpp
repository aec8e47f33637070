// Reports of a running transcode: the preview picture (the engine's window or
// the preview event) and the progress report with its text.
#include "engine/transcode_state.h"

namespace ffw {

void TTranscodeState::Preview(const TOst &o, const AVFrame *picture, bool due)
{
    // Bit 2 selects the preview event, used only while one is bound, and bit 1 selects the
    // previewer window; zero flags disable previews entirely.
    const int flags = Reports.PreviewFlags();
    if (!flags)
        return;
    const int64_t now = NowUs();
    // Unless the picture is due, previews are throttled to one per PreviewInterval, and INT64_MIN
    // lets the first picture through. Example: interval 500000, last preview at 1000000 and now
    // 1300000, so this one is skipped.
    if (!due && LastPreview != INT64_MIN && now - LastPreview < Reports.PreviewInterval())
        return;
    // The stamp is taken before conversion, so a picture that fails to convert still counts
    // towards the throttle.
    LastPreview = now;
    const bool event = (flags & 2) && Reports.HasPreviewEvent();
    try {
        ToBitmap(PreviewToRgb, picture, PreviewBitmap);
    } catch (const ConvertException &e) {
        Reports.Log(llError, e.Message());
        // Only the route this call would have used is turned off; if bit 1 is still set, later
        // pictures go to the previewer.
        Reports.ClearPreviewFlags(event ? 2 : 1);
        return;
    }
    // The pts is rescaled from the encoder time base to microseconds. Example: pts 90 at 1/30
    // gives 3000000. Frames without a pts report NoMediaTime.
    const int64_t timeUs = picture->pts != AV_NOPTS_VALUE ? av_rescale_q(picture->pts, o.Enc->time_base, AV_TIME_BASE_Q)
                                                          : NoMediaTime;
    if (event) {
        Reports.PreviewEvent(PreviewBitmap, timeUs);
    } else if (flags & 1) {
        const std::shared_ptr<TPreviewer> previewer = Reports.Previewer();
        // A previewer that refuses a picture turns the window route off for the rest of the run.
        if (!previewer->Take(PreviewBitmap, timeUs))
            Reports.ClearPreviewFlags(1);
    }
}

void TTranscodeState::Progress(int fileIndex, bool last)
{
    // Only the first output's size is reported, read under muxer lock 0. When avio_size gives no
    // positive size, the current write position is used.
    AVFormatContext *oc = Outs.front()->Ctx;
    int64_t size = 0;
    if (oc->pb) {
        const std::unique_lock muxer = LockMuxer(0);
        size = avio_size(oc->pb);
        if (size <= 0)
            size = avio_tell(oc->pb);
    }
    TProgressInfo info;
    info.FileIndex = last ? -1 : fileIndex;
    info.CurrentSize = size;
    info.TotalDuration = Reports.TotalDuration();
    QString text;
    // The value 1e10 marks that no stream has reported a positive time yet.
    double minTime = 1e10;
    bool videoSeen = false;
    const double elapsed = double(NowUs() - StartWall) / AV_TIME_BASE;
    for (const TOst &o : Osts) {
        // Only the first output's streams count, except while joining, when every stream counts.
        if (o.Out != Outs.front() && !Work.Joining)
            continue;
        const double t = OstTime(o);
        if (t > 0 && t < minTime)
            minTime = t;
        // Only the first video stream supplies the frame, fps, q, histogram and PSNR fields.
        if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO && !videoSeen) {
            videoSeen = true;
            const TOstCounters c = Counters(o);
            // Before the first frame the whole report is skipped, so LastDup and LastDrop keep
            // their old values.
            if (c.FrameNumber == 0)
                return;
            info.FrameNumber = c.FrameNumber;
            // fps is the frame count divided by wall seconds since StartWall, shown as 0 during
            // the first second. Example: 250 frames in 10 s gives 25.
            info.FPS = elapsed > 1 ? int(std::lround(c.FrameNumber / elapsed)) : 0;
            info.Quality = o.Enc ? c.Quality : -1;
            text += QString::asprintf("frame=%5d fps=%3d q=%3.1f ", info.FrameNumber, info.FPS, double(info.Quality));
            if (last)
                text += QLatin1Char('L');
            if (O.QpHistogram) {
                // Each of the 32 bins prints as one hex digit of round(log2(count+1)). Example: a
                // count of 255 prints 8.
                for (int q = 0; q < 32; ++q)
                    text += QString::asprintf("%X", int(std::lrint(std::log2(double(c.Qphist[q]) + 1))));
            }
            if (O.DoPsnr && o.Enc && c.PsnrFrames) {
                // Chroma planes use a quarter of this scale, and the overall figure uses 1.5 times
                // it, one full plane plus two quarter planes. A zero error prints 99.99.
                const double scale = double(o.Enc->width) * o.Enc->height * 255.0 * 255.0 * c.PsnrFrames;
                const char names[3] = {'Y', 'U', 'V'};
                double all = 0;
                text += QStringLiteral("PSNR=");
                for (int p = 0; p < 3; ++p) {
                    const double e = c.PsnrError[p] / (p ? scale / 4 : scale);
                    all += c.PsnrError[p];
                    text += QString::asprintf("%c:%2.2f ", names[p], e > 0 ? -10.0 * log10(e) : 99.99);
                }
                const double e = all / (scale * 1.5);
                text += QString::asprintf("*:%2.2f ", e > 0 ? -10.0 * log10(e) : 99.99);
            }
        }
    }
    // The time is clamped to at least 0.01 s, which keeps the bitrate division finite when no
    // stream has a time.
    const double t = std::max(minTime >= 1e10 ? 0.0 : minTime, 0.01);
    info.CurrentDuration = int64_t(t * 1000000);
    // The bitrate in kbit/s is bytes times 8, divided by seconds, divided by 1000. Example:
    // 1000000 bytes over 8 s gives 1000.
    info.BitRate = float(double(size) * 8 / t / 1000);
    text += QString::asprintf("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(size) / 1024, t, double(info.BitRate));
    const int dup = Reports.Duplicated(), drop = Reports.Dropped();
    if (dup || drop)
        text += QString::asprintf(" dup=%d drop=%d", dup, drop);
    if (Reports.HasProgressEvent()) {
        Reports.ProgressEvent(info);
        // With a progress event bound, the text is logged only when dup or drop changed since the
        // previous report.
        if ((dup != LastDup || drop != LastDrop) && O.Verbosity >= 0)
            Reports.Log(llVerbose, text);
    } else if (O.Verbosity >= 0) {
        Reports.Log(llVerbose, text);
    }
    LastDup = dup;
    LastDrop = drop;
    if (last && O.Verbosity >= 0) {
        const int64_t videoBytes = VideoBytes, audioBytes = AudioBytes;
        const double sum = double(videoBytes + audioBytes + HeaderBytes);
        // Overhead is (size minus payload)/payload times 100, and it is 0 when nothing was
        // counted.
        Reports.Log(llVerbose, QString::asprintf("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                                           videoBytes / 1024.0, audioBytes / 1024.0, HeaderBytes / 1024.0,
                                           sum > 0 ? (double(size) - sum) * 100.0 / sum : 0.0));
    }
}

} // namespace ffw
