// The Information window: the properties of the selected file, read with
// the main window's probe.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

#include "services/file_info.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace ffw {

class TCustomMediaProbe;

class TForm_info : public QDialog {
    Q_OBJECT
public:
    // `probe` is borrowed (the main window's); it holds the file only while
    // the window is open.
    explicit TForm_info(TCustomMediaProbe *probe, QWidget *parent = nullptr);

    // Shows the window modally for `fileName`.  A file the probe cannot open
    // closes the window at once, without a message (Rejected).
    // `notes`: what the file's last conversion had to say (TTree::Notes).
    int ShowFor(const QString &fileName, const QStringList &notes = {});
    void ShowNotes(const QStringList &notes);

    // Fills the fields; false when the probe cannot open the file.
    bool FormActivate(const QString &fileName);
    void bsSkinButton1Click(); // "Open" the folder
    void CopyClick();          // the whole description to the clipboard

    const TFileInfoFields &Fields() const { return fields_; }

    // Opens a folder in the desktop's file manager; replaceable for tests.
    std::function<void(const QString &folder)> OpenFolder;

protected:
    void done(int result) override; // FormClose

private:
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr;
    QLineEdit *edit4 = nullptr, *edit5 = nullptr, *edit6 = nullptr, *edit7 = nullptr, *edit8 = nullptr;
    QLineEdit *edit9 = nullptr, *edit10 = nullptr, *edit11 = nullptr, *edit12 = nullptr, *edit13 = nullptr;
    // Every track of the file and the subtitle files beside it, read only.
    QTreeWidget *TrackList = nullptr;
    // The side files that were not read as subtitles, with their reasons.
    QLabel *LeftOutLabel = nullptr;
    // What the last conversion of the file had to say, when it said anything.
    QLabel *NotesLabel = nullptr;
    QPushButton *bsSkinButton1 = nullptr; // "Open"
    QPushButton *Button_copy = nullptr;   // "Copy"
    QPushButton *Button_OK = nullptr;
    QPushButton *Button_cancel = nullptr;

    void BuildControls();
    void ShowTracks();
    TCustomMediaProbe *probe_;
    TFileInfoFields fields_;
};

} // namespace ffw
