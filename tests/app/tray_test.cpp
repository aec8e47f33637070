// The tray: its pictures, and its menu following the progress window.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "app/main_window.h"
#include "convert/progress_window.h"
#include "convert/run_controller.h"
#include "base/media_component.h"
#include "base/media_loader.h"
#include "platform/program_folder.h"
#include "support/test_support.h"
#include "ui/message_box.h"
#include "ui/tray_icons.h"

using namespace ffw;

namespace {

// Counts nearly opaque, strongly blue pixels as a measure of how much of the ring is filled.
int FilledPixels(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qAlpha(img.pixel(x, y)) > 200 && qBlue(img.pixel(x, y)) > 200;
    return n;
}

TEST(TrayIcons, TheRingFillsWithTheBatch)
{
    int previous = -1;
    // Every step from 0 to 10 must render at 16, 32 and 64 pixels. At 64 each step must fill
    // strictly more than the one before; starting from -1 lets step 0 pass with nothing filled.
    for (int step = 0; step <= 10; ++step) {
        for (int size : {16, 32, 64}) {
            const QImage img = TrayProgressIcon(step).pixmap(size, size).toImage();
            ASSERT_EQ(img.size(), QSize(size, size));
            if (size == 64) {
                const int filled = FilledPixels(img);
                EXPECT_GT(filled, previous) << "step " << step;
                previous = filled;
            }
        }
    }
}

TEST(TrayMenu, FollowsTheProgressWindow)
{
    QTemporaryDir dir;
    // A throwaway program folder gets the LibAV entry and the format.dat catalog the main window
    // loads.
    SetProgramFolder(dir.path());
    QFile::link(test::BuiltProgramFolder() + "LibAV", dir.filePath("LibAV"));
    QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat"));
    // Answers every message with true so no dialog waits for a user.
    SetMessageHandler([](const QString &, TMessageKind, TMessageButtons) { return true; });
    {
        TForm1 form;
        ASSERT_FALSE(form.TerminationRequested());
        EXPECT_FALSE(form.Pause1->isEnabled());
        EXPECT_EQ(form.TrayPopupMenu2->actions().size(), 3);
        TForm_Convert *p = form.Runner->Progress();
        // Pause1 follows the progress window: enabled as "Pause" in the Pause state, relabelled
        // "Resume" in Resume, disabled in Finish.
        p->SetState(TConvertState::Pause);
        EXPECT_TRUE(form.Pause1->isEnabled());
        EXPECT_EQ(form.Pause1->text(), "Pause");
        p->SetState(TConvertState::Resume);
        EXPECT_EQ(form.Pause1->text(), "Resume");
        p->SetState(TConvertState::Finish);
        EXPECT_FALSE(form.Pause1->isEnabled());

        // The tooltip holds the caption, an elapsed-time line and the percentage. With an empty
        // caption it holds only the percentage, as the next check shows.
        form.ShowTrayProgress("Current Clip [2/3]: /a/b_(new).flv", 50);
        EXPECT_TRUE(form.TrayIcon1->toolTip().startsWith("Current Clip [2/3]: /a/b_(new).flv\nElapsed time:"));
        EXPECT_TRUE(form.TrayIcon1->toolTip().endsWith("\n50 % Processed"));
        form.ShowTrayProgress(QString(), 100);
        EXPECT_EQ(form.TrayIcon1->toolTip(), "100 % Processed");
        EXPECT_FALSE(form.InTray());
        p->SetState(TConvertState::Start);
    }
    SetMessageHandler(nullptr);
    SetProgramFolder(QString());
    // Unloads the player library set so later tests do not start with it loaded.
    TMediaLoader::Instance().UnloadLibrarySet(PlayerLibrarySet);
}

} // namespace
