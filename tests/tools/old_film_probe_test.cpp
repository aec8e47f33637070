// The old-film overlay as the program reads it: the shipped film through a
// real media probe, over real decoded frames.
#include <gtest/gtest.h>

#include "base/media_loader.h"
#include "media/media_probe.h"
#include "platform/program_folder.h"
#include "support/test_support.h"
#include "tools/apply_effects.h"
#include "tools/effect_filters.h"
#include "tools/old_film.h"
#include "tools/old_film_probe.h"

using namespace ffw;

namespace {
class OldFilmProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProgramFolder(test::BuiltProgramFolder());
        ASSERT_TRUE(overlayProbe.LibrariesLoaded() || overlayProbe.LoadLibraries(test::BuiltProgramFolder() + "LibAV"));
        ClearOldLines();
    }
    void TearDown() override
    {
        SetOldFilmReader(nullptr);
        ClearOldLines();
        SetProgramFolder(QString());
    }
    // The first picture of a fixture, as the dialogs grab it.
    TFastDIB FirstPicture(const QString &fixture)
    {
        TMediaProbe probe;
        EXPECT_TRUE(probe.LoadFile(test::Fixture(fixture))) << probe.LastErrMsg.toStdString();
        TFastDIB bmp;
        EXPECT_TRUE(probe.Decode(-1));
        EXPECT_TRUE(probe.GetBitmap(bmp));
        return bmp;
    }
    TMediaProbe overlayProbe;
};
} // namespace

TEST_F(OldFilmProbeTest, TheShippedFilmDecodesAndLoops)
{
    ASSERT_TRUE(OldFilmOverlayPresent());
    ASSERT_TRUE(overlayProbe.LoadFile(OldFilmFileName())) << overlayProbe.LastErrMsg.toStdString();
    EXPECT_EQ(overlayProbe.VideoStreamCount(), 1);
    TProbeOverlayReader reader(overlayProbe);
    SetOldFilmReader(&reader);
    // Far more frames than the film holds: the pass rewinds it each time it ends.
    TFastDIB frame(64, 48, 24);
    for (int y = 0; y < 48; ++y)
        std::fill(frame.Row(y), frame.Row(y) + 64 * 3, uint8_t(255));
    for (int i = 0; i < 120; ++i) {
        TFastDIB p = frame;
        OldFilmPass(p);
        long sum = 0;
        for (int y = 0; y < 48; ++y)
            for (int k = 0; k < 64 * 3; ++k)
                sum += p.Row(y)[k];
        const double mean = double(sum) / (64 * 48 * 3);
        // A light grey film over white: lighter than mid grey, never white.
        ASSERT_GT(mean, 150) << i;
        ASSERT_LT(mean, 250) << i;
    }
}

TEST_F(OldFilmProbeTest, EffectsOnARealFrameWithRegionAndWholeFrame)
{
    const TFastDIB source = FirstPicture("colour_split.mp4");
    ASSERT_EQ(source.Width(), 160);
    ASSERT_EQ(source.Height(), 120);

    TTree task;
    task.EffectOn = true;
    task.EffectLeft = 40, task.EffectTop = 10, task.EffectRight = 120, task.EffectBottom = 100;
    task.Contrast = -128; // uniform grey 128
    TFastDIB frame = source;
    ApplyEffects(frame, task);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const bool inside = x >= 40 && x < 120 && y >= 10 && y < 100;
            const uint8_t *got = frame.Line(y) + x * 3, *was = source.Line(y) + x * 3;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got[c], inside ? 128 : was[c]) << x << "," << y;
        }

    TFastDIB whole = source;
    TTree all;
    all.EffectOn = all.EffectWholeFrame = true;
    all.OldFilm = 30;
    ASSERT_TRUE(overlayProbe.LoadFile(OldFilmFileName()));
    TProbeOverlayReader reader(overlayProbe);
    SetOldFilmReader(&reader);
    ResetOldLines(all.OldFilm, whole.Width());
    ASSERT_EQ(OldLines().size(), 7u);
    ApplyEffects(whole, all);
    EXPECT_EQ(all.EffectRight, 160);
    EXPECT_EQ(all.EffectBottom, 120);
    // Old Film 30 leaves nearly grey: the channels of a pixel lie close together.
    int spread = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint8_t *px = whole.Line(y) + x * 3;
            spread = std::max(spread, std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}));
        }
    EXPECT_LT(spread, 40);
}
