// Damaged media: a time damaged by one flipped byte keeps the sound the
// ffmpeg command keeps (or the file fails with the reason); the same damaged
// input gives the same bytes every run, with or without the stream workers;
// an input cut short while it is read is said in the end report.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "engine_run_support.h"
#include "media_mutation.h"

using namespace ffw;
using namespace ffw::test;

namespace {

class Damaged : public PipelineTest {
protected:
    // Two seconds of a test picture and a tone in a container.
    QString MakeSource(const QString &name, const QStringList &codecs)
    {
        return MakeMedia(name, QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f",
                                           "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"} +
                                   codecs + QStringList{"-shortest"});
    }
    // The damaged copy of `source` under `name`.
    QString Damage(const QString &source, const QString &name, const TMutation &m)
    {
        const QByteArray bytes = ReadBytes(source);
        EXPECT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(WriteBytes(Out(name), Mutated(bytes, m)));
        return Out(name);
    }
    // A copy of an FLV source with the third picture's time damaged early
    // (524 s, before the first sound packet is written).
    QString DamageThirdPicture(const QString &source, const QString &name)
    {
        QList<TFlvTag> pictures;
        for (const TFlvTag &t : FlvTags(ReadBytes(source)))
            if (t.Type == 9)
                pictures << t;
        EXPECT_GT(pictures.size(), 2);
        return Damage(source, name, {TMutation::Flip, pictures.value(2).Offset + 4, 1, 0x08});
    }
    // What the FLV profiles make: Sorenson picture, MP3 sound at 22050 Hz.
    static TOutputOptions Flv()
    {
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("flv");
        o.AudioCodec = QStringLiteral("libmp3lame");
        o.AudioSampleRate = 22050;
        return o;
    }
    // The sound packets the ffmpeg command keeps converting `input` the same way.
    int CommandSoundPackets(const QString &input, const QString &name)
    {
        const QString ref = MakeMedia(name, {"-i", input, "-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050"});
        const FileSummary s = Summarize(ref);
        const StreamSummary *a = s.Find(AVMEDIA_TYPE_AUDIO);
        return a ? a->Packets : 0;
    }
};

struct DamageCase {
    const char *Name;
    const char *Container;   // the source's extension
    QStringList Codecs;
    // Where the byte is flipped, found in the source's bytes.
    std::function<TMutation(const QByteArray &)> Aim;
};

// The sound keeps every packet the ffmpeg command keeps, give or take the
// one or two that a jump in time overlaps; or the file fails with its reason.
TEST_F(Damaged, AFlippedTimeKeepsTheSoundTheCommandKeeps)
{
    auto flvTag = [](int type, int index, int byte, quint8 mask) {
        return [=](const QByteArray &d) {
            QList<TFlvTag> tags;
            for (const TFlvTag &t : FlvTags(d))
                if (t.Type == type)
                    tags << t;
            EXPECT_GT(tags.size(), index);
            // The timestamp: three bytes from the tag's fifth, then the high byte.
            return TMutation{TMutation::Flip, tags.value(index).Offset + 4 + byte, 1, mask};
        };
    };
    const DamageCase cases[] = {
        // The sound's sample count of the time-to-sample table: the times of
        // the sound jump where the count ends.
        {"MOV H.264/AAC, time-to-sample count", "mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
         [](const QByteArray &d) {
             const auto stts = FindMovBox(d, "stts", 1);
             EXPECT_TRUE(stts.has_value());
             return TMutation{TMutation::Flip, stts.value_or(0) + 16 + 3, 1, 0x40};
         }},
        // One sound tag's time a quarter second off, and one 134 s off.
        {"FLV/MP3, one time 0.25 s off", "flv", {"-c:v", "flv", "-c:a", "libmp3lame"}, flvTag(8, 20, 1, 0x01)},
        {"FLV/MP3, one time 134 s off", "flv", {"-c:v", "flv", "-c:a", "libmp3lame"}, flvTag(8, 20, 0, 0x08)},
        // AVI sound times come from its stream header's rate: one byte of it.
        {"AVI MPEG-4/MP3, sound rate", "avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"},
         [](const QByteArray &d) {
             const qint64 sound = d.indexOf("strh", d.indexOf("strh") + 4);
             EXPECT_EQ(d.mid(sound + 8, 4), "auds");
             return TMutation{TMutation::Flip, sound + 8 + 24 + 1, 1, 0x10};
         }},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString source = MakeSource(QStringLiteral("source.%1").arg(c.Container), c.Codecs);
        ASSERT_FALSE(source.isEmpty());
        const TMutation m = c.Aim(ReadBytes(source));
        const QString damaged = Damage(source, QStringLiteral("damaged.%1").arg(c.Container), m);
        const int expected = CommandSoundPackets(damaged, "reference.flv");
        ASSERT_GT(expected, 10);
        const TTerminateInfo end = RunOne(damaged, "ours.flv", Flv());
        if (end.Exception) {
            // Failing is honest too, with a reason and no file.
            EXPECT_FALSE(end.ExceptionMsg.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(Out("ours.flv")));
        } else {
            EXPECT_TRUE(end.Finished);
            const FileSummary s = Summarize(Out("ours.flv"));
            const StreamSummary *a = s.Find(AVMEDIA_TYPE_AUDIO);
            ASSERT_TRUE(a);
            EXPECT_GE(a->Packets, expected - std::max(2, expected / 20)) << "of " << expected;
        }
        Reset();
        for (const QString &f : {source, damaged, Out("reference.flv"), Out("ours.flv")})
            QFile::remove(f);
    }
}

// A picture time damaged early (the third picture at 524 s, before the
// first sound packet is written): every run gives the same bytes, with the
// stream workers and without them, and succeeds.
TEST_F(Damaged, TheSameDamagedInputGivesTheSameBytesEveryRun)
{
    const QString source = MakeSource("source.flv", {"-c:v", "flv", "-c:a", "libmp3lame"});
    ASSERT_FALSE(source.isEmpty());
    const QString damaged = DamageThirdPicture(source, "damaged.flv");

    QByteArray first;
    for (int run = 0; run < 12; ++run) {
        const bool workers = run != 0;
        SCOPED_TRACE(workers ? "with workers" : "without workers");
        if (!workers)
            qputenv("FFW_ENGINE_PIPELINE", "0");
        TOutputOptions o = Flv();
        const TTerminateInfo end = RunOne(damaged, QStringLiteral("run%1.flv").arg(run), o);
        qunsetenv("FFW_ENGINE_PIPELINE");
        ASSERT_TRUE(end.Finished) << run << ": " << end.ExceptionMsg.toStdString();
        ASSERT_FALSE(end.Exception);
        if (workers) {
            EXPECT_GT(engine_.Task(0)->StreamWorkers(), 0);
        }
        const QByteArray out = ReadBytes(Out(QStringLiteral("run%1.flv").arg(run)));
        ASSERT_FALSE(out.isEmpty());
        if (run == 0)
            first = out;
        else
            EXPECT_TRUE(out == first) << "run " << run << " differs";
        Reset();
    }
    // The ffmpeg command fails on it (its FLV muxer refuses the sound behind
    // the damaged time); the sound is all there, as from the whole source.
    const FileSummary s = Summarize(Out("run0.flv"));
    ASSERT_TRUE(s.Find(AVMEDIA_TYPE_AUDIO));
    EXPECT_GE(s.Find(AVMEDIA_TYPE_AUDIO)->Packets, CommandSoundPackets(source, "reference.flv") - 2);
}

// Fifty runs of a normal and of a damaged input, the stream workers on: the
// muxer's order comes from the packets' places in the task's steps, never
// from which thread was first, so every run writes the same bytes.  (A run
// of these two-second files takes a fraction of a second.)
TEST_F(Damaged, NormalAndDamagedInputsGiveTheSameBytesFiftyTimes)
{
    constexpr int Runs = 50;
    const QString source = MakeSource("source.flv", {"-c:v", "flv", "-c:a", "libmp3lame"});
    ASSERT_FALSE(source.isEmpty());
    const QString damaged = DamageThirdPicture(source, "damaged.flv");
    for (const QString &input : {source, damaged}) {
        SCOPED_TRACE(input.toStdString());
        QByteArray first;
        int differing = 0;
        for (int run = 0; run < Runs; ++run) {
            const TTerminateInfo end = RunOne(input, "run.flv", Flv());
            ASSERT_TRUE(end.Finished && !end.Exception) << run << ": " << end.ExceptionMsg.toStdString();
            EXPECT_EQ(engine_.Task(0)->StreamWorkers(), 2);
            const QByteArray hash = QCryptographicHash::hash(ReadBytes(Out("run.flv")), QCryptographicHash::Sha256);
            if (run == 0)
                first = hash;
            else if (hash != first)
                ++differing;
            Reset();
            ASSERT_TRUE(QFile::remove(Out("run.flv")));
        }
        EXPECT_EQ(differing, 0) << "of " << Runs - 1 << " runs after the first";
    }
}

// The input is cut to nothing while it is read: the end report (and the
// log) says how far it got of its length; a whole input says nothing.
TEST_F(Damaged, AnInputCutShortWhileItIsReadIsSaidInTheEndReport)
{
    const QString input = Out("long.mp4");
    ASSERT_TRUE(QFile::copy(Fixture("two_minutes.mp4"), input));
    TInputOptions in;
    in.ExtOptions = QStringLiteral("re=1"); // read at its own pace, so it can be cut meanwhile
    const int t = engine_.AddTask(input, &in);
    ASSERT_GE(t, 0) << engine_.LastErrMsg.toStdString();
    TOutputOptions o = Mpeg4();
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("cut.avi"), &o)) << engine_.LastErrMsg.toStdString();
    bool cut = false;
    engine_.OnProgress = [&](void *, PProgressInfo info) {
        if (!cut && info && info->CurrentDuration > 1000000) {
            cut = true;
            QFile::resize(input, 0);
        }
    };
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_TRUE(cut);
    const TTerminateInfo end = record_.Ends.front();
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    ASSERT_EQ(end.Warnings.size(), 1);
    EXPECT_TRUE(end.Warnings[0].startsWith("The input ended at 00:00:")) << end.Warnings[0].toStdString();
    EXPECT_TRUE(end.Warnings[0].contains("of its 00:02:00.000")) << end.Warnings[0].toStdString();
    EXPECT_LT(Summarize(Out("cut.avi")).Duration, 60.0);
    Reset();

    const TTerminateInfo whole = RunOne("two_minutes.mp4", "whole.avi", Mpeg4());
    EXPECT_TRUE(whole.Finished) << whole.ExceptionMsg.toStdString();
    EXPECT_TRUE(whole.Warnings.isEmpty()) << whole.Warnings.join('\n').toStdString();
}

// The seeded mutation helper gives the same mutation for the same seed, and
// each kind does what it says.
TEST(MediaMutation, SeedsRepeatAndKindsDoWhatTheySay)
{
    const QByteArray base("0123456789abcdef");
    EXPECT_EQ(Mutated(base, {TMutation::Flip, 2, 2, 0x01}), QByteArray("0132456789abcdef"));
    EXPECT_EQ(Mutated(base, {TMutation::Zero, 14, 5, 0}), QByteArray("0123456789abcd\0\0", 16));
    EXPECT_EQ(Mutated(base, {TMutation::Duplicate, 1, 3, 0}), QByteArray("0123123456789abcdef"));
    for (quint32 seed = 1; seed < 50; ++seed) {
        const TMutation a = SeededMutation(seed, 1000), b = SeededMutation(seed, 1000);
        EXPECT_EQ(a.What, b.What);
        EXPECT_EQ(a.Offset, b.Offset);
        EXPECT_LT(a.Offset, 1000);
        EXPECT_GE(a.Length, 1);
    }
}

} // namespace
