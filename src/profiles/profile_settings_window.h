// "Profile settings" (TForm_seting): every value of the first selected
// file's profile in two columns, video and audio.  Each list's change goes
// to the main window's shared change handler at once; the buttons' meaning
// is the main window's too (it holds the task).  Also the name dialog
// "Save Profile As" (TForm_SavePro).
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ffw {

class TLoudnessControl;

struct TProfileControls;

class TForm_seting : public QDialog {
    Q_OBJECT
public:
    explicit TForm_seting(QWidget *parent = nullptr);

    QComboBox *Video_size1 = nullptr;
    QComboBox *video_quality1 = nullptr;
    QComboBox *Video_Encoder = nullptr;
    QComboBox *Video_FrameRate = nullptr;
    QComboBox *AspectRatio = nullptr;
    QComboBox *Norm = nullptr; // hidden, as is its label
    QComboBox *audio_quality1 = nullptr;
    QComboBox *Audio_SampleRate = nullptr;
    QComboBox *Channels = nullptr;
    QComboBox *Audio_Encoder = nullptr;
    QComboBox *Audio_Volume = nullptr;
    TLoudnessControl *Loudness = nullptr;
    QPushButton *Button_OK = nullptr;
    QPushButton *bsSkinButton1 = nullptr; // "Default"
    QPushButton *bsSkinButton2 = nullptr; // "Cancel"
    QPushButton *bsSkinButton3 = nullptr; // "Save as"

    // Every list the shared change handler serves.
    QList<QComboBox *> Lists() const;

    // Fills the lists a profile and task give (signals held back); aspect
    // ratio and volume keep their choice.
    void ShowControls(const TProfileControls &c);
    // Empties the lists the selection fills.
    void ClearControls();

    static QStringList AspectRatioItems();
    static QStringList VolumeItems();

signals:
    void listChanged(QComboBox *sender);
    // Shown and about to take the input (FormActivate).
    void activated();
    void defaultRequested();
    void cancelRequested();
    void saveAsRequested();

protected:
    void showEvent(QShowEvent *e) override;
    void reject() override; // Escape and the window's close button act as "Cancel"
};

class TForm_SavePro : public QDialog {
    Q_OBJECT
public:
    explicit TForm_SavePro(QWidget *parent = nullptr);
    QLineEdit *Edit1 = nullptr;
};

} // namespace ffw
