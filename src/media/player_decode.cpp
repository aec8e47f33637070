// The player's worker threads: reading packets, decoding pictures into the
// two-picture queue, pacing the refresh, and the sound device's callback.
#include "media/player_playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include "base/media_common.h"
#include "base/media_logger.h"
#include "base/frame_bitmap.h"
#include "base/frame_turn.h"
#include "base/library_lock.h"

namespace ffw {

// Seconds from the library's monotonic clock (microseconds). The pacing, audio and video clocks
// here all use it.
double WallClock() { return double(av_gettime_relative()) / 1000000.0; }

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void Log(TPlayback *pb, TLogLevel level, const QString &text) { TheLogger().Log(pb->Player, level, text); }

// Returning nonzero once Abort is set makes a blocking open or read in the library give up, so the
// read thread can stop while waiting on input.
int InterruptRead(void *opaque) { return static_cast<TPlayback *>(opaque)->Abort.load() ? 1 : 0; }

// Among the streams of one kind, the one asked for when it is of that kind,
// else the one the stream analysis read the most frames of (the library's
// choice of the best stream weighs exactly that); -1 when there is none.
// Streams not chosen are not read.
int ChooseStream(AVFormatContext *ic, AVMediaType kind, int wanted = -1)
{
    // Every stream of the kind is set to be discarded first; OpenDecoder sets only the opened
    // stream back to default, so the demuxer drops packets of all the others.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == kind)
            ic->streams[i]->discard = AVDISCARD_ALL;
    // The wanted index counts only when it is in range and of the kind; otherwise a negative
    // result from av_find_best_stream becomes -1.
    if (wanted >= 0 && unsigned(wanted) < ic->nb_streams && ic->streams[wanted]->codecpar->codec_type == kind)
        return wanted;
    const int best = av_find_best_stream(ic, kind, -1, -1, nullptr, 0);
    return best >= 0 ? best : -1;
}

AVCodecContext *OpenDecoder(TPlayback *pb, AVStream *st)
{
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    // Each failing step falls through to one cleanup, and freeing a null context is allowed by the
    // library. avcodec_open2 runs under the shared library lock.
    bool ok = ctx && avcodec_parameters_to_context(ctx, st->codecpar) >= 0;
    if (ok) {
        ctx->pkt_timebase = st->time_base;
        std::lock_guard g(MediaLibraryLock());
        ok = avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    if (!ok) {
        avcodec_free_context(&ctx);
        Log(pb, llError, QStringLiteral("avcodec_open() failed."));
        return nullptr;
    }
    // Only a stream whose decoder opened is read again (see ChooseStream).
    st->discard = AVDISCARD_DEFAULT;
    return ctx;
}

// Opens the sound side: decoder, converter to signed 16-bit and the device.
// Without a device the file plays without sound.
bool OpenAudio(TPlayback *pb, int index)
{
    AVStream *st = pb->Container->streams[index];
    AVCodecContext *dec = OpenDecoder(pb, st);
    if (!dec)
        return false;
    const int channels = dec->ch_layout.nb_channels;
    // Mono and stereo pass unchanged, and every other count, including 0, is mixed to stereo: 5.1
    // becomes 2 channels. The rate is kept (44100 when unknown), so the resampler changes only
    // layout and sample format.
    pb->OutChannels = channels == 1 || channels == 2 ? channels : 2;
    pb->SampleRate = dec->sample_rate > 0 ? dec->sample_rate : 44100;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, pb->OutChannels);
    if (swr_alloc_set_opts2(&pb->Resampler, &outLayout, AV_SAMPLE_FMT_S16, pb->SampleRate, &dec->ch_layout,
                            dec->sample_fmt, pb->SampleRate, 0, nullptr) < 0 ||
        swr_init(pb->Resampler) < 0) {
        Log(pb, llError,
            QString::asprintf("Cannot convert %s sample format to %s sample format",
                              av_get_sample_fmt_name(dec->sample_fmt), av_get_sample_fmt_name(AV_SAMPLE_FMT_S16)));
        avcodec_free_context(&dec);
        return false;
    }
    // With no sound output available the decoder is freed and the file plays without sound.
    if (!pb->SdlAudio) {
        avcodec_free_context(&dec);
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = pb->SampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(pb->OutChannels);
    // The device asks for 1024 sample frames per callback.
    want.samples = 1024;
    want.callback = &TPlayerThreads::AudioCallback;
    want.userdata = pb;
    // These are set before the device opens, so they are in place when callbacks begin after
    // SDL_PauseAudioDevice below.
    pb->AudioDecoder = dec;
    pb->AudioStream = index;
    pb->AudioTimeBase = st->time_base;
    // Two bytes per 16-bit sample, times channels, times rate: stereo at 44100 Hz is 176400 bytes
    // a second.
    pb->BytesPerSecond = 2.0 * pb->OutChannels * pb->SampleRate;
    // In microseconds; -1 when the stream gives no duration.
    pb->AudioDuration = st->duration > 0 ? av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q) : -1;
    pb->AudioFrame = av_frame_alloc();
    pb->AudioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    // AudioStream goes back to -1, so OpenFile counts the sound as not opened. AudioFrame stays
    // allocated for the destructor to free.
    if (pb->AudioDevice == 0) {
        Log(pb, llError, QStringLiteral("SDL_OpenAudio() failed: ") + QString::fromUtf8(SDL_GetError()));
        pb->AudioStream = -1;
        pb->AudioDecoder = nullptr;
        avcodec_free_context(&dec);
        return false;
    }
    // Unpausing starts the callbacks, which decode from AudioQueue.
    SDL_PauseAudioDevice(pb->AudioDevice, 0);
    return true;
}

bool OpenVideo(TPlayback *pb, int index)
{
    AVStream *st = pb->Container->streams[index];
    AVCodecContext *dec = OpenDecoder(pb, st);
    if (!dec)
        return false;
    pb->VideoDecoder = dec;
    pb->VideoStream = index;
    pb->VideoTimeBase = st->time_base;
    // The window is sized for the upright picture.
    pb->Rotation = DisplayRotation(st);
    // The window is sized for the upright picture, with the decoder's width and height swapped
    // when the rotation puts it on its side.
    pb->VideoWidth = TurnsSideways(pb->Rotation) ? dec->height : dec->width;
    pb->VideoHeight = TurnsSideways(pb->Rotation) ? dec->width : dec->height;
    // The queue slots and the on-screen frame are allocated before the video thread starts using
    // them.
    for (auto &slot : pb->Pictures)
        slot.Frame = av_frame_alloc();
    pb->OnScreen = av_frame_alloc();
    // The video thread takes packets from VideoQueue, which the read thread fills.
    pb->VideoThread = std::thread(&TPlayerThreads::Video, pb);
    return true;
}

// Every failure sets OpenError. Once Container is set, it stays in pb for the destructor to close.
bool OpenFile(TPlayback *pb)
{
    const QByteArray name = MediaFileName(pb->FileName);
    AVFormatContext *ic = avformat_alloc_context();
    if (!ic) {
        pb->OpenError = QStringLiteral("av_mallocz() failed.");
        return false;
    }
    // Set before avformat_open_input, so the open itself can be cut short by Abort.
    ic->interrupt_callback.callback = &InterruptRead;
    ic->interrupt_callback.opaque = pb;
    const int err = avformat_open_input(&ic, name.constData(), nullptr, nullptr);
    if (err < 0) {
        pb->OpenError = OpenErrorText(pb->FileName, err);
        return false;
    }
    pb->Container = ic;
    int found;
    {
        std::lock_guard g(MediaLibraryLock());
        found = avformat_find_stream_info(ic, nullptr);
    }
    if (found < 0) {
        pb->OpenError = QString::asprintf("%s: could not find codec parameters", qUtf8Printable(pb->FileName));
        return false;
    }
    const QString format = QString::fromLatin1(ic->iformat->name);
    // Still pictures are "image2" or any "*_pipe" demuxer other than "image2pipe". For them a
    // failed read does not mark the end of the file.
    pb->StillImage = format == QLatin1String("image2") ||
                     (format.endsWith(QLatin1String("_pipe")) && format != QLatin1String("image2pipe"));
    pb->LiveCapture = format == QLatin1String("vfwcap") || format == QLatin1String("vfwcapture") ||
                      format == QLatin1String("video4linux2,v4l2") || format == QLatin1String("x11grab");
    // Microseconds; the start defaults to 0 and the duration to -1 when unknown or not positive.
    pb->StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    pb->Duration = ic->duration != AV_NOPTS_VALUE && ic->duration > 0 ? ic->duration : -1;

    // The video stream is left to the analysis; the sound may follow AudioChoice. Either one may
    // fail to open, and only when neither opened does the file fail.
    const int video = pb->DisableVideo ? -1 : ChooseStream(ic, AVMEDIA_TYPE_VIDEO);
    const int audio = pb->DisableAudio ? -1 : ChooseStream(ic, AVMEDIA_TYPE_AUDIO, pb->AudioChoice);
    if (audio >= 0)
        OpenAudio(pb, audio);
    if (video >= 0)
        OpenVideo(pb, video);
    if (pb->AudioStream < 0 && pb->VideoStream < 0) {
        pb->OpenError =
            QString::asprintf("%s: could not open codecs, no stream to play.", qUtf8Printable(pb->FileName));
        return false;
    }
    return true;
}

// Writes a 24-bit bitmap back into a planar 4:2:0 picture of its size.
bool BitmapToFrame(SwsContext *&sws, const TFastDIB &dib, AVFrame *f)
{
    // The source starts at Line(0) with a negative stride, so each following row is read one
    // stride lower in memory. The cached context is reused while sizes and formats stay the same.
    sws = sws_getCachedContext(sws, dib.Width(), dib.Height(), AV_PIX_FMT_BGR24, f->width, f->height,
                               AVPixelFormat(f->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    const uint8_t *src[4] = {dib.Line(0), nullptr, nullptr, nullptr};
    const int srcStride[4] = {-int(dib.Stride()), 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, dib.Height(), f->data, f->linesize);
    return true;
}

// Conversion contexts and the bitmap kept between pictures; with the thread_local in QueuePicture
// there is one per thread, freed when that thread ends.
struct THookState {
    SwsContext *ToRGB = nullptr;
    SwsContext *FromRGB = nullptr;
    TFastDIB Bitmap;
    ~THookState()
    {
        sws_freeContext(ToRGB);
        sws_freeContext(FromRGB);
    }
};

// Converts the picture to a bitmap, lets the player change it, and writes it back into the same
// frame. Making the frame writable first keeps the change from reaching a buffer it shares.
void RunHook(TPlayback *pb, THookState &hook, AVFrame *f, double pts)
{
    TCustomPlayer *player = pb->Player;
    if (av_frame_make_writable(f) < 0)
        return;
    if (!FrameToBitmap(hook.ToRGB, f, hook.Bitmap)) {
        Log(pb, llError, QStringLiteral("Cannot initialize the toRGB conversion context"));
        return;
    }
    try {
        // The hook gets microseconds from the file's start: pts 12.5 s with StartTime 1,000,000
        // gives 11,500,000. When the hook throws, the error is logged and the picture goes on
        // unchanged.
        player->OnHook(player, hook.Bitmap, int64_t(std::llround(pts * 1000000.0)) - pb->StartTime);
    } catch (const std::exception &e) {
        Log(pb, llError, QStringLiteral("Error occurs OnHook: ") + QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        Log(pb, llError, QStringLiteral("Error occurs OnHook: unknown exception"));
        return;
    }
    if (!BitmapToFrame(hook.FromRGB, hook.Bitmap, f))
        Log(pb, llError, QStringLiteral("Cannot initialize the fromRGB conversion context"));
}

} // namespace

// ---------------------------------------------------------------- queues

void TPacketQueue::Put(AVPacket *packet)
{
    // The queue takes ownership; after Abort a packet is freed at once. A null packet is a drain
    // entry: Count includes it, but it adds no bytes. Each packet counts its data plus the packet
    // struct, so many tiny packets still add up.
    std::lock_guard<std::mutex> g(lock_);
    if (abort_) {
        av_packet_free(&packet);
        return;
    }
    entries_.push_back({packet, false});
    if (packet)
        bytes_ += packet->size + int64_t(sizeof(AVPacket));
    cond_.notify_one();
}

void TPacketQueue::PutFlush(double seekTo)
{
    std::lock_guard<std::mutex> g(lock_);
    // The entry carries the seek target in seconds, -1 for byte seeks; both decode loops read it.
    entries_.push_back({nullptr, true, seekTo});
    cond_.notify_one();
}

// Returns 1 with an entry whose packet the caller now owns, 0 when empty and not blocking, and -1
// once aborted, even if entries remain.
int TPacketQueue::Get(Entry &entry, bool block)
{
    std::unique_lock<std::mutex> l(lock_);
    for (;;) {
        if (abort_)
            return -1;
        if (!entries_.empty()) {
            entry = entries_.front();
            entries_.pop_front();
            if (entry.Packet)
                bytes_ -= entry.Packet->size + int64_t(sizeof(AVPacket));
            return 1;
        }
        if (!block)
            return 0;
        cond_.wait(l);
    }
}

// Frees every queued packet and resets the byte count; the abort state stays as it was.
void TPacketQueue::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    for (Entry &e : entries_)
        av_packet_free(&e.Packet);
    entries_.clear();
    bytes_ = 0;
}

// Wakes every blocked Get, which then returns -1. Nothing here resets abort_.
void TPacketQueue::Abort()
{
    std::lock_guard<std::mutex> g(lock_);
    abort_ = true;
    cond_.notify_all();
}

int64_t TPacketQueue::Bytes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return bytes_;
}

int TPacketQueue::Count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int(entries_.size());
}

// ---------------------------------------------------------------- playback

TPlayback::~TPlayback()
{
    // Decoders and the container are freed under the shared library lock, like their opening.
    for (auto &slot : Pictures)
        av_frame_free(&slot.Frame);
    av_frame_free(&OnScreen);
    av_frame_free(&AudioFrame);
    swr_free(&Resampler);
    sws_freeContext(DisplaySws);
    {
        std::lock_guard g(MediaLibraryLock());
        avcodec_free_context(&AudioDecoder);
        avcodec_free_context(&VideoDecoder);
        avformat_close_input(&Container);
    }
}

// AudioClock marks the end of the decoded sound. The part of the buffer not yet handed over and
// the whole last callback's buffer are taken off, and the time since that callback is added back,
// capped at that buffer's length. At 176400 B/s with 8192 bytes left, a 4096-byte callback 10 ms
// ago and AudioClock 5.0: 5.0 − 0.0464 − 0.0232 + 0.01 = 4.940.
double TPlayback::AudioClockNow()
{
    std::lock_guard<std::mutex> g(AudioLock);
    if (!HasAudioClock)
        return StartTime / 1000000.0;
    // The end of what the device was given, less the part it has not played
    // yet: the last callback's buffer plays out from the moment of the call.
    const double handed = CallbackBytes / BytesPerSecond;
    const double played = Paused ? 0 : std::clamp(WallClock() - CallbackTime, 0.0, handed);
    return AudioClock - (AudioSize - AudioIndex) / BytesPerSecond - handed + played;
}

// The video clock is wall time plus the drift recorded with the screen picture, frozen at
// ScreenPTS while paused, and the file start before any picture.
double TPlayback::VideoClockNow()
{
    std::lock_guard<std::mutex> g(ClockLock);
    if (!HasScreenPicture)
        return StartTime / 1000000.0;
    if (Paused)
        return ScreenPTS;
    return WallClock() + ScreenDrift;
}

// The sound leads whenever a sound stream is open; the video clock leads only without one.
double TPlayback::MasterClock() { return AudioStream >= 0 ? AudioClockNow() : VideoClockNow(); }

// ---------------------------------------------------------------- reading

void TPlayerThreads::Read(TPlayback *pb)
{
    // ReadResult is -1 after a failed open and 1 once reading starts. A container that was opened
    // stays in pb for the destructor.
    if (!OpenFile(pb)) {
        pb->ReadResult = -1;
        return;
    }
    AVFormatContext *ic = pb->Container;
    const QByteArray shownName = pb->FileName.toUtf8();
    pb->ReadResult = 1;
    bool wasPaused = pb->Paused;
    bool ioError = false;
    AVPacket *packet = nullptr;
    while (!pb->Abort) {
        // A change of Paused is passed on to the demuxer only when it changes.
        if (pb->Paused != wasPaused) {
            wasPaused = pb->Paused;
            if (wasPaused)
                av_read_pause(ic);
            else
                av_read_play(ic);
        }
        bool seek = false;
        int64_t target = 0;
        int flags = 0;
        {
            // Target and flags are copied together under SeekLock, so both come from the same
            // request.
            std::lock_guard<std::mutex> g(pb->SeekLock);
            if (pb->SeekPending) {
                seek = true;
                target = pb->SeekTarget;
                flags = pb->SeekFlags;
            }
        }
        if (seek) {
            // The whole range is allowed: the nearest point the demuxer can
            // reach wins, also for targets at the very start or end.
            // Only a flushed picture queue has old pictures to drop: after a
            // failed seek the pictures go on from where they were.
            bool flushedPictures = false;
            // Stream -1 makes the target AV_TIME_BASE microseconds, or bytes with
            // AVSEEK_FLAG_BYTE, and the INT64_MIN..INT64_MAX bounds accept any reachable point.
            if (avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, flags) < 0) {
                Log(pb, llError, QString::asprintf("%s: error while seeking", shownName.constData()));
            } else {
                // The demuxer lands on the key picture before the target,
                // which in files with key pictures seconds apart (most made
                // by encoders' defaults) is far from it: the decoders go on
                // to the target itself, as a user placing a clip expects.
                const double seekTo = (flags & AVSEEK_FLAG_BYTE) ? -1.0 : target / double(AV_TIME_BASE);
                if (pb->AudioStream >= 0) {
                    // Old packets are dropped first and the flush entry queued after, so each
                    // decoder meets the flush before any packet from the new place.
                    pb->AudioQueue.Clear();
                    pb->AudioQueue.PutFlush(seekTo);
                }
                if (pb->VideoStream >= 0) {
                    pb->VideoQueue.Clear();
                    pb->VideoQueue.PutFlush(seekTo);
                    pb->Player->pictureEvent_ = false;
                    flushedPictures = true;
                }
            }
            // The end-of-file state is reset whether the seek succeeded or not, so reading goes on
            // from wherever the demuxer stands.
            pb->EndOfFile = false;
            pb->Drained = false;
            pb->EndReported = false;
            pb->VideoDecoderEmptied = false;
            {
                // Both under the lock: a pause looks at the two together.
                std::lock_guard<std::mutex> g(pb->SeekLock);
                pb->DiscardOld = flushedPictures;
                // No picture after a flush is coming to end a paused seek.
                if (!flushedPictures)
                    pb->ShowAfterSeek = false;
                pb->SeekPending = false;
            }
            // Set only after SeekPending has been cleared.
            pb->Player->seekDone_ = true;
            continue;
        }
        const bool hasAudio = pb->AudioStream >= 0, hasVideo = pb->VideoStream >= 0;
        // Reading pauses while the two queues together exceed MaxQueueBytes, or while every open
        // stream already holds enough.
        if (pb->AudioQueue.Bytes() + pb->VideoQueue.Bytes() > MaxQueueBytes ||
            ((!hasAudio || pb->AudioQueue.Bytes() > EnoughAudioBytes) &&
             (!hasVideo || pb->VideoQueue.Count() > EnoughPackets))) {
            SleepMs(10);
            continue;
        }
        if (pb->EndOfFile) {
            // One drain entry at a time is enough to empty the decoder.
            if (hasVideo && pb->VideoQueue.Count() == 0)
                pb->VideoQueue.Put(nullptr);
            pb->Player->pictureEvent_ = true;
            SleepMs(10);
            // Drained is set once both queues have been emptied after the end of the file.
            if (pb->AudioQueue.Count() == 0 && pb->VideoQueue.Count() == 0)
                pb->Drained = true;
            continue;
        }
        if (!packet)
            packet = av_packet_alloc();
        // InsideRead is true only while av_read_frame runs.
        pb->InsideRead = true;
        const int r = av_read_frame(ic, packet);
        pb->InsideRead = false;
        // EAGAIN means no packet yet: the read is tried again after 10 ms.
        if (r == AVERROR(EAGAIN)) {
            SleepMs(10);
            continue;
        }
        if (r < 0) {
            pb->Player->pictureEvent_ = true;
            if (pb->Abort)
                break;
            // Still pictures never set EndOfFile and keep retrying every 100 ms. For other files
            // the end or error is logged once, until a seek clears EndOfFile.
            if (!pb->StillImage && !pb->EndOfFile) {
                pb->EndOfFile = true;
                if (r == AVERROR_EOF)
                    Log(pb, llInfo, QString::asprintf("reach end of file: %s", shownName.constData()));
                else
                    Log(pb, llError, QString::asprintf("error #%d while reading file: %s", r, shownName.constData()));
            }
            // An error on the I/O layer ends the thread, and without Abort the player is then told
            // to quit.
            if (ic->pb && ic->pb->error) {
                ioError = true;
                break;
            }
            SleepMs(100);
            continue;
        }
        // The queue now owns the packet, and a new one is allocated on the next pass. Packets of
        // streams not played are unreferenced and the packet is reused.
        if (packet->stream_index == pb->AudioStream) {
            pb->AudioQueue.Put(packet);
            packet = nullptr;
        } else if (packet->stream_index == pb->VideoStream) {
            pb->VideoQueue.Put(packet);
            packet = nullptr;
        } else {
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    if (ioError && !pb->Abort)
        pb->Player->PostPlayEvent(TCustomPlayer::PlayEvent::Quit);
}

// ---------------------------------------------------------------- video

void TPlayerThreads::Refresh(TPlayback *pb)
{
    TCustomPlayer *player = pb->Player;
    while (!pb->Abort) {
        // A new Refresh event is posted only once refreshPending_ has gone back to false, so at
        // most one waits at a time; the check runs every 20 ms when sound is being drawn,
        // otherwise every 5 ms.
        if (!player->refreshPending_.exchange(true))
            player->PostPlayEvent(TCustomPlayer::PlayEvent::Refresh);
        SleepMs(pb->AudioDisplay && pb->AudioStream >= 0 ? 20 : 5);
    }
}

// Takes over the frame's reference, leaving picture empty, and blocks until a slot is free or
// playback aborts.
void TPlayerThreads::QueuePicture(TPlayback *pb, AVFrame *picture, double pts, int64_t pos, bool firstAfterFlush)
{
    TCustomPlayer *player = pb->Player;
    std::unique_lock<std::mutex> l(pb->PictureLock);
    if (pb->PictureCount >= PictureQueueSize && !player->refreshPending_)
        pb->SkipRatio = std::max(0.95, pb->SkipRatio * 0.95);
    // Woken when the refresh takes a slot, when a flush empties the queue, or on abort.
    pb->PictureCond.wait(l, [pb] { return pb->PictureCount < PictureQueueSize || pb->Abort; });
    if (pb->Abort)
        return;
    // The slot at the write index is free: the refresh only reads queued
    // slots, and the picture on screen is a reference of its own.
    TPictureSlot &slot = pb->Pictures[pb->WriteIndex];
    // The lock is released while the frame is moved and the hook runs. The slot counts as queued
    // only when PictureCount rises at the end.
    l.unlock();
    av_frame_unref(slot.Frame);
    av_frame_move_ref(slot.Frame, picture);
    if (player->Hook && player->OnHook) {
        thread_local THookState hook;
        RunHook(pb, hook, slot.Frame, pts);
    }
    double due;
    // Read before ClockLock is taken, so AudioLock and ClockLock are never held together here.
    const double audioClock = pb->AudioStream >= 0 ? pb->AudioClockNow() : 0;
    {
        std::lock_guard<std::mutex> g(pb->ClockLock);
        // The delay is the pts step from the previous picture, 0.04 s at 25 fps; a step that is
        // not positive, or 10 s or more, reuses the last good delay.
        double delay = pts - pb->LastPTS;
        if (!pb->HasLastPTS || delay <= 0 || delay >= 10.0)
            delay = pb->LastDelay;
        else
            pb->LastDelay = delay;
        pb->LastPTS = pts;
        pb->HasLastPTS = true;
        if (pb->AudioStream >= 0) {
            // The same value VideoClockNow gives, worked out inline because ClockLock is already
            // held and VideoClockNow takes it too.
            const double video = !pb->HasScreenPicture ? pb->StartTime / 1000000.0
                                 : pb->Paused        ? pb->ScreenPTS
                                                     : WallClock() + pb->ScreenDrift;
            const double diff = video - audioClock;
            // Half a picture's delay either way: one doubled or skipped delay
            // then moves the picture from one edge of the band to the other,
            // so the drift stays within half a picture instead of a whole one.
            const double threshold = std::max(delay / 2, 0.01);
            // With a 0.04 s delay the threshold is 0.02: video 0.03 s behind the sound is shown at
            // once (delay 0), and 0.03 s ahead waits 0.08 s. A gap of 10 s or more is left alone.
            if (std::fabs(diff) < 10.0) {
                if (diff <= -threshold)
                    delay = 0;
                else if (diff >= threshold)
                    delay = 2 * delay;
            }
        }
        // FrameTimer adds up the delays in wall-clock seconds from the time a flush set; each slot
        // gets its own due time.
        pb->FrameTimer += delay;
        due = pb->FrameTimer;
    }
    l.lock();
    slot.PTS = pts;
    slot.Position = pos;
    slot.DueTime = due;
    slot.FirstAfterFlush = firstAfterFlush;
    // The ring index wraps at PictureQueueSize.
    pb->WriteIndex = (pb->WriteIndex + 1) % PictureQueueSize;
    ++pb->PictureCount;
}

void TPlayerThreads::Video(TPlayback *pb)
{
    TCustomPlayer *player = pb->Player;
    AVCodecContext *dec = pb->VideoDecoder;
    AVFrame *frame = av_frame_alloc();
    AVFrame *converted = av_frame_alloc();
    SwsContext *toYUV = nullptr;
    AVFrame *turned = av_frame_alloc();
    SwsContext *turnSws = nullptr;
    double skipCount = 0;
    const AVStream *st = pb->Container->streams[pb->VideoStream];
    // One picture's length in seconds, from the average rate, else 0.04 s (25 fps).
    const double frameDuration = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0
                                     ? av_q2d(av_inv_q(st->avg_frame_rate))
                                     : 0.04;
    double seekTo = -1; // pictures that end before it lead up to a seek's target
    while (!pb->Abort) {
        // While paused, no packets are taken, except while OpenPausedCount is stepping or a paused
        // seek still waits to show its first picture.
        if (pb->Paused && pb->OpenPausedCount == 0 && !pb->ShowAfterSeek) {
            SleepMs(10);
            continue;
        }
        TPacketQueue::Entry entry;
        if (pb->VideoQueue.Get(entry, true) < 0)
            break;
        player->pictureEvent_ = true;
        // A flush empties the decoder, restarts pacing from now, and drops every queued picture by
        // moving ReadIndex to WriteIndex; a QueuePicture waiting for room is woken.
        if (entry.Flush) {
            seekTo = entry.SeekTo;
            avcodec_flush_buffers(dec);
            {
                std::lock_guard<std::mutex> g(pb->ClockLock);
                pb->FrameTimer = WallClock();
                pb->HasLastPTS = false;
                pb->LastDelay = 0;
            }
            {
                std::lock_guard<std::mutex> g(pb->PictureLock);
                pb->SkipRatio = 1.0;
                // Pictures from before the seek are never shown.
                pb->PictureCount = 0;
                pb->ReadIndex = pb->WriteIndex;
                pb->PictureCond.notify_all();
            }
            skipCount = 0;
            // Marks the next picture that is queued as the first after the seek.
            pb->FlushDecoded = true;
            continue;
        }
        const bool drain = entry.Packet == nullptr;
        // A null packet starts draining: the decoder then gives out its delayed pictures until it
        // reports the end.
        avcodec_send_packet(dec, entry.Packet);
        av_packet_free(&entry.Packet);
        bool got = false;
        while (!pb->Abort && avcodec_receive_frame(dec, frame) == 0) {
            got = true;
            if (seekTo >= 0) {
                const int64_t t = frame->best_effort_timestamp;
                // Pictures that end at or before the target are dropped. With time base 1/90000, t
                // = 900000 is 10.0 s and ends at 10.04, before a 12.0 target. The first picture
                // that ends later, or one without a time, ends the trimming.
                if (t != AV_NOPTS_VALUE && t * av_q2d(pb->VideoTimeBase) + frameDuration <= seekTo) {
                    av_frame_unref(frame);
                    continue;
                }
                seekTo = -1;
            }
            double ratio;
            {
                std::lock_guard<std::mutex> g(pb->PictureLock);
                ratio = pb->SkipRatio;
            }
            skipCount += 1;
            if (skipCount < ratio) {
                av_frame_unref(frame);
                continue;
            }
            // A ratio r above 1 keeps about one picture in r: with 2.0 the count goes 1 (skipped),
            // 2 (kept, back to 0). At 1 or below every picture is kept.
            skipCount -= std::max(ratio, 1.0);
            // exchange marks exactly one picture. Keeping it also ends the seek state under
            // SeekLock, so a paused seek stops waiting.
            const bool firstAfterFlush = pb->FlushDecoded.exchange(false);
            if (firstAfterFlush) {
                std::lock_guard<std::mutex> g(pb->SeekLock);
                pb->DiscardOld = false;
                pb->ShowAfterSeek = false;
            }
            // A picture without a time takes the video clock.  A time of 0 is
            // a real time (the first picture after a seek to the start).
            const bool timed = frame->best_effort_timestamp != AV_NOPTS_VALUE;
            double pts = timed ? frame->best_effort_timestamp * av_q2d(pb->VideoTimeBase) : 0;
            {
                std::lock_guard<std::mutex> g(pb->ClockLock);
                if (timed)
                    pb->VideoClock = pts;
                else
                    pts = pb->VideoClock;
                // The clock moves on to the next picture's expected time; each repeat_pict adds
                // half a picture: 1 at 25 fps adds 0.06 s.
                pb->VideoClock += frameDuration * (1 + frame->repeat_pict * 0.5);
            }
            const int64_t pos = frame->pkt_pos;
            // Pictures go on as planar 4:2:0 at an even size, upright.
            const int w = frame->width & ~1, h = frame->height & ~1;
            AVFrame *ready = nullptr;
            // 4:2:0 pictures pass as they are, with their size trimmed to even: 1921x1081 is
            // treated as 1920x1080. Other formats are scaled into converted at that even size.
            if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
                frame->width = w;
                frame->height = h;
                ready = frame;
            } else {
                av_frame_unref(converted);
                converted->format = AV_PIX_FMT_YUV420P;
                converted->width = w;
                converted->height = h;
                toYUV = sws_getCachedContext(toYUV, frame->width, frame->height, AVPixelFormat(frame->format), w,
                                             h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
                // When the context or buffer cannot be made, ready stays null and the picture is
                // dropped; the clock has already moved on.
                if (toYUV && av_frame_get_buffer(converted, 0) >= 0) {
                    sws_scale(toYUV, frame->data, frame->linesize, 0, frame->height, converted->data,
                              converted->linesize);
                    converted->sample_aspect_ratio = frame->sample_aspect_ratio;
                    ready = converted;
                }
            }
            // A turn that fails also drops the picture.
            if (ready && pb->Rotation)
                ready = TurnFrame(ready, pb->Rotation, turned, turnSws) ? turned : nullptr;
            if (ready)
                QueuePicture(pb, ready, pts, pos, firstAfterFlush);
            av_frame_unref(frame);
            player->pictureEvent_ = true;
            pb->EndReported = false;
            // Each picture received moves OpenPausedCount from 1 to 2, and from 2 to 0; other
            // values stay.
            int step = pb->OpenPausedCount;
            if (step == 1)
                pb->OpenPausedCount = 2;
            else if (step == 2)
                pb->OpenPausedCount = 0;
        }
        // A drain that gives no picture means the decoder is empty; the position is reported
        // unless the end has already been reported. Any picture received clears the empty mark.
        if (drain && !got) {
            pb->VideoDecoderEmptied = true;
            if (!pb->EndReported)
                player->ReportPosition(pb);
        } else if (got) {
            pb->VideoDecoderEmptied = false;
        }
    }
    sws_freeContext(toYUV);
    sws_freeContext(turnSws);
    av_frame_free(&converted);
    av_frame_free(&turned);
    av_frame_free(&frame);
}

// ---------------------------------------------------------------- sound

namespace {

// Decodes the next piece of sound into the audio buffer.  Returns its size
// in bytes, or -1 when there is nothing to play (paused, nothing read yet,
// or a decoding failure, which `failure` then names).
int DecodeAudio(TPlayback *pb, QString &failure)
{
    // While paused nothing is decoded, so the callback plays silence and the clock holds still.
    if (pb->Paused)
        return -1;
    AVCodecContext *dec = pb->AudioDecoder;
    AVFrame *f = pb->AudioFrame;
    for (;;) {
        const int r = avcodec_receive_frame(dec, f);
        // Sound that ends at or before the seek target is dropped, as the video thread drops
        // pictures; 1024 samples at 48000 Hz last 0.0213 s.
        if (r == 0 && pb->AudioSeekTo >= 0 && f->pts != AV_NOPTS_VALUE && f->sample_rate > 0) {
            // Sound before a seek's target would play ahead of its picture.
            if (f->pts * av_q2d(pb->AudioTimeBase) + double(f->nb_samples) / f->sample_rate <= pb->AudioSeekTo) {
                av_frame_unref(f);
                continue;
            }
            pb->AudioSeekTo = -1;
        }
        if (r == 0) {
            // Sized for the resampler's largest possible output, in samples × channels × 2 bytes.
            // The buffer only ever grows.
            const int maxOut = swr_get_out_samples(pb->Resampler, f->nb_samples);
            const size_t need = size_t(std::max(maxOut, 0)) * size_t(pb->OutChannels) * 2;
            if (pb->AudioBuffer.size() < need)
                pb->AudioBuffer.resize(need);
            uint8_t *out = pb->AudioBuffer.data();
            const int n = swr_convert(pb->Resampler, &out, maxOut, const_cast<const uint8_t **>(f->extended_data),
                                      f->nb_samples);
            // The clock is set to the frame's start, then moved on by the converted length, so it
            // marks the end of the data in AudioBuffer, as AudioClockNow expects: 4096 stereo
            // bytes at 44100 Hz add 0.0232 s.
            if (f->pts != AV_NOPTS_VALUE) {
                pb->AudioClock = f->pts * av_q2d(pb->AudioTimeBase);
                pb->HasAudioClock = true;
            }
            av_frame_unref(f);
            if (n < 0) {
                failure = QStringLiteral("av_audio_convert() failed");
                return -1;
            }
            const int bytes = n * pb->OutChannels * 2;
            pb->AudioClock += bytes / pb->BytesPerSecond;
            if (pb->AudioDisplay) {
                const int16_t *s = reinterpret_cast<const int16_t *>(out);
                pb->Wave.assign(s, s + n * pb->OutChannels);
            }
            // A frame that yields no output yet (held in the resampler) moves on to the next one.
            if (bytes > 0)
                return bytes;
            continue;
        }
        // EAGAIN or end of stream both move on to the queue for more input; any other code is a
        // failure.
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
            failure = QStringLiteral("avcodec_decode_audio2() failed");
            return -1;
        }
        TPacketQueue::Entry entry;
        // The callback never waits for the reader: an empty queue gives -1 and silence.
        if (pb->AudioQueue.Get(entry, false) <= 0)
            return -1;
        if (entry.Flush) {
            avcodec_flush_buffers(dec);
            pb->AudioSeekTo = entry.SeekTo;
            pb->HasAudioClock = false;
            // Without pictures the sound's clock is the position, and it
            // may go back after a seek.
            if (pb->VideoStream < 0 || !pb->HasPictureClock())
                pb->ResetPositionFloor = true;
            continue;
        }
        // Drain entries, queued for the video thread at the end, are skipped here.
        if (!entry.Packet)
            continue;
        // The packet's time sets the clock before decoding, so it already has a value before the
        // first frame comes out.
        if (entry.Packet->pts != AV_NOPTS_VALUE) {
            pb->AudioClock = entry.Packet->pts * av_q2d(pb->AudioTimeBase);
            pb->HasAudioClock = true;
        }
        const int sent = avcodec_send_packet(dec, entry.Packet);
        av_packet_free(&entry.Packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            failure = QStringLiteral("avcodec_decode_audio2() failed");
            return -1;
        }
    }
}

} // namespace

// Runs on the sound device's thread. The whole fill happens under AudioLock, so AudioClockNow
// always sees the buffer and the clock from the same state.
void TPlayerThreads::AudioCallback(void *opaque, Uint8 *stream, int len)
{
    TPlayback *pb = static_cast<TPlayback *>(opaque);
    TCustomPlayer *player = pb->Player;
    QString failure;
    {
        std::lock_guard<std::mutex> g(pb->AudioLock);
        pb->CallbackTime = WallClock();
        pb->CallbackBytes = len;
        // Zeroed first because SDL_MixAudioFormat adds into the stream; when muted or at volume 0
        // the output stays silent, yet decoded sound is still used up and the clock moves on.
        std::memset(stream, 0, size_t(len));
        const bool mute = player->Mute();
        const int volume = player->AudioVolume();
        while (len > 0) {
            if (pb->AudioIndex >= pb->AudioSize) {
                const int n = pb->Abort ? -1 : DecodeAudio(pb, failure);
                pb->AudioIndex = 0;
                if (n < 0) {
                    // Silence, which does not move the clock.
                    const int silence = std::min(len, SilenceBytes);
                    stream += silence;
                    len -= silence;
                    pb->AudioSize = 0;
                    continue;
                }
                pb->AudioSize = n;
            }
            // Copies whatever is left of the decoded piece, up to the space left in the device's
            // buffer.
            const int chunk = std::min(len, pb->AudioSize - pb->AudioIndex);
            if (!mute && volume > 0)
                SDL_MixAudioFormat(stream, pb->AudioBuffer.data() + pb->AudioIndex, AUDIO_S16SYS, Uint32(chunk),
                                   volume);
            stream += chunk;
            len -= chunk;
            pb->AudioIndex += chunk;
        }
    }
    // Logged outside the lock: the logger may wait for the main thread.
    if (!failure.isEmpty())
        Log(pb, llError, failure);
}

} // namespace ffw
