/*
 * Shows the Information dialog for one media file: read-only fields in File, Video and Audio
 * groups, a track list with the side files left out, notes on the last conversion, and Copy, OK
 * and Cancel. ShowFor calls FormActivate, which fills fields_ through ReadFileInfo on the shared
 * probe and sizes the fields and the track list to their contents. It then shows the notes and
 * runs the dialog modally. The probe keeps the file loaded while the dialog is open, and done
 * closes it on every way out.
 */
#include "services/file_info_window.h"
#include "services/link_launcher.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "media/media_probe.h"
#include "ui/track_rows.h"

namespace ffw {

namespace {

// A codec field never grows past this; the rest is in its tool tip.
constexpr int kWidestCodecField = 520;
// The track list shows this many rows at most before it scrolls, and grows
// this wide at most for its columns.
constexpr int kTrackRowsShown = 8;
constexpr int kWidestTrackList = 900;
// Pixels added to each column after it is fitted to its contents.
constexpr int kColumnAir = 12;

// Every value field is a read-only line edit, so its text can still be selected and copied; the
// accessible name gives screen readers the field's label.
QLineEdit *InfoField(QWidget *parent, const char *name, const QString &what)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    e->setAccessibleName(what);
    return e;
}

} // namespace

TForm_info::TForm_info(TCustomMediaProbe *probe, QWidget *parent) : QDialog(parent), probe_(probe)
{
    setObjectName(QStringLiteral("Form_info"));
    setWindowTitle(QStringLiteral("Information"));
    setModal(true);
    // Opening the folder goes through a replaceable function; by default the folder path becomes a
    // local file URL handed to OpenOnDesktop with this window as parent.
    OpenFolder = [this](const QString &folder) { OpenOnDesktop(QUrl::fromLocalFile(folder), this); };
    BuildControls();
}

void TForm_info::BuildControls()
{
    auto *root = new QVBoxLayout(this);
    root->setSpacing(12);

    auto *file = new QGroupBox(QStringLiteral("File"), this);
    auto *fileForm = new QFormLayout(file);
    Edit1 = InfoField(file, "Edit1", QStringLiteral("File Name"));
    fileForm->addRow(QStringLiteral("File Name:"), Edit1);
    edit4 = InfoField(file, "edit4", QStringLiteral("Folder"));
    bsSkinButton1 = new QPushButton(QStringLiteral("Open"), file);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    bsSkinButton1->setAccessibleName(QStringLiteral("Open the folder"));
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(edit4, 1);
    folderRow->addWidget(bsSkinButton1);
    fileForm->addRow(QStringLiteral("Folder:"), folderRow);
    Edit2 = InfoField(file, "Edit2", QStringLiteral("Duration"));
    fileForm->addRow(QStringLiteral("Duration:"), Edit2);
    Edit3 = InfoField(file, "Edit3", QStringLiteral("Bit Rate"));
    fileForm->addRow(QStringLiteral("Bit Rate:"), Edit3);
    edit5 = InfoField(file, "edit5", QStringLiteral("File Size"));
    fileForm->addRow(QStringLiteral("File Size:"), edit5);
    edit6 = InfoField(file, "edit6", QStringLiteral("Date"));
    fileForm->addRow(QStringLiteral("Date:"), edit6);
    root->addWidget(file);

    auto *streams = new QHBoxLayout;
    auto *video = new QGroupBox(QStringLiteral("Video"), this);
    auto *videoForm = new QFormLayout(video);
    edit7 = InfoField(video, "edit7", QStringLiteral("Video Codec"));
    videoForm->addRow(QStringLiteral("Codec:"), edit7);
    edit8 = InfoField(video, "edit8", QStringLiteral("Picture Size"));
    videoForm->addRow(QStringLiteral("Size:"), edit8);
    edit9 = InfoField(video, "edit9", QStringLiteral("Frame Rate"));
    videoForm->addRow(QStringLiteral("Frame Rate:"), edit9);
    streams->addWidget(video, 1);

    auto *audio = new QGroupBox(QStringLiteral("Audio"), this);
    auto *audioForm = new QFormLayout(audio);
    edit10 = InfoField(audio, "edit10", QStringLiteral("Audio Codec"));
    audioForm->addRow(QStringLiteral("Codec:"), edit10);
    edit11 = InfoField(audio, "edit11", QStringLiteral("Audio Bit Rate"));
    audioForm->addRow(QStringLiteral("Bit Rate:"), edit11);
    edit12 = InfoField(audio, "edit12", QStringLiteral("Sample Rate"));
    audioForm->addRow(QStringLiteral("Sample Rate:"), edit12);
    edit13 = InfoField(audio, "edit13", QStringLiteral("Channels"));
    audioForm->addRow(QStringLiteral("Channels:"), edit13);
    streams->addWidget(audio, 1);
    root->addLayout(streams);

    auto *tracks = new QGroupBox(QStringLiteral("Tracks"), this);
    auto *tracksBox = new QVBoxLayout(tracks);
    TrackList = new QTreeWidget(tracks);
    TrackList->setObjectName(QStringLiteral("TrackList"));
    TrackList->setAccessibleName(QStringLiteral("Tracks"));
    SetupTrackList(TrackList);
    tracksBox->addWidget(TrackList);
    LeftOutLabel = new QLabel(tracks);
    LeftOutLabel->setObjectName(QStringLiteral("LeftOutLabel"));
    LeftOutLabel->setWordWrap(true);
    LeftOutLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LeftOutLabel->hide();
    tracksBox->addWidget(LeftOutLabel);
    root->addWidget(tracks);

    NotesLabel = new QLabel(this);
    NotesLabel->setObjectName(QStringLiteral("NotesLabel"));
    NotesLabel->setWordWrap(true);
    NotesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    NotesLabel->hide();
    root->addWidget(NotesLabel);

    auto *bottom = new QHBoxLayout;
    Button_copy = new QPushButton(QStringLiteral("&Copy"), this);
    Button_copy->setObjectName(QStringLiteral("Button_copy"));
    Button_copy->setToolTip(QStringLiteral("Copy the full description of the file"));
    bottom->addWidget(Button_copy);
    auto *buttons = new QDialogButtonBox(this);
    Button_OK = buttons->addButton(QDialogButtonBox::Ok);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->setText(QStringLiteral("OK"));
    Button_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    Button_cancel->setObjectName(QStringLiteral("Button_cancel"));
    Button_cancel->setText(QStringLiteral("Cancel"));
    bottom->addWidget(buttons, 1);
    root->addLayout(bottom);

    // 640 pixels wide to start with and as tall as the layout asks; FormActivate may widen it
    // later.
    resize(640, sizeHint().height());

    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm_info::bsSkinButton1Click);
    connect(Button_copy, &QPushButton::clicked, this, &TForm_info::CopyClick);
    // Both only close the window: nothing here is edited.
    connect(Button_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TForm_info::FormActivate(const QString &fileName)
{
    // A missing probe or an unreadable file empties fields_ and every line edit and clears the
    // track list, so nothing of a previous file stays on view; the caller then does not show the
    // dialog.
    if (!probe_ || !ReadFileInfo(*probe_, fileName, fields_)) {
        fields_ = TFileInfoFields();
        for (QLineEdit *e : findChildren<QLineEdit *>())
            e->clear();
        ShowTracks();
        return false;
    }
    const std::pair<QLineEdit *, const QString *> shown[] = {
        {Edit1, &fields_.Name},          {Edit2, &fields_.Duration},    {Edit3, &fields_.BitRate},
        {edit4, &fields_.Folder},        {edit5, &fields_.Size},        {edit6, &fields_.Created},
        {edit7, &fields_.VideoCodec},    {edit8, &fields_.PictureSize}, {edit9, &fields_.FrameRate},
        {edit10, &fields_.AudioCodec},   {edit11, &fields_.AudioBitRate},
        {edit12, &fields_.SampleRate},   {edit13, &fields_.Channels}};
    for (const auto &[edit, value] : shown) {
        edit->setText(*value);
        // The tool tip carries the whole value for a field too narrow to show it, and the cursor
        // at 0 keeps the start of a long value in view.
        edit->setToolTip(*value);
        edit->setCursorPosition(0);
    }
    // Codec descriptions are often longer than half the window: the fields
    // widen to show them whole, within reason, and the window follows.
    for (QLineEdit *edit : {edit7, edit10}) {
        // Example: a codec text 700 pixels wide needs 720 and is capped at 520; one of 300 needs
        // 320.
        const int need = edit->fontMetrics().horizontalAdvance(edit->text()) + 20;
        edit->setMinimumWidth(qMin(need, kWidestCodecField));
    }
    ShowTracks();
    // The layout is activated first so that sizeHint already counts the new minimum widths; the
    // window then only grows in width and takes the hinted height.
    layout()->activate();
    resize(qMax(width(), sizeHint().width()), sizeHint().height());
    return true;
}

void TForm_info::ShowTracks()
{
    // Rows are rebuilt from fields_, so after a failed read the list is empty and the left-out
    // note is hidden.
    TrackList->clear();
    for (const TTrackInfo &t : fields_.Tracks)
        AddTrackRow(TrackList, t);
    int columnsWidth = 0;
    for (int c = 0; c < tcCount; ++c) {
        // Some air between the columns: fitted to the letter they run together.
        TrackList->resizeColumnToContents(c);
        TrackList->setColumnWidth(c, TrackList->columnWidth(c) + kColumnAir);
        columnsWidth += TrackList->columnWidth(c);
    }
    // Wide enough for every column, within reason, and tall enough for the
    // rows (a few at least, so an empty list still reads as a list); past
    // either it scrolls, and a scroll bar's room is added.
    const int rows = qBound(2, int(fields_.Tracks.size()), kTrackRowsShown);
    // An empty list has no row to measure, so the height falls back to the font's line height plus
    // 6 pixels.
    const int rowHeight = TrackList->sizeHintForRow(0) > 0 ? TrackList->sizeHintForRow(0)
                                                           : TrackList->fontMetrics().height() + 6;
    const int frame = 2 * TrackList->frameWidth();
    const int scrollBar = TrackList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, TrackList);
    const bool scrollsDown = fields_.Tracks.size() > kTrackRowsShown;
    // Example: columns of 880 pixels, a 1-pixel frame on each side and 12 tracks with a 16-pixel
    // scroll bar give 898, under the 900 limit. Columns of 890 would give 908, so the list is cut
    // to 900, scrolls across, and its height below gains a scroll bar's room.
    int width = columnsWidth + frame + (scrollsDown ? scrollBar : 0);
    const bool scrollsAcross = width > kWidestTrackList;
    width = qMin(width, kWidestTrackList);
    TrackList->setMinimumWidth(width);
    // Scroll bars only where the list is cut: left to themselves, the bars
    // that came on while the view was small stay on once it is large enough.
    TrackList->setVerticalScrollBarPolicy(scrollsDown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    TrackList->setHorizontalScrollBarPolicy(scrollsAcross ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    TrackList->setFixedHeight(TrackList->header()->sizeHint().height() + rows * rowHeight + frame +
                              (scrollsAcross ? scrollBar : 0));

    QStringList leftOut;
    for (const TSideFileLeftOut &l : fields_.LeftOut)
        leftOut << (QFileInfo(l.Path).fileName() + QStringLiteral(": ") + l.Reason).toHtmlEscaped();
    LeftOutLabel->setText(leftOut.isEmpty() ? QString()
                                            : QStringLiteral("Left out (not read as subtitles):<br>") +
                                                  leftOut.join(QStringLiteral("<br>")));
    LeftOutLabel->setVisible(!leftOut.isEmpty());
}

int TForm_info::ShowFor(const QString &fileName, const QStringList &notes)
{
    // A file that cannot be read returns Rejected without the dialog ever appearing; notes are set
    // only for a file that loaded.
    if (!FormActivate(fileName))
        return QDialog::Rejected;
    ShowNotes(notes);
    return exec();
}

void TForm_info::ShowNotes(const QStringList &notes)
{
    QStringList lines;
    for (const QString &n : notes)
        lines << n.toHtmlEscaped();
    // Hidden when there are no notes, so a file with no conversion behind it shows no empty
    // heading.
    NotesLabel->setText(lines.isEmpty() ? QString()
                                        : QStringLiteral("<b>Last conversion:</b><br>") + lines.join(QStringLiteral("<br>")));
    NotesLabel->setVisible(!lines.isEmpty());
}

void TForm_info::done(int result)
{
    // Every way of closing (OK, Cancel, Escape, the title bar) ends here, so the file ReadFileInfo
    // left loaded is closed each time.
    if (probe_)
        probe_->CloseFile();
    QDialog::done(result);
}

void TForm_info::bsSkinButton1Click()
{
    // After a failed read the folder field is empty and the button does nothing.
    if (!edit4->text().isEmpty())
        OpenFolder(edit4->text());
}

void TForm_info::CopyClick()
{
    QString text = fields_.ProbeText;
    // The probe's lines end in CR LF; the clipboard gets plain line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QGuiApplication::clipboard()->setText(text);
}

} // namespace ffw
