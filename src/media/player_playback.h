// The state of one opened file of the player, shared by its threads.  Only
// the player's own sources include this.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "media/media_player.h"
#include "media/player_screen.h"

namespace ffw {

// Limits of the reading thread: all queues together, and "enough" of each.
constexpr int64_t MaxQueueBytes = 15728640;
constexpr int64_t EnoughAudioBytes = 327680;
constexpr int EnoughPackets = 5;
constexpr int PictureQueueSize = 2;
constexpr int SilenceBytes = 1024;

double WallClock();

// A packet queue of one stream.  A flush entry tells the decoder to drop
// what it holds (after a seek); an entry without packet drains the decoder
// at the end of the file.
class TPacketQueue {
public:
    struct Entry {
        AVPacket *Packet = nullptr;
        bool Flush = false;
        // With a flush: the time (seconds, the stream's clock) the seek asked
        // for; what decodes before it only leads up to it. Negative: none.
        double SeekTo = -1;
    };
    ~TPacketQueue() { Clear(); }
    void Put(AVPacket *packet);      // takes the packet; null = drain
    void PutFlush(double seekTo = -1);
    // 1 with an entry, 0 when empty (not blocking), -1 when aborted.
    int Get(Entry &entry, bool block);
    void Clear();
    void Abort();
    int64_t Bytes() const;
    int Count() const;

private:
    mutable std::mutex lock_;
    std::condition_variable cond_;
    std::deque<Entry> entries_;
    int64_t bytes_ = 0;
    bool abort_ = false;
};

struct TPictureSlot {
    AVFrame *Frame = nullptr;        // planar 4:2:0 at the even video size
    double PTS = 0;
    double DueTime = 0;
    int64_t Position = -1;
    bool FirstAfterFlush = false;   // the first picture after a seek
};

struct TPlayback {
    TCustomPlayer *Player = nullptr;
    QString FileName;
    bool DisableAudio = false, DisableVideo = false, DisplayOn = true;
    int AudioChoice = -1; // the audio stream asked for; -1 the best one

    AVFormatContext *Container = nullptr;
    std::atomic<bool> Abort{false};
    std::atomic<int> ReadResult{0};   // 1 opened, negative failed
    QString OpenError;

    // Streams.
    int AudioStream = -1, VideoStream = -1;
    AVCodecContext *AudioDecoder = nullptr, *VideoDecoder = nullptr;
    TPacketQueue AudioQueue, VideoQueue;
    int VideoWidth = 0, VideoHeight = 0;   // of the upright picture, for OnFileOpen
    int Rotation = 0;                      // clockwise turn of the stored pictures
    AVRational VideoTimeBase{0, 1}, AudioTimeBase{0, 1};

    // Picture queue, guarded by PictureLock.
    std::mutex PictureLock;
    std::condition_variable PictureCond;
    TPictureSlot Pictures[PictureQueueSize];
    int ReadIndex = 0, WriteIndex = 0, PictureCount = 0;
    double SkipRatio = 1.0;
    // The picture on screen, kept for CurrentFrame and redisplay.
    AVFrame *OnScreen = nullptr;
    double OnScreenPTS = 0;

    // Video clocks, guarded by ClockLock.
    std::mutex ClockLock;
    double VideoClock = 0;
    double ScreenPTS = 0;          // time of the picture on screen
    double ScreenDrift = 0;        // that time minus the wall clock when shown
    bool HasScreenPicture = false;
    std::atomic<bool> PictureShown{false}; // HasScreenPicture, read without the lock
    double FrameTimer = 0;
    double LastDelay = 0.04;
    double LastPTS = 0;
    bool HasLastPTS = false;
    double PausedAt = 0;

    std::atomic<bool> Paused{false};
    std::atomic<int> OpenPausedCount{0};
    // Seek request, guarded by SeekLock.
    std::mutex SeekLock;
    bool SeekPending = false;
    int64_t SeekTarget = 0;
    int SeekRelative = 0;
    int SeekFlags = 0;
    std::atomic<bool> ShowAfterSeek{false};
    std::atomic<bool> DiscardOld{false};
    std::atomic<bool> FlushDecoded{false};
    // The sound's seek target (seconds), read and written by the sound
    // callback only; negative when no seek is being reached.
    double AudioSeekTo = -1;
    // Set when the first picture (or sound) after a seek is played: the
    // reported position may then go back.
    std::atomic<bool> ResetPositionFloor{false};

    // The video decoder was drained at the end and gave no picture: a video
    // track that never decodes has nothing more to come.
    std::atomic<bool> VideoDecoderEmptied{false};
    std::atomic<bool> EndOfFile{false};
    std::atomic<bool> Drained{false};
    std::atomic<bool> EndReported{false};
    std::atomic<bool> InsideRead{false};

    // Sound, guarded by AudioLock (the callback holds it while it works).
    std::mutex AudioLock;
    SDL_AudioDeviceID AudioDevice = 0;
    bool SdlAudio = false;          // the SDL audio part was started for us
    SwrContext *Resampler = nullptr;
    int OutChannels = 2, SampleRate = 44100;
    double BytesPerSecond = 1;
    std::vector<uint8_t> AudioBuffer;
    int AudioIndex = 0, AudioSize = 0;
    double AudioClock = 0;
    bool HasAudioClock = false;
    double CallbackTime = 0;        // wall clock of the last device callback
    int CallbackBytes = 0;          // bytes handed to the device then
    AVFrame *AudioFrame = nullptr;
    std::vector<int16_t> Wave;      // latest samples, for the waveform
    std::atomic<bool> AudioDisplay{false};

    // File.
    int64_t StartTime = 0;          // microseconds
    int64_t Duration = -1;          // microseconds
    int64_t AudioDuration = -1;     // microseconds
    bool StillImage = false, LiveCapture = false;

    // Display (play thread).
    SwsContext *DisplaySws = nullptr;
    std::shared_ptr<TScreenPicture> Spare[2];

    std::thread ReadThread, VideoThread, RefreshThread;

    ~TPlayback();
    double AudioClockNow();               // takes AudioLock
    double VideoClockNow();               // takes ClockLock
    bool HasPictureClock() const { return PictureShown; }
    double MasterClock();
};

// Thread bodies (player_decode.cpp).
struct TPlayerThreads {
    static void Read(TPlayback *pb);
    static void Video(TPlayback *pb);
    static void Refresh(TPlayback *pb);
    static void AudioCallback(void *opaque, Uint8 *stream, int len);
    static void QueuePicture(TPlayback *pb, AVFrame *picture, double pts, int64_t pos, bool firstAfterFlush);
};

} // namespace ffw
