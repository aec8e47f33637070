/*
 * Provides the compact settings form and a shared way to fill a settings list without the change
 * counting as the user's. The form's lists forward their text changes as listChanged. ShowControls
 * fills the lists from a profile's choices and enables the loudness control. ClearControls empties
 * the lists and turns loudness off and disabled, which is also how the form starts.
 */
#include "profiles/quick_settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "profiles/loudness_control.h"
#include "profiles/profile_controls.h"

namespace ffw {

void FillChoices(QComboBox *box, const TChoiceList &list)
{
    // The blocker keeps clear, addItems and setCurrentIndex from emitting currentTextChanged, so
    // listChanged fires only for the user's own picks.
    const QSignalBlocker block(box);
    box->clear();
    box->addItems(list.Items);
    box->setCurrentIndex(list.Index);
}

TQuickSettings::TQuickSettings(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuickSettings"));
    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Captures by reference, which is only sound because the helper is called only inside this
    // constructor.
    const auto list = [&](QComboBox *&box, const char *name, const QString &label) {
        box = new QComboBox(this);
        box->setObjectName(QLatin1String(name));
        box->setAccessibleName(QString(label).remove(u'&').remove(u':'));
        auto *caption = new QLabel(label, this);
        caption->setBuddy(box);
        form->addRow(caption, box);
        connect(box, &QComboBox::currentTextChanged, this, [this, box] { emit listChanged(box); });
    };
    list(Video_size, "Video_size", QStringLiteral("&Resolution:"));
    list(video_quality, "video_quality", QStringLiteral("&Video Bit Rate:"));
    list(audio_quality, "audio_quality", QStringLiteral("Au&dio Bit Rate:"));
    Loudness = new TLoudnessControl(this);
    auto *loudnessCaption = new QLabel(QStringLiteral("&Loudness:"), this);
    loudnessCaption->setBuddy(Loudness->Loudness);
    form->addRow(loudnessCaption, Loudness);
    // Loudness and Advanced start disabled. ShowControls later enables only the loudness control.
    Loudness->setEnabled(false);
    Button_set = new QPushButton(QStringLiteral("Ad&vanced"), this);
    Button_set->setObjectName(QStringLiteral("Button_set"));
    Button_set->setEnabled(false);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Button_set);
    form->addRow(row);
}

void TQuickSettings::ShowControls(const TProfileControls &c)
{
    FillChoices(Video_size, c.Video_size);
    FillChoices(video_quality, c.video_quality);
    FillChoices(audio_quality, c.audio_quality);
    Loudness->SetValues(c.Loudness, c.TruePeak);
    Loudness->setEnabled(true);
}

void TQuickSettings::ClearControls()
{
    for (QComboBox *box : {Video_size, video_quality, audio_quality}) {
        const QSignalBlocker block(box);
        box->clear();
    }
    // No file chosen: nothing to set.
    Loudness->SetValues(0, -1);
    Loudness->setEnabled(false);
}

} // namespace ffw
