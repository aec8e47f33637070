// Outputs of several tracks: a second audio track as exactly in sync as the
// first (the flash/beep measure against the ffmpeg command), subtitle cues
// cut to a clip whether copied or converted, read from a file beside the
// film or from the film itself, many tracks at once, and joined inputs of
// two audio tracks.
#include <QFile>
#include <gtest/gtest.h>

#include "av_offset.h"
#include "engine_run_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

constexpr int SyncSeconds = 40;
constexpr double Tolerance = 0.0005;

// The second sound: mono 48 kHz, its beep on the same instants as the first.
QStringList SecondBeepInput(int seconds)
{
    return {"-f", "lavfi", "-i",
            QStringLiteral("aevalsrc='if(lt(mod(n,48000),4800),0.5*sin(2*PI*600*n/48000),0)':s=48000:d=%1").arg(seconds)};
}

struct TCue {
    double Start = 0, Length = 0; // seconds
};

// The cues of every subtitle stream of a file, by stream.
std::vector<std::vector<TCue>> ReadCues(const QString &file)
{
    std::vector<std::vector<TCue>> r;
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
        return r;
    avformat_find_stream_info(ic, nullptr);
    std::vector<int> slot(ic->nb_streams, -1);
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            slot[i] = int(r.size());
            r.emplace_back();
        }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        const int s = slot[size_t(pkt->stream_index)];
        const AVRational tb = ic->streams[pkt->stream_index]->time_base;
        // (MP4 fills the gaps between cues with empty ones: two bytes, no text.)
        if (s >= 0 && pkt->pts != AV_NOPTS_VALUE && pkt->size > 2)
            r[size_t(s)].push_back({pkt->pts * av_q2d(tb), pkt->duration * av_q2d(tb)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return r;
}

QString StreamTag(const QString &file, int stream, const char *key)
{
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
        return QString();
    QString value;
    if (stream < int(ic->nb_streams))
        if (const AVDictionaryEntry *e = av_dict_get(ic->streams[stream]->metadata, key, nullptr, 0))
            value = QString::fromUtf8(e->value);
    avformat_close_input(&ic);
    return value;
}

class EngineTracks : public PipelineTest {};

TEST_F(EngineTracks, TheSecondAudioTrackIsAsExactlyInSyncAsTheFirst)
{
    QStringList args = FlashBeepArgs(SyncSeconds, SecondBeepInput(SyncSeconds));
    args << QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4", "-q:v", "3", "-c:a", "aac",
                        "-metadata:s:v:0", "language=jpn", "-metadata:s:a:0", "language=eng",
                        "-metadata:s:a:1", "language=fra"};
    const QString source = MakeMedia("two_beeps.mp4", args);
    ASSERT_FALSE(source.isEmpty());
    const QString ref = MakeMedia("ref.mp4", {"-i", source, "-map", "0:v", "-map", "0:a", "-c:v", "mpeg4", "-c:a", "aac"});
    ASSERT_FALSE(ref.isEmpty());

    TOutputOptions o = Mpeg4();
    o.AudioTracks = {{QString(), 1}, {QString(), 2}};
    const TTerminateInfo end = RunOne(source, "out.mp4", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    for (int stream : {1, 2}) {
        SCOPED_TRACE(stream == 1 ? "first audio track" : "second audio track");
        const FlashBeepOffsets got = MeasureFlashBeep(Out("out.mp4"), stream);
        const FlashBeepOffsets want = MeasureFlashBeep(ref, stream);
        ASSERT_EQ(want.Offsets.size(), size_t(SyncSeconds));
        ASSERT_EQ(got.Offsets.size(), want.Offsets.size());
        EXPECT_NEAR(got.First(), want.First(), Tolerance);
        EXPECT_NEAR(got.Last(), want.Last(), Tolerance);
    }
    // The languages go with the tracks, the picture's too.
    EXPECT_EQ(StreamTag(Out("out.mp4"), 0, "language"), QStringLiteral("jpn"));
    EXPECT_EQ(StreamTag(Out("out.mp4"), 1, "language"), QStringLiteral("eng"));
    EXPECT_EQ(StreamTag(Out("out.mp4"), 2, "language"), QStringLiteral("fra"));

    // A clip keeps the second track's sync too.
    Reset();
    const QString refClip = MakeMedia("ref_clip.mp4", {"-i", source, "-ss", "10.48", "-t", "19", "-map", "0:v", "-map",
                                                       "0:a:1", "-c:v", "mpeg4", "-c:a", "aac"});
    TOutputOptions clip = Mpeg4();
    clip.AudioTracks = {{QString(), 2}};
    clip.StartTime = 10480000;
    clip.Duration = 19000000;
    const TTerminateInfo clipped = RunOne(source, "clip.mp4", clip);
    ASSERT_TRUE(clipped.Finished) << clipped.ExceptionMsg.toStdString();
    const FlashBeepOffsets got = MeasureFlashBeep(Out("clip.mp4"));
    const FlashBeepOffsets want = MeasureFlashBeep(refClip);
    ASSERT_FALSE(want.Offsets.empty());
    ASSERT_EQ(got.Offsets.size(), want.Offsets.size());
    EXPECT_NEAR(got.First(), want.First(), Tolerance);
    EXPECT_NEAR(got.Last(), want.Last(), Tolerance);
}

// Cues at 1-2, 3-4, 5-6 and 7-8 s, in the film and in a file beside it; the
// clip from 2.5 s for 3 s keeps the second cue at 0.5-1.5 and the third cut
// to 2.5-3.0, whether the clip is cut in the output or sought in the input,
// and whether the cues are copied (MKV) or converted (MP4).
TEST_F(EngineTracks, SubtitleTimesFollowTheClip)
{
    const QString srt = Out("cues.srt");
    {
        QFile f(srt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n\n"
                "3\n00:00:05,000 --> 00:00:06,000\nthree\n\n4\n00:00:07,000 --> 00:00:08,000\nfour\n\n");
    }
    const QString film = MakeMedia("cued.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=9", "-i", srt, "-map", "0:v",
                                                "-map", "1:s", "-c:v", "mpeg4", "-c:s", "srt"});
    ASSERT_FALSE(film.isEmpty());
    struct TRow {
        const char *Out, *Video, *SubtitleCodec;
        bool Seek;
    } const rows[] = {
        {"clip_out.mkv", "mpeg4", "copy", false},
        {"clip_seek.mkv", "mpeg4", "copy", true},
        {"clip_out.mp4", "mpeg4", "mov_text", false},
        {"clip_seek.mp4", "mpeg4", "mov_text", true},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Out);
        Reset();
        TOutputOptions o;
        o.VideoCodec = QLatin1String(row.Video);
        o.Subtitles = {{{QString(), 1}, QLatin1String(row.SubtitleCodec)}, {{srt, 0}, QLatin1String(row.SubtitleCodec)}};
        o.Duration = 3000000;
        TInputOptions in;
        if (row.Seek)
            in.StartTime = 2500000;
        else
            o.StartTime = 2500000;
        const TTerminateInfo end = RunOne(film, row.Out, o, &in);
        ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
        const std::vector<std::vector<TCue>> cues = ReadCues(Out(row.Out));
        ASSERT_EQ(cues.size(), 2u);
        for (const std::vector<TCue> &stream : cues) {
            ASSERT_EQ(stream.size(), 2u);
            EXPECT_NEAR(stream[0].Start, 0.5, 0.002);
            EXPECT_NEAR(stream[0].Length, 1.0, 0.002);
            EXPECT_NEAR(stream[1].Start, 2.5, 0.002);
            EXPECT_NEAR(stream[1].Length, 0.5, 0.002);
        }
    }
}

// Text cues into an encoder of picture cues: the encoder refuses the first
// cue, the run ends with the failure, and the decoded cue is freed on that
// path too (the leak shows under AddressSanitizer's leak check).
TEST_F(EngineTracks, ACueTheEncoderRefusesEndsTheRunAndIsFreed)
{
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.AudioCodec = QStringLiteral("aac");
    o.Subtitles = {{{QString(), 2}, QStringLiteral("dvdsub")}};
    const TTerminateInfo end = RunOne("mkv_h264_vorbis_srt.mkv", "refused.mkv", o);
    EXPECT_TRUE(end.Exception);
    EXPECT_EQ(end.ExceptionMsg, QStringLiteral("Subtitle encoding failed"));
    EXPECT_FALSE(QFile::exists(Out("refused.mkv")));
}

TEST_F(EngineTracks, TwentyAudioTracksAndThirtySubtitlesConvert)
{
    const QString srt = Out("one.srt");
    {
        QFile f(srt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:00,100 --> 00:00:00,900\ncue\n\n");
    }
    QStringList args{"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                     "sine=frequency=500:sample_rate=44100:d=1", "-i", srt, "-map", "0:v"};
    for (int i = 0; i < 20; ++i)
        args << "-map" << "1:a";
    for (int i = 0; i < 30; ++i)
        args << "-map" << "2:s";
    args << "-c:v" << "mpeg4" << "-c:a" << "aac" << "-c:s" << "srt";
    const QString film = MakeMedia("many.mkv", args);
    ASSERT_FALSE(film.isEmpty());
    TOutputOptions o = Mpeg4();
    for (int i = 1; i <= 20; ++i)
        o.AudioTracks.push_back({QString(), i});
    for (int i = 21; i <= 50; ++i)
        o.Subtitles.push_back({{QString(), i}, QStringLiteral("copy")});
    const TTerminateInfo end = RunOne(film, "many_out.mkv", o);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg.toStdString();
    const FileSummary written = Summarize(Out("many_out.mkv"));
    int audio = 0, subtitles = 0;
    for (const StreamSummary &s : written.Streams) {
        audio += s.Kind == AVMEDIA_TYPE_AUDIO && s.Packets > 10;
        subtitles += s.Kind == AVMEDIA_TYPE_SUBTITLE && s.Packets == 1;
    }
    EXPECT_EQ(audio, 20);
    EXPECT_EQ(subtitles, 30);
}

TEST_F(EngineTracks, JoinedInputsKeepTheirSecondAudioTrack)
{
    QStringList args = FlashBeepArgs(3, SecondBeepInput(3));
    args << QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4", "-c:a", "aac"};
    const QString part = MakeMedia("part.mp4", args);
    ASSERT_FALSE(part.isEmpty());
    const int t = engine_.AddTask(part, nullptr);
    ASSERT_GE(t, 0);
    ASSERT_TRUE(engine_.AddInputFile(t, part, nullptr));
    TOutputOptions o = Mpeg4();
    o.JoinInputs = true;
    o.AudioTracks = {{QString(), 1}, {QString(), 2}};
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("joined.mp4"), &o)) << engine_.LastErrMsg.toStdString();
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    ASSERT_TRUE(record_.Ends.front().Finished) << record_.Ends.front().ExceptionMsg.toStdString();
    for (int stream : {1, 2}) {
        const FlashBeepOffsets got = MeasureFlashBeep(Out("joined.mp4"), stream);
        EXPECT_EQ(got.Offsets.size(), 6u) << "stream " << stream;
        for (double offset : got.Offsets)
            EXPECT_NEAR(offset, 0.0, 0.03) << "stream " << stream;
    }
}

} // namespace
