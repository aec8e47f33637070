// Output names and the policy for outputs that are there, chosen in the
// Preferences window and used by the start button of the real main window.
#include <QDir>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "base/settings.h"
#include "convert/progress_window.h"
#include "support/test_support.h"
#include "convert/run_controller.h"
#include "services/preferences_window.h"
#include "support/main_window_fixture.h"
#include "tasks/task_list_model.h"
#include "ui/picture_button.h"

using namespace ffw;

namespace {

class NamingWindow : public test::MainWindowTest {
protected:
    void SetUp() override
    {
        test::MainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        QFile::link(test::BuiltProgramFolder() + "data", dir.filePath("data")); // the old-film overlay
        ASSERT_TRUE(out_.isValid());
        form->video_name1->setText(out_.path());
        ASSERT_NE(Form_Preferences, nullptr);
    }
    // Starts the batch and closes the progress window at "Finish".
    void Convert(bool expectRun = true)
    {
        bool finished = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (form->Runner->Progress()->State() == TConvertState::Finish) {
                finished = true;
                test::Child<QPushButton>(*form->Runner->Progress(), "Button_SP")->click();
            }
        });
        closer.start(50);
        form->YCLButton_RUN->click();
        ASSERT_TRUE(test::WaitFor([&] { return (finished || !messages.isEmpty()) && !form->Runner->Converting(); }, 120000))
            << messages.join('\n').toStdString();
        if (expectRun) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        }
    }
    QStringList Outputs() const { return QDir(out_.path()).entryList(QDir::Files, QDir::Name); }
    QTemporaryDir out_;
};

} // namespace

TEST_F(NamingWindow, ThePatternAndSkipChosenInPreferencesNameAndSkipOutputs)
{
    // A pattern with a mistake: said at once, and the program's own names
    // are used meanwhile.
    test::Child<QLineEdit>(*Form_Preferences, "NamePattern")->setText("{nmae}");
    EXPECT_FALSE(test::Child<QLabel>(*Form_Preferences, "NamePatternProblem")->isHidden());
    EXPECT_TRUE(test::Child<QLabel>(*Form_Preferences, "NamePatternProblem")->text().contains("{nmae}"));
    EXPECT_TRUE(Form_Preferences->OutputNaming().Pattern.isEmpty());
    test::Child<QLineEdit>(*Form_Preferences, "NamePattern")->setText("{name} {counter:2}");
    EXPECT_TRUE(test::Child<QLabel>(*Form_Preferences, "NamePatternProblem")->isHidden());
    test::Child<QComboBox>(*Form_Preferences, "ExistingOutputs")->setCurrentIndex(1); // "Skip the file"
    // Saved at once, as every preference is.
    EXPECT_EQ(SetupIni().ReadString("Setup", "NamePattern", QString()), "{name} {counter:2}");
    EXPECT_EQ(SetupIni().ReadInteger("Setup", "ExistingOutputs", 0), 1);

    form->FileList->AddFiles({test::Fixture("mp4_h264_aac.mp4")});
    ASSERT_EQ(Model()->TaskCount(), 1);
    const QString ext = Model()->Record(Model()->TaskIndex(0))->Ext;
    Convert();
    ASSERT_EQ(Outputs(), QStringList{"mp4_h264_aac 01" + ext});
    const QFileInfo first(out_.path() + "/mp4_h264_aac 01" + ext);
    const QDateTime written = first.lastModified();
    EXPECT_EQ(Model()->Record(Model()->TaskIndex(0))->State, "Done");

    // Converted again with the output there: left out, and it says why.
    TTree *task = Model()->Record(Model()->TaskIndex(0));
    task->State = "Ready";
    Model()->TaskChanged(Model()->TaskIndex(0));
    Convert(false);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith("Nothing was converted")) << messages.front().toStdString();
    EXPECT_EQ(Outputs(), QStringList{"mp4_h264_aac 01" + ext});
    EXPECT_EQ(QFileInfo(first.filePath()).lastModified(), written);
    ASSERT_FALSE(task->Notes.isEmpty());
    EXPECT_TRUE(task->Notes.front().startsWith("Not converted: ")) << task->Notes.front().toStdString();

    // "Cancel" in the window puts the choices back as they were.
    Form_Preferences->show();
    QApplication::processEvents();
    test::Child<QComboBox>(*Form_Preferences, "ExistingOutputs")->setCurrentIndex(2);
    test::Child<QLineEdit>(*Form_Preferences, "NamePattern")->setText("{profile}");
    test::Child<QPushButton>(*Form_Preferences, "button_cancel")->click();
    EXPECT_EQ(test::Child<QLineEdit>(*Form_Preferences, "NamePattern")->text(), "{name} {counter:2}");
    EXPECT_EQ(test::Child<QComboBox>(*Form_Preferences, "ExistingOutputs")->currentIndex(), 1);
}
