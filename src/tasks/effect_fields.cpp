/*
 * Keeps one fixed table of the effects, each row pairing a dialog caption and control names with a
 * value range and a pointer to the TTree field that stores the value; lookups go by position or by
 * field.
 */
#include "tasks/effect_fields.h"

#include <algorithm>

namespace ffw {

namespace {
const std::array<TEffectSpec, EffectCount> kEffects = {{
    {"Brightness", "Edit1", "bsSkinSlider1", "bsSkinButton1", -255, 255, &TTree::Brightness},
    {"Contrast", "Edit3", "bsSkinSlider3", "bsSkinButton3", -255, 255, &TTree::Contrast},
    {"Saturation", "Edit4", "bsSkinSlider4", "bsSkinButton4", -255, 255, &TTree::Saturation},
    {"Mosaic", "Edit2", "bsSkinSlider2", "bsSkinButton2", 0, 30, &TTree::Mosaic},
    {"Blur", "Edit5", "bsSkinSlider5", "bsSkinButton5", 0, 10, &TTree::Blur},
    {"Sharpen", "edit6", "bsSkinSlider6", "bsSkinButton7", 0, 10, &TTree::Sharpen},
    {"Emboss", "edit7", "bsSkinSlider7", "bsSkinButton8", 0, 10, &TTree::Emboss},
    {"Noise", "edit8", "bsSkinSlider8", "bsSkinButton9", 0, 255, &TTree::Noise},
    {"Old Film", "edit9", "bsSkinSlider9", "bsSkinButton10", 0, 30, &TTree::OldFilm},
    {"Red", "edit10", "bsSkinSlider10", "bsSkinButton11", -255, 255, &TTree::Red},
    {"Green", "edit11", "bsSkinSlider11", "bsSkinButton12", -255, 255, &TTree::Green},
    {"Blue", "edit12", "bsSkinSlider12", "bsSkinButton13", -255, 255, &TTree::Blue},
}};
} // namespace

const std::array<TEffectSpec, EffectCount> &EffectSpecs() { return kEffects; }

// An index out of range is clamped rather than rejected: -1 gives Brightness, 20 gives Blue.
const TEffectSpec &EffectSpec(int i) { return kEffects[std::clamp(i, 0, EffectCount - 1)]; }

// Linear search comparing member pointers; a field not in the table gives -1.
int EffectIndexOf(int TTree::*field)
{
    for (int i = 0; i < EffectCount; ++i)
        if (kEffects[i].Field == field)
            return i;
    return -1;
}

} // namespace ffw
