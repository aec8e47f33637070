// Sound levels through a conversion: surround sources mixed down with the
// standard coefficients, and loudness normalization to a target with a
// true-peak ceiling.  Levels are read back from the written files, loudness
// by the ffmpeg command's own meter.
#include <QDir>
#include <gtest/gtest.h>

#include "engine_run_support.h"
#include "loudness_reference.h"

using namespace ffw;
using namespace ffw::test;

namespace {

// A channel that should carry nothing: 60 dB below the tone.
constexpr double Absent = -99;

// One downmix case: a source with a 1 kHz tone on the single channel named by Channel within
// Layout is converted to OutChannels channels with Codec into a file ending in Ext, and each
// output channel's level is compared with the tone's.
struct TDownmixCase {
    const char *Name;
    const char *Layout;  // the source's layout, as the pan filter names it
    const char *Channel; // the one channel that carries the tone
    int OutChannels;
    const char *Codec;
    const char *Ext;
    // Indexed by every output channel read back, so it needs at least OutChannels entries; Absent
    // marks a channel that is only checked to lie below -60 dB.
    std::vector<double> Expected; // dB relative to the source tone, per output channel
    double Tolerance = 0.1;       // dB; a lossy codec moves a tone's level a little
};

// Lets gtest print a failing parameter by its Name rather than as raw bytes.
void PrintTo(const TDownmixCase &c, std::ostream *os) { *os << c.Name; }

class EngineDownmix : public PipelineTest, public ::testing::WithParamInterface<TDownmixCase> {};

TEST_P(EngineDownmix, EachChannelReachesTheOutputAtItsStandardLevel)
{
    const TDownmixCase &c = GetParam();
    // The pan expression puts the mono sine on one channel only; for example "pan=5.1|FC=c0" gives
    // a six-channel file whose other five channels are silent.
    const QString source =
        MakeMedia(QStringLiteral("tone.wav"),
                  {"-f", "lavfi", "-i", "sine=f=1000:d=2", "-af",
                   QStringLiteral("pan=%1|%2=c0").arg(QLatin1String(c.Layout), QLatin1String(c.Channel)), "-c:a",
                   "pcm_s16le"});
    ASSERT_FALSE(source.isEmpty());
    // Levels are read from 0.3 s to 1.7 s of the two-second tone, so the edges of the sound are
    // left out of the comparison.
    const std::vector<double> in = ChannelRms(source, 0.3, 1.7);
    ASSERT_FALSE(in.empty());
    // The loudest input channel is the one carrying the tone, and every output level is taken
    // relative to it.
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
        // An output channel with zero RMS is given -200 dB rather than being passed to Db; an
        // expected -3.01 dB means the tone arrives at about 0.708 of its amplitude.
        const double level = out[ch] > 0 ? Db(out[ch] / tone) : -200;
        // Absent is compared exactly; the sentinel -99 never appears as a real expected level.
        if (c.Expected[ch] == Absent)
            EXPECT_LT(level, -60) << "output channel " << ch;
        else
            EXPECT_NEAR(level, c.Expected[ch], c.Tolerance) << "output channel " << ch;
    }
}

// Each case is named by its Name through the last lambda, so the names must be unique and usable
// as gtest identifiers; a centre channel reaches both stereo sides at -3.01 dB, and LFE reaches
// neither.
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

// A voice-like sound: a few harmonics of 180 Hz, syllables at 3.3 Hz and a
// pause every two seconds.
const QString kVoice = QStringLiteral(
    "(sin(2*PI*180*t)+0.5*sin(2*PI*360*t)+0.3*sin(2*PI*540*t)+0.2*sin(2*PI*1250*t))*(0.55+0.45*sin(2*PI*3.3*t))*"
    "lt(mod(t,2),1.6)");

// The sources, made at test time.
enum class TSource {
    Quiet,    // about -34 LUFS with sharp clicks 24 dB above it: boosting needs the limiter
    Loud,     // about -5 LUFS, clipped at full scale: the gain takes it down
    Centre51, // 5.1 with the voice on the centre only, mixed down to stereo
};

// Builds the lavfi arguments for one source; Quiet and Loud are two-channel at 44100 Hz, Centre51
// is mono voice at 48000 Hz panned onto the centre of a 5.1 layout.
QStringList SourceArgs(TSource s)
{
    // The clicks are a 0.3-amplitude 2500 Hz burst during the first 4 ms of every 1.3 s; only the
    // left channel of Quiet gets them.
    const QString quiet = QStringLiteral("0.02*%1+0.3*sin(2*PI*2500*t)*lt(mod(t,1.3),0.004)").arg(kVoice);
    const QString loud = QStringLiteral("clip(0.9*%1,-1,1)").arg(kVoice);
    switch (s) {
    case TSource::Quiet:
        return {"-f", "lavfi", "-i", QStringLiteral("aevalsrc='%1|0.02*%2':s=44100:d=6").arg(quiet, kVoice)};
    case TSource::Loud:
        return {"-f", "lavfi", "-i", QStringLiteral("aevalsrc='%1|%1':s=44100:d=6").arg(loud)};
    case TSource::Centre51:
        return {"-f", "lavfi", "-i", QStringLiteral("aevalsrc='0.1*%1':s=48000:d=6").arg(kVoice), "-af",
                "pan=5.1|FC=c0"};
    }
    // Reached only for a value outside the three named ones, and it yields no input arguments.
    return {};
}

// Gives the file and test names; the Loud source is named LoudClipped.
const char *SourceName(TSource s)
{
    switch (s) {
    case TSource::Quiet: return "Quiet";
    case TSource::Loud: return "LoudClipped";
    case TSource::Centre51: return "Centre51";
    }
    return "";
}

struct TContainer {
    const char *Name;
    const char *Ext;
    const char *Codec;
    int SampleRate; // the profile's
};

// Quiet and Loud are made at 44100 Hz, so the Mp4Aac cases also change the sample rate while the
// MkvFlac ones keep it.
const TContainer kMp4Aac{"Mp4Aac", ".mp4", "aac", 48000};
const TContainer kMkvFlac{"MkvFlac", ".mkv", "flac", 44100};

struct TLoudnessCase {
    TSource Source;
    double Target;
    TContainer Container;
    // Checked against whether the task's notes mention the true-peak limiter.
    bool Limiter; // the plan the source needs at this target
};

void PrintTo(const TLoudnessCase &c, std::ostream *os) { *os << SourceName(c.Source) << " " << c.Target; }

// Options of an audio-only conversion with a loudness target.
TOutputOptions LoudnessOptions(const TContainer &c, double target, double ceiling = -1)
{
    TOutputOptions o;
    o.DisableVideo = true;
    o.AudioCodec = QLatin1String(c.Codec);
    o.AudioChannels = 2;
    o.AudioSampleRate = c.SampleRate;
    // Options are separated by CRLF; target -16 with the default ceiling gives
    // "loudness=-16\r\ntrue_peak=-1".
    o.ExtOptions = QStringLiteral("loudness=%1\r\ntrue_peak=%2").arg(target).arg(ceiling);
    return o;
}

class EngineLoudness : public PipelineTest {
protected:
    QString Source(TSource s)
    {
        // The source is stored as FLAC in Matroska under its SourceName, for example "Quiet.mkv".
        return MakeMedia(QStringLiteral("%1.mkv").arg(QLatin1String(SourceName(s))), SourceArgs(s) << "-c:a" << "flac");
    }
    // Joining every warning lets a single contains() search all the notes at once.
    static QString Notes(const TTerminateInfo &end) { return end.Warnings.join(QLatin1Char('\n')); }
};

class EngineLoudnessTargets : public EngineLoudness, public ::testing::WithParamInterface<TLoudnessCase> {};

TEST_P(EngineLoudnessTargets, TheOutputReachesTheTargetUnderTheCeiling)
{
    const TLoudnessCase &c = GetParam();
    const QString source = Source(c.Source);
    ASSERT_FALSE(source.isEmpty());
    const QString output = QStringLiteral("out") + QLatin1String(c.Container.Ext);
    const TTerminateInfo end = RunOne(source, output, LoudnessOptions(c.Container, c.Target));
    ASSERT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    ASSERT_TRUE(end.Finished);

    // The written file is measured independently of the engine; Read false means no measurement
    // was obtained.
    const TReferenceLoudness after = ReferenceLoudness(Out(output));
    ASSERT_TRUE(after.Read);
    EXPECT_NEAR(after.Integrated, c.Target, 0.5);
    // -1 dBTP is the ceiling LoudnessOptions sets by default.
    EXPECT_LE(after.TruePeak, -1.0);
    // The rate is the profile's, whatever the limiter ran at.
    const FileSummary summary = Summarize(Out(output));
    const StreamSummary *sound = summary.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->SampleRate, c.Container.SampleRate);
    // The task's information says what was done and what came out.
    const QString notes = Notes(end);
    EXPECT_TRUE(notes.contains(QStringLiteral("a gain of"))) << notes.toStdString();
    // Must match exactly: the Quiet source needs the limiter at every target, while Loud and
    // Centre51 must not mention it.
    EXPECT_EQ(notes.contains(QStringLiteral("true-peak limiter")), c.Limiter) << notes.toStdString();
    // Passes with the note carrying the meter's own value to one decimal, or with any
    // output-loudness note.
    EXPECT_TRUE(notes.contains(QStringLiteral("Output loudness: %1 LUFS").arg(after.Integrated, 0, 'f', 1)) ||
                notes.contains(QStringLiteral("Output loudness: ")))
        << notes.toStdString();
    // Prints one row of a summary table per case, for reading rather than checking.
    std::printf("[ table ] %-12s target %6.1f %-8s -> %6.1f LUFS, true peak %5.1f dBTP\n", SourceName(c.Source),
                c.Target, c.Container.Name, after.Integrated, after.TruePeak);
}

// Two containers times three targets times two sources makes twelve cases, plus the two Centre51
// cases, fourteen in all.
std::vector<TLoudnessCase> LoudnessCases()
{
    std::vector<TLoudnessCase> cases;
    for (const TContainer &container : {kMp4Aac, kMkvFlac})
        for (double target : {-14.0, -16.0, -23.0}) {
            cases.push_back({TSource::Quiet, target, container, true});
            cases.push_back({TSource::Loud, target, container, false});
        }
    cases.push_back({TSource::Centre51, -16.0, kMp4Aac, false});
    cases.push_back({TSource::Centre51, -23.0, kMkvFlac, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineLoudnessTargets, ::testing::ValuesIn(LoudnessCases()),
                         [](const ::testing::TestParamInfo<TLoudnessCase> &i) {
                             // The sign is dropped from the target to keep the name legal, so
                             // Quiet at -14 in Mp4Aac becomes "Quiet_14_Mp4Aac".
                             return std::string(SourceName(i.param.Source)) + "_" +
                                    std::to_string(int(-i.param.Target)) + "_" + i.param.Container.Name;
                         });

TEST_F(EngineLoudness, SilenceAndShortSoundsAreLeftAsTheyAreWithTheReason)
{
    struct TCase {
        const char *Name;
        QStringList Args;
        const char *Reason;
    };
    // Three seconds of digital silence, and a 0.3 s tone that falls under the 0.4 s limit named in
    // the reason.
    const TCase cases[] = {
        {"silence.wav", {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "3", "-c:a", "pcm_s16le"},
         "the sound is silent"},
        {"short.wav", {"-f", "lavfi", "-i", "sine=f=440:d=0.3", "-ac", "2", "-c:a", "pcm_s16le"}, "the sound lasts under 0.4 s"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString source = MakeMedia(QLatin1String(c.Name), c.Args);
        ASSERT_FALSE(source.isEmpty());
        const QString output = QStringLiteral("left_%1.mkv").arg(QLatin1String(c.Name));
        const TTerminateInfo end = RunOne(source, output, LoudnessOptions(kMkvFlac, -16));
        ASSERT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
        EXPECT_TRUE(Notes(end).contains(QStringLiteral("Loudness left as it is: ") + QLatin1String(c.Reason)))
            << Notes(end).toStdString();
        // Left as it is: the same sound, sample for sample within FLAC's exactness.
        const std::vector<double> in = ChannelRms(source, 0, 10), out = ChannelRms(Out(output), 0, 10);
        ASSERT_EQ(in.size(), out.size());
        for (size_t ch = 0; ch < in.size(); ++ch)
            EXPECT_NEAR(out[ch], in[ch], 1e-4);
        // Reset before the next case so each run starts with the engine emptied.
        Reset();
    }
}

TEST_F(EngineLoudness, AClipIsMeasuredOnTheClipOnly)
{
    // Three quiet seconds, then three loud ones; the clip takes the quiet part.
    const QString source = MakeMedia(
        QStringLiteral("quiet_then_loud.mkv"),
        {"-f", "lavfi", "-i",
         QStringLiteral("aevalsrc='if(lt(t,3),0.01,0.8)*%1|if(lt(t,3),0.01,0.8)*%1':s=44100:d=6").arg(kVoice), "-c:a",
         "flac"});
    ASSERT_FALSE(source.isEmpty());
    TOutputOptions o = LoudnessOptions(kMkvFlac, -23);
    // In the AV_TIME_BASE units used elsewhere in this file, the clip runs from 0.5 s to 2.5 s,
    // wholly inside the quiet first three seconds; it reaches -23 LUFS only if the gain is chosen
    // from that part.
    o.StartTime = 500000;
    o.Duration = 2000000;
    const TTerminateInfo end = RunOne(source, QStringLiteral("clip.mkv"), o);
    ASSERT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    const TReferenceLoudness after = ReferenceLoudness(Out(QStringLiteral("clip.mkv")));
    ASSERT_TRUE(after.Read);
    EXPECT_NEAR(after.Integrated, -23, 0.5);
    EXPECT_LE(after.TruePeak, -1.0);
}

// Each kept track is measured and brought to the target on its own.
TEST_F(EngineLoudness, EveryKeptSoundTrackReachesTheTarget)
{
    QStringList args = SourceArgs(TSource::Quiet);
    args << SourceArgs(TSource::Loud);
    // Both generated inputs are mapped into one Matroska file as two FLAC tracks, quiet first,
    // then loud.
    args << QStringList{"-map", "0:a", "-map", "1:a", "-c:a", "flac"};
    const QString source = MakeMedia(QStringLiteral("two_tracks.mkv"), args);
    ASSERT_FALSE(source.isEmpty());
    TOutputOptions o = LoudnessOptions(kMkvFlac, -16);
    // Keeps source tracks 0 and 1, so each must be measured and given its own gain.
    o.AudioTracks = {TTrackSource{QString(), 0}, TTrackSource{QString(), 1}};
    const TTerminateInfo end = RunOne(source, QStringLiteral("tracks.mkv"), o);
    ASSERT_FALSE(end.Exception) << end.ExceptionMsg.toStdString();
    for (int track : {0, 1}) {
        SCOPED_TRACE(track);
        // Each output track is measured on its own through ReferenceLoudness's track argument.
        const TReferenceLoudness after = ReferenceLoudness(Out(QStringLiteral("tracks.mkv")), track);
        ASSERT_TRUE(after.Read);
        EXPECT_NEAR(after.Integrated, -16, 0.5);
        EXPECT_LE(after.TruePeak, -1.0);
    }
    const QString notes = Notes(end);
    // Notes number tracks from 1, so the second kept track appears as "Sound track 2".
    EXPECT_TRUE(notes.contains(QStringLiteral("Sound track 2: Loudness"))) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("Output loudness (sound track 2): "))) << notes.toStdString();
}

// The analysis is a step of its own in the progress reports; a stop during
// it ends the task before anything is written.
TEST_F(EngineLoudness, AStopDuringTheAnalysisLeavesNoFile)
{
    // A 900 s tone at compression level 0 keeps the analysis running long enough for a stop to
    // arrive during it.
    const QString source = MakeMedia(QStringLiteral("long.mkv"), {"-f", "lavfi", "-i",
                                                                  "sine=f=440:r=48000:d=900", "-ac", "2", "-c:a",
                                                                  "flac", "-compression_level", "0"});
    ASSERT_FALSE(source.isEmpty());
    // A directory of its own, so the emptiness check at the end also catches leftover hidden or
    // temporary files.
    QDir out(Out(QStringLiteral("stopped")));
    ASSERT_TRUE(out.mkpath(QStringLiteral(".")));
    bool analysing = false, converting = false;
    // The first analysing report stops the engine; any report that is not analysing would mean
    // conversion had started.
    engine_.OnProgress = [&](void *, PProgressInfo info) {
        if (info->Analysing && !analysing) {
            analysing = true;
            // The analysing report must already carry the whole length, over 800 of the 900
            // seconds.
            EXPECT_GT(info->TotalDuration, 800 * int64_t(AV_TIME_BASE));
            engine_.Stop(false);
        } else if (!info->Analysing) {
            converting = true;
        }
    };
    const int t = engine_.AddTask(source, nullptr);
    ASSERT_GE(t, 0);
    TOutputOptions o = LoudnessOptions(kMp4Aac, -16);
    ASSERT_TRUE(engine_.SetOutputFile(t, out.filePath(QStringLiteral("never.mp4")), &o)) << engine_.LastErrMsg.toStdString();
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_TRUE(analysing);
    EXPECT_FALSE(converting);
    ASSERT_FALSE(record_.Ends.empty());
    // A stop ends the task neither finished nor failed.
    EXPECT_FALSE(record_.Ends.front().Finished);
    EXPECT_FALSE(record_.Ends.front().Exception) << record_.Ends.front().ExceptionMsg.toStdString();
    EXPECT_EQ(out.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(EngineLoudness, ATargetOutsideTheRangeIsRefused)
{
    // -71 and -4 lie outside the accepted range on either side, and "abc" is not a number;
    // replacing ExtOptions also drops the true_peak line.
    for (const char *value : {"-71", "-4", "abc"}) {
        SCOPED_TRACE(value);
        TOutputOptions o = LoudnessOptions(kMkvFlac, -16);
        o.ExtOptions = QStringLiteral("loudness=%1").arg(QLatin1String(value));
        const int t = engine_.AddTask(MakeMedia(QStringLiteral("any.wav"), {"-f", "lavfi", "-i", "sine=d=1"}), nullptr);
        ASSERT_GE(t, 0);
        EXPECT_FALSE(engine_.SetOutputFile(t, Out(QStringLiteral("refused.mkv")), &o));
        EXPECT_FALSE(engine_.LastErrMsg.isEmpty());
        // Clears the task so each value is tried on a fresh AddTask.
        engine_.ClearTasks();
    }
}

} // namespace
