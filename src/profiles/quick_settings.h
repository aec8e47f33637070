// The quick settings under the preview: "Resolution:", "Video Bit Rate:" and
// "Audio Bit Rate:" with the "Advanced" button.  They show what
// FillProfileControls gives for the selected task.
#pragma once

#include <QWidget>

class QComboBox;
class QPushButton;

namespace ffw {

struct TChoiceList;
class TLoudnessControl;
struct TProfileControls;

// A settings list shows `list` without reporting the change as the user's.
void FillChoices(QComboBox *box, const TChoiceList &list);

class TQuickSettings : public QWidget {
    Q_OBJECT
public:
    explicit TQuickSettings(QWidget *parent = nullptr);

    QComboBox *Video_size = nullptr;
    QComboBox *video_quality = nullptr;
    QComboBox *audio_quality = nullptr;
    QPushButton *Button_set = nullptr; // "Advanced"
    TLoudnessControl *Loudness = nullptr;

    // Fills the three lists (a profile without picture empties the video ones).
    void ShowControls(const TProfileControls &controls);
    // Empties the three lists: texts and items.
    void ClearControls();

signals:
    // The shown text of one of the lists changed (Video_sizeChange).
    void listChanged(QComboBox *sender);
};

} // namespace ffw
