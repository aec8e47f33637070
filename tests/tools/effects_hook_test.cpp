// The hook handler bound to a real engine: it finds the task through the
// output options' Tag of the hooked engine task.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine/convert_engine.h"
#include "support/test_support.h"
#include "tools/apply_effects.h"

using namespace ffw;

TEST(EffectsHookHandler, FindsTheTaskByTheOutputTag)
{
    TConvertEngine engine;
    // Libraries are loaded only if the engine does not already have them.
    ASSERT_TRUE(engine.LibrariesLoaded() || engine.LoadLibraries(test::BuiltProgramFolder() + "LibAV"))
        << engine.LastErrMsg.toStdString();
    QTemporaryDir dir;
    // Tags 41 and 42 land on task indexes 0 and 1.
    for (int tag : {41, 42}) {
        const int index = engine.AddTask(test::Fixture("mp4_h264_aac.mp4"), nullptr);
        ASSERT_GE(index, 0) << engine.LastErrMsg.toStdString();
        TOutputOptions out;
        out.Tag = tag;
        ASSERT_TRUE(engine.SetOutputFile(index, dir.filePath(QString("out%1.mp4").arg(tag)), &out))
            << engine.LastErrMsg.toStdString();
    }
    TTree dark, untouched;
    dark.TaskID = 42, dark.EffectOn = true, dark.EffectWholeFrame = true, dark.Brightness = -255;
    // Brightness -255 maps every level to 0, but this tree leaves EffectOn unset.
    untouched.TaskID = 41, untouched.EffectWholeFrame = true, untouched.Brightness = -255;
    bool running = true;
    // Arguments are the engine, a running predicate and a lookup from tree ID. The handler maps
    // the hooked task index to its output Tag, then uses the Tag as the ID.
    auto handler = MakeEffectsHookHandler(
        engine, [&] { return running; },
        [&](int id) -> TTree * { return id == 42 ? &dark : id == 41 ? &untouched : nullptr; });

    TFastDIB frame(8, 6, 24);
    for (int y = 0; y < 6; ++y)
        std::fill(frame.Row(y), frame.Row(y) + 24, uint8_t(99));
    const TFastDIB orig = frame;
    THookInfo info;
    info.Bitmap = &frame;

    info.TaskIndex = 0; // tag 41: EffectOn not set
    handler(&engine, &info);
    EXPECT_TRUE(frame.SameContent(orig));
    info.TaskIndex = 1; // tag 42
    running = false;
    handler(&engine, &info);
    EXPECT_TRUE(frame.SameContent(orig)) << "no run in progress";
    running = true;
    handler(&engine, &info);
    // Every byte has gone to 0, so the frame matches a new 8x6 bitmap, and the handler flags the
    // change.
    EXPECT_TRUE(frame.SameContent(TFastDIB(8, 6, 24)));
    EXPECT_TRUE(info.BitmapChanged);
    EXPECT_FALSE(info.StopHook);
}
