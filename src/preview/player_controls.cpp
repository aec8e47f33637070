/*
 * Builds and drives the small controls that the preview panel and the clip dialog both use. Bars
 * from MakeSliderBar are children of a slider that the callers position; PlacePlayBar places them
 * using the style's own groove and handle rectangles from SliderOption. MakeSoundSwitch stacks the
 * two sound buttons in one place, and SetMuted flips which one shows, moves the focus with it and
 * tells the player. WaitForLabelChange runs the event loop so a seek's position report can reach
 * its label.
 */
#include "preview/player_controls.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThread>
#include <QWidget>

#include "media/media_player.h"

namespace ffw {

QColor ClipColour() { return QColor(0xf0, 0x8a, 0x24); }

TYCLButton *MakePictureButton(QWidget *parent, const char *name, TButtonGlyph glyph, const QString &tip, QSize look)
{
    auto *b = new TYCLButton(parent);
    b->setObjectName(QLatin1String(name));
    b->SetGlyph(glyph, look);
    // The tip doubles as the accessible name.
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    return b;
}

QWidget *MakeSliderBar(QSlider *slider, const char *name, const QColor &colour)
{
    auto *bar = new QWidget(slider);
    bar->setObjectName(QLatin1String(name));
    // Mouse events pass through to the slider beneath, so clicks and drags on the bar still move
    // the handle.
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, colour);
    bar->setPalette(palette);
    return bar;
}

QStyleOptionSlider SliderOption(const QSlider *slider)
{
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    // Value and position both follow the slider, so the rectangles the style returns match the
    // handle as it is currently drawn.
    opt.sliderPosition = opt.sliderValue = slider->value();
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return opt;
}

void PlacePlayBar(QWidget *bar, const QSlider *slider, int width, int sliderMax)
{
    // The played part fills the slider's own groove up to the handle, so it
    // reads as the played part of the seek bar, not as a second bar.
    (void)sliderMax;
    const QStyleOptionSlider opt = SliderOption(slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    // The bar runs from the groove's start to the handle's left edge; a width of 0 or 1 gives it
    // no length.
    const int length = width > 1 ? qMax(0, handle.left() - groove.left()) : 0;
    // The height is half the groove's, kept between 2 and 4: a 6-pixel groove gives 3, and a
    // 12-pixel groove gives 4.
    const int height = qBound(2, groove.height() / 2, 4);
    bar->setGeometry(groove.left() + 1, groove.center().y() - height / 2 + 1, length, height);
}

QSlider *MakeVolumeSlider(QWidget *parent, int width)
{
    auto *volume = new QSlider(Qt::Horizontal, parent);
    volume->setObjectName(QStringLiteral("SOUND_VOL"));
    volume->setAccessibleName(QStringLiteral("Volume"));
    // The range is 0 ... 128, starting at full volume.
    volume->setRange(0, 128);
    volume->setValue(128);
    volume->setFixedWidth(width);
    return volume;
}

QWidget *MakeSoundSwitch(QWidget *parent, TYCLButton *soundOn, TYCLButton *soundOff)
{
    auto *sound = new QWidget(parent);
    auto *stack = new QStackedLayout(sound);
    // StackAll keeps every page visible unless it is hidden explicitly, so visibility is set by
    // hand here and in SetMuted.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(soundOn);
    stack->addWidget(soundOff);
    sound->setFixedSize(soundOn->size());
    soundOff->hide();
    return sound;
}

void SetMuted(TMediaPlayer *player, TYCLButton *soundOn, TYCLButton *soundOff, bool muted)
{
    // One picture at a time: the sound picture would show through the
    // muted one's transparent parts.
    TYCLButton *shown = muted ? soundOff : soundOn, *hidden = muted ? soundOn : soundOff;
    // Hiding a focused button would move the focus elsewhere, so whether it has the focus is read
    // first.
    const bool keyboard = hidden->hasFocus();
    shown->show();
    hidden->hide();
    if (keyboard)
        shown->setFocus(Qt::OtherFocusReason);
    // Without a player only the pictures change.
    if (player)
        player->SetMute(muted);
}

void WaitForLabelChange(const QLabel *label, const QString &before)
{
    for (int round = 0; round < 100 && label->text() == before; ++round) {
        // Processing events lets the player's position report update the label; the loop gives up
        // after about a second even if the text never changes.
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

} // namespace ffw
