// The generic option store of a task: every option name the media libraries
// know (codec, container and scaler options, and the private options of
// single encoders, decoders, muxers and demuxers such as libx264's "preset")
// is checked against template objects when it is set, and recorded.  Every
// decoder, encoder, container and scaler the task creates later receives the
// recorded values that apply to it.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVDictionary;
struct SwsContext;

namespace ffw {

// The kinds of template, in the order they are tried.
enum TTemplateKind { tkVideo, tkAudio, tkData, tkSubtitle, tkAttachment, tkFormat, tkScaler, TemplateKindCount };

class TGenericOptions {
public:
    TGenericOptions();
    ~TGenericOptions();
    TGenericOptions(const TGenericOptions &) = delete;
    TGenericOptions &operator=(const TGenericOptions &) = delete;

    // Back to the library defaults; forgets every recorded name.
    void Reset();

    enum TSetResult { srUnknown, srRefused, srSet };
    // Checks and records one option.  codecNames holds the encoder named
    // so far for video, audio and subtitles (private options are checked
    // against that encoder first); formatName the pending container.
    TSetResult Set(const QString &name, const QString &value, const std::array<QString, 3> &codecNames,
                   const QString &formatName);

    // Copies the recorded options that `ctx` (allocated for its codec, not
    // opened) takes: encoding options for an encoder, decoding options for a
    // decoder.
    void ApplyToCodec(AVCodecContext *ctx, bool encoder) const;
    // Output containers take the encoding options of the container template.
    void ApplyToOutputFormat(AVFormatContext *oc) const;
    // Options for opening an input (the decoding options of the container
    // template); the caller frees the dictionary.
    AVDictionary *InputFormatOptions() const;
    // The scaler flags in force ("sws_flags"; bicubic by default).
    int ScalerFlags() const;
    void ApplyToScaler(SwsContext *sws) const;

    // The bit rate held by the video or the audio template.
    int64_t TemplateBitRate(bool video) const;
    // True when the debug flags of the video or container template are on.
    bool DebugRequested() const;
    // Recorded names, in the order they were set (for diagnostics and tests).
    QStringList Names() const;

    // The encoder a name stands for: "libfaac" is served by the native AAC
    // encoder, which the libraries carry instead.
    static QString EncoderName(const QString &name);

private:
    struct TRecord {
        int Kind;        // TTemplateKind
        bool Private;    // lives in the codec's or container's private class
        QByteArray Name;
        QByteArray Value;
    };
    TSetResult SetOn(int kind, const QByteArray &name, const QByteArray &value, const std::array<QString, 3> &codecNames,
                     const QString &formatName,
                     bool *byOwnOption = nullptr);
    void Free();

    std::array<AVCodecContext *, 5> codecTemplates_{};
    AVFormatContext *formatTemplate_ = nullptr;
    SwsContext *scalerTemplate_ = nullptr;
    std::vector<TRecord> records_;
};

} // namespace ffw
