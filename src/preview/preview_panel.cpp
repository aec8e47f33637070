#include "preview/preview_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "preview/player_window.h"
#include "ui/picture_button.h"

namespace ffw {

TPreviewPanel::TPreviewPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewPanel"));
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAttribute(Qt::WA_StyledBackground);
    Panel1->setAccessibleName(QStringLiteral("display"));
    Panel1->setMinimumSize(256, 192);
    Panel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *screenLayout = new QVBoxLayout(Panel1);
    screenLayout->setContentsMargins(0, 0, 0, 0);
    Screen = new TPlayerWindow(Panel1);
    screenLayout->addWidget(Screen);

    const QSize look(26, 26);
    const auto button = [&](TYCLButton *&b, const char *name, TButtonGlyph glyph, const QString &tip) {
        b = new TYCLButton(this);
        b->setObjectName(QLatin1String(name));
        b->SetGlyph(glyph, look);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
    };
    button(YCLButton_play, "YCLButton_play", TButtonGlyph::Play, QStringLiteral("Play"));
    button(YCLButton_pause, "YCLButton_pause", TButtonGlyph::Pause, QStringLiteral("Pause"));
    button(YCLButton_stop, "YCLButton_stop", TButtonGlyph::Stop, QStringLiteral("Stop"));
    button(YCLButton_shot, "YCLButton_shot", TButtonGlyph::Snapshot, QStringLiteral("Snapshot"));
    button(YCLButton_open, "YCLButton_open", TButtonGlyph::OpenFolder, QStringLiteral("Open the snapshot folder"));
    button(SOUND_ON, "SOUND_ON", TButtonGlyph::SoundOn, QStringLiteral("Mute"));
    button(SOUND_OFF, "SOUND_OFF", TButtonGlyph::SoundOff, QStringLiteral("Sound on"));
    SOUND_OFF->hide();

    bsSkinSlider2 = new QSlider(Qt::Horizontal, this);
    bsSkinSlider2->setObjectName(QStringLiteral("bsSkinSlider2"));
    bsSkinSlider2->setAccessibleName(QStringLiteral("Position"));
    SOUND_VOL = new QSlider(Qt::Horizontal, this);
    SOUND_VOL->setObjectName(QStringLiteral("SOUND_VOL"));
    SOUND_VOL->setAccessibleName(QStringLiteral("Volume"));
    SOUND_VOL->setRange(0, 128);
    SOUND_VOL->setValue(128);
    SOUND_VOL->setFixedWidth(64);

    Label8 = new QLabel(QStringLiteral("00:00:00.000"), this);
    Label8->setObjectName(QStringLiteral("Label8"));
    Label7 = new QLabel(QStringLiteral("00:00:00.000"), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    for (QLabel *l : {Label8, Label7}) {
        QFont mono = l->font();
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        l->setFont(mono);
    }
    auto *times = new QHBoxLayout;
    times->addWidget(Label8);
    times->addStretch(1);
    times->addWidget(new QLabel(QStringLiteral("/"), this));
    times->addStretch(1);
    times->addWidget(Label7);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(2);
    for (QWidget *w : {static_cast<QWidget *>(YCLButton_play), static_cast<QWidget *>(YCLButton_pause),
                       static_cast<QWidget *>(YCLButton_stop), static_cast<QWidget *>(YCLButton_shot),
                       static_cast<QWidget *>(YCLButton_open)})
        controls->addWidget(w);
    controls->addStretch(1);
    // The muted picture lies over the sound picture.
    auto *sound = new QWidget(this);
    auto *soundStack = new QStackedLayout(sound);
    soundStack->setStackingMode(QStackedLayout::StackAll);
    soundStack->addWidget(SOUND_ON);
    soundStack->addWidget(SOUND_OFF);
    sound->setFixedSize(SOUND_ON->size());
    controls->addWidget(sound);
    controls->addWidget(SOUND_VOL);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(Panel1, 1);
    layout->addWidget(bsSkinSlider2);
    layout->addLayout(times);
    layout->addLayout(controls);
    SetPlayerControlsEnabled(false);
}

void TPreviewPanel::SetPlayerControlsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(YCLButton_play), static_cast<QWidget *>(YCLButton_pause),
                       static_cast<QWidget *>(YCLButton_stop), static_cast<QWidget *>(YCLButton_shot),
                       static_cast<QWidget *>(bsSkinSlider2), static_cast<QWidget *>(SOUND_VOL)})
        w->setEnabled(enabled);
}

} // namespace ffw
