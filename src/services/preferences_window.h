// The Preferences window. Its controls are the program's live store of the
// preferences: loaded from Setup.ini once, every change written back at once,
// read by the rest of the program through the accessors below.
#pragma once

#include <QDialog>

#include <functional>

#include "batch/output_naming.h"
#include "services/preferences.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace ffw {

class TForm_Preferences : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Preferences(QWidget *parent = nullptr);

    // What the rest of the program reads.
    int AfterDone() const;
    int ThreadPriority() const;
    QString SnapshotFolder() const;
    int SnapshotFormat() const;
    int SnapshotCount() const;
    void SetSnapshotCount(int count); // the snapshot action counts here
    bool SoundOn() const;
    QString SoundFile() const;
    bool ClipAccuracy() const;
    bool UpdateCheck() const;
    int UpdateInterval() const;
    int ConvertAtOnce() const;
    // The pattern (the program's own names while the typed one is not
    // usable) and the policy for outputs that are there.
    TOutputNaming OutputNaming() const;
    TPreferenceValues Values() const;

    // Chooses an after-done action (the main menu's radio items call this);
    // indexes outside the six do nothing.
    void ChooseAfterDone(int index);
    // Connected by the update check when it exists; "Update Now" stays
    // disabled until then.
    void SetUpdateNowHandler(std::function<void()> handler);
    // "Update Now" is offered only while no check runs.
    void SetUpdateNowEnabled(bool enabled);

    // Pickers, replaceable so tests need no modal dialog.
    std::function<QString(QWidget *, const QString &start)> BrowseForFolder;
    std::function<QString(QWidget *, const QString &start)> BrowseForSound;
    std::function<void(const QString &folder)> OpenFolder;

    void DefaultButtonClick();
    void button_cancelClick();

signals:
    // The after-done choice changed (the main menu follows it).
    void afterDoneChanged(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    QComboBox *ComboBox1 = nullptr;      // "After Done:"
    QButtonGroup *grpPriority = nullptr; // "Thread Priority"
    QLineEdit *Edit2 = nullptr;          // snapshot folder, read-only
    QPushButton *YCLButton1 = nullptr;   // browse for the snapshot folder
    QPushButton *bsSkinButton4 = nullptr; // "Open" the snapshot folder
    QComboBox *ComboBox2 = nullptr;      // snapshot "Format:"
    QLineEdit *Edit4 = nullptr;          // "Statistics:", read-only
    QPushButton *bsSkinButton1 = nullptr; // "Zero" the statistics
    QCheckBox *Sound_complete = nullptr;
    QLineEdit *Edit3 = nullptr;          // sound file, read-only
    QPushButton *YCLButton2 = nullptr;   // browse for the sound file
    QRadioButton *Clip_1 = nullptr;      // "Accuracy"
    QRadioButton *Clip_2 = nullptr;      // "Speed"
    QCheckBox *update_check = nullptr;
    QComboBox *ComboBox3 = nullptr;      // update interval
    QPushButton *Button_now = nullptr;   // "Update Now"
    QSpinBox *ConvertAtOnceBox = nullptr; // "Convert at once:"
    QLineEdit *NamePattern = nullptr;     // "Name pattern:"
    QLabel *NamePatternProblem = nullptr; // what is wrong with the typed pattern
    QComboBox *ExistingOutputs = nullptr; // "Output already there:"
    QPushButton *DefaultButton = nullptr;
    QPushButton *Button_OK = nullptr;
    QPushButton *button_cancel = nullptr;

    void BuildControls();
    void FormCreate();
    void FormActivate();
    void Apply(const TPreferenceValues &v, bool withCounter);
    // Writes one key; a refused write is shown and the control keeps its value.
    template <typename F> void Save(F write);

    void Edit2Change();
    void Edit3Change();
    void Edit4Change();
    void ComboBox2Change();
    void grpPriorityClick();
    void ComboBox3Change();
    void Sound_completeClick();
    void Clip_1Click();
    void update_checkClick();
    void ConvertAtOnceChange();
    void NamePatternChange();
    void ExistingOutputsChange();
    void YCLButton1Click();
    void bsSkinButton4Click();
    void YCLButton2Click();

    TPreferenceValues tsave;
    bool loading_ = false;
    std::function<void()> updateNow_;
};

// The one Preferences window of the program (the main window makes it).
extern TForm_Preferences *Form_Preferences;

} // namespace ffw
