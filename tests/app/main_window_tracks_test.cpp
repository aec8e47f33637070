// The track choice through the real main window: "Tools" > "Tracks..." and
// the list's "Tracks..." on a real Matroska file with two audio tracks, a
// subtitle and an attachment; keys and clicks as a user gives them; the
// record written back only on OK; the saved list; the preview's sound.
#include <QComboBox>
#include <cmath>
#include <cstdlib>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QProcess>

#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "media/media_player.h"
#include "profiles/profile_catalog.h"
#include "tasks/task_fill.h"
#include "tasks/task_list_model.h"
#include "app/main_window.h"
#include "preview/preview_panel.h"
#include "support/main_window_fixture.h"
#include "tasks/task_session.h"
#include "tasks/tracks_dialog.h"
#include "ui/picture_button.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

// The rows of the dialog: "number kind language title marks file [x]".
QStringList Rows(const TForm_tracks &d)
{
    QStringList rows;
    for (int i = 0; i < test::Child<QTreeWidget>(d, "TrackList")->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *r = test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(i);
        QStringList cells;
        for (int c : {0, 1, 3, 4, 6, 7})
            cells << r->text(c);
        rows << cells.join(QLatin1Char('|')) + (r->checkState(0) == Qt::Checked ? "|x" : "|-");
    }
    return rows;
}

class MainWindowTracks : public test::MainWindowTest {
protected:
    void SetUp() override
    {
        test::MainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // A folder of the test's own: files are put beside the film.
        film = dir.filePath("film.mkv");
        ASSERT_TRUE(QFile::copy(test::Fixture("mkv_tracks.mkv"), film));
    }
    void AddFilm()
    {
        form->FileList->AddFiles({film});
        ASSERT_EQ(Model()->TaskCount(), 1);
        Select({0});
    }
    TTree Record() const { return *Model()->Record(Model()->TaskIndex(0)); }
    // Opens the dialog from "Tools" and hands it to `work` once it shows.
    void OpenTracks(std::function<void(TForm_tracks &)> work)
    {
        ASSERT_TRUE(form->Tracks1->isEnabled());
        bool shown = false;
        test::WhenShown<TForm_tracks>([&](TForm_tracks &d) {
            shown = true;
            // Keys go where a user's would: to the dialog once it is active.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
            work(d);
            // A dialog the work left open is cancelled, so the test goes on.
            if (d.isVisible())
                d.reject();
        });
        form->Tracks1->trigger();
        EXPECT_TRUE(shown);
    }

    QString film;
};

TEST_F(MainWindowTracks, TheChoiceIsMadeWithKeysAndWrittenInTheCommandLinesForm)
{
    AddFilm();
    const TTree before = Record();
    EXPECT_EQ(before.AudioTracks, "");
    OpenTracks([&](TForm_tracks &d) {
        // Audio and subtitles, each with its marks; the picture and the
        // attachment are not for choosing.
        EXPECT_EQ(Rows(d), QStringList({"1|audio|eng||default||x", "2|audio|fra|Commentary|||x",
                                        "3|subtitle|eng||default, forced||x"}));
        EXPECT_EQ(test::Child<QComboBox>(d, "BurnSubtitle")->count(), 2) << "none, or the one subtitle";
        EXPECT_TRUE(test::Child<QComboBox>(d, "BurnSubtitle")->isEnabled());
        // Space unchecks the first row, Down and Space the subtitle.
        test::Child<QTreeWidget>(d, "TrackList")->setFocus();
        QTest::keyClick(test::Child<QTreeWidget>(d, "TrackList"), Qt::Key_Space);
        QTest::keyClick(test::Child<QTreeWidget>(d, "TrackList"), Qt::Key_Down);
        QTest::keyClick(test::Child<QTreeWidget>(d, "TrackList"), Qt::Key_Down);
        QTest::keyClick(test::Child<QTreeWidget>(d, "TrackList"), Qt::Key_Space);
        EXPECT_EQ(Rows(d), QStringList({"1|audio|eng||default||-", "2|audio|fra|Commentary|||x",
                                        "3|subtitle|eng||default, forced||-"}));
        // The burn list by keyboard: its mnemonic, then Down.
        // As from the keyboard: to the widget with the focus, once the
        // system's focus is on the dialog's window too (shortcuts follow it).
        EXPECT_TRUE(test::WaitFor([&] { return QGuiApplication::focusWindow() == d.windowHandle(); }));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, Qt::Key_B, Qt::AltModifier);
        EXPECT_TRUE(test::WaitFor([&] { return test::Child<QComboBox>(d, "BurnSubtitle")->hasFocus(); }))
            << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none")
            << " active " << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none")
            << " focus window " << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->objectName().toStdString() : "none");
        QTest::keyClick(test::Child<QComboBox>(d, "BurnSubtitle"), Qt::Key_Down);
        EXPECT_EQ(test::Child<QComboBox>(d, "BurnSubtitle")->currentData().toInt(), 3);
        // Enter confirms.
        test::Child<QTreeWidget>(d, "TrackList")->setFocus();
        QTest::keyClick(&d, Qt::Key_Return);
    });
    const TTree after = Record();
    EXPECT_EQ(form->TracksSummary->text(), "Audio 1/2, subtitles 0/1, #3 burned in");
    EXPECT_EQ(after.AudioTracks, "2");
    EXPECT_EQ(after.SubtitleTracks, "none");
    EXPECT_EQ(after.BurnSubtitle, 3);
    EXPECT_TRUE(after.SubtitleFiles.isEmpty());

    // Opened again it shows what was chosen; a click on "Default" takes the
    // file back to every track with nothing burned.
    OpenTracks([&](TForm_tracks &d) {
        EXPECT_EQ(Rows(d), QStringList({"1|audio|eng||default||-", "2|audio|fra|Commentary|||x",
                                        "3|subtitle|eng||default, forced||-"}));
        EXPECT_EQ(test::Child<QComboBox>(d, "BurnSubtitle")->currentData().toInt(), 3);
        QTest::mouseClick(test::Child<QPushButton>(d, "DefaultTracks"), Qt::LeftButton);
        QTest::mouseClick(test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_TRUE(Record() == before);
}

TEST_F(MainWindowTracks, OnlyFilesWithSomethingToChooseShowTheTracksRow)
{
    form->FileList->AddFiles({test::Fixture("mp4_h264_aac.mp4"), film, test::Fixture("audio_only.mp3")});
    ASSERT_EQ(Model()->TaskCount(), 3);
    struct Case {
        int row;
        bool shown;
        QString summary;
    };
    for (const Case &c : {Case{0, false, ""}, Case{1, true, "Audio 2/2, subtitles 1/1"},
                          Case{2, false, ""}}) {
        SCOPED_TRACE(c.row);
        Select({c.row});
        EXPECT_EQ(form->TracksRow->isVisible(), c.shown);
        EXPECT_EQ(form->TracksSummary->text(), c.summary);
    }
    Select({});
    EXPECT_FALSE(form->TracksRow->isVisible());
    Select({1});
    ASSERT_TRUE(form->TracksRow->isVisible());
    // Its button (Alt+K) opens the dialog on the selected file.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    bool shown = false;
    test::WhenShown<TForm_tracks>([&](TForm_tracks &d) {
        shown = true;
        EXPECT_EQ(test::Child<QLabel>(d, "FileLabel")->text(), "film.mkv");
        d.reject();
    });
    QTest::keyClick(test::Child<QTreeView>(*form->FileList, "Tree1"), Qt::Key_K, Qt::AltModifier);
    // A button's mnemonic clicks it a moment later, as a click shows.
    EXPECT_TRUE(test::WaitFor([&] { return shown; }));
}

TEST_F(MainWindowTracks, EscapeAndCancelChangeNothing)
{
    AddFilm();
    const TTree before = Record();
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        const QString extra = dir.filePath(escape ? "extra.srt" : "extra2.srt");
        ASSERT_TRUE(QFile::copy(test::Fixture("subtitle.srt"), extra));
        OpenTracks([&](TForm_tracks &d) {
            d.ChooseSubtitleFile = [&](QWidget *) { return extra; };
            QTest::mouseClick(test::Child<QPushButton>(d, "AddSubtitleFile"), Qt::LeftButton);
            EXPECT_EQ(test::Child<QTreeWidget>(d, "TrackList")->topLevelItemCount(), 4);
            test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
            test::Child<QComboBox>(d, "BurnSubtitle")->setCurrentIndex(1);
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                QTest::mouseClick(test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            EXPECT_FALSE(d.isVisible());
        });
        EXPECT_TRUE(Record() == before);
    }
}

TEST_F(MainWindowTracks, SubtitleFilesBesideAndAddedAreTracksAndOthersAreRefused)
{
    // Found beside the film by its name; the language comes from the name.
    ASSERT_TRUE(QFile::copy(test::Fixture("subtitle.srt"), dir.filePath("film.de.srt")));
    const QString added = dir.filePath("other name.ass");
    ASSERT_TRUE(QFile::copy(test::Fixture("subtitle.ass"), added));
    AddFilm();
    // The list's context menu offers the same dialog.
    form->FileList->Tree1GetPopupMenu(Model()->TaskIndex(0));
    ASSERT_TRUE(form->FileList->Tracks2->isEnabled());
    bool shown = false;
    test::WhenShown<TForm_tracks>([&](TForm_tracks &d) {
        shown = true;
        EXPECT_EQ(Rows(d).value(3), "5|subtitle|ger|||film.de.srt|x");
        // Not subtitles: a film, a text file, an empty file, the film itself.
        QFile notes(dir.filePath("notes.srt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("this is not a subtitle at all\n");
        notes.close();
        QFile(dir.filePath("empty.srt")).open(QIODevice::WriteOnly);
        struct Refused {
            QString path, reason;
        };
        const std::vector<Refused> refused = {
            {test::Fixture("mp4_h264_aac.mp4"), "mp4_h264_aac.mp4 was not added: not a subtitle file (it holds video)."},
            {dir.filePath("empty.srt"), "empty.srt was not added: the file is empty."},
            {film, "film.mkv was not added: it is the file itself."},
            {dir.filePath("film.de.srt"), "film.de.srt was not added: its subtitles are tracks of this file already."},
        };
        for (const Refused &r : refused) {
            messages.clear();
            d.ChooseSubtitleFile = [&](QWidget *) { return r.path; };
            QTest::mouseClick(test::Child<QPushButton>(d, "AddSubtitleFile"), Qt::LeftButton);
            EXPECT_EQ(messages, QStringList{r.reason});
            EXPECT_EQ(test::Child<QTreeWidget>(d, "TrackList")->topLevelItemCount(), 4) << r.path.toStdString();
        }
        messages.clear();
        d.ChooseSubtitleFile = [&](QWidget *) { return dir.filePath("notes.srt"); };
        QTest::mouseClick(test::Child<QPushButton>(d, "AddSubtitleFile"), Qt::LeftButton);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].startsWith("notes.srt was not added: ")) << messages[0].toStdString();

        d.ChooseSubtitleFile = [&](QWidget *) { return added; };
        QTest::mouseClick(test::Child<QPushButton>(d, "AddSubtitleFile"), Qt::LeftButton);
        ASSERT_EQ(test::Child<QTreeWidget>(d, "TrackList")->topLevelItemCount(), 5);
        EXPECT_EQ(Rows(d).value(4), "6|subtitle||||other name.ass|x");
        EXPECT_TRUE(test::Child<QPushButton>(d, "RemoveSubtitleFile")->isEnabled()) << "the added file's row is current";
        EXPECT_EQ(test::Child<QComboBox>(d, "BurnSubtitle")->count(), 4);
        test::Child<QComboBox>(d, "BurnSubtitle")->setCurrentIndex(3);
        // The film's own subtitle stays out; the others go in.
        test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        QTest::mouseClick(test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    form->FileList->Tracks2->trigger();
    ASSERT_TRUE(shown);
    TTree t = Record();
    EXPECT_EQ(t.SubtitleFiles, QStringList{added});
    EXPECT_EQ(t.SubtitleTracks, "5,6");
    EXPECT_EQ(t.AudioTracks, "");
    EXPECT_EQ(t.BurnSubtitle, 6);

    // Removing the added file takes its tracks and the burn choice with it.
    OpenTracks([&](TForm_tracks &d) {
        EXPECT_EQ(Rows(d).value(4), "6|subtitle||||other name.ass|x");
        test::Child<QTreeWidget>(d, "TrackList")->setCurrentItem(test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(3));
        EXPECT_FALSE(test::Child<QPushButton>(d, "RemoveSubtitleFile")->isEnabled()) << "a file found beside the film is not removed";
        test::Child<QTreeWidget>(d, "TrackList")->setCurrentItem(test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(4));
        QTest::mouseClick(test::Child<QPushButton>(d, "RemoveSubtitleFile"), Qt::LeftButton);
        EXPECT_EQ(test::Child<QTreeWidget>(d, "TrackList")->topLevelItemCount(), 4);
        EXPECT_EQ(test::Child<QComboBox>(d, "BurnSubtitle")->currentIndex(), 0);
        QTest::mouseClick(test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    t = Record();
    EXPECT_TRUE(t.SubtitleFiles.isEmpty());
    EXPECT_EQ(t.SubtitleTracks, "5");
    EXPECT_EQ(t.BurnSubtitle, -1);
}

TEST_F(MainWindowTracks, EveryAudioTrackUncheckedCannotBeConfirmed)
{
    AddFilm();
    OpenTracks([&](TForm_tracks &d) {
        QPushButton *ok = test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Ok);
        test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        EXPECT_TRUE(ok->isEnabled());
        test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(test::Child<QLabel>(d, "Notes")->isVisible());
        EXPECT_TRUE(test::Child<QLabel>(d, "Notes")->text().contains("Check at least one audio track."));
        QTest::keyClick(&d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible()) << "Enter does not confirm a file without sound";
    });
    EXPECT_EQ(Record().AudioTracks, "");
}

TEST_F(MainWindowTracks, TheChoiceIsSavedWithTheListAndComesBack)
{
    const QString added = dir.filePath("added.srt");
    ASSERT_TRUE(QFile::copy(test::Fixture("subtitle.srt"), added));
    AddFilm();
    OpenTracks([&](TForm_tracks &d) {
        d.ChooseSubtitleFile = [&](QWidget *) { return added; };
        QTest::mouseClick(test::Child<QPushButton>(d, "AddSubtitleFile"), Qt::LeftButton);
        test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
        test::Child<QComboBox>(d, "BurnSubtitle")->setCurrentIndex(2);
        QTest::mouseClick(test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    const TTree chosen = Record();
    ASSERT_EQ(chosen.AudioTracks, "2");
    ASSERT_EQ(chosen.SubtitleTracks, "5");
    ASSERT_EQ(chosen.BurnSubtitle, 5);
    // The list on disk follows the change.
    const QString listFile = TaskListFileName();
    TSavedList saved;
    ASSERT_TRUE(test::WaitFor([&] {
        QFile f(listFile);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        saved = ReadTaskList(f.readAll());
        return saved.Tasks.size() == 1 && saved.Tasks[0].Node.Data.AudioTracks == "2";
    }));
    const TTree back = saved.Tasks[0].Node.Data;
    EXPECT_EQ(back.SubtitleTracks, "5");
    EXPECT_EQ(back.BurnSubtitle, 5);
    EXPECT_EQ(back.SubtitleFiles, QStringList{added});
}

TEST_F(MainWindowTracks, ThePreviewPlaysTheFirstChosenAudioTrack)
{
    AddFilm();
    TPreviewPanel *p = form->Preview;
    const auto playedStream = [&] {
        test::Child<TYCLButton>(*p, "YCLButton_play")->click();
        EXPECT_TRUE(test::WaitFor([&] { return form->PreviewPlayer->AudioStreamIndex() >= 0; }));
        const int stream = form->PreviewPlayer->AudioStreamIndex();
        p->YCLButton_stopClick();
        return stream;
    };
    // Every track: the one marked default.
    EXPECT_EQ(playedStream(), 1);
    OpenTracks([&](TForm_tracks &d) {
        test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        QTest::mouseClick(test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    ASSERT_EQ(Record().AudioTracks, "2");
    EXPECT_EQ(playedStream(), 2);
    // The clip dialog plays the same sound.
    EXPECT_EQ(form->PreviewAudioStream(), 2);
}

} // namespace

namespace {

TEST_F(MainWindowTracks, ClipCropAndEffectsOpenOnAFileWithSeveralTracks)
{
    // The effects dialog reads the old-film overlay from the program folder.
    ASSERT_TRUE(QDir(dir.path()).mkpath("data"));
    ASSERT_TRUE(QFile::copy(test::BuiltProgramFolder() + "data/oldfilm.dat", dir.filePath("data/oldfilm.dat")));
    AddFilm();
    for (QPushButton *button : {form->button_clip, form->Button_Crop, form->button_effect}) {
        SCOPED_TRACE(button->objectName().toStdString());
        ASSERT_TRUE(button->isEnabled());
        messages.clear();
        bool shown = false;
        test::WhenShown<QDialog>([&](QDialog &d) {
            shown = true;
            d.reject();
        });
        button->click();
        EXPECT_TRUE(test::WaitFor([&] { return shown; }));
        EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    }
    EXPECT_EQ(Record().State, StateReady);
}

} // namespace

namespace {

// What ffprobe says of each stream of a file: "kind:codec:language".
QStringList StreamsOf(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name:stream_tags=language", "-of",
                        "csv=p=0", file});
    p.waitForFinished(30000);
    QStringList streams;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(',');
        streams << f.value(1) + ":" + f.value(0) + ":" + f.value(2);
    }
    return streams;
}

// A picture of `file` at 0.5 s in 8-bit grey, `w` x `h`.
QByteArray GreyPicture(const QString &file, int w, int h)
{
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-ss", "0.5", "-i", file, "-frames:v", "1", "-vf",
                       QString("scale=%1:%2,format=gray").arg(w).arg(h), "-f", "rawvideo", "-"});
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

// The mean difference of two grey pictures `w` wide over rows [top, bottom)
// and columns [left, right).
double Difference(const QByteArray &a, const QByteArray &b, int w, int top, int bottom, int left, int right)
{
    double sum = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            sum += std::abs(int(uchar(a[y * w + x])) - int(uchar(b[y * w + x])));
    return sum / double((right - left) * (bottom - top));
}

// The choice made in the window reaches the file: the film converted with
// "MKV - Matroska Video" after the English sound was unchecked and its
// subtitle chosen to be burned in holds the picture with the text drawn in
// its lower part, the French commentary alone, the attached notes, and no
// subtitle track (the burned one is not written twice).
TEST_F(MainWindowTracks, TheChosenTracksAreTheOnesTheConvertedFileHolds)
{
    AddFilm();
    int mkv = -1;
    for (int i = 0; i < Catalog().Formats.size(); ++i)
        if (Catalog().Formats[i].Name == QLatin1String("MKV - Matroska Video"))
            mkv = i;
    ASSERT_GE(mkv, 0);
    ASSERT_TRUE(ApplyProfileToTask(*Model()->Record(Model()->TaskIndex(0)), mkv));
    Model()->TaskChanged(Model()->TaskIndex(0));
    OpenTracks([&](TForm_tracks &d) {
        test::Child<QTreeWidget>(d, "TrackList")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        test::Child<QComboBox>(d, "BurnSubtitle")->setCurrentIndex(test::Child<QComboBox>(d, "BurnSubtitle")->findData(3));
        QTest::mouseClick(test::Child<QDialogButtonBox>(d, "Buttons")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    ASSERT_EQ(Record().AudioTracks, "2");
    ASSERT_EQ(Record().BurnSubtitle, 3);
    // The batch reads the old-film overlay from the program folder.
    ASSERT_TRUE(QFile::link(test::BuiltProgramFolder() + "data", dir.filePath("data")));
    QTemporaryDir out;
    form->video_name1->setText(out.path());
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TForm_Convert &p = *form->Runner->Progress();
        if (p.State() == TConvertState::Finish)
            test::Child<QPushButton>(p, "Button_SP")->click();
    });
    driver.start(50);
    form->YCLButton_RUN->click();
    driver.stop();
    EXPECT_EQ(Record().State, "Done") << Record().Notes.join('|').toStdString() << " / " << messages.join('|').toStdString();
    const QStringList files = QDir(out.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    const QStringList streams = StreamsOf(out.filePath(files[0]));
    EXPECT_EQ(streams, QStringList({"video:h264:", "audio:aac:fra", "attachment:unknown:"}))
        << streams.join(' ').toStdString();
    // The cue lasts the whole film: against the same conversion without it
    // (the command-line tool's), the text is in the lower part of the
    // picture and nowhere above.
    QTemporaryDir plain;
    ASSERT_EQ(QProcess::execute(FFW_PROGRAM_DIR "/flvframewell-cli",
                                {"convert", film, "--out", plain.path(), "-p", "MKV - Matroska Video", "-q"}),
              0);
    constexpr int w = 320, h = 180;
    const QByteArray burned = GreyPicture(out.filePath(files[0]), w, h),
                     source = GreyPicture(plain.filePath("film_(new).mkv"), w, h);
    ASSERT_EQ(burned.size(), w * h);
    ASSERT_EQ(source.size(), w * h);
    const double above = Difference(burned, source, w, 0, h / 2, 0, w);
    const double text = Difference(burned, source, w, h * 7 / 8, h, w / 3, w * 2 / 3);
    EXPECT_LT(above, 3.0);
    EXPECT_GT(text, 4 * above + 3.0);
}

} // namespace
