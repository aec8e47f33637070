// Sound levels through a conversion: surround sources mixed down with the
// standard coefficients.  Levels are read back from the written files.
#include <gtest/gtest.h>

#include "engine_run_support.h"
#include "loudness_reference.h"

using namespace ffw;
using namespace ffw::test;

namespace {

// A channel that should carry nothing: 60 dB below the tone.
constexpr double Absent = -99;

struct TDownmixCase {
    const char *Name;
    const char *Layout;  // the source's layout, as the pan filter names it
    const char *Channel; // the one channel that carries the tone
    int OutChannels;
    const char *Codec;
    const char *Ext;
    std::vector<double> Expected; // dB relative to the source tone, per output channel
    double Tolerance = 0.1;       // dB; a lossy codec moves a tone's level a little
};

void PrintTo(const TDownmixCase &c, std::ostream *os) { *os << c.Name; }

class EngineDownmix : public PipelineTest, public ::testing::WithParamInterface<TDownmixCase> {};

TEST_P(EngineDownmix, EachChannelReachesTheOutputAtItsStandardLevel)
{
    const TDownmixCase &c = GetParam();
    const QString source =
        MakeMedia(QStringLiteral("tone.wav"),
                  {"-f", "lavfi", "-i", "sine=f=1000:d=2", "-af",
                   QStringLiteral("pan=%1|%2=c0").arg(QLatin1String(c.Layout), QLatin1String(c.Channel)), "-c:a",
                   "pcm_s16le"});
    ASSERT_FALSE(source.isEmpty());
    const std::vector<double> in = ChannelRms(source, 0.3, 1.7);
    ASSERT_FALSE(in.empty());
    const double tone = *std::max_element(in.begin(), in.end());

    TOutputOptions o;
    o.DisableVideo = true;
    o.AudioCodec = QLatin1String(c.Codec);
    o.AudioChannels = c.OutChannels;
    const QString output = QStringLiteral("mixed") + QLatin1String(c.Ext);
    const TTerminateInfo end = RunOne(source, output, o);
    ASSERT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();

    const std::vector<double> out = ChannelRms(Out(output), 0.3, 1.7);
    ASSERT_EQ(out.size(), size_t(c.OutChannels));
    for (size_t ch = 0; ch < out.size(); ++ch) {
        const double level = out[ch] > 0 ? Db(out[ch] / tone) : -200;
        if (c.Expected[ch] == Absent)
            EXPECT_LT(level, -60) << "output channel " << ch;
        else
            EXPECT_NEAR(level, c.Expected[ch], c.Tolerance) << "output channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EngineDownmix,
    ::testing::Values(
        TDownmixCase{"CentreToStereoAac", "5.1", "FC", 2, "aac", ".mp4", {-3.01, -3.01}, 0.3},
        TDownmixCase{"CentreToStereoPcm16", "5.1", "FC", 2, "pcm_s16le", ".wav", {-3.01, -3.01}},
        TDownmixCase{"CentreToStereoMp3", "5.1", "FC", 2, "libmp3lame", ".mp3", {-3.01, -3.01}, 0.6},
        TDownmixCase{"LeftToStereo", "5.1", "FL", 2, "pcm_s16le", ".wav", {0, Absent}},
        TDownmixCase{"BackLeftToStereo", "5.1", "BL", 2, "pcm_s16le", ".wav", {-3.01, Absent}},
        TDownmixCase{"LfeLeftOut", "5.1", "LFE", 2, "aac", ".mp4", {Absent, Absent}},
        TDownmixCase{"SideRightOf71ToStereo", "7.1", "SR", 2, "pcm_s16le", ".wav", {Absent, -3.01}},
        TDownmixCase{"BackRightOf71ToStereo", "7.1", "BR", 2, "aac", ".mp4", {Absent, -3.01}, 0.3},
        TDownmixCase{"CentreToMono", "5.1", "FC", 1, "pcm_s16le", ".wav", {0}},
        TDownmixCase{"LeftToMono", "5.1", "FL", 1, "pcm_s16le", ".wav", {-3.01}}),
    [](const ::testing::TestParamInfo<TDownmixCase> &i) { return std::string(i.param.Name); });

} // namespace
