// Writing: the encoders' packets (quality statistics, "vstats" lines, the
// pass-1 log), subtitles, the bitstream-filter chain, the muxer, and the
// encoders' last packets at the end.
#include <cstdarg>

#include "engine/transcode_state.h"

namespace ffw {

// Open reports success as whether file_ now holds a file after fopen; the name is handed to fopen
// encoded as UTF-8.
bool TLogFile::Open(const QString &name, const char *mode)
{
    file_.reset(fopen(name.toUtf8().constData(), mode));
    return bool(file_);
}

void TLogFile::Print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(file_.get(), format, args);
    va_end(args);
}

void TLogFile::Write(const char *text) { fputs(text, file_.get()); }

// ReadAll clears content only once the file has opened, so a failed open leaves content as it was.
// After a read error it returns false, and content keeps what was read before the error.
bool TLogFile::ReadAll(const QString &name, QByteArray &content)
{
    TLogFile f;
    if (!f.Open(name, "rb"))
        return false;
    content.clear();
    char buf[65536];
    size_t n = 0;
    // fread returns 0 both at end of file and on error, so ferror afterwards tells the two apart.
    while ((n = fread(buf, 1, sizeof buf, f.file_.get())) > 0)
        content.append(buf, qsizetype(n));
    return !ferror(f.file_.get());
}

// DrainEncoder takes every packet the encoder has ready. It counts the bytes, records quality
// statistics and vstats lines for video, and appends the pass-1 log. Each packet is then rescaled
// to the stream's time base and handed to WritePacket. The loop ends when the encoder wants more
// input (EAGAIN) or is finished (EOF). One packet is allocated and reused for every receive.
void TTranscodeState::DrainEncoder(TOst &o)
{
    TPacketPtr packet(av_packet_alloc());
    AVPacket *pkt = packet.get();
    if (!pkt)
        throw ConvertException(QStringLiteral("Could not allocate packet"));
    const bool video = o.Setup->Kind == AVMEDIA_TYPE_VIDEO;
    for (;;) {
        const int err = avcodec_receive_packet(o.Enc.get(), pkt);
        // libvpx and libaom give their first pass's statistics only once
        // drained, and no packet at all; the others' are written with their packets.
        if (err == AVERROR_EOF && o.Bytes == 0 && o.Chain.PassLog && o.Enc->stats_out &&
            o.Chain.PassLogLast != o.Enc->stats_out) {
            o.Chain.PassLog.Write(o.Enc->stats_out);
            o.Chain.PassLogLast = o.Enc->stats_out;
        }
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            break;
        if (err < 0)
            throw ConvertException(video ? QStringLiteral("Video encoding failed") : QStringLiteral("Audio encoding failed"));
        // o.Bytes stays 0 until a first packet comes out; the end-of-stream log branch above
        // depends on that.
        o.Bytes += pkt->size;
        if (video) {
            VideoBytes += pkt->size;
            size_t sdSize = 0;
            const uint8_t *sd = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sdSize);
            int pictType = 0;
            double frameError = -1; // this picture's squared error of the first plane
            // The side data is read as a 32-bit little-endian quality, a picture-type byte and an
            // error count, with 64-bit errors from offset 8.
            if (sd && sdSize >= 6) {
                const int quality = int(AV_RL32(sd));
                o.Quality = float(quality) / QualityScale;
                pictType = sd[4];
                // The histogram bin is the quality rounded and clamped to 0..31, so 40.6 lands in
                // bin 31 and a negative quality in bin 0.
                const int q = std::clamp(int(std::lrint(o.Quality)), 0, 31);
                ++o.Video.Qphist[q];
                const int errors = sd[5];
                // This needs one error per plane and a buffer long enough for all of them: with
                // three errors that is 8 + 24 = 32 bytes.
                if (errors >= 3 && sdSize >= 8 + size_t(errors) * 8) {
                    for (int p = 0; p < 3; ++p)
                        o.Video.PsnrError[p] += double(AV_RL64(sd + 8 + p * 8));
                    frameError = double(AV_RL64(sd + 8));
                    ++o.Video.PsnrFrames;
                }
            }
            if (Vstats) {
                // With no pts the time falls back to SyncOpts. ti is floored at 0.01 s so that the
                // average bitrate never divides by zero or by a negative time.
                const double t = double(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : o.SyncOpts) * av_q2d(o.Enc->time_base);
                const double ti = std::max(t, 0.01);
                Vstats.Print("frame= %5d q= %2.1f ", o.FrameNumber + 1, double(o.Quality));
                // The line is about this picture: its own error, not the average.
                if (O.DoPsnr && frameError >= 0) {
                    // The sum is normalised by pixel count and peak 255². If frameError is
                    // w*h*255²/100, then e = 0.01 and the PSNR is 20 dB; zero error prints 99.99.
                    const double e = frameError / (double(o.Enc->width) * o.Enc->height * 255.0 * 255.0);
                    Vstats.Print("PSNR= %6.2f ", e > 0 ? -10.0 * log10(e) : 99.99);
                }
                Vstats.Print("f_size= %6d ", pkt->size);
                // br treats the packet as lasting one clock tick. A 5000-byte packet at time base
                // 1/25 gives 40000 / 0.04 / 1000 = 1000 kbits/s.
                Vstats.Print("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                        double(o.Bytes) / 1024, t, pkt->size * 8 / av_q2d(o.Enc->time_base) / 1000.0,
                        double(o.Bytes) * 8 / ti / 1000.0);
                Vstats.Print("type= %c\n", av_get_picture_type_char(AVPictureType(pictType)));
            }
        } else {
            AudioBytes += pkt->size;
        }
        // PassLogLast records what was written, so the end-of-stream branch does not write the
        // same statistics again.
        if (o.Chain.PassLog && o.Enc->stats_out) {
            o.Chain.PassLog.Write(o.Enc->stats_out);
            o.Chain.PassLogLast = o.Enc->stats_out;
        }
        // Each picture lasts one tick of the encoder's clock; without it the
        // muxer cannot give the last picture a length.
        if (video && pkt->duration <= 0)
            pkt->duration = 1;
        av_packet_rescale_ts(pkt, o.Enc->time_base, o.St->time_base);
        pkt->stream_index = o.St->index;
        WritePacket(o, pkt);
        // WriteToMuxer may already have moved the data out of pkt; unref leaves it empty either
        // way, ready for the next receive.
        av_packet_unref(pkt);
    }
}

// Cue display times are milliseconds after sub.pts, which is in AV_TIME_BASE units, hence the
// factor 1000. Cues longer than 24 hours count as broken.
void TTranscodeState::DoSubtitleOut(TOst &o, AVSubtitle &sub)
{
    if (sub.pts == AV_NOPTS_VALUE)
        throw ConvertException(QStringLiteral("Subtitle packets must have a pts"));
    // A cue whose end comes before its start has broken times: it is left
    // out, and the others go on.
    if (sub.end_display_time < sub.start_display_time || sub.end_display_time > 24u * 3600 * 1000) {
        Reports.Log(llWarning, QStringLiteral("Subtitle cue at %1 left out: its times are broken (output stream %2)")
                                   .arg(MediaTimeText(sub.pts))
                                   .arg(StreamRef(o)));
        return;
    }
    // Only the part of the cue inside the output's part is shown.
    int64_t start = sub.pts - StartTime + int64_t(sub.start_display_time) * 1000;
    int64_t end = sub.pts - StartTime + int64_t(sub.end_display_time) * 1000;
    // LastTime advances even for cues dropped just below. Cues are dropped when they end by 0,
    // start at or past RecordingTime, or are empty and start before 0.
    o.LastTime = std::max(o.LastTime, double(start) / AV_TIME_BASE);
    if (end <= 0 || start >= RecordingTime || (end <= start && start < 0))
        return;
    // The cue is clipped to 0..RecordingTime, so it is shown only for its part inside the output.
    start = std::max<int64_t>(start, 0);
    end = std::min(end, RecordingTime);
    // The encoded cue must fit in this 1 MiB buffer; the encoder returns its real size.
    std::vector<uint8_t> buf(1024 * 1024);
    const int size = avcodec_encode_subtitle(o.Enc.get(), buf.data(), int(buf.size()), &sub);
    if (size < 0)
        throw ConvertException(QStringLiteral("Subtitle encoding failed"));
    TPacketPtr packet(av_packet_alloc());
    AVPacket *pkt = packet.get();
    if (!pkt || av_new_packet(pkt, size) < 0) {
        Reports.Log(llError, QStringLiteral("Subtitle dropped: no memory for its packet for output stream %1").arg(StreamRef(o)));
        return;
    }
    {
        memcpy(pkt->data, buf.data(), size_t(size));
        pkt->pts = pkt->dts = av_rescale_q(start, AV_TIME_BASE_Q, o.St->time_base);
        // A cue clipped to nothing gets duration 0 rather than a negative one.
        pkt->duration = end > start ? av_rescale_q(end - start, AV_TIME_BASE_Q, o.St->time_base) : 0;
        pkt->stream_index = o.St->index;
        ++o.FrameNumber;
        WritePacket(o, pkt);
    }
}

// With no bitstream filters the packet goes straight to WriteToMuxer. Otherwise a clone runs
// through each filter in order, and every packet one filter returns becomes input to the next.
// Only the packets left after the last filter reach the muxer.
void TTranscodeState::WritePacket(TOst &o, AVPacket *pkt)
{
    if (o.Chain.Bsfs.empty()) {
        WriteToMuxer(o, pkt);
        return;
    }
    // Through the chain, filter by filter.
    std::vector<TPacketPtr> current;
    current.emplace_back(av_packet_clone(pkt));
    for (const TBsfPtr &bsf : o.Chain.Bsfs) {
        AVBSFContext *b = bsf.get();
        std::vector<TPacketPtr> next;
        for (TPacketPtr &p : current) {
            // A failed clone or allocation counts as ENOMEM, so the error is reported like any
            // filter failure. The input is freed whether or not the send worked.
            int err = p ? av_bsf_send_packet(b, p.get()) : AVERROR(ENOMEM);
            p.reset();
            while (err >= 0) {
                TPacketPtr out(av_packet_alloc());
                err = out ? av_bsf_receive_packet(b, out.get()) : AVERROR(ENOMEM);
                if (err < 0)
                    break;
                next.push_back(std::move(out));
            }
            // EAGAIN and EOF only mean the filter wants more input. Other errors go to
            // Recoverable, and the remaining packets still go on.
            if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF)
                Recoverable(OpenErrorText(QString::asprintf("%s failed for stream %d, codec %s", b->filter->name,
                                                            o.St->index, o.Enc ? o.Enc->codec->name : "copy"),
                                          err));
        }
        current = std::move(next);
    }
    for (const TPacketPtr &p : current)
        WriteToMuxer(o, p.get());
}

// The packet's data is made refcounted and moved into a held packet, which leaves the caller's pkt
// empty. The held packet is queued under MuxOrderLock. Its key is the step that made it (the
// worker's if set, else the task's), the output stream's index and a rising serial. The queue is
// then flushed as far as ordering allows.
void TTranscodeState::WriteToMuxer(TOst &o, AVPacket *pkt)
{
    pkt->stream_index = o.St->index;
    TPacketPtr held(av_packet_alloc());
    if (!held || av_packet_make_refcounted(pkt) < 0)
        throw ConvertException(QStringLiteral("Could not allocate packet"));
    av_packet_move_ref(held.get(), pkt);
    std::lock_guard g(MuxOrderLock);
    // The pointer difference is o's index in Osts, so o must be an element of Osts.
    const TMuxKey key{WorkerStep ? WorkerStep : Step, int(&o - Osts.data()), ++MuxSerial};
    MuxWaiting.emplace(key, std::move(held));
    FlushMuxQueueLocked(false);
}

// Moving the task's step forward can release packets that were waiting on it.
void TTranscodeState::AdvanceStep()
{
    std::lock_guard g(MuxOrderLock);
    ++Step;
    FlushMuxQueueLocked(false);
}

void TTranscodeState::FlushMuxQueue(bool all)
{
    std::lock_guard g(MuxOrderLock);
    FlushMuxQueueLocked(all);
}

// FlushMuxQueueLocked muxes from the front of MuxWaiting until some producer could still make a
// packet that sorts before the front one. With all set it empties the queue regardless.
void TTranscodeState::FlushMuxQueueLocked(bool all)
{
    while (!MuxWaiting.empty()) {
        const auto first = MuxWaiting.begin();
        const TMuxKey key = first->first;
        if (!all) {
            // The task's thread makes packets of its current step or later;
            // each worker of its oldest item's step or later.
            bool later = TMuxKey{Step, 0, 0} <= key;
            for (size_t j = 0; j < Osts.size() && !later; ++j) {
                const TStreamPipe *pipe = Osts[j].Pipe.get();
                if (pipe && int(j) != key.Ost)
                    later = TMuxKey{std::min<uint64_t>(pipe->Oldest.load(), Step), int(j), 0} <= key;
            }
            if (later)
                return;
        }
        // The packet is moved out before erase, because erase destroys the map entry.
        TPacketPtr pkt = std::move(first->second);
        MuxWaiting.erase(first);
        MuxPacketLocked(Osts[size_t(key.Ost)], pkt.get());
    }
}

// MuxPacketLocked runs with MuxOrderLock held. It makes the timestamps go forward, records how far
// the output reaches, and writes under that output's muxer lock.
void TTranscodeState::MuxPacketLocked(TOst &o, AVPacket *pkt)
{
    // Damaged sources give times that go back or a decoding time past the
    // presentation time; the muxers refuse such packets (and FLV every one
    // after them), so the times are made to go forward here, as the ffmpeg
    // command does before its interleaver.
    const AVOutputFormat *format = o.Out->Ctx->oformat;
    if (!(format->flags & AVFMT_NOTIMESTAMPS) && o.Setup->Kind != AVMEDIA_TYPE_DATA) {
        if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
            const int64_t next = o.LastMuxDts == AV_NOPTS_VALUE ? pkt->pts : o.LastMuxDts + 1;
            // The middle one of the three.
            const int64_t guess = pkt->pts + pkt->dts + next - std::min({pkt->pts, pkt->dts, next}) -
                                  std::max({pkt->pts, pkt->dts, next});
            Recoverable(QStringLiteral("Invalid DTS: %1 PTS: %2 in output stream %3, replacing by guess")
                            .arg(pkt->dts)
                            .arg(pkt->pts)
                            .arg(StreamRef(o)),
                        llWarning);
            pkt->pts = pkt->dts = guess;
        }
        if (pkt->dts != AV_NOPTS_VALUE && o.LastMuxDts != AV_NOPTS_VALUE) {
            // Formats flagged non-strict accept an equal DTS. Otherwise, with a last DTS of 100, a
            // DTS of 98 becomes 101, and a pts of 99 is raised to 101 too.
            const int64_t least = o.LastMuxDts + ((format->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
            if (pkt->dts < least) {
                Recoverable(QStringLiteral("Non-monotonous DTS in output stream %1; previous: %2, current: %3; "
                                           "changing to %4")
                                .arg(StreamRef(o))
                                .arg(o.LastMuxDts)
                                .arg(pkt->dts)
                                .arg(least),
                            llVerbose);
                // The pts is raised only if it was not already below the dts, so that it stays at
                // least the new dts.
                if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts)
                    pkt->pts = std::max(pkt->pts, least);
                pkt->dts = least;
            }
        }
        if (pkt->dts != AV_NOPTS_VALUE)
            o.LastMuxDts = pkt->dts;
    }
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts != AV_NOPTS_VALUE) {
        // MuxedEnd holds, in AV_TIME_BASE units, the furthest start plus duration muxed to this
        // output; a negative duration counts as 0.
        int64_t &end = MuxedEnd[size_t(o.OutIndex)];
        end = std::max(end, av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0), o.St->time_base, AV_TIME_BASE_Q));
    }
    const std::unique_lock muxer = LockMuxer(o.OutIndex);
    const int err = av_interleaved_write_frame(o.Out->Ctx, pkt);
    if (err < 0)
        throw ConvertException(OpenErrorText(QStringLiteral("av_interleaved_write_frame()"), err));
    ++PacketsWritten[size_t(o.OutIndex)];
}

// FlushEncoders ends each opened audio or video encoder. Audio first has its loudness flushed and
// its remaining samples encoded. A null frame then signals the end and the last packets are
// drained. A stream whose end signal fails is skipped.
void TTranscodeState::FlushEncoders()
{
    for (TOst &o : Osts) {
        if (!o.Enc || !o.Opened || o.Setup->Kind == AVMEDIA_TYPE_SUBTITLE)
            continue;
        if (o.Setup->Kind == AVMEDIA_TYPE_AUDIO) {
            FlushLoudness(o);
            EncodeAudioFrames(o, true);
        }
        if (avcodec_send_frame(o.Enc.get(), nullptr) < 0)
            continue;
        DrainEncoder(o);
    }
}

} // namespace ffw
