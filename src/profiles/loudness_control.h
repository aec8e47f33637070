// The loudness setting of a file: a list of targets (or a typed number) and
// the true-peak ceiling beside it.  The profile settings window and the quick
// settings each hold one; they show the selected task's values and report
// the user's changes.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace ffw {

class TLoudnessControl : public QWidget {
    Q_OBJECT
public:
    explicit TLoudnessControl(QWidget *parent = nullptr);

    QComboBox *Loudness = nullptr; // "Off", "-14 LUFS", ... or a typed target
    QComboBox *TruePeak = nullptr; // "-1 dBTP", ...

    // Shows values without reporting them as the user's.
    void SetValues(double lufs, double dbtp);
    double Lufs() const { return lufs_; }
    double Dbtp() const { return dbtp_; }
    // Why the last typed text was not taken; empty when it was.
    QString Problem() const { return problem_; }

signals:
    // The user chose or typed a valid target or ceiling.
    void valuesChanged();

private:
    void Take();
    void Show();
    double lufs_ = 0, dbtp_ = -1;
    QString problem_;
};

} // namespace ffw
