// The Preferences window as the store of the preferences: what it loads,
// what it writes at once, and how "Default" and "Cancel" leave it.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include "base/settings.h"
#include "platform/program_folder.h"
#include "services/preferences_window.h"
#include "ui/message_box.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

// Every test uses a fresh temporary program folder, so Setup.ini starts absent. Messages are
// recorded and answered with true; TearDown removes both the handler and the folder.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProgramFolder(dir_.path());
        folder_ = ProgramFolder();
        SetMessageHandler([this](const QString &text, TMessageKind, TMessageButtons) {
            messages_ << text;
            return true;
        });
    }
    void TearDown() override
    {
        SetMessageHandler(nullptr);
        SetProgramFolder(QString());
    }
    // Reads a key from the [Setup] section. The "<missing>" default makes an absent key
    // distinguishable from an empty value.
    QString Stored(const char *key) const
    {
        return SetupIni().ReadString(QStringLiteral("Setup"), QLatin1String(key), QStringLiteral("<missing>"));
    }
    // Overwrites Setup.ini in the program folder. It must run before the window is built, because
    // the window reads the file when it is constructed.
    void WriteSetup(const QByteArray &text)
    {
        QFile f(folder_ + QStringLiteral("Setup.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Opens the window modally and answers it with `button` once it shows.
    static void ExecAndPress(TForm_Preferences &w, QPushButton *button, const std::function<void()> &meanwhile)
    {
        // singleShot(0) fires only once exec has started its event loop, so meanwhile runs while
        // the window is modal. The button click then ends exec.
        QTimer::singleShot(0, &w, [&] {
            meanwhile();
            button->click();
        });
        w.exec();
    }

    QTemporaryDir dir_;
    QString folder_;
    QStringList messages_;
};

// With no Setup.ini, each control shows its default. The snapshot folder and the sound file are
// placed inside the program folder.
TEST_F(PreferencesTest, StartWithoutSetupIniShowsTheDefaults)
{
    TForm_Preferences w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(test::Child<QComboBox>(w, "ComboBox1")->currentText(), QStringLiteral("No Action"));
    EXPECT_EQ(test::Child<QButtonGroup>(w, "grpPriority")->checkedButton()->text(), QStringLiteral("Normal"));
    EXPECT_EQ(test::Child<QLineEdit>(w, "Edit2")->text(), folder_ + QStringLiteral("Snapshot"));
    EXPECT_EQ(test::Child<QComboBox>(w, "ComboBox2")->currentText(), QStringLiteral("JPEG (High Quality)"));
    EXPECT_EQ(test::Child<QLineEdit>(w, "Edit4")->text(), QStringLiteral("0"));
    EXPECT_TRUE(test::Child<QCheckBox>(w, "Sound_complete")->isChecked());
    EXPECT_EQ(test::Child<QLineEdit>(w, "Edit3")->text(), folder_ + QStringLiteral("Complete.wav"));
    EXPECT_TRUE(test::Child<QRadioButton>(w, "Clip_1")->isChecked());
    EXPECT_FALSE(test::Child<QRadioButton>(w, "Clip_2")->isChecked());
    EXPECT_TRUE(test::Child<QCheckBox>(w, "update_check")->isChecked());
    EXPECT_EQ(test::Child<QComboBox>(w, "ComboBox3")->currentText(), QStringLiteral("Every Week"));
    EXPECT_EQ(w.ConvertAtOnce(), 1);
    // Button_now stays disabled until an update handler is set, as the last test shows.
    EXPECT_FALSE(test::Child<QPushButton>(w, "Button_now")->isEnabled()) << "no update check to run yet";
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(PreferencesTest, LoadsStoredValuesAndRejectsOutOfRangeOnes)
{
    // The first file uses \r\n line ends and the second uses \n, and both are read. ThreadMode=0x4
    // is read as 4.
    WriteSetup("[Setup]\r\nThreadMode=0x4\r\nSnapshot_format=5\r\nSound=0\r\nClipMode=0\r\nUpdate=0\r\n"
               "Autoupdate=2\r\nSnapshot_count=17\r\nSnapshot=/pictures\r\nSoundFile=/s.wav\r\nConvertAtOnce=1\r\n");
    {
        TForm_Preferences w;
        EXPECT_EQ(w.ThreadPriority(), 4);
        EXPECT_EQ(w.SnapshotFormat(), 5);
        EXPECT_FALSE(w.SoundOn());
        // When Sound=0 is loaded, the sound file's edit and its browse button are disabled.
        // Update=0 likewise disables the interval box.
        EXPECT_FALSE(test::Child<QLineEdit>(w, "Edit3")->isEnabled());
        EXPECT_FALSE(test::Child<QPushButton>(w, "YCLButton2")->isEnabled());
        EXPECT_FALSE(w.ClipAccuracy());
        EXPECT_TRUE(test::Child<QRadioButton>(w, "Clip_2")->isChecked());
        EXPECT_FALSE(w.UpdateCheck());
        EXPECT_FALSE(test::Child<QComboBox>(w, "ComboBox3")->isEnabled());
        EXPECT_EQ(w.UpdateInterval(), 2);
        EXPECT_EQ(w.SnapshotCount(), 17);
        EXPECT_EQ(w.SnapshotFolder(), QStringLiteral("/pictures"));
        EXPECT_EQ(w.SoundFile(), QStringLiteral("/s.wav"));
    }
    // Out-of-range values fall back to their defaults: 9 gives 3, -1 gives 0 and "abc" gives 1.
    // ConvertAtOnce=999 is clamped to the maximum instead of falling back to 1. Loading shows no
    // message.
    WriteSetup("[Setup]\nThreadMode=9\nSnapshot_format=-1\nAutoupdate=abc\nConvertAtOnce=999\n");
    TForm_Preferences w;
    EXPECT_EQ(w.ThreadPriority(), 3);
    EXPECT_EQ(w.SnapshotFormat(), 0);
    EXPECT_EQ(w.UpdateInterval(), 1);
    EXPECT_EQ(w.ConvertAtOnce(), MaxConvertAtOnce());
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(PreferencesTest, EveryChangeIsWrittenAtOnce)
{
    TForm_Preferences w;
    test::Child<QCheckBox>(w, "Sound_complete")->click();
    EXPECT_FALSE(test::Child<QLineEdit>(w, "Edit3")->isEnabled());
    EXPECT_FALSE(test::Child<QPushButton>(w, "YCLButton2")->isEnabled());
    EXPECT_EQ(Stored("Sound"), QStringLiteral("0"));
    // The priority button's id is the stored value, so button 5 stores ThreadMode=5. Likewise the
    // combo box index is stored as the snapshot format.
    test::Child<QButtonGroup>(w, "grpPriority")->button(5)->click();
    EXPECT_EQ(Stored("ThreadMode"), QStringLiteral("5"));
    test::Child<QComboBox>(w, "ComboBox2")->setCurrentIndex(3);
    EXPECT_EQ(Stored("Snapshot_format"), QStringLiteral("3"));
    // Choosing Clip_2 stores ClipMode=0, which ClipAccuracy reads as false.
    test::Child<QRadioButton>(w, "Clip_2")->click();
    EXPECT_EQ(Stored("ClipMode"), QStringLiteral("0"));
    test::Child<QCheckBox>(w, "update_check")->click();
    EXPECT_FALSE(test::Child<QComboBox>(w, "ComboBox3")->isEnabled());
    EXPECT_EQ(Stored("Update"), QStringLiteral("0"));
    test::Child<QComboBox>(w, "ComboBox3")->setCurrentIndex(0);
    EXPECT_EQ(Stored("Autoupdate"), QStringLiteral("0"));
    w.SetSnapshotCount(41);
    EXPECT_EQ(Stored("Snapshot_count"), QStringLiteral("41"));
    // This button resets the snapshot counter to 0 and stores it.
    test::Child<QPushButton>(w, "bsSkinButton1")->click(); // "Zero"
    EXPECT_EQ(Stored("Snapshot_count"), QStringLiteral("0"));
    test::Child<QSpinBox>(w, "ConvertAtOnce")->setValue(test::Child<QSpinBox>(w, "ConvertAtOnce")->maximum());
    EXPECT_EQ(Stored("ConvertAtOnce"), QString::number(MaxConvertAtOnce()));

    w.BrowseForFolder = [](QWidget *, const QString &) { return QStringLiteral("/chosen"); };
    test::Child<QPushButton>(w, "YCLButton1")->click();
    EXPECT_EQ(Stored("Snapshot"), QStringLiteral("/chosen"));
    // A picker that returns an empty string counts as cancelled and keeps the folder chosen
    // before.
    w.BrowseForFolder = [](QWidget *, const QString &) { return QString(); }; // cancelled picker
    test::Child<QPushButton>(w, "YCLButton1")->click();
    EXPECT_EQ(w.SnapshotFolder(), QStringLiteral("/chosen"));
    QString opened;
    w.OpenFolder = [&](const QString &f) { opened = f; };
    // bsSkinButton4 opens the current snapshot folder through OpenFolder.
    test::Child<QPushButton>(w, "bsSkinButton4")->click();
    EXPECT_EQ(opened, QStringLiteral("/chosen"));
    // The after-done choice is never saved.
    test::Child<QComboBox>(w, "ComboBox1")->setCurrentIndex(5);
    EXPECT_EQ(SetupIni().ValueExists(QStringLiteral("Setup"), QStringLiteral("AfterDone")), false);
    EXPECT_TRUE(messages_.isEmpty());
}

// Cancel puts back the values the window had when exec started and writes them again, so
// ThreadMode=3 and Sound=1 return to the store. The after-done choice goes back to 0. The snapshot
// counter keeps 9, because it is outside what Cancel restores.
TEST_F(PreferencesTest, CancelRestoresWhatTheWindowOpenedWith)
{
    TForm_Preferences w;
    w.SetSnapshotCount(3);
    ExecAndPress(w, test::Child<QPushButton>(w, "button_cancel"), [&] {
        test::Child<QButtonGroup>(w, "grpPriority")->button(4)->click(); // "Higher"
        w.ChooseAfterDone(5);
        test::Child<QCheckBox>(w, "Sound_complete")->click();
        test::Child<QRadioButton>(w, "Clip_2")->click();
        w.SetSnapshotCount(9); // the counter is not part of what Cancel restores
    });
    EXPECT_EQ(test::Child<QButtonGroup>(w, "grpPriority")->checkedButton()->text(), QStringLiteral("Normal"));
    EXPECT_EQ(Stored("ThreadMode"), QStringLiteral("3"));
    EXPECT_EQ(w.AfterDone(), 0);
    EXPECT_TRUE(w.SoundOn());
    EXPECT_TRUE(test::Child<QLineEdit>(w, "Edit3")->isEnabled());
    EXPECT_EQ(Stored("Sound"), QStringLiteral("1"));
    EXPECT_TRUE(w.ClipAccuracy());
    EXPECT_EQ(w.SnapshotCount(), 9);

    // OK keeps what was changed.
    ExecAndPress(w, test::Child<QPushButton>(w, "Button_OK"), [&] { test::Child<QButtonGroup>(w, "grpPriority")->button(1)->click(); });
    EXPECT_EQ(w.ThreadPriority(), 1);
    EXPECT_EQ(Stored("ThreadMode"), QStringLiteral("1"));
}

// Every stored value starts away from its default, so each reset is visible. The counter, 12, is
// the one value Default leaves alone.
TEST_F(PreferencesTest, DefaultResetsAllButTheCounter)
{
    WriteSetup("[Setup]\nThreadMode=0\nSnapshot_format=2\nSound=0\nClipMode=0\nUpdate=0\nAutoupdate=0\n"
               "Snapshot_count=12\nSnapshot=/x\nSoundFile=/y.wav\n");
    TForm_Preferences w;
    w.ChooseAfterDone(3);
    // Default clears the after-done choice set to 3 and writes the defaults to Setup.ini at once.
    test::Child<QPushButton>(w, "DefaultButton")->click();
    const TPreferenceValues d = TPreferenceValues::Defaults();
    EXPECT_EQ(w.AfterDone(), 0);
    EXPECT_EQ(w.ThreadPriority(), 3);
    EXPECT_EQ(w.SnapshotFolder(), folder_ + QStringLiteral("Snapshot"));
    EXPECT_EQ(w.SnapshotFormat(), 0);
    EXPECT_EQ(w.SoundFile(), folder_ + QStringLiteral("Complete.wav"));
    EXPECT_TRUE(w.SoundOn());
    EXPECT_TRUE(w.ClipAccuracy());
    EXPECT_TRUE(w.UpdateCheck());
    EXPECT_EQ(w.UpdateInterval(), 1);
    EXPECT_EQ(test::Child<QLineEdit>(w, "Edit4")->text(), QStringLiteral("12"));
    EXPECT_EQ(Stored("ThreadMode"), QStringLiteral("3"));
    EXPECT_EQ(Stored("Snapshot"), d.SnapshotFolder);
    EXPECT_EQ(Stored("Update"), QStringLiteral("1"));
}

// The owner's write bit is cleared, so every write fails. A change must then show exactly one
// message, keep the new value in the control and leave the stored 3.
TEST_F(PreferencesTest, ARefusedWriteIsShownAndTheControlKeepsItsValue)
{
    WriteSetup("[Setup]\nThreadMode=3\n");
    // Without the owner's write bit the file is read-only also for root.
    ASSERT_TRUE(QFile::setPermissions(folder_ + QStringLiteral("Setup.ini"), QFile::ReadOwner | QFile::ReadOther));
    TForm_Preferences w;
    EXPECT_TRUE(messages_.isEmpty()) << "loading writes nothing";
    test::Child<QButtonGroup>(w, "grpPriority")->button(4)->click();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], QStringLiteral("Unable to write to %1Setup.ini").arg(folder_));
    EXPECT_EQ(w.ThreadPriority(), 4);
    EXPECT_EQ(Stored("ThreadMode"), QStringLiteral("3"));
}

// Setting a handler enables Button_now. Each click runs the handler once.
TEST_F(PreferencesTest, UpdateNowRunsTheHandlerOnceConnected)
{
    TForm_Preferences w;
    int runs = 0;
    w.SetUpdateNowHandler([&] { ++runs; });
    EXPECT_TRUE(test::Child<QPushButton>(w, "Button_now")->isEnabled());
    test::Child<QPushButton>(w, "Button_now")->click();
    EXPECT_EQ(runs, 1);
}

} // namespace
