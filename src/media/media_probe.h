// The media probe: opens a media file, reads its container and stream
// information and describes it as records and as text.  TMediaProbe also
// decodes the pictures of a video stream, seeks, and hands a decoded picture
// out as a 24-bit bitmap.
#pragma once

#include <QString>
#include <cstdint>

#include "base/errors.h"
#include "base/media_component.h"
#include "base/fastdib.h"
#include "media/media_tracks.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ffw {

// Raised when the probe is used in a way that is a programming error: the
// libraries are missing, or an attached container is asked to seek or decode.
class EMediaProbeError : public TError {
public:
    using TError::TError;
};

struct TFileStreamInfo {
    int64_t StartTime = -1;   // microseconds; -1 when the container has none
    int64_t Duration = -1;    // microseconds; -1 when none
    int BitRate = -1;         // bit/s
    int64_t Timestamp = -1;   // recording time, seconds since 1970
    int Year = -1, Track = -1;
    QString Title, Author, Copyright, Comment, Album, Genre;
};

// The fields audio and video streams share.
struct TProbeStreamInfo {
    QString Language, CodecName;
    int64_t StartTimeRaw = -1;   // in the stream's time base; -1 when none
    int64_t StartTime = -1;      // microseconds; -1 when none
    int64_t DurationRaw = -1, Duration = -1;
    int BitRate = -1;
};

struct TAudioStreamInfo : TProbeStreamInfo {
    int Channels = -1;
    int SampleRate = -1;
    int SampleFormat = -1;
};

struct TVideoStreamInfo : TProbeStreamInfo {
    int Height = -1;
    int Width = -1;
    float DisplayAspectRatio = -1;
    int PixelFormat = -1;
    int FrameRateNum = -1, FrameRateDen = -1;
    // Degrees the stored pictures are turned clockwise for showing; Width,
    // Height and DisplayAspectRatio are those of the upright picture.
    int Rotation = 0;
};

// "name(long name)" of the decoder for the codec, or what else identifies it.
QString CodecName(const AVCodecParameters *par);

class TCustomMediaProbe : public TLibraryUser {
public:
    TCustomMediaProbe();
    ~TCustomMediaProbe() override;
    TCustomMediaProbe(const TCustomMediaProbe &) = delete;
    TCustomMediaProbe &operator=(const TCustomMediaProbe &) = delete;

    // Opens a file, optionally forcing the demuxer by its short name.  Raises
    // EMediaProbeError only when a needed library is not loaded.
    bool LoadFile(const QString &fileName, const QString &formatName = QString());
    // Takes someone else's open container for information only.
    virtual void AttachContainer(AVFormatContext *container);
    virtual void CloseFile();

    bool GetFileStreamInfo(TFileStreamInfo &info);
    bool GetAudioStreamInfo(TAudioStreamInfo &info);
    bool GetAudioStreamInfoByIndex(int streamIndex, TAudioStreamInfo &info);
    bool GetVideoStreamInfo(TVideoStreamInfo &info);
    bool GetVideoStreamInfoByIndex(int streamIndex, TVideoStreamInfo &info);
    bool GetFileInfoText(QString &text);
    // Every stream of the file as a track, in stream order.
    bool GetStreamTracks(QList<TTrackInfo> &tracks);
    // The file's streams, then the subtitles of the files found beside it
    // (FindSideSubtitles).  Side files that could not be read are logged
    // and, with their reasons, given in `leftOut`.
    bool GetTrackList(QList<TTrackInfo> &tracks, QList<TSideFileLeftOut> *leftOut = nullptr);

    AVFormatContext *Container() const { return container_; }
    bool OwnsContainer() const { return ownsContainer_; }
    bool Loaded() const { return container_ != nullptr; }
    QString FormatName() const { return formatName_; }
    int64_t FileSize() const { return fileSize_; }
    int StreamCount() const { return streamCount_; }
    int ProgramCount() const { return programCount_; }
    int AudioStreamCount() const { return audioStreamCount_; }
    int VideoStreamCount() const { return videoStreamCount_; }
    int SubtitleStreamCount() const { return subtitleStreamCount_; }
    int AudioStreamIndex() const { return audioStreamIndex_; }
    int VideoStreamIndex() const { return videoStreamIndex_; }
    int SubtitleStreamIndex() const { return subtitleStreamIndex_; }

protected:
    virtual void RefreshCounts();
    // Sets LastErrMsg and passes the text to the logger; `libraryLevel` is
    // one of the library's levels (16 error, 24 warning, 32 info, 48 debug).
    void Fail(int libraryLevel, const QString &text);
    void Debug(const QString &text);
    // The file is read by the still-picture demuxer "image2", or by one of
    // the single-picture demuxers ("png_pipe", "jpeg_pipe", ...) that took
    // over reading picture files from it in later library versions.
    bool StillImageDemuxer() const;

    AVFormatContext *container_ = nullptr;
    bool ownsContainer_ = false;
    QString formatName_;
    int64_t fileSize_ = -1;
    int streamCount_ = -1;
    int programCount_ = -1;
    int audioStreamCount_ = -1, videoStreamCount_ = -1, subtitleStreamCount_ = -1;
    int audioStreamIndex_ = -1, videoStreamIndex_ = -1, subtitleStreamIndex_ = -1;

private:
    // Checks the index and the kind and fills the shared fields.
    bool StreamOfKind(int streamIndex, int mediaType, const char *kindText, TProbeStreamInfo &info);
    QString StreamLine(int index) const;
};

class TMediaProbe : public TCustomMediaProbe {
public:
    TMediaProbe();
    ~TMediaProbe() override;

    void CloseFile() override;

    // SeekFlags: the library's seek flags (low 4 bits); bit value 2 means
    // Position is a byte position, otherwise it is in microseconds from the
    // start of the file.
    bool Seek(uint8_t seekFlags, int64_t position);
    // Decodes the next picture of the video stream; -1 keeps the current one.
    bool Decode(int streamIndex = -1);
    // The held picture as a 24-bit bitmap of its own size.
    bool GetBitmap(TFastDIB &dest);

    int DefaultStream() const { return defaultStream_; }
    int64_t StreamStart() const { return streamStart_; }
    int CurrentStream() const { return currentStream_; }
    // The end of the file was reached (the original name, EOF, is a macro
    // of the C library).
    bool Eof() const { return eof_; }
    int PictureFormat() const { return pictureFormat_; }
    int PictureWidth() const { return pictureWidth_; }
    int PictureHeight() const { return pictureHeight_; }
    bool KeyFrame() const { return keyFrame_; }
    int PictureType() const { return pictureType_; }
    int64_t PicturePTS() const { return picturePTS_; }
    int64_t PreviousPTS() const { return previousPTS_; }
    int64_t PacketPosition() const { return packetPosition_; }
    int64_t PreviousPosition() const { return previousPosition_; }
    bool PictureReady() const { return pictureReady_; }

protected:
    void RefreshCounts() override;

private:
    bool CheckOwned();
    void CloseDecoder();
    void DropPicture();
    bool OpenDecoder(int streamIndex);
    bool ReceivePicture();
    void TakePicture(int64_t notedPosition);

    int defaultStream_ = -1;
    int64_t streamStart_ = 0;
    int currentStream_ = -1;
    bool eof_ = false;
    AVCodecContext *decoder_ = nullptr;
    int decoderStream_ = -1;
    // The end of input has been sent to the decoder; only delayed pictures remain.
    bool flushing_ = false;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;     // receives from the decoder
    AVFrame *picture_ = nullptr;   // the held picture
    SwsContext *rgb_ = nullptr;    // conversion to 24-bit BGR, cached
    AVFrame *turned_ = nullptr;    // a turned picture on its way to picture_
    SwsContext *turnSws_ = nullptr; // layouts that must be converted to turn
    int pictureFormat_ = -1, pictureWidth_ = 0, pictureHeight_ = 0;
    bool keyFrame_ = false;
    int pictureType_ = 0;
    int64_t picturePTS_, previousPTS_;
    int64_t packetPosition_ = -1, previousPosition_ = -1;
    bool pictureReady_ = false;
};

} // namespace ffw
