// The main window's settings: the shared change handler of every settings
// list, the "Profile settings" dialog with its snapshot, "Default",
// "Cancel" and "Save as", and removing a user profile.
#include "app/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "base/settings.h"
#include "profiles/loudness_control.h"
#include "profiles/profile_catalog.h"
#include "profiles/profile_controls.h"
#include "profiles/profile_menu.h"
#include "profiles/profile_settings_window.h"
#include "profiles/quick_settings.h"
#include "profiles/settings_change.h"
#include "profiles/user_profiles.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_globals.h"
#include "tasks/task_list_model.h"
#include "ui/message_box.h"

namespace ffw {

// The task's values when the dialog became active, for "Cancel".
struct TForm1::TSettingsSnapshot {
    TTree Values;
};

namespace {
// The profile fields "Default" and "Cancel" put back, from a task's snapshot
// or from the catalog's profile.
template <typename Source> void CopyFrom(TTree &to, const Source &s)
{
    to.Width = s.Width;
    to.Height = s.Height;
    to.Video_Bitrate = s.Video_Bitrate;
    to.Frame_Rate = s.Frame_Rate;
    to.Sample_Rate = s.Sample_Rate;
    to.Audio_Bitrate = s.Audio_Bitrate;
    to.Channels = s.Channels;
    to.Interpolation = s.Interpolation;
    to.ResizeStyle = s.ResizeStyle;
    to.Zoom = s.Zoom;
    to.AudioEncoder = s.AudioEncoder;
    to.VideoEncoder = s.VideoEncoder;
    to.Norm = s.Norm;
    to.Formate = s.Formate;
    to.Loudness = s.Loudness;
    to.TruePeak = s.TruePeak;
}

void Choose(QComboBox *box, int index)
{
    const QSignalBlocker block(box);
    box->setCurrentIndex(index);
}
} // namespace

void TForm1::SetupSettingsWindow()
{
    Form_seting = new TForm_seting(this);
    Form_SavePro = new TForm_SavePro(this);
    connect(Form_seting, &TForm_seting::listChanged, this, &TForm1::Video_sizeChange);
    connect(QuickSettings, &TQuickSettings::listChanged, this, &TForm1::Video_sizeChange);
    // The loudness of the first selected file, from either control; the other shows it too.
    for (TLoudnessControl *control : {QuickSettings->Loudness, Form_seting->Loudness})
        connect(control, &TLoudnessControl::valuesChanged, this, [this, control] {
            const QModelIndex first = FileList->FirstSelectedTask();
            if (TTree *t = first.isValid() ? FileList->Model()->Record(first) : nullptr) {
                ApplyLoudnessChange(*t, control->Lufs(), control->Dbtp());
                FileList->Model()->TaskChanged(first);
            }
            for (TLoudnessControl *other : {QuickSettings->Loudness, Form_seting->Loudness})
                other->SetValues(control->Lufs(), control->Dbtp());
        });
    connect(Form_seting, &TForm_seting::activated, this, [this] {
        const QModelIndex first = FileList->FirstSelectedTask();
        const TTree *t = first.isValid() ? FileList->Model()->Record(first) : nullptr;
        if (!t)
            return;
        settingsSnapshot_ = std::make_shared<TSettingsSnapshot>();
        settingsSnapshot_->Values = *t;
        Form_seting->bsSkinButton3->setEnabled(t->ProfileIndex <= Catalog().BuiltinHigh);
    });
    connect(Form_seting, &TForm_seting::defaultRequested, this, [this] { RestoreSettings(true); });
    connect(Form_seting, &TForm_seting::cancelRequested, this, [this] { RestoreSettings(false); });
    connect(Form_seting, &TForm_seting::saveAsRequested, this, &TForm1::SaveProfileAs);
    SetCommandAvailable(QuickSettings->Button_set);
    connect(QuickSettings->Button_set, &QPushButton::clicked, this, &TForm1::Button_setClick);
    connect(ProfileSettings1, &QAction::triggered, this, &TForm1::ProfileSettings1Click);
    connect(PROMenu, &TProfileMenu::removeRequested, this, &TForm1::RemoveUserProfileAsked);
    AskProfileName = [this](const QString &suggested) {
        Form_SavePro->Edit1->setText(suggested);
        Form_SavePro->Edit1->selectAll();
        Form_SavePro->Edit1->setFocus();
        return Form_SavePro->exec() == QDialog::Accepted ? Form_SavePro->Edit1->text() : QString();
    };
}

void TForm1::Button_setClick()
{
    if (FileList->FirstSelectedTask().isValid())
        Form_seting->exec();
}

void TForm1::ProfileSettings1Click()
{
    if (QuickSettings->Button_set->isEnabled())
        Button_setClick();
}

void TForm1::Video_sizeChange(QComboBox *sender)
{
    if (UpdatingList)
        return;
    const QModelIndex first = FileList->FirstSelectedTask();
    TTree *t = first.isValid() ? FileList->Model()->Record(first) : nullptr;
    if (!t)
        return;
    // A copy in the dialog chooses the same position in its quick list,
    // which runs this handler for the quick list.
    const QList<std::pair<QComboBox *, QComboBox *>> pairs = {
        {Form_seting->Video_size1, QuickSettings->Video_size},
        {Form_seting->video_quality1, QuickSettings->video_quality},
        {Form_seting->audio_quality1, QuickSettings->audio_quality}};
    for (const auto &[copy, quick] : pairs) {
        if (sender == copy)
            quick->setCurrentIndex(copy->currentIndex());
    }
    TSettingsTexts texts;
    texts.Video_size = QuickSettings->Video_size->currentText();
    texts.video_quality = QuickSettings->video_quality->currentText();
    texts.audio_quality = QuickSettings->audio_quality->currentText();
    texts.Video_Encoder = Form_seting->Video_Encoder->currentText();
    texts.Video_FrameRate = Form_seting->Video_FrameRate->currentText();
    texts.AspectRatio = Form_seting->AspectRatio->currentText();
    texts.Norm = Form_seting->Norm->currentText();
    texts.Audio_Encoder = Form_seting->Audio_Encoder->currentText();
    texts.Audio_SampleRate = Form_seting->Audio_SampleRate->currentText();
    texts.Channels = Form_seting->Channels->currentText();
    texts.Audio_Volume = Form_seting->Audio_Volume->currentText();
    ApplySettingsChange(*t, sender->objectName(), texts);
    for (const auto &[copy, quick] : pairs) {
        if (sender == quick)
            Choose(copy, quick->currentIndex());
    }
    FileList->Model()->TaskChanged(first);
}

void TForm1::RestoreSettings(bool fromProfile)
{
    const QModelIndex first = FileList->FirstSelectedTask();
    TTree *t = first.isValid() ? FileList->Model()->Record(first) : nullptr;
    if (!t || !IsCatalogPosition(t->ProfileIndex))
        return;
    const int p = t->ProfileIndex;
    const bool snapshot = !fromProfile && settingsSnapshot_ && settingsSnapshot_->Values.TaskID == t->TaskID;
    if (fromProfile)
        CopyFrom(*t, Catalog().Formats[p]);
    else if (snapshot)
        CopyFrom(*t, settingsSnapshot_->Values);
    // The lists show the values again without their fallbacks; the handler
    // then reads them back once, so the task ends with "Auto" and the
    // original volume whatever it had before.
    TProfileControls c = FillProfileControls(p, *t);
    const auto exact = [](TChoiceList &list, const QString &text) { list.Index = int(list.Items.indexOf(text)); };
    exact(c.Video_size, QStringLiteral("%1*%2").arg(t->Width).arg(t->Height));
    QuickSettings->ShowControls(c);
    Form_seting->ShowControls(c);
    Choose(Form_seting->AspectRatio, 0);
    Choose(Form_seting->Audio_Volume, 0);
    for (QComboBox *quick : {QuickSettings->Video_size, QuickSettings->video_quality, QuickSettings->audio_quality})
        Video_sizeChange(quick);
    t->EstimatedSize = TaskEstimatedSize(*t);
    // Back to the values it was opened with, the task is in the state it
    // was opened in: "Cancel" on a converted file leaves it converted.
    if (snapshot)
        t->State = settingsSnapshot_->Values.State;
    FileList->Model()->TaskChanged(first);
}

void TForm1::SaveProfileAs()
{
    const QModelIndex first = FileList->FirstSelectedTask();
    const TTree *t = first.isValid() ? FileList->Model()->Record(first) : nullptr;
    if (!t || !IsBuiltinProfile(t->ProfileIndex))
        return;
    const TTree values = *t;
    QString suggested = t->ProfileName;
    int replaced = -1; // catalog position of a user profile the new one replaces
    for (;;) {
        const QString name = AskProfileName(suggested);
        if (name.isNull())
            return;
        suggested = name;
        const TProfileNameUse use = ProfileNameUse(name);
        if (use.Builtin) {
            MessageDlg(QStringLiteral("\"%1\" is the name of a built-in profile. Please choose another name.")
                           .arg(name.trimmed()),
                       TMessageKind::Warning, TMessageButtons::Ok, this);
            continue;
        }
        if (use.UserPosition >= 0) {
            if (!MessageDlg(QStringLiteral("A profile named \"%1\" already exists. Replace it?").arg(name.trimmed()),
                            TMessageKind::Confirmation, TMessageButtons::YesNo, this))
                continue;
            replaced = use.UserPosition;
        }
        try {
            // The new one first: a refused write then leaves the old one.
            SaveUserProfile(values, name);
            // The slots moved down one (a full list may have dropped it).
            const int slot = int(Catalog().UserSlots.indexOf(replaced)) + 1;
            if (replaced >= 0 && slot > 0)
                RemoveUserProfile(slot);
        } catch (const EIniFileException &e) {
            ShowAppError(e.Message(), this);
            return;
        }
        break;
    }
    PROMenu->RebuildGroup(4);
}

void TForm1::RemoveUserProfileAsked(int position)
{
    PROMenu->hide();
    const int slot = int(Catalog().UserSlots.indexOf(position)) + 1;
    if (slot < 1 || !IsCatalogPosition(position))
        return;
    const QString question = QStringLiteral("Remove the profile \"%1\"?").arg(Catalog().Formats[position].Name);
    if (!MessageDlg(question, TMessageKind::Confirmation, TMessageButtons::OkCancel))
        return;
    try {
        RemoveUserProfile(slot);
    } catch (const EIniFileException &e) {
        ShowAppError(e.Message(), this);
    }
    PROMenu->RebuildGroup(4);
}

} // namespace ffw
