/*
 * Builds the two modal profile dialogs in code and leaves what their buttons mean to whoever
 * connects their signals. TForm_seting's constructor creates every list through one helper. The
 * helper labels the list, gives it an accessible name and forwards each text change as listChanged
 * with the list itself, so a single handler can tell the lists apart by object name. ShowControls
 * and ClearControls refill, through FillChoices, only the lists a profile supplies. TForm_SavePro
 * only collects a name in Edit1 and ends with accept or reject.
 */
#include "profiles/profile_settings_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "profiles/loudness_control.h"
#include "profiles/profile_controls.h"
#include "profiles/quick_settings.h"

namespace ffw {


QStringList TForm_seting::AspectRatioItems()
{
    // Fixed items are added once in the constructor, and a fresh dialog shows the first one,
    // "Auto".
    return {QStringLiteral("Auto"), QStringLiteral("4:3"), QStringLiteral("16:9"), QStringLiteral("37:20"),
            QStringLiteral("47:20")};
}

QStringList TForm_seting::VolumeItems()
{
    // The change handler reads the first item as -1 because it is not a number. The rest are plain
    // integers.
    return {QStringLiteral("Keep original volume"), QStringLiteral("255"), QStringLiteral("225"), QStringLiteral("200"),
            QStringLiteral("180"), QStringLiteral("150"), QStringLiteral("100"), QStringLiteral("50"),
            QStringLiteral("0")};
}

TForm_seting::TForm_seting(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form_seting"));
    setWindowTitle(QStringLiteral("Profile settings"));
    setModal(true);

    // Creates, names and labels one list and returns its caption so the caller can hide both. The
    // accessible name drops the mnemonic and the colon, so "&Resolution:" becomes "Resolution".
    const auto list = [this](QComboBox *&box, const char *name, QFormLayout *form, const QString &label) {
        box = new QComboBox(this);
        box->setObjectName(QLatin1String(name));
        box->setMinimumWidth(170);
        box->setAccessibleName(QString(label).remove(u'&').remove(u':'));
        auto *caption = new QLabel(label, this);
        caption->setBuddy(box);
        form->addRow(caption, box);
        // Sending the list itself lets one handler serve every list. Changes made under a
        // QSignalBlocker are not reported.
        connect(box, &QComboBox::currentTextChanged, this, [this, box] { emit listChanged(box); });
        return caption;
    };
    auto *video = new QGroupBox(QStringLiteral("Video"), this);
    auto *videoForm = new QFormLayout(video);
    list(Video_size1, "Video_size1", videoForm, QStringLiteral("&Resolution:"));
    list(video_quality1, "video_quality1", videoForm, QStringLiteral("&Bit Rate:"));
    list(Video_Encoder, "Video_Encoder", videoForm, QStringLiteral("&Encoder:"));
    list(Video_FrameRate, "Video_FrameRate", videoForm, QStringLiteral("&Frame Rate:"));
    list(AspectRatio, "AspectRatio", videoForm, QStringLiteral("As&pect Ratio:"));
    // Norm is still created and returned by Lists, so the handler reads its text, but neither it
    // nor its label is shown.
    QLabel *normLabel = list(Norm, "Norm", videoForm, QStringLiteral("Norm:"));
    Norm->hide();
    normLabel->hide();

    auto *audio = new QGroupBox(QStringLiteral("Audio"), this);
    auto *audioForm = new QFormLayout(audio);
    list(audio_quality1, "audio_quality1", audioForm, QStringLiteral("B&it Rate:"));
    list(Audio_SampleRate, "Audio_SampleRate", audioForm, QStringLiteral("&Sample Rate:"));
    list(Channels, "Channels", audioForm, QStringLiteral("&Channels:"));
    list(Audio_Encoder, "Audio_Encoder", audioForm, QStringLiteral("E&ncoder:"));
    list(Audio_Volume, "Audio_Volume", audioForm, QStringLiteral("&Volume:"));
    Loudness = new TLoudnessControl(this);
    auto *loudnessCaption = new QLabel(QStringLiteral("&Loudness:"), this);
    loudnessCaption->setBuddy(Loudness->Loudness);
    audioForm->addRow(loudnessCaption, Loudness);
    {
        // Blocked so that filling the fixed items, which also selects the first item, does not
        // emit listChanged while the dialog is being built.
        const QSignalBlocker a(AspectRatio), v(Audio_Volume);
        AspectRatio->addItems(AspectRatioItems());
        Audio_Volume->addItems(VolumeItems());
    }

    auto *columns = new QHBoxLayout;
    columns->addWidget(video, 1);
    columns->addWidget(audio, 1);

    Button_OK = new QPushButton(QStringLiteral("OK"), this);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->setDefault(true);
    bsSkinButton1 = new QPushButton(QStringLiteral("&Default"), this);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    bsSkinButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    bsSkinButton2->setObjectName(QStringLiteral("bsSkinButton2"));
    bsSkinButton3 = new QPushButton(QStringLiteral("Save &as..."), this);
    bsSkinButton3->setObjectName(QStringLiteral("bsSkinButton3"));
    bsSkinButton3->setToolTip(QStringLiteral("Keep these settings as a profile of your own"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(bsSkinButton3);
    buttons->addWidget(bsSkinButton1);
    buttons->addStretch(1);
    buttons->addWidget(Button_OK);
    buttons->addWidget(bsSkinButton2);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addSpacing(6);
    layout->addLayout(buttons);

    // OK only accepts, and Default and Save as only emit. Cancel goes through the reject override,
    // so every way of cancelling emits cancelRequested.
    connect(Button_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm_seting::defaultRequested);
    connect(bsSkinButton2, &QPushButton::clicked, this, &TForm_seting::reject);
    connect(bsSkinButton3, &QPushButton::clicked, this, &TForm_seting::saveAsRequested);
}

QList<QComboBox *> TForm_seting::Lists() const
{
    // Norm is included although it is hidden, and the order here is not the layout order.
    return {Video_Encoder, Video_size1, video_quality1, audio_quality1, Video_FrameRate, Audio_SampleRate,
            Channels, Audio_Encoder, Norm, Audio_Volume, AspectRatio};
}

// AspectRatio, Audio_Volume and Norm are not refilled here, so they keep whatever choice they had.
void TForm_seting::ShowControls(const TProfileControls &c)
{
    FillChoices(Video_size1, c.Video_size);
    FillChoices(video_quality1, c.video_quality);
    FillChoices(Video_FrameRate, c.Video_FrameRate);
    FillChoices(Video_Encoder, c.Video_Encoder);
    FillChoices(audio_quality1, c.audio_quality);
    FillChoices(Audio_SampleRate, c.Audio_SampleRate);
    FillChoices(Channels, c.Channels);
    FillChoices(Audio_Encoder, c.Audio_Encoder);
    Loudness->SetValues(c.Loudness, c.TruePeak);
}

// A default-constructed TProfileControls gives every refilled list an empty choice list, so those
// lists end up with no items.
void TForm_seting::ClearControls() { ShowControls(TProfileControls{}); }

void TForm_seting::showEvent(QShowEvent *e)
{
    // The base handler runs first, so the dialog is already shown when activated is emitted.
    QDialog::showEvent(e);
    emit activated();
}

void TForm_seting::reject()
{
    // Emitted before the base reject, so listeners run while the dialog is still open.
    emit cancelRequested();
    QDialog::reject();
}

TForm_SavePro::TForm_SavePro(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form_SavePro"));
    setWindowTitle(QStringLiteral("Save Profile As"));
    setModal(true);
    auto *label = new QLabel(QStringLiteral("Please enter the name:"), this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMinimumWidth(280);
    label->setBuddy(Edit1);
    // OK and Cancel only end the dialog; reading Edit1 after exec is left to the caller.
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(Edit1);
    layout->addWidget(box);
}

} // namespace ffw
