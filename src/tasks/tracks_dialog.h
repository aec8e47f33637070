// The track choice of one file ("Tracks..." in the list's menu and the
// "Tools" menu): a check box for each audio track and each subtitle (the
// file's own, those found beside it, those the user added), the subtitle
// burned into the picture, adding and removing subtitle files, and
// "Default" (every track, nothing burned).  The task goes in with SetTask
// and comes out with Task(); the caller writes it back only on OK.
#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <functional>

#include "tasks/task_record.h"
#include "tasks/track_choice.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ffw {

class TCustomMediaProbe;

class TForm_tracks : public QDialog {
    Q_OBJECT
public:
    explicit TForm_tracks(TCustomMediaProbe *probe, QWidget *parent = nullptr);

    // Reads the task's file and subtitle files; false (with the reason in
    // LastError) when the file cannot be read.
    bool SetTask(const TTree &task);
    TTree Task() const;
    QString LastError() const { return lastError_; }

    // The file picker, replaceable so tests need no modal dialog.
    std::function<QString(QWidget *)> ChooseSubtitleFile;

    void AddSubtitleFileClick();
    // Adds a subtitle file; a file that is not read as one is refused with
    // its reason in a message, and false is returned.
    bool AddFile(const QString &path);
    void RemoveSubtitleFileClick();
    void DefaultTracksClick();

private:
    QLabel *FileLabel = nullptr;
    QTreeWidget *TrackList = nullptr;      // audio and subtitle tracks, checkable
    QComboBox *BurnSubtitle = nullptr;     // "None" or one subtitle
    QPushButton *AddSubtitleFile = nullptr;
    QPushButton *RemoveSubtitleFile = nullptr; // an added file, the selected row's
    QPushButton *DefaultTracks = nullptr;
    QLabel *Notes = nullptr;               // files left out, a missing audio choice
    QDialogButtonBox *Buttons = nullptr;

    // The rows' check marks and the burned subtitle by where each track comes
    // from: numbers move when an added file goes.
    struct TRowState {
        QHash<QString, Qt::CheckState> Checks;
        QString BurnKey;
    };
    TRowState CaptureState() const;
    // Rebuilds the rows and the burn list; tracks the state does not know
    // (a file just added) are checked.
    void ShowTracks(const TRowState &state);
    void ShowNotes();
    void UpdateButtons();
    QSet<int> CheckedOfKind(TTrackKind kind) const;
    QTreeWidgetItem *RowOf(int number) const;

    TCustomMediaProbe *probe_;
    TTree task_;
    TTaskTracks tracks_;
    QStringList files_;      // the added subtitle files, in order
    QString lastError_;
};

} // namespace ffw
