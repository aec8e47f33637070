// Loudness through the real main window: the quick setting typed and chosen
// as a user does, the profile settings window showing the same values, a
// text that is no target refused, and a real conversion whose output the
// ffmpeg command's meter finds at the target, the measuring shown as a step
// of its own.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "engine/loudness_reference.h"
#include "profiles/loudness_control.h"
#include "profiles/profile_catalog.h"
#include "profiles/profile_settings_window.h"
#include "profiles/quick_settings.h"
#include "support/main_window_fixture.h"
#include "tasks/task_fill.h"
#include "ui/picture_button.h"

using namespace ffw;

namespace {

class MainWindowLoudness : public test::MainWindowTest {
protected:
    void SetUp() override
    {
        test::MainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // 20 s: long enough for the measuring to report its progress.
        source = dir.filePath("quiet voice.wav");
        ASSERT_TRUE(test::MakeQuietVoice(source, 20));
        form->FileList->AddFiles({source});
        ASSERT_EQ(Model()->TaskCount(), 1);
        int mp3 = -1;
        for (int i = 0; i < Catalog().Formats.size(); ++i)
            if (Catalog().Formats[i].Name == QLatin1String("MP3 - MPEG Layer-3 Audio"))
                mp3 = i;
        ASSERT_GE(mp3, 0);
        ASSERT_TRUE(ApplyProfileToTask(*Model()->Record(Model()->TaskIndex(0)), mp3));
        Model()->TaskChanged(Model()->TaskIndex(0));
        // Chosen afresh, as a click on the row gives: the settings show it.
        Select({});
        Select({0});
    }
    TTree Record() const { return *Model()->Record(Model()->TaskIndex(0)); }
    // Types into an editable list and ends the typing with Enter.
    static void Type(QComboBox *box, const QString &text)
    {
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    }

    QString source;
};

TEST_F(MainWindowLoudness, TheQuickSettingSetsTheFileAndTheDialogShowsIt)
{
    TLoudnessControl *quick = form->QuickSettings->Loudness;
    ASSERT_TRUE(quick->isEnabled()) << "a file is chosen";
    EXPECT_EQ(quick->Loudness->currentText(), "Off");
    EXPECT_FALSE(quick->TruePeak->isEnabled()) << "no ceiling without a target";
    Type(quick->Loudness, "-16");
    EXPECT_DOUBLE_EQ(Record().Loudness, -16);
    EXPECT_EQ(quick->Loudness->currentText(), "-16 LUFS");
    EXPECT_TRUE(quick->TruePeak->isEnabled());
    Type(quick->TruePeak, "-2");
    EXPECT_DOUBLE_EQ(Record().TruePeak, -2);
    TLoudnessControl *dialog = form->Form_seting->Loudness;
    EXPECT_EQ(dialog->Loudness->currentText(), "-16 LUFS");
    EXPECT_EQ(dialog->TruePeak->currentText(), "-2 dBTP");

    // Outside -70..-5: refused with the reason, the value in force kept.
    Type(quick->Loudness, "-3");
    EXPECT_DOUBLE_EQ(Record().Loudness, -16);
    EXPECT_EQ(quick->Loudness->currentText(), "-16 LUFS");
    EXPECT_EQ(quick->Problem(), "A loudness target of -3.0 LUFS is outside -70..-5 LUFS");

    // A choice of the dialog's list reaches the file and the quick setting.
    const int off = dialog->Loudness->findText("-23 LUFS");
    ASSERT_GE(off, 0);
    dialog->Loudness->setCurrentIndex(off);
    emit dialog->Loudness->activated(off);
    EXPECT_DOUBLE_EQ(Record().Loudness, -23);
    EXPECT_EQ(quick->Loudness->currentText(), "-23 LUFS");
}

TEST_F(MainWindowLoudness, AConversionReachesTheTargetAndSaysWhatItDid)
{
    Type(form->QuickSettings->Loudness->Loudness, "-16");
    ASSERT_DOUBLE_EQ(Record().Loudness, -16);
    // The batch reads the old-film overlay from the program folder.
    ASSERT_TRUE(QFile::link(test::BuiltProgramFolder() + "data", dir.filePath("data")));
    QTemporaryDir out;
    form->video_name1->setText(out.path());
    QStringList captions;
    QObject::connect(form->Runner, &TRunController::progressText,
                     [&](const QString &caption, int) { captions << caption; });
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TForm_Convert &p = *form->Runner->Progress();
        if (p.State() == TConvertState::Finish)
            test::Child<QPushButton>(p, "Button_SP")->click();
    });
    driver.start(50);
    form->YCLButton_RUN->click();
    driver.stop();
    EXPECT_EQ(Record().State.toStdString(), "Done") << Record().Notes.join('|').toStdString() << " / "
                                      << messages.join('|').toStdString();
    EXPECT_TRUE(captions.filter(QStringLiteral("Measuring the loudness [1/1]")).size() > 0)
        << captions.join('|').toStdString();
    const QStringList files = QDir(out.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    const test::TReferenceLoudness after = test::ReferenceLoudness(out.filePath(files[0]));
    ASSERT_TRUE(after.Read);
    EXPECT_NEAR(after.Integrated, -16, 0.5);
    EXPECT_LE(after.TruePeak, -1);
    const QString notes = Record().Notes.join('|');
    EXPECT_TRUE(notes.contains("true-peak limiter at -1.0 dBTP")) << notes.toStdString();
    EXPECT_TRUE(notes.contains("Output loudness: ")) << notes.toStdString();
}

} // namespace
