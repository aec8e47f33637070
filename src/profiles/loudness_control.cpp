/*
 * A widget that pairs two editable combo boxes, one for the loudness target and one for the
 * true-peak ceiling. The values in force live in lufs_ and dbtp_. Show writes them into both boxes
 * while their signals are blocked. Take reads both texts back when the user picks an item or
 * finishes typing, keeps them only when both read, and emits valuesChanged only when a value
 * really differs. SetValues lets the program set the values without any signal.
 */
#include "profiles/loudness_control.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

#include "profiles/loudness_choice.h"

namespace ffw {

TLoudnessControl::TLoudnessControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LoudnessControl"));
    const auto box = [this](QComboBox *&b, const char *name, const QStringList &items, const QString &accessible,
                            const QString &tip) {
        b = new QComboBox(this);
        b->setObjectName(QLatin1String(name));
        b->setEditable(true);
        // With NoInsert a typed target is never added to the list, so the items stay those of
        // LoudnessItems and TruePeakItems.
        b->setInsertPolicy(QComboBox::NoInsert);
        b->addItems(items);
        b->setAccessibleName(accessible);
        b->setToolTip(tip);
        // A chosen item at once, a typed number when the typing ends.
        connect(b, &QComboBox::activated, this, [this] { Take(); });
        // One edit can fire both activated and editingFinished. The second call to Take finds the
        // values already equal and emits nothing.
        connect(b->lineEdit(), &QLineEdit::editingFinished, this, [this] { Take(); });
    };
    box(Loudness, "Loudness", LoudnessItems(), QStringLiteral("Loudness"),
        QStringLiteral("Measure the sound and bring it to this loudness (-70 to -5 LUFS): -14 for streaming, "
                       "-16 for podcasts, -23 EBU R128, -24 ATSC A/85"));
    box(TruePeak, "TruePeak", TruePeakItems(), QStringLiteral("True-peak ceiling"),
        QStringLiteral("The peaks stay under this level (-9 to 0 dBTP); a limiter takes those a gain would push "
                       "past it"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(Loudness, 3);
    row->addWidget(TruePeak, 2);
    Show();
}

void TLoudnessControl::SetValues(double lufs, double dbtp)
{
    lufs_ = lufs;
    dbtp_ = dbtp;
    problem_.clear();
    Show();
}

void TLoudnessControl::Show()
{
    const QSignalBlocker a(Loudness), b(TruePeak);
    // A typed value such as -18 is not a list item, so indexOf gives -1 and no item is selected.
    // setEditText then still shows "-18 LUFS".
    Loudness->setCurrentIndex(int(LoudnessItems().indexOf(LoudnessText(lufs_))));
    Loudness->setEditText(LoudnessText(lufs_));
    TruePeak->setCurrentIndex(int(TruePeakItems().indexOf(TruePeakText(dbtp_))));
    TruePeak->setEditText(TruePeakText(dbtp_));
    // While loudness is Off (0), the ceiling cannot be edited.
    TruePeak->setEnabled(lufs_ != 0);
}

void TLoudnessControl::Take()
{
    // The reads start from the values in force, so a failed read changes nothing. Because of &&,
    // the true-peak text is not read when the loudness text fails, and both reads share one
    // problem text.
    double lufs = lufs_, dbtp = dbtp_;
    QString problem;
    const bool ok = ReadLoudnessText(Loudness->currentText(), &lufs, &problem) &&
                    ReadTruePeakText(TruePeak->currentText(), &dbtp, &problem);
    const bool changed = ok && (lufs != lufs_ || dbtp != dbtp_);
    // A text that is no target goes back to the value in force, and says why
    // until a new value is taken.
    if (!ok)
        problem_ = problem;
    else if (changed)
        problem_.clear();
    // The reason is shown on the loudness box even when it came from the true-peak text.
    Loudness->lineEdit()->setToolTip(problem_);
    if (ok) {
        lufs_ = lufs;
        dbtp_ = dbtp;
    }
    // Show always runs, so a refused text is replaced by the text of the value in force.
    Show();
    if (changed)
        emit valuesChanged();
}

} // namespace ffw
