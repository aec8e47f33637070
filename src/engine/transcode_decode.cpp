// Decoding: a packet into pictures, sound frames or subtitles, the timing of
// each (sound by counting samples from an anchor), rate emulation, and the
// hand-over to the outputs; stream copy passes packets on undecoded.
#include <chrono>
#include <thread>

#include "engine/transcode_state.h"

namespace ffw {

void TTranscodeState::FlushDecoders(int file)
{
    for (size_t i = 0; i < Ists.size(); ++i) {
        TIst &ist = Ists[i];
        if ((file >= 0 && ist.File != file) || !ist.Decoding || !ist.Opened || ist.Flushed)
            continue;
        ist.Flushed = true;
        ProcessPacket(ist, int(i), nullptr);
    }
}

bool TTranscodeState::ProcessPacket(TIst &ist, int istIndex, AVPacket *pkt)
{
    const AVRational tb = ist.St->time_base;
    // 1. Position.
    if (!ist.Started) {
        if (pkt && pkt->dts != AV_NOPTS_VALUE)
            ist.NextPts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
        ist.Started = true;
    }
    ist.Pts = ist.NextPts;
    const bool subtitle = ist.St->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
    // Subtitles are sparse: each cue has its own time, not the end of the
    // cue before it.
    if (subtitle && pkt && (pkt->pts != AV_NOPTS_VALUE || pkt->dts != AV_NOPTS_VALUE)) {
        ist.Pts = av_rescale_q(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, tb, AV_TIME_BASE_Q);
        ist.NextPts = ist.Pts;
    }

    if (!ist.Decoding) {
        if (!pkt)
            return true;
        // Stream copy.  A text cue that is still shown at the cut goes out
        // from the cut on.
        const int64_t end = ist.Pts + (subtitle && pkt->duration > 0 ? av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q) : 0);
        if (ist.Pts >= CutTime(ist) || (end > ist.Pts && end > CutTime(ist)))
            CopyPacket(ist, istIndex, pkt);
        if (pkt->duration > 0)
            ist.NextPts += av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        else if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ist.St->avg_frame_rate.num)
            ist.NextPts += av_rescale_q(1, av_inv_q(ist.St->avg_frame_rate), AV_TIME_BASE_Q);
        return true;
    }
    if (!ist.Opened)
        return true;

    if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        if (!pkt)
            return true;
        TDecodedSubtitle decoded;
        AVSubtitle &sub = decoded.Value;
        int got = 0;
        if (avcodec_decode_subtitle2(ist.Dec.get(), &sub, &got, pkt) < 0)
            return false;
        if (got) {
            if (sub.pts == AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE)
                sub.pts = av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
            // Cut to the output's part in DoSubtitleOut.
            for (TOst &o : Osts)
                if (InGroup(o, istIndex) && o.Enc)
                    DoSubtitleOut(o, sub);
        }
        if (pkt->duration > 0)
            ist.NextPts += av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
        return true;
    }

    // 2. Decode.
    int err = avcodec_send_packet(ist.Dec.get(), pkt);
    bool failed = err < 0 && err != AVERROR_EOF && err != AVERROR(EAGAIN);
    ReceiveFrames(ist, istIndex, failed);
    // The deinterlacer holds one picture back until it sees the next.
    if (!pkt && ist.Deint.Active())
        DrainDeinterlacer(ist, istIndex, true);
    return !failed;
}

void TTranscodeState::ReceiveFrames(TIst &ist, int istIndex, bool &failed)
{
    const AVRational tb = ist.St->time_base;
    AVFrame *frame = Frame.get();
    int frames = 0;
    for (;;) {
        const int err = avcodec_receive_frame(ist.Dec.get(), frame);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            break;
        if (err < 0) {
            failed = true;
            break;
        }
        ++frames;
        if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            const int64_t ts = frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE)
                ist.Pts = av_rescale_q(ts, tb, AV_TIME_BASE_Q);
            else
                ist.Pts = ist.NextPts;
            AVRational rate = ist.Dec->framerate.num ? ist.Dec->framerate : ist.St->r_frame_rate;
            int64_t duration = rate.num ? av_rescale_q(1 + frame->repeat_pict, av_inv_q(rate), AV_TIME_BASE_Q) : 0;
            if (frame->pkt_duration > 0)
                duration = av_rescale_q(frame->pkt_duration, tb, AV_TIME_BASE_Q);
            ist.NextPts = ist.Pts + duration;
            VideoPicture(ist, istIndex, frame);
        } else {
            if (frame->nb_samples <= 0 || frame->sample_rate <= 0)
                throw ConvertException(QStringLiteral("frame_bytes invalid."));
            // 1. The frame's time, counted in samples from the anchor.
            const int64_t decoderTime = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                            ? av_rescale_q(frame->best_effort_timestamp, tb, AV_TIME_BASE_Q)
                                            : AV_NOPTS_VALUE;
            if (!ist.AudioAnchored || frame->sample_rate != ist.AudioRate) {
                // The first sample the decoder gives (for AAC, after the
                // priming it drops), not the first packet's time.
                ist.AudioAnchor = decoderTime != AV_NOPTS_VALUE ? decoderTime : ist.Pts;
                ist.AudioSamples = 0;
                ist.AudioRate = frame->sample_rate;
                ist.AudioAnchored = true;
            } else if (frames == 1 && decoderTime != AV_NOPTS_VALUE) {
                // Follow the decoder's time when it jumps ahead (a cut or a
                // gap) and the next frame goes on from there: one damaged
                // time alone would leave a hole.  Time going back inside one
                // stream is damage (a repeated piece, a wrong time base):
                // following it would cut the sound up to where it was, so
                // the samples go on by their count.  With "async" it is
                // followed always: drift only shows as the difference
                // between the samples and their times.
                const int64_t expected = ist.AudioAnchor + av_rescale(ist.AudioSamples, AV_TIME_BASE, ist.AudioRate);
                const bool jump = decoderTime - expected > 100000;
                const bool confirmed = ist.AudioJumpNext != NoMediaTime &&
                                       std::llabs(decoderTime - ist.AudioJumpNext) <= 100000;
                if (O.AudioSync || (jump && confirmed)) {
                    ist.AudioAnchor = decoderTime;
                    ist.AudioSamples = 0;
                }
                ist.AudioJumpNext =
                    jump && !confirmed && !O.AudioSync
                        ? decoderTime + av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate)
                        : NoMediaTime;
            }
            ist.Pts = ist.AudioAnchor + av_rescale(ist.AudioSamples, AV_TIME_BASE, ist.AudioRate);
            ist.AudioSamples += frame->nb_samples;
            ist.NextPts = ist.AudioAnchor + av_rescale(ist.AudioSamples, AV_TIME_BASE, ist.AudioRate);
            // 2. Volume.
            if (O.AudioVolume != 256 && std::isnan(O.LoudnessTarget))
                ApplyVolume(frame);
            // 3. Rate emulation.
            EmulateRate(ist, ist.Pts);
            // 4. To the outputs: a frame that reaches past the cut goes out;
            // its samples before the cut are left out on the way.
            if (ist.NextPts > CutTime(ist))
                DispatchFrame(istIndex, frame, ist.Pts);
            ist.Pts = ist.NextPts;
        }
        av_frame_unref(frame);
        if (Control.StopRequested())
            break;
    }
}

void TTranscodeState::EmulateRate(const TIst &ist, int64_t pts) const
{
    if (!O.RateEmulation)
        return;
    // Short steps, so that a stop request is not held up by a long wait.
    for (;;) {
        const int64_t ahead = pts - (NowUs() - ist.WallStart);
        if (ahead <= 1000 || Control.StopRequested())
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(ahead, 20000)));
    }
}

void TTranscodeState::DispatchFrame(int istIndex, AVFrame *frame, int64_t pts)
{
    AdvanceStep();
    TIst &ist = Ists[size_t(istIndex)];
    for (TOst &o : Osts) {
        if (!InGroup(o, istIndex) || !o.Enc)
            continue;
        if (o.Setup->Kind != AVMEDIA_TYPE_AUDIO && o.Setup->Kind != AVMEDIA_TYPE_VIDEO)
            continue;
        if (o.Pipe)
            PushFrame(o, frame, pts, istIndex);
        else if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO)
            DoAudioOut(o, ist, frame, pts);
        else
            VideoOut(o, frame, pts, ist.St->time_base);
    }
}

bool TTranscodeState::CutCue(AVPacket *pkt, AVRational tb) const
{
    if (pkt->pts == AV_NOPTS_VALUE)
        return true;
    // A cue that ends before it starts has broken times.
    if (pkt->duration < 0)
        return false;
    // Only a text cue has its length in the packet; a picture cue (DVD,
    // PGS) ends with a packet of its own and is kept or left out whole.
    if (pkt->duration <= 0)
        return pkt->pts >= 0;
    int64_t start = pkt->pts, end = pkt->pts + pkt->duration;
    const int64_t limit = RecordingTime == INT64_MAX ? INT64_MAX : av_rescale_q(RecordingTime, AV_TIME_BASE_Q, tb);
    if (end <= 0 || start >= limit)
        return false;
    start = std::max<int64_t>(start, 0);
    end = std::min(end, limit);
    pkt->pts = pkt->dts = start;
    pkt->duration = end - start;
    return true;
}

void TTranscodeState::CopyPacket(TIst &ist, int istIndex, const AVPacket *pkt)
{
    AdvanceStep();
    for (TOst &o : Osts) {
        if (!InGroup(o, istIndex) || o.Enc)
            continue;
        TPacketPtr copy(av_packet_clone(pkt));
        if (!copy) {
            Reports.Log(llError, QStringLiteral("Packet dropped: no memory for a copy for output stream %1").arg(StreamRef(o)));
            continue;
        }
        AVPacket *op = copy.get();
        const int64_t start = av_rescale_q(StartTime, AV_TIME_BASE_Q, ist.St->time_base);
        if (op->pts != AV_NOPTS_VALUE)
            op->pts -= start;
        if (op->dts != AV_NOPTS_VALUE)
            op->dts -= start;
        else
            op->dts = av_rescale_q(ist.Pts - StartTime, AV_TIME_BASE_Q, ist.St->time_base);
        if (o.Setup->Kind == AVMEDIA_TYPE_SUBTITLE && !CutCue(op, ist.St->time_base))
            continue;
        op->stream_index = o.St->index;
        av_packet_rescale_ts(op, ist.St->time_base, o.St->time_base);
        // Where the packet ends, as an encoder's clock tells where its next
        // frame starts: a joined input that follows starts after it, never
        // on its time (a container with strict times refuses that).
        o.LastTime = double(op->dts + qMax<int64_t>(0, op->duration)) * av_q2d(o.St->time_base);
        if (o.Setup->Kind == AVMEDIA_TYPE_VIDEO)
            ++o.FrameNumber;
        WritePacket(o, op);
    }
}

} // namespace ffw
