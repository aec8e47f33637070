// The one change handler of every settings list (Video_sizeChange) as logic:
// what the lists show is written into the first selected task, leniently.
#pragma once

#include <QString>

namespace ffw {

struct TTree;

// The texts the lists show at the moment of a change.  The advanced
// dialog's lists are empty until it has been filled.
struct TSettingsTexts {
    QString Video_size;
    QString video_quality;
    QString audio_quality;
    QString Video_Encoder;
    QString Video_FrameRate;
    QString AspectRatio;
    QString Norm;
    QString Audio_Encoder;
    QString Audio_SampleRate;
    QString Channels;
    QString Audio_Volume;
};

// `sender` is the changed list's name: "Video_size", "video_quality" and
// "audio_quality" write their own field first; every sender then reads the
// advanced lists into the task, marks it "Ready" and recomputes its
// estimated size from its own bit rates.
void ApplySettingsChange(TTree &t, const QString &sender, const TSettingsTexts &texts);

// A new loudness target (0: off) and true-peak ceiling for a task: it is
// ready to convert again.
void ApplyLoudnessChange(TTree &t, double lufs, double dbtp);

// The number at the start of a list text ("29.97 fps" gives "29.97"): the
// leading run of digits and points, taken alone only when more than one
// character follows it.
QString LeadingNumberText(const QString &text);

// The video bit rate list also offers constant qualities: "Quality 23"
// (the encoder's CRF or CQ value).  Reads such an item; false for a rate.
QString QualityItemText(int quality);
bool ReadQualityItem(const QString &text, int *quality);

// Estimated size of a task at its own bit rates, "0.00 MB".
QString TaskEstimatedSize(const TTree &t);

} // namespace ffw
