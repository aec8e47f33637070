// Sound against picture: a file whose picture flashes exactly when a beep
// starts is converted by the engine and by the ffmpeg command; the beeps must
// sit where the ffmpeg command puts them, at the start and at the end, for
// MP4 (AAC), FLV (MP3), a clip and a joined output.
#include <gtest/gtest.h>

#include "av_offset.h"
#include "engine_run_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

// Long enough that a loss of 41 us per second of sound shows (1.6 ms).
constexpr int SyncSeconds = 40;
// What the picture and sound time of an AAC or MP3 file can be trusted to.
constexpr double Tolerance = 0.0005;

class AvSync : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        source_ = MakeMedia("flashbeep.mp4", FlashBeepArgs(SyncSeconds, {"-c:v", "mpeg4", "-q:v", "3", "-c:a", "aac"}));
        ASSERT_FALSE(source_.isEmpty());
    }
    static TOutputOptions Flv()
    {
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("flv");
        o.AudioCodec = QStringLiteral("libmp3lame");
        return o;
    }
    // The ffmpeg command's conversion of the source with the given codecs.
    QString Reference(const QString &name, const QStringList &codecs, const QStringList &before = {})
    {
        return MakeMedia(name, before + QStringList{"-i", source_} + codecs);
    }
    static void ExpectSameOffsets(const FlashBeepOffsets &got, const FlashBeepOffsets &want, const char *what)
    {
        ASSERT_FALSE(want.Offsets.empty()) << what;
        ASSERT_EQ(got.Offsets.size(), want.Offsets.size()) << what;
        EXPECT_NEAR(got.First(), want.First(), Tolerance) << what << ": at the first flash";
        EXPECT_NEAR(got.Last(), want.Last(), Tolerance) << what << ": at the last flash";
    }
    QString source_;
};

TEST_F(AvSync, SourceIsInSync)
{
    const FlashBeepOffsets src = MeasureFlashBeep(source_);
    ASSERT_EQ(src.Offsets.size(), size_t(SyncSeconds));
    EXPECT_NEAR(src.First(), 0.0, 0.002);
    EXPECT_NEAR(src.Last(), 0.0, 0.002);
}

TEST_F(AvSync, Mp4AacMatchesTheFfmpegCommand)
{
    const QString ref = Reference("ref.mp4", {"-c:v", "mpeg4", "-c:a", "aac"});
    const TTerminateInfo end = RunOne(source_, "out.mp4", Mpeg4());
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    ExpectSameOffsets(MeasureFlashBeep(Out("out.mp4")), MeasureFlashBeep(ref), "mp4");
    // The first sound frame the encoder makes is kept, as the command keeps it.
    const FileSummary written = Summarize(Out("out.mp4")), expected = Summarize(ref);
    EXPECT_EQ(written.Find(AVMEDIA_TYPE_AUDIO)->Packets, expected.Find(AVMEDIA_TYPE_AUDIO)->Packets);
}

TEST_F(AvSync, FlvMp3MatchesTheFfmpegCommand)
{
    const QString ref = Reference("ref.flv", {"-c:v", "flv", "-c:a", "libmp3lame"});
    const TTerminateInfo end = RunOne(source_, "out.flv", Flv());
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    ExpectSameOffsets(MeasureFlashBeep(Out("out.flv")), MeasureFlashBeep(ref), "flv");
}

TEST_F(AvSync, ClipKeepsNothingFromBeforeTheCut)
{
    // A cut on a picture between two beeps: the seek lands earlier, and what
    // comes before the cut must not reach the output.
    TInputOptions in;
    in.StartTime = 10520000;
    const TTerminateInfo end = RunOne(source_, "clip.flv", Flv(), &in);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const QString ref = Reference("clip_ref.flv", {"-c:v", "flv", "-c:a", "libmp3lame"}, {"-ss", "10.52"});
    const FlashBeepOffsets got = MeasureFlashBeep(Out("clip.flv")), want = MeasureFlashBeep(ref);
    ExpectSameOffsets(got, want, "clip");
    ASSERT_FALSE(got.Flashes.empty());
    EXPECT_NEAR(got.Flashes.front(), want.Flashes.front(), 0.001);
    const FileSummary s = Summarize(Out("clip.flv")), r = Summarize(ref);
    for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        ASSERT_NE(s.Find(kind), nullptr);
        EXPECT_NEAR(s.Find(kind)->FirstPts, r.Find(kind)->FirstPts, 0.001) << av_get_media_type_string(kind);
        EXPECT_NEAR(s.Find(kind)->Packets, r.Find(kind)->Packets, 1) << av_get_media_type_string(kind);
    }
}

TEST_F(AvSync, JoinedOutputStaysInSyncInBothParts)
{
    const QString ref = Reference("ref_join.mp4", {"-c:v", "mpeg4", "-c:a", "aac"});
    const int t = engine_.AddTask(source_, nullptr);
    ASSERT_GE(t, 0) << engine_.LastErrMsg.toStdString();
    ASSERT_TRUE(engine_.AddInputFile(t, source_, nullptr)) << engine_.LastErrMsg.toStdString();
    TOutputOptions o = Mpeg4();
    o.JoinInputs = true;
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("joined.mp4"), &o)) << engine_.LastErrMsg.toStdString();
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_TRUE(record_.Ends[0].Finished) << record_.Ends[0].ExceptionMsg.toStdString();
    const FlashBeepOffsets got = MeasureFlashBeep(Out("joined.mp4"));
    const FlashBeepOffsets want = MeasureFlashBeep(ref);
    // Each part as the command converts the file alone (the command's own
    // joining is no measure: it puts the sound 23 ms late from the start).
    // The second part's first beep starts on the junction, where the first
    // part's last sound frame overlaps it; from its next flash on it is
    // measured.
    const size_t n = want.Offsets.size();
    ASSERT_EQ(got.Offsets.size(), 2 * n);
    EXPECT_NEAR(got.Offsets.front(), want.First(), Tolerance);
    EXPECT_NEAR(got.Offsets[n - 1], want.Last(), Tolerance);
    EXPECT_NEAR(got.Offsets[n + 1], want.Offsets[1], Tolerance);
    EXPECT_NEAR(got.Offsets.back(), want.Last(), Tolerance);
    // The second part's pictures start where the first part's end.
    ASSERT_EQ(got.Flashes.size(), 2 * want.Flashes.size());
    EXPECT_NEAR(got.Flashes[n], SyncSeconds, 0.001);
}

} // namespace
