// What the settings lists show for a profile and a task (FillProfileControls
// as data): the quick lists under the preview and the advanced dialog's lists
// are both filled from it.
#pragma once

#include <QStringList>

namespace ffw {

struct TTree;

struct TChoiceList {
    QStringList Items;
    int Index = -1; // -1: nothing chosen
    QString Text() const { return Index >= 0 && Index < Items.size() ? Items[Index] : QString(); }
};

struct TProfileControls {
    bool HasVideo = false;   // the profile has a picture (width not 0)
    TChoiceList Video_size;  // also the advanced dialog's Video_size1
    TChoiceList video_quality;
    TChoiceList Video_FrameRate;
    TChoiceList Video_Encoder;
    TChoiceList audio_quality;
    TChoiceList Audio_SampleRate;
    TChoiceList Channels;
    TChoiceList Audio_Encoder;
    double Loudness = 0, TruePeak = -1; // the task's loudness target (0: off) and ceiling
};

// The lists for catalog profile `position` and task `task`.  An empty encoder
// list of the profile becomes "Default" in the catalog, an empty encoder of
// the task becomes "Default" in the task, as choosing them needs.
TProfileControls FillProfileControls(int position, TTree &task);

// Numbers in the lists' texts, in their shortest form with "." ("29.97").
QString ShortDecimal(double value);
// The channel item for a channel count ("2 Channels Stereo").
QString ChannelItemText(int channels);

} // namespace ffw
