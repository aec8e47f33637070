/*
 * Builds the modal Preferences window and keeps it in step with the [Setup] section of Setup.ini.
 * FormCreate loads the stored values into the controls with loading_ set, so the change handlers,
 * which write each control straight back through Save, stay silent during the load. Each time the
 * window is shown, FormActivate copies Values() into tsave. Cancel, Escape and the close button
 * re-apply that copy without the snapshot counter, and because loading_ is false by then, the
 * handlers write the restored values back. The getters read the controls directly, so callers see
 * each change at once.
 */
#include "services/preferences_window.h"
#include "services/link_launcher.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include "services/after_done.h"
#include "base/settings.h"
#include "platform/program_folder.h"
#include "ui/message_box.h"

namespace ffw {

TForm_Preferences *Form_Preferences = nullptr;

namespace {
// A narrow "..." button. Its caption says nothing, so `what` is given as both tool tip and
// accessible name.
QPushButton *BrowseButton(QWidget *parent, const QString &name, const QString &what)
{
    auto *b = new QPushButton(QStringLiteral("..."), parent);
    b->setObjectName(name);
    b->setToolTip(what);
    b->setAccessibleName(what);
    b->setFixedWidth(40);
    return b;
}

// The user cannot type into it, but setText from the browse buttons, Apply or "Zero" still emits
// textChanged, so its handler still saves.
QLineEdit *ReadOnlyField(QWidget *parent, const QString &name, const QString &what)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setAccessibleName(what);
    return e;
}
} // namespace

// The three hooks are assigned before the controls exist. FormCreate must come after BuildControls
// because Apply writes into the controls that BuildControls creates.
TForm_Preferences::TForm_Preferences(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form_Preferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    setModal(true);
    // QFileDialog returns an empty string when the user cancels; the click handlers leave the
    // field unchanged in that case.
    BrowseForFolder = [](QWidget *owner, const QString &start) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Snapshot Folder"), start);
    };
    BrowseForSound = [](QWidget *owner, const QString &start) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Sound"), start, QStringLiteral("Wave File (*.wav)"));
    };
    OpenFolder = [this](const QString &folder) { OpenOnDesktop(QUrl::fromLocalFile(folder), this); };
    BuildControls();
    FormCreate();
}

// Creates four groups and the button row, then connects each control to its handler. Every object
// name equals its member's name, so a control can be looked up by that name.
void TForm_Preferences::BuildControls()
{
    auto *root = new QVBoxLayout(this);
    root->setSpacing(12);

    // General
    auto *general = new QGroupBox(QStringLiteral("General"), this);
    auto *generalForm = new QFormLayout(general);
    ComboBox1 = new QComboBox(general);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems(AfterDoneListTexts());
    generalForm->addRow(QStringLiteral("&After Done:"), ComboBox1);
    auto *priorityRow = new QHBoxLayout;
    // Button ids equal the index in PriorityTexts(). That makes checkedId() the value stored as
    // ThreadMode and lets Apply find the radio with button(v.Priority).
    grpPriority = new QButtonGroup(this);
    grpPriority->setObjectName(QStringLiteral("grpPriority"));
    const QStringList priorities = PriorityTexts();
    for (int i = 0; i < priorities.size(); ++i) {
        auto *r = new QRadioButton(priorities[i], general);
        r->setObjectName(QStringLiteral("grpPriority_%1").arg(i));
        grpPriority->addButton(r, i);
        priorityRow->addWidget(r);
    }
    priorityRow->addStretch(1);
    generalForm->addRow(QStringLiteral("Thread Priority"), priorityRow);
    ConvertAtOnceBox = new QSpinBox(general);
    ConvertAtOnceBox->setObjectName(QStringLiteral("ConvertAtOnce"));
    // Same upper bound that TPreferenceValues::Read clamps to, so a loaded value always fits the
    // box.
    ConvertAtOnceBox->setRange(1, MaxConvertAtOnce());
    ConvertAtOnceBox->setSuffix(QStringLiteral(" file(s)"));
    ConvertAtOnceBox->setAccessibleName(QStringLiteral("Convert at once"));
    generalForm->addRow(QStringLiteral("Con&vert at once:"), ConvertAtOnceBox);
    root->addWidget(general);

    // Output names
    auto *names = new QGroupBox(QStringLiteral("Output Names"), this);
    auto *namesForm = new QFormLayout(names);
    NamePattern = new QLineEdit(names);
    NamePattern->setObjectName(QStringLiteral("NamePattern"));
    // The placeholder shows kDefaultNamePattern while the field is empty.
    NamePattern->setPlaceholderText(QLatin1String(kDefaultNamePattern));
    NamePattern->setClearButtonEnabled(true);
    NamePattern->setAccessibleName(QStringLiteral("Name pattern"));
    NamePattern->setToolTip(QStringLiteral("Words: %1 ({counter:3} for 001); \"/\" makes folders. "
                                           "Empty: NAME_(new).")
                                .arg(NamePatternWords().join(QLatin1Char(' '))));
    namesForm->addRow(QStringLiteral("&Name pattern:"), NamePattern);
    // Hidden until NamePatternChange finds a problem with the pattern.
    NamePatternProblem = new QLabel(names);
    NamePatternProblem->setObjectName(QStringLiteral("NamePatternProblem"));
    NamePatternProblem->setWordWrap(true);
    NamePatternProblem->setForegroundRole(QPalette::LinkVisited);
    NamePatternProblem->hide();
    namesForm->addRow(QString(), NamePatternProblem);
    ExistingOutputs = new QComboBox(names);
    ExistingOutputs->setObjectName(QStringLiteral("ExistingOutputs"));
    ExistingOutputs->addItems(ExistingOutputTexts());
    ExistingOutputs->setAccessibleName(QStringLiteral("Output already there"));
    namesForm->addRow(QStringLiteral("Output already &there:"), ExistingOutputs);
    root->addWidget(names);

    // Snapshot
    auto *snapshot = new QGroupBox(QStringLiteral("Snapshot"), this);
    auto *snapshotForm = new QFormLayout(snapshot);
    Edit2 = ReadOnlyField(snapshot, QStringLiteral("Edit2"), QStringLiteral("Snapshot Folder"));
    YCLButton1 = BrowseButton(snapshot, QStringLiteral("YCLButton1"), QStringLiteral("Choose the snapshot folder"));
    bsSkinButton4 = new QPushButton(QStringLiteral("Open"), snapshot);
    bsSkinButton4->setObjectName(QStringLiteral("bsSkinButton4"));
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(Edit2, 1);
    folderRow->addWidget(YCLButton1);
    folderRow->addWidget(bsSkinButton4);
    snapshotForm->addRow(QStringLiteral("Snapshot Folder:"), folderRow);
    ComboBox2 = new QComboBox(snapshot);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->addItems(SnapshotFormatTexts());
    snapshotForm->addRow(QStringLiteral("F&ormat:"), ComboBox2);
    Edit4 = ReadOnlyField(snapshot, QStringLiteral("Edit4"), QStringLiteral("Statistics"));
    Edit4->setMaximumWidth(96);
    bsSkinButton1 = new QPushButton(QStringLiteral("Zero"), snapshot);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    auto *countRow = new QHBoxLayout;
    countRow->addWidget(Edit4);
    countRow->addWidget(bsSkinButton1);
    countRow->addStretch(1);
    snapshotForm->addRow(QStringLiteral("Statistics:"), countRow);
    root->addWidget(snapshot);

    // Sound
    auto *sound = new QGroupBox(QStringLiteral("Sound"), this);
    auto *soundLayout = new QVBoxLayout(sound);
    Sound_complete = new QCheckBox(QStringLiteral("&Play sound then the conversion finished."), sound);
    Sound_complete->setObjectName(QStringLiteral("Sound_complete"));
    Edit3 = ReadOnlyField(sound, QStringLiteral("Edit3"), QStringLiteral("Sound file"));
    YCLButton2 = BrowseButton(sound, QStringLiteral("YCLButton2"), QStringLiteral("Choose the sound file"));
    auto *soundRow = new QHBoxLayout;
    soundRow->addWidget(Edit3, 1);
    soundRow->addWidget(YCLButton2);
    soundLayout->addWidget(Sound_complete);
    soundLayout->addLayout(soundRow);
    root->addWidget(sound);

    // Clip and updates side by side
    auto *lower = new QHBoxLayout;
    auto *clip = new QGroupBox(QStringLiteral("Clip"), this);
    auto *clipRow = new QHBoxLayout(clip);
    clipRow->addWidget(new QLabel(QStringLiteral("Mode:"), clip));
    Clip_1 = new QRadioButton(QStringLiteral("A&ccuracy"), clip);
    Clip_1->setObjectName(QStringLiteral("Clip_1"));
    Clip_2 = new QRadioButton(QStringLiteral("&Speed"), clip);
    Clip_2->setObjectName(QStringLiteral("Clip_2"));
    clipRow->addWidget(Clip_1);
    clipRow->addWidget(Clip_2);
    clipRow->addStretch(1);
    lower->addWidget(clip);
    auto *updates = new QGroupBox(QStringLiteral("Updates"), this);
    auto *updatesLayout = new QVBoxLayout(updates);
    update_check = new QCheckBox(QStringLiteral("Check for &updates automatically:"), updates);
    update_check->setObjectName(QStringLiteral("update_check"));
    ComboBox3 = new QComboBox(updates);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
    ComboBox3->addItems(UpdateIntervalTexts());
    ComboBox3->setAccessibleName(QStringLiteral("Update interval"));
    Button_now = new QPushButton(QStringLiteral("Update &Now"), updates);
    Button_now->setObjectName(QStringLiteral("Button_now"));
    // Stays disabled until SetUpdateNowHandler installs a non-empty handler.
    Button_now->setEnabled(false);
    auto *updateRow = new QHBoxLayout;
    updateRow->addWidget(ComboBox3, 1);
    updateRow->addWidget(Button_now);
    updatesLayout->addWidget(update_check);
    updatesLayout->addLayout(updateRow);
    lower->addWidget(updates, 1);
    root->addLayout(lower);

    auto *buttons = new QHBoxLayout;
    DefaultButton = new QPushButton(QStringLiteral("&Default"), this);
    DefaultButton->setObjectName(QStringLiteral("DefaultButton"));
    // With auto-default off, Enter keeps pressing OK, the default button, even while this button
    // has focus.
    DefaultButton->setAutoDefault(false);
    Button_OK = new QPushButton(QStringLiteral("OK"), this);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->setDefault(true);
    button_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    button_cancel->setObjectName(QStringLiteral("button_cancel"));
    button_cancel->setAutoDefault(false);
    buttons->addWidget(DefaultButton);
    buttons->addStretch(1);
    buttons->addWidget(Button_OK);
    buttons->addWidget(button_cancel);
    root->addLayout(buttons);

    for (QPushButton *b : {bsSkinButton4, bsSkinButton1, YCLButton1, YCLButton2, Button_now})
        b->setAutoDefault(false);

    // The After Done choice is not written to Setup.ini here; it only goes out through
    // afterDoneChanged.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int i) { emit afterDoneChanged(i); });
    // idToggled fires twice per change, once with false for the old button and once with true for
    // the new one. Only the true call saves, so each change gives one write.
    connect(grpPriority, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            grpPriorityClick();
    });
    connect(Edit2, &QLineEdit::textChanged, this, &TForm_Preferences::Edit2Change);
    connect(Edit3, &QLineEdit::textChanged, this, &TForm_Preferences::Edit3Change);
    connect(Edit4, &QLineEdit::textChanged, this, &TForm_Preferences::Edit4Change);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TForm_Preferences::ComboBox2Change);
    connect(ComboBox3, &QComboBox::currentIndexChanged, this, &TForm_Preferences::ComboBox3Change);
    connect(Sound_complete, &QCheckBox::toggled, this, &TForm_Preferences::Sound_completeClick);
    // Both radios share the clip group box and are auto-exclusive, so checking Clip_2 toggles
    // Clip_1 off and this one connection covers both.
    connect(Clip_1, &QRadioButton::toggled, this, &TForm_Preferences::Clip_1Click);
    connect(update_check, &QCheckBox::toggled, this, &TForm_Preferences::update_checkClick);
    connect(ConvertAtOnceBox, &QSpinBox::valueChanged, this, &TForm_Preferences::ConvertAtOnceChange);
    connect(NamePattern, &QLineEdit::textChanged, this, &TForm_Preferences::NamePatternChange);
    connect(ExistingOutputs, &QComboBox::currentIndexChanged, this, &TForm_Preferences::ExistingOutputsChange);
    connect(YCLButton1, &QPushButton::clicked, this, &TForm_Preferences::YCLButton1Click);
    connect(bsSkinButton4, &QPushButton::clicked, this, &TForm_Preferences::bsSkinButton4Click);
    // Setting the text to "0" goes through Edit4Change, which writes a counter of 0.
    connect(bsSkinButton1, &QPushButton::clicked, this, [this] { Edit4->setText(QStringLiteral("0")); });
    connect(YCLButton2, &QPushButton::clicked, this, &TForm_Preferences::YCLButton2Click);
    connect(Button_now, &QPushButton::clicked, this, [this] {
        if (updateNow_)
            updateNow_();
    });
    connect(DefaultButton, &QPushButton::clicked, this, &TForm_Preferences::DefaultButtonClick);
    // Each value is already saved as it changes, so OK only closes the window.
    connect(Button_OK, &QPushButton::clicked, this, &QDialog::accept);
    // Goes through the reject override, the same path as Escape and the close button.
    connect(button_cancel, &QPushButton::clicked, this, &TForm_Preferences::reject);
}

// Does nothing while loading_ is set. Otherwise it opens Setup.ini for this single write, and an
// EIniFileException is shown to the user as a message instead of leaving the slot.
template <typename F> void TForm_Preferences::Save(F write)
{
    if (loading_)
        return;
    try {
        TIniFile ini = SetupIni();
        write(ini);
    } catch (const EIniFileException &e) {
        ShowAppError(e.Message(), this);
    }
}

void TForm_Preferences::FormCreate()
{
    // The values just read need no writing back: a read-only Setup.ini would
    // otherwise greet every start with a row of write errors.
    loading_ = true;
    // Only here is the counter taken from the file (withCounter true); Cancel and Default leave it
    // alone.
    Apply(TPreferenceValues::Read(SetupIni()), true);
    loading_ = false;
    // Toggle handlers only run on a change; the dependent controls must
    // follow the loaded state even when it equals the initial one.
    Edit3->setEnabled(Sound_complete->isChecked());
    YCLButton2->setEnabled(Sound_complete->isChecked());
    ComboBox3->setEnabled(update_check->isChecked());
}

// Sets every control from v. Each setter fires its change handler, which saves unless loading_ is
// set. When withCounter is false, the counter field keeps whatever it holds.
void TForm_Preferences::Apply(const TPreferenceValues &v, bool withCounter)
{
    ChooseAfterDone(v.AfterDone);
    // A priority with no matching button id gets nullptr here, so the checked radio stays as it
    // was.
    if (QAbstractButton *b = grpPriority->button(v.Priority))
        b->setChecked(true);
    Edit2->setText(v.SnapshotFolder);
    ComboBox2->setCurrentIndex(v.SnapshotFormat);
    if (withCounter)
        Edit4->setText(QString::number(v.SnapshotCount));
    Edit3->setText(v.SoundFile);
    Sound_complete->setChecked(v.SoundOn);
    (v.ClipAccuracy ? Clip_1 : Clip_2)->setChecked(true);
    update_check->setChecked(v.UpdateCheck);
    ComboBox3->setCurrentIndex(v.UpdateInterval);
    ConvertAtOnceBox->setValue(v.ConvertAtOnce);
    NamePattern->setText(v.NamePattern);
    ExistingOutputs->setCurrentIndex(v.ExistingOutputs);
}

// Records the values in force when the window opens; Cancel returns to them.
void TForm_Preferences::FormActivate() { tsave = Values(); }

void TForm_Preferences::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs after each show, so tsave always holds the state at the latest opening, not the one at
    // creation.
    FormActivate();
}

void TForm_Preferences::reject()
{
    // Escape and the window's close button cancel as the button does.
    button_cancelClick();
    QDialog::reject();
}

// loading_ is false, so each restored value that differs from the control is written back to
// Setup.ini by its handler.
void TForm_Preferences::button_cancelClick() { Apply(tsave, false); }

// Resets to Defaults, so AfterDone becomes 0, the first entry. The conversion count, the name
// pattern, the existing-output choice and the counter stay as they are.
void TForm_Preferences::DefaultButtonClick()
{
    TPreferenceValues d = TPreferenceValues::Defaults();
    // Not among the values "Default" resets.
    d.ConvertAtOnce = ConvertAtOnce();
    d.NamePattern = NamePattern->text();
    d.ExistingOutputs = ExistingOutputs->currentIndex();
    Apply(d, false);
}

// An index outside the list is ignored and the current choice stays.
void TForm_Preferences::ChooseAfterDone(int index)
{
    if (index >= 0 && index < AfterDoneCount)
        ComboBox1->setCurrentIndex(index);
}

// A non-empty handler enables "Update Now"; an empty std::function disables it.
void TForm_Preferences::SetUpdateNowHandler(std::function<void()> handler)
{
    updateNow_ = std::move(handler);
    Button_now->setEnabled(bool(updateNow_));
}

// This can enable the button with no handler installed; a click then does nothing, because the
// connected lambda checks updateNow_ first.
void TForm_Preferences::SetUpdateNowEnabled(bool enabled) { Button_now->setEnabled(enabled); }

void TForm_Preferences::Edit2Change()
{
    Save([&](TIniFile &ini) { ini.WriteString(setup_keys::Section, setup_keys::Snapshot, Edit2->text()); });
}

void TForm_Preferences::Edit3Change()
{
    Save([&](TIniFile &ini) { ini.WriteString(setup_keys::Section, setup_keys::SoundFile, Edit3->text()); });
}

void TForm_Preferences::Edit4Change()
{
    // Writes the rounded value: "12.6" is stored as 13.
    Save([&](TIniFile &ini) { ini.WriteInteger(setup_keys::Section, setup_keys::SnapshotCount, SnapshotCount()); });
}

void TForm_Preferences::ComboBox2Change()
{
    Save([&](TIniFile &ini) {
        ini.WriteInteger(setup_keys::Section, setup_keys::SnapshotFormat, ComboBox2->currentIndex());
    });
}

void TForm_Preferences::grpPriorityClick()
{
    Save([&](TIniFile &ini) { ini.WriteInteger(setup_keys::Section, setup_keys::ThreadMode, ThreadPriority()); });
}

void TForm_Preferences::ComboBox3Change()
{
    Save([&](TIniFile &ini) {
        ini.WriteInteger(setup_keys::Section, setup_keys::Autoupdate, ComboBox3->currentIndex());
    });
}

// The sound file field and its browse button are usable only while the sound is on.
void TForm_Preferences::Sound_completeClick()
{
    const bool on = Sound_complete->isChecked();
    Edit3->setEnabled(on);
    YCLButton2->setEnabled(on);
    Save([&](TIniFile &ini) { ini.WriteBool(setup_keys::Section, setup_keys::Sound, on); });
}

void TForm_Preferences::Clip_1Click()
{
    // Stores true for Accuracy and false for Speed, read from Clip_1 alone.
    Save([&](TIniFile &ini) { ini.WriteBool(setup_keys::Section, setup_keys::ClipMode, Clip_1->isChecked()); });
}

// The interval list is usable only while automatic checks are on.
void TForm_Preferences::update_checkClick()
{
    const bool on = update_check->isChecked();
    ComboBox3->setEnabled(on);
    Save([&](TIniFile &ini) { ini.WriteBool(setup_keys::Section, setup_keys::Update, on); });
}

void TForm_Preferences::ConvertAtOnceChange()
{
    Save([&](TIniFile &ini) {
        ini.WriteInteger(setup_keys::Section, setup_keys::ConvertAtOnce, ConvertAtOnceBox->value());
    });
}

// A blank or all-space pattern counts as no pattern, so no problem is shown for it. A faulty
// pattern is still saved as typed; OutputNaming drops it, and the label says outputs keep
// NAME_(new) until it is corrected.
void TForm_Preferences::NamePatternChange()
{
    const QString text = NamePattern->text();
    const QString problem = text.trimmed().isEmpty() ? QString() : CheckNamePattern(text);
    NamePatternProblem->setText(problem.isEmpty() ? QString()
                                                  : problem + QStringLiteral("; outputs keep the name NAME_(new) until "
                                                                             "the pattern is corrected."));
    NamePatternProblem->setVisible(!problem.isEmpty());
    Save([&](TIniFile &ini) { ini.WriteString(setup_keys::Section, setup_keys::NamePattern, text); });
}

void TForm_Preferences::ExistingOutputsChange()
{
    Save([&](TIniFile &ini) {
        ini.WriteInteger(setup_keys::Section, setup_keys::ExistingOutputs, ExistingOutputs->currentIndex());
    });
}

void TForm_Preferences::YCLButton1Click()
{
    // Always starts in the default snapshot folder, not the one in Edit2.
    const QString folder = BrowseForFolder(this, UserDataFolder() + QStringLiteral("Snapshot"));
    if (!folder.isEmpty())
        Edit2->setText(folder);
}

void TForm_Preferences::bsSkinButton4Click() { OpenFolder(Edit2->text()); }

void TForm_Preferences::YCLButton2Click()
{
    // Starts in the folder of the current sound file, and stores the chosen file as an absolute
    // path.
    const QString file = BrowseForSound(this, QFileInfo(Edit3->text()).path());
    if (!file.isEmpty())
        Edit3->setText(QFileInfo(file).absoluteFilePath());
}

int TForm_Preferences::AfterDone() const { return ComboBox1->currentIndex(); }
// checkedId() is -1 when no radio is checked; that reads as 0, "Idle".
int TForm_Preferences::ThreadPriority() const { return qMax(0, grpPriority->checkedId()); }
QString TForm_Preferences::SnapshotFolder() const { return Edit2->text(); }
int TForm_Preferences::SnapshotFormat() const { return ComboBox2->currentIndex(); }
int TForm_Preferences::SnapshotCount() const
{
    // Rounded, as a number typed with a fraction would be.
    return int(qRound(Edit4->text().toDouble()));
}
void TForm_Preferences::SetSnapshotCount(int count) { Edit4->setText(QString::number(count)); }
bool TForm_Preferences::SoundOn() const { return Sound_complete->isChecked(); }
QString TForm_Preferences::SoundFile() const { return Edit3->text(); }
bool TForm_Preferences::ClipAccuracy() const { return Clip_1->isChecked(); }
bool TForm_Preferences::UpdateCheck() const { return update_check->isChecked(); }
int TForm_Preferences::UpdateInterval() const { return ComboBox3->currentIndex(); }
int TForm_Preferences::ConvertAtOnce() const { return ConvertAtOnceBox->value(); }

// Sets Pattern only when the text is non-blank and CheckNamePattern reports no problem; otherwise
// Pattern keeps its default. Existing is clamped to 0..2, so a combo with no selection (-1) gives
// 0.
TOutputNaming TForm_Preferences::OutputNaming() const
{
    TOutputNaming naming;
    const QString pattern = NamePattern->text();
    if (!pattern.trimmed().isEmpty() && CheckNamePattern(pattern).isEmpty())
        naming.Pattern = pattern;
    naming.Existing = TExistingOutputs(qBound(0, ExistingOutputs->currentIndex(), 2));
    return naming;
}

// Reads each value from its control at call time; FormActivate keeps this result as tsave.
TPreferenceValues TForm_Preferences::Values() const
{
    TPreferenceValues v;
    v.AfterDone = AfterDone();
    v.Priority = ThreadPriority();
    v.SnapshotFolder = SnapshotFolder();
    v.SnapshotFormat = SnapshotFormat();
    v.SoundFile = SoundFile();
    v.SoundOn = SoundOn();
    v.ClipAccuracy = ClipAccuracy();
    v.UpdateCheck = UpdateCheck();
    v.UpdateInterval = UpdateInterval();
    v.SnapshotCount = SnapshotCount();
    v.ConvertAtOnce = ConvertAtOnce();
    v.NamePattern = NamePattern->text();
    v.ExistingOutputs = ExistingOutputs->currentIndex();
    return v;
}

} // namespace ffw
