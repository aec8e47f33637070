// The task record: everything the program knows about one input file and
// what it is to become.  The conversion reads only this record; the dialogs
// write it.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace ffw {

// A record as the list reserves it: zeros and empty strings.  NewTask gives
// the state of a task that has just been added.
struct TTree {
    QString FileName;
    QString Caption;
    int TaskID = 0;
    QString DurationText;
    QString SizeText;
    QString ProfileName;
    QString EstimatedSize;
    QString State;
    QString OutputName;
    int64_t Duration = 0;
    int ProfileIndex = 0;
    bool HasAudio = false;
    bool HasVideo = false;
    int SourceWidth = 0;
    int SourceHeight = 0;
    QString TypeCode;
    QString Ext;
    int Width = 0;
    int Height = 0;
    QString AspectRatio;
    int64_t Video_Bitrate = 0;
    // A constant quality (x264/x265 CRF, VP9 and AV1 CQ) in place of the bit
    // rate; 0: the bit rate rules.
    int Quality = 0;
    double Frame_Rate = 0;
    int64_t Sample_Rate = 0;
    int64_t Audio_Bitrate = 0;
    int Channels = 0;
    int Interpolation = 0;
    int ResizeStyle = 0;
    int Zoom = 0;
    QString AudioEncoder;
    QString VideoEncoder;
    int Norm = 0;
    int Volume = 0;
    int Formate = 0;
    // Loudness normalization: the target in LUFS (-70..-5; 0: off) and the
    // true-peak ceiling in dBTP.
    double Loudness = 0;
    double TruePeak = -1;

    bool EffectOn = false;
    bool EffectWholeFrame = false;
    double EffectScaleX = 0, EffectScaleY = 0;
    int EffectLeft = 0, EffectTop = 0, EffectRight = 0, EffectBottom = 0;
    int EffectViewLeft = 0, EffectViewTop = 0, EffectViewRight = 0, EffectViewBottom = 0;
    int Brightness = 0, Mosaic = 0, Contrast = 0, Saturation = 0, Blur = 0, Sharpen = 0, Emboss = 0,
        Noise = 0, OldFilm = 0, Red = 0, Green = 0, Blue = 0;

    bool IsMerge = false;
    bool ClipOn = false;
    int64_t ClipStart = 0, ClipEnd = 0;
    bool CropOn = false;
    int CropAreaLeft = 0, CropAreaRight = 0, CropAreaTop = 0, CropAreaBottom = 0;
    int CropViewLeft = 0, CropViewRight = 0, CropViewTop = 0, CropViewBottom = 0;
    double CropScaleX = 0, CropScaleY = 0;
    int CropLeft = 0, CropRight = 0, CropTop = 0, CropBottom = 0;

    // The tracks the output carries, by the numbers the probe gives them
    // (TTrackInfo::Number: the input's streams, then the subtitle files
    // found beside it, then SubtitleFiles in order).
    // AudioTracks: '' every audio track the container can hold; "default"
    // the default track (else the first); "N,N..." those tracks.
    QString AudioTracks;
    // SubtitleTracks: '' every subtitle the container can hold; "none";
    // "N,N..." those tracks.
    QString SubtitleTracks;
    // The subtitle track drawn into the picture; -1 none.
    int BurnSubtitle = -1;
    // Subtitle files the user added to this file.
    QStringList SubtitleFiles;

    // What the last conversion of this file had to say although it finished
    // (an input that ended early, a track the output could not hold); one
    // line each.  Not kept in the saved list: it belongs to that run.
    QStringList Notes;

    bool operator==(const TTree &) const = default;
};

// Task states, stored in `State` and compared as texts.
inline const QString StateNone = QStringLiteral("---");
inline const QString StateReady = QStringLiteral("Ready");
inline const QString StateWaiting = QStringLiteral("Waiting");
inline const QString StateConverting = QStringLiteral("Converting");
inline const QString StateDone = QStringLiteral("Done");

// A task just added for a file, before the probe and a profile fill it: no
// profile ("---", index -1), volume unchanged (-1), output named after the input.
TTree NewTask(const QString &fileName, int taskId);

} // namespace ffw
