// The audio path: volume, the resampler (rate, format and layout), the sound
// sync (silence, dropped samples, drift compensation), the sample queue and
// the encoder's frames.
#include "engine/transcode_state.h"

namespace ffw {

// AudioVolume is in 1/256 steps: 256 keeps the level, 512 doubles it, 128 halves it. For S16 at
// 384, a sample of 1000 becomes (384000 + 128) >> 8 = 1500.
void TTranscodeState::ApplyVolume(AVFrame *f) const
{
    // When the frame cannot be made writable, the volume is left unapplied and no error is raised.
    if (av_frame_make_writable(f) < 0)
        return;
    const int vol = O.AudioVolume;
    const AVSampleFormat fmt = AVSampleFormat(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    // Planar data has one plane per channel holding nb_samples each; packed data has one plane
    // with all channels interleaved, hence count = nb_samples × channels.
    const int planes = planar ? f->ch_layout.nb_channels : 1;
    const int count = f->nb_samples * (planar ? 1 : f->ch_layout.nb_channels);
    for (int p = 0; p < planes; ++p) {
        uint8_t *d = f->extended_data[p];
        // Mapping to the packed format lets one case serve a format and its planar variant.
        switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_S16: {
            auto *s = reinterpret_cast<int16_t *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = int16_t(std::clamp((int(s[i]) * vol + 128) >> 8, -32768, 32767));
            break;
        }
        case AV_SAMPLE_FMT_S32: {
            auto *s = reinterpret_cast<int32_t *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = int32_t(std::clamp<int64_t>((int64_t(s[i]) * vol + 128) >> 8, INT32_MIN, INT32_MAX));
            break;
        }
        case AV_SAMPLE_FMT_U8:
            for (int i = 0; i < count; ++i)
                d[i] = uint8_t(std::clamp(((int(d[i]) - 128) * vol + 128) / 256 + 128, 0, 255));
            break;
        case AV_SAMPLE_FMT_FLT: {
            auto *s = reinterpret_cast<float *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = std::clamp(s[i] * float(vol) / 256.0f, -1.0f, 1.0f);
            break;
        }
        case AV_SAMPLE_FMT_DBL: {
            auto *s = reinterpret_cast<double *>(d);
            for (int i = 0; i < count; ++i)
                s[i] = std::clamp(s[i] * vol / 256.0, -1.0, 1.0);
            break;
        }
        // Any other sample format passes through at its own level.
        default: break;
        }
    }
}

void TTranscodeState::UpdateResampler(TOst &o, const AVFrame *frame)
{
    AVCodecContext *enc = o.Enc.get();
    const int outRate = enc->sample_rate;
    // A resampler (which also converts formats) when anything differs.
    const bool changed = !o.Audio.Swr ? true
                                : (frame->sample_rate != o.Audio.SwrInRate || frame->format != o.Audio.SwrInFormat ||
                                   av_channel_layout_compare(&frame->ch_layout, &o.Audio.SwrInLayout.Value) != 0);
    // AudioSync above 1 needs a resampler even when nothing differs, because SoundSync's drift
    // compensation works through it.
    const bool needed = frame->sample_rate != outRate || frame->format != enc->sample_fmt ||
                        av_channel_layout_compare(&frame->ch_layout, &enc->ch_layout) != 0 || O.AudioSync > 1;
    // A resampler that is needed and already matches the input is kept, so its buffered samples
    // and compensation carry on.
    if (needed && changed) {
        o.Audio.Swr.reset();
        AVChannelLayout inLayout{};
        // A layout with unspecified order is replaced by the default layout for its channel count,
        // so the resampler can map the channels.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&inLayout, &frame->ch_layout);
        if (frame->format != AV_SAMPLE_FMT_S16 && frame->sample_rate != outRate && O.Verbosity > 0)
            Reports.Log(llVerbose, QStringLiteral("Warning, using s16 intermediate sample format for resampling"));
        SwrContext *swr = nullptr;
        int err = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, outRate, &inLayout,
                                      AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        // The options call has taken its own copy, so the local layout is released here whether or
        // not the call succeeded.
        av_channel_layout_uninit(&inLayout);
        // Stored before the error check, so a context that failed to set up is still freed by its
        // owner when the exception below is raised.
        o.Audio.Swr.reset(swr);
        if (err >= 0) {
            av_opt_set_int(swr, "filter_size", 16, 0);
            av_opt_set_int(swr, "phase_shift", 10, 0);
            av_opt_set_int(swr, "linear_interp", 0, 0);
            av_opt_set_double(swr, "cutoff", 0.8, 0);
            // A surround source mixed down takes the standard coefficients
            // (centre and surrounds at -3 dB, LFE left out) whatever the
            // sample format: for integer formats the library would otherwise
            // scale the whole mix down to rule out clipping, 10 dB quieter.
            av_opt_set_double(swr, "center_mix_level", M_SQRT1_2, 0);
            av_opt_set_double(swr, "surround_mix_level", M_SQRT1_2, 0);
            av_opt_set_double(swr, "lfe_mix_level", 0, 0);
            av_opt_set_double(swr, "rematrix_maxval", 1000, 0);
            err = swr_init(swr);
        }
        if (err < 0)
            throw ConvertException(QString::asprintf("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                                     frame->ch_layout.nb_channels, frame->sample_rate,
                                                     enc->ch_layout.nb_channels, outRate));
        // Remembered so the next frame can tell whether its input still matches.
        o.Audio.SwrInRate = frame->sample_rate;
        o.Audio.SwrInFormat = frame->format;
        o.Audio.SwrInLayout.CopyFrom(frame->ch_layout);
    } else if (!needed && o.Audio.Swr) {
        o.Audio.Swr.reset();
    }

}

// The callers pass dropSamples and silence in as zero; only one of them is set, and only when a
// correction is due.
void TTranscodeState::SoundSync(TOst &o, const TIst &ist, int64_t pts, int &dropSamples, int &silence)
{
    const int outRate = o.Enc->sample_rate;
    const double syncSec = double(pts - StartTime) / AV_TIME_BASE;
    const int fifoSamples = av_audio_fifo_size(o.Audio.Fifo.get());
    if (O.AudioSync) {
        // Where the frame should start, in output samples, less where the stream stands (samples
        // stamped so far plus those still queued). At 48000 Hz, 1.0 s, SyncOpts 47000 and 500
        // queued give a delta of +500.
        const double delta = syncSec * outRate - double(o.SyncOpts) - fifoSamples;
        // A gap of up to 50 samples is ignored.
        if (std::fabs(delta) > 50) {
            // False for the first frame, so it always takes the full silence or drop below rather
            // than compensation.
            const bool pastFirst = o.Bytes > 0 || fifoSamples > 0 || o.FrameNumber > 0;
            // The threshold is in seconds and is multiplied by the rate: 0.1 s at 48000 Hz allows
            // drift of up to 4800 samples.
            if (pastFirst && std::fabs(delta) <= outRate * O.AudioDriftThreshold) {
                if (O.AudioSync >= 2 && o.Audio.Swr) {
                    // Each call corrects at most AudioSync samples, spread over outRate output
                    // samples.
                    const int comp = int(std::clamp(delta, -double(O.AudioSync), double(O.AudioSync)));
                    swr_set_compensation(o.Audio.Swr.get(), comp, outRate);
                    if (O.Verbosity > 2)
                        Reports.Log(llVerbose, QString::asprintf("compensating audio timestamp drift:%f compensation:%d in:%d",
                                                           delta, comp, outRate));
                }
            } else {
                // The first frame, or a jump beyond the drift threshold (a gap
                // or a cut): silence fills the hole, or the overlap is dropped.
                if (delta < 0) {
                    // The cast truncates, so a delta of -100.7 drops 100 samples.
                    dropSamples = int(-delta);
                    if (O.Verbosity > 2)
                        Reports.Log(llVerbose, QString::asprintf("discarding %d audio samples", dropSamples));
                } else {
                    silence = int(delta);
                    if (O.Verbosity > 2)
                        Reports.Log(llVerbose, QString::asprintf("adding %d audio samples of silence", silence));
                }
            }
        }
    } else {
        // The next sample to encode: this frame's first, less what still
        // waits in the resampler and in the queue ahead of it.
        const int64_t pending = o.Audio.Swr ? swr_get_delay(o.Audio.Swr.get(), outRate) : 0;
        // At 44100 Hz, 1 s after StartTime gives 44100; with 20 samples pending and 1000 queued,
        // next is 43080.
        int64_t next = av_rescale_rnd(pts - StartTime, outRate, AV_TIME_BASE, AV_ROUND_NEAR_INF) - pending -
                       fifoSamples;
        const bool started = o.FrameNumber > 0 || fifoSamples > 0;
        // Applies only before any output and when CutTime gives something other than INT64_MIN.
        if (!started && next < 0 && CutTime(ist) != INT64_MIN) {
            // The frame starts before the cut: its samples before it stay out.
            dropSamples = int(std::min<int64_t>(-next, INT_MAX));
            next = 0;
        } else if (started && next < o.SyncOpts) {
            // Time went back (the next joined input overlaps the last one's
            // sound): what was queued and sent stays, and this frame's
            // samples over it are left out, so the rest keeps its time.  A
            // sample or two is the resampler's rounding, not an overlap.
            if (o.SyncOpts - next > 2)
                dropSamples = int(std::min<int64_t>(o.SyncOpts - next, INT_MAX));
            next = o.SyncOpts;
        }
        // SyncOpts is now the time of the oldest queued sample, which EncodeAudioFrames stamps on
        // its next frame.
        o.SyncOpts = next;
    }
}

void TTranscodeState::QueueSilence(TOst &o, int samples)
{
    const AVCodecContext *enc = o.Enc.get();
    TSampleBuffer buf;
    // When the buffer cannot be allocated, the silence is left out and no error is raised.
    if (!buf.Allocate(enc->ch_layout.nb_channels, samples, enc->sample_fmt))
        return;
    av_samples_set_silence(buf.Data(), 0, samples, enc->ch_layout.nb_channels, enc->sample_fmt);
    // The queue reports fewer samples written when it cannot grow.
    if (av_audio_fifo_write(o.Audio.Fifo.get(), reinterpret_cast<void **>(buf.Data()), samples) < samples)
        throw ConvertException(QStringLiteral("av_fifo_realloc2() failed"));
}

void TTranscodeState::ConvertAndQueue(TOst &o, const AVFrame *frame, int dropSamples)
{
    const AVCodecContext *enc = o.Enc.get();
    // Without a resampler the frame is already in the encoder's rate, format and layout, so its
    // samples are queued as they are.
    if (!o.Audio.Swr) {
        if (!QueueSamples(o, frame->extended_data, frame->nb_samples, dropSamples))
            throw ConvertException(QStringLiteral("av_fifo_realloc2() failed"));
        return;
    }
    // The 32 extra samples give headroom over the library's estimate.
    const int outCount = swr_get_out_samples(o.Audio.Swr.get(), frame->nb_samples) + 32;
    TSampleBuffer buf;
    if (!buf.Allocate(enc->ch_layout.nb_channels, outCount, enc->sample_fmt))
        throw ConvertException(QStringLiteral("av_audio_convert() failed"));
    // The result can differ from nb_samples: the resampler may hold samples back or give out ones
    // it kept earlier.
    const int got = swr_convert(o.Audio.Swr.get(), buf.Data(), outCount,
                                const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (got < 0)
        throw ConvertException(QStringLiteral("av_audio_convert() failed"));
    // The drop is applied to the converted samples, so dropSamples counts samples at the output
    // rate.
    if (!QueueSamples(o, buf.Data(), got, dropSamples))
        throw ConvertException(QStringLiteral("av_fifo_realloc2() failed"));
}

void TTranscodeState::DoAudioOut(TOst &o, const TIst &ist, AVFrame *frame, int64_t pts)
{
    // The loudness path takes the place of this whole chain.
    if (o.Audio.Loudness.Apply)
        LoudnessOut(o, ist, frame, pts);
    else
        AudioOut(o, ist, frame, pts);
}

void TTranscodeState::AudioOut(TOst &o, const TIst &ist, AVFrame *frame, int64_t pts)
{
    // The resampler is settled first, so SoundSync sees its current delay and can set compensation
    // on it; the silence is queued ahead of the frame's samples so it fills the gap before them.
    UpdateResampler(o, frame);
    int dropSamples = 0, silence = 0;
    SoundSync(o, ist, pts, dropSamples, silence);
    if (silence > 0)
        QueueSilence(o, silence);
    ConvertAndQueue(o, frame, dropSamples);
    EncodeAudioFrames(o, false);
}

bool TTranscodeState::QueueSamples(TOst &o, uint8_t *const *data, int count, int skip)
{
    const AVCodecContext *enc = o.Enc.get();
    // A skip longer than the frame is clipped, leaving nothing to write, which counts as success.
    skip = std::min(skip, count);
    count -= skip;
    if (count <= 0)
        return true;
    uint8_t *planes[AV_NUM_DATA_POINTERS] = {};
    const bool planar = av_sample_fmt_is_planar(enc->sample_fmt);
    const int bps = av_get_bytes_per_sample(enc->sample_fmt);
    const int channels = enc->ch_layout.nb_channels;
    for (int p = 0; p < (planar ? channels : 1) && p < AV_NUM_DATA_POINTERS; ++p)
        planes[p] = data[p] + ptrdiff_t(skip) * bps * (planar ? 1 : channels);
    return av_audio_fifo_write(o.Audio.Fifo.get(), reinterpret_cast<void **>(planes), count) >= count;
}

void TTranscodeState::EncodeAudioFrames(TOst &o, bool flush)
{
    AVCodecContext *enc = o.Enc.get();
    // Fixed means every frame must hold exactly frame_size samples, unless the encoder accepts
    // variable sizes.
    const bool fixed = enc->frame_size > 0 && !(enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    for (;;) {
        const int available = av_audio_fifo_size(o.Audio.Fifo.get());
        if (available <= 0)
            return;
        int take = available;
        int size = available;
        if (fixed) {
            // Short of a full frame, the samples wait for more input unless this is the flush.
            if (available < enc->frame_size && !flush)
                return;
            take = std::min(available, enc->frame_size);
            // A short last frame is padded to frame_size with silence unless the encoder accepts a
            // small last frame. With frame_size 1024 and 300 left at flush, take is 300, size
            // 1024, and 724 samples are silence.
            size = (take < enc->frame_size && !(enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
                       ? enc->frame_size
                       : take;
        }
        TFramePtr frame(av_frame_alloc());
        AVFrame *f = frame.get();
        if (!f)
            throw ConvertException(QStringLiteral("Audio encoding failed"));
        f->nb_samples = size;
        f->format = enc->sample_fmt;
        f->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0)
            throw ConvertException(QStringLiteral("Internal error, buffer size too small"));
        if (size > take)
            av_samples_set_silence(f->extended_data, take, size - take, enc->ch_layout.nb_channels, enc->sample_fmt);
        av_audio_fifo_read(o.Audio.Fifo.get(), reinterpret_cast<void **>(f->extended_data), take);
        // The time advances by `take`, not `size`, so padding does not move later frames.
        f->pts = o.SyncOpts;
        const int err = avcodec_send_frame(enc, f);
        // The frame is released right after sending; the encoder keeps its own reference.
        frame.reset();
        if (err < 0)
            throw ConvertException(QStringLiteral("Audio encoding failed"));
        o.SyncOpts += take;
        ++o.FrameNumber;
        // The packets are pulled after each frame, so the encoder's output does not build up.
        DrainEncoder(o);
    }
}

} // namespace ffw
