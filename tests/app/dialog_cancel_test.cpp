// Every dialog that edits or shows a task, opened on a converted ("Done")
// file through the real main window and left with Escape: the task stays as
// it was, so the next start does not convert it again.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "edit/crop_dialog.h"
#include "edit/effect_dialog.h"
#include "preview/clip_dialog.h"
#include "profiles/profile_settings_window.h"
#include "profiles/quick_settings.h"
#include "services/file_info_window.h"
#include "support/main_window_fixture.h"
#include "tasks/file_list_panel.h"
#include "tasks/task_list_model.h"
#include "ui/picture_button.h"

using namespace ffw;

namespace {

class DialogCancel : public test::MainWindowTest {};

// Opens the dialog of type D with `open` and presses Escape in it once it
// shows; whether it showed.
template <class D> bool OpenAndEscape(const std::function<void()> &open)
{
    bool shown = false;
    test::WhenShown<D>([&](D &d) {
        shown = true;
        // The pictures and the player of the dialogs load first.
        QTest::qWait(300);
        // As a user's key: to whatever has the focus in the dialog.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && d.isAncestorOf(focus) ? focus : static_cast<QWidget *>(&d), Qt::Key_Escape);
    });
    open();
    return shown;
}

TEST_F(DialogCancel, EscapeInAnyDialogLeavesADoneTaskAsItWas)
{
    QFile::link(test::BuiltProgramFolder() + "data", dir.filePath("data")); // the old-film overlay
    form->FileList->AddFiles({test::Fixture("mp4_h264_aac.mp4")});
    ASSERT_EQ(Model()->TaskCount(), 1);
    const QModelIndex task = Model()->TaskIndex(0);
    // Converted by a real batch, as a user's file is.
    QTemporaryDir out;
    form->video_name1->setText(out.path());
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (form->Runner->Progress()->State() == TConvertState::Finish)
            test::Child<QPushButton>(*form->Runner->Progress(), "Button_SP")->click();
    });
    closer.start(50);
    form->YCLButton_RUN->click();
    closer.stop();
    ASSERT_EQ(Model()->Record(task)->State, "Done");
    Select({0});
    const TTree before = *Model()->Record(task);
    ASSERT_FALSE(form->YCLButton_RUN->isEnabled()) << "nothing to convert";

    const struct {
        const char *name;
        std::function<bool()> run;
    } dialogs[] = {
        {"Crop", [&] { return OpenAndEscape<TForm_crop>([&] { form->Button_Crop->click(); }); }},
        {"Effect", [&] { return OpenAndEscape<TForm_effect>([&] { form->button_effect->click(); }); }},
        {"Clip", [&] { return OpenAndEscape<TForm_clip>([&] { form->button_clip->click(); }); }},
        {"Profile settings",
         [&] { return OpenAndEscape<TForm_seting>([&] { form->QuickSettings->Button_set->click(); }); }},
        {"Information", [&] { return OpenAndEscape<TForm_info>([&] { form->Information1->trigger(); }); }},
    };
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(d.run()) << "the dialog showed";
        QApplication::processEvents();
        const TTree *after = Model()->Record(task);
        EXPECT_EQ(after->State, "Done");
        // "Auto" is how the settings write a picture shape the task had not set.
        TTree seen = *after;
        if (before.AspectRatio.isEmpty() && seen.AspectRatio == "Auto")
            seen.AspectRatio.clear();
        EXPECT_TRUE(seen == before) << "nothing of the task changed: aspect " << after->AspectRatio.toStdString()
                                    << ", volume " << after->Volume << ", size " << after->EstimatedSize.toStdString();
        EXPECT_FALSE(form->YCLButton_RUN->isEnabled()) << "still nothing to convert";
        // The next dialog starts from the task as it was.
        *Model()->Record(task) = before;
        Model()->TaskChanged(task);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

} // namespace
