// The engine's own preview window: created in the main thread on the first
// picture, captioned with the picture's time, and closing it stops the
// previews of its task only.
#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <deque>
#include <gtest/gtest.h>

#include "engine/previewer.h"
#include "engine/previewer_window.h"
#include "engine_run_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

TEST(PreviewerText, TimeCaption)
{
    EXPECT_EQ(PreviewTimeText(0), "00:00:00.000");
    EXPECT_EQ(PreviewTimeText(3723456000LL), "01:02:03.456");
    EXPECT_EQ(PreviewTimeText(NoMediaTime), "N/A");
}

// A window that records what it was shown and can play the user closing
// it.  Its record outlives it: the engine frees a closed window.
struct WindowRecord {
    int Pictures = 0;
    int CloseAfter = -1;
    QString Caption;
};
struct RecordingWindow : IPreviewWindow {
    explicit RecordingWindow(WindowRecord *r) : R(r) {}
    WindowRecord *R;
    void ShowPicture(const TFastDIB &, const QString &caption) override
    {
        ++R->Pictures;
        R->Caption = caption;
    }
    bool Closed() const override { return R->CloseAfter >= 0 && R->Pictures >= R->CloseAfter; }
};

class Previewer : public EngineRunTest {
protected:
    void TearDown() override { SetPreviewWindowFactory(nullptr); }
    int AddJob(const QString &out)
    {
        const int t = engine_.AddTask(Fixture("two_minutes.mp4"), nullptr);
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        EXPECT_TRUE(engine_.SetOutputFile(t, dir_.filePath(out), &o)) << engine_.LastErrMsg.toStdString();
        // Every picture is offered, so the test does not depend on speed.
        engine_.Task(t)->PreviewInterval = 0;
        return t;
    }};

TEST_F(Previewer, ClosingOneWindowStopsOnlyItsTask)
{
    // Two tasks at once; the first window made is closed by the user after
    // its first picture.
    std::deque<WindowRecord> records;
    SetPreviewWindowFactory([&records] {
        records.emplace_back();
        if (records.size() == 1)
            records.back().CloseAfter = 1;
        return std::unique_ptr<IPreviewWindow>(new RecordingWindow(&records.back()));
    });
    engine_.SetPreview(true);
    AddJob("a.mp4");
    AddJob("b.mp4");
    engine_.StartTask(2);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Pictures, 1);
    EXPECT_EQ(records[1].Pictures, 240);
    EXPECT_EQ(records[1].Caption, "00:01:59.500");
    int closedTasks = 0;
    for (int t = 0; t < 2; ++t)
        closedTasks += (engine_.Task(t)->PreviewFlags() & 1) == 0;
    EXPECT_EQ(closedTasks, 1);
}

TEST_F(Previewer, WithoutAWindowToolkitPreviewIsDropped)
{
    SetPreviewWindowFactory(nullptr);
    engine_.SetPreview(true);
    AddJob("c.mp4");
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_TRUE(record_.Ends[0].Finished);
    EXPECT_EQ(engine_.Task(0)->PreviewFlags() & 1, 0);
}

TEST_F(Previewer, TheRealWindowShowsThePicture)
{
    InstallPreviewWindow();
    engine_.SetPreview(true);
    AddJob("d.mp4");
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    QWidget *window = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "Previewer")
            window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(64, 48));
    EXPECT_EQ(window->windowTitle(), "00:01:59.500");
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // Closing it: the task's previewer refuses further pictures.
    window->close();
    engine_.ClearTasks();
}

} // namespace
