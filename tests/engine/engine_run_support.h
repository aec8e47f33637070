// Helpers of the tests that run conversions: running a batch to its final
// report, and reading back what an output file holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "av_offset.h"
#include "engine_test_support.h"

namespace ffw::test {

// Records the end reports and the progress reports of a run.
struct RunRecord {
    std::mutex Lock;
    std::vector<TTerminateInfo> Ends;
    std::vector<TProgressInfo> Progress;
    bool MainThreadEnds = true, MainThreadProgress = true;

    void Attach(TConvertEngine &e)
    {
        e.OnTerminate = [this](void *, const TTerminateInfo &info) {
            std::lock_guard g(Lock);
            Ends.push_back(info);
            MainThreadEnds &= QThread::currentThread() == QCoreApplication::instance()->thread();
        };
        e.OnProgress = [this](void *, PProgressInfo info) {
            std::lock_guard g(Lock);
            Progress.push_back(*info);
            MainThreadProgress &= QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    bool FinalSeen()
    {
        std::lock_guard g(Lock);
        return !Ends.empty() && Ends.back().TaskIndex == -1;
    }
    // Runs queued calls until the final report came (at most 5 minutes).
    bool WaitForFinal()
    {
        QElapsedTimer t;
        t.start();
        while (!FinalSeen() && t.elapsed() < 300000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return FinalSeen();
    }
    std::vector<int> EndOrder()
    {
        std::lock_guard g(Lock);
        std::vector<int> v;
        for (const auto &e : Ends)
            v.push_back(e.TaskIndex);
        return v;
    }
    TProgressInfo LastProgress(int task)
    {
        std::lock_guard g(Lock);
        TProgressInfo last;
        for (const auto &p : Progress)
            if (p.TaskIndex == task)
                last = p;
        return last;
    }
};

// What one stream of an output file holds, read packet by packet.
struct StreamSummary {
    AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID Codec = AV_CODEC_ID_NONE;
    int Width = 0, Height = 0, SampleRate = 0;
    int Packets = 0;
    double FirstPts = 1e18, LastPts = -1e18; // seconds
    std::vector<double> Pts;                  // seconds, in reading order
};

struct FileSummary {
    bool Opened = false;
    double Duration = 0; // seconds
    std::vector<StreamSummary> Streams;
    // The stream points into this summary: a summary that is about to go (a
    // call's result not kept) gives none, so no pointer outlives it.
    const StreamSummary *Find(AVMediaType kind) const && = delete;
    const StreamSummary *Find(AVMediaType kind) const &
    {
        for (const auto &s : Streams)
            if (s.Kind == kind)
                return &s;
        return nullptr;
    }
};

inline FileSummary Summarize(const QString &file)
{
    FileSummary r;
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
        return r;
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        avformat_close_input(&ic);
        return r;
    }
    r.Opened = true;
    r.Duration = ic->duration != AV_NOPTS_VALUE ? double(ic->duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        StreamSummary s;
        s.Kind = ic->streams[i]->codecpar->codec_type;
        s.Codec = ic->streams[i]->codecpar->codec_id;
        s.Width = ic->streams[i]->codecpar->width;
        s.Height = ic->streams[i]->codecpar->height;
        s.SampleRate = ic->streams[i]->codecpar->sample_rate;
        r.Streams.push_back(s);
    }
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        StreamSummary &s = r.Streams[size_t(pkt->stream_index)];
        ++s.Packets;
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (ts != AV_NOPTS_VALUE) {
            const double t = ts * av_q2d(ic->streams[pkt->stream_index]->time_base);
            s.FirstPts = std::min(s.FirstPts, t);
            s.LastPts = std::max(s.LastPts, t);
            s.Pts.push_back(t);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return r;
}

// Decodes every frame of the best stream of a kind and hands it over; the
// number of frames, or -1 when the file or stream cannot be read.
inline int DecodeAll(const QString &file, AVMediaType kind, const std::function<void(const AVFrame *)> &fn)
{
    int frames = 0;
    const bool read = detail::DecodeTimed(file, kind, [&](const AVFrame *f, double) {
        ++frames;
        fn(f);
    });
    return read ? frames : -1;
}

// A test with an engine, the record of its events and a folder for outputs.
class EngineRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadEngineLibraries();
        ASSERT_TRUE(dir_.isValid());
        engine_.Verbosity = 0;
        record_.Attach(engine_);
    }
    QString Out(const QString &name) const { return dir_.filePath(name); }

    TConvertEngine engine_;
    RunRecord record_;
    QTemporaryDir dir_;
};

// A test that runs single tasks on real files and looks at what they wrote.
class PipelineTest : public EngineRunTest {
protected:
    static TOutputOptions Mpeg4()
    {
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.AudioCodec = QStringLiteral("aac");
        return o;
    }
    // Runs one task on a file (a fixture's name, or a path) to its end and
    // returns its end report.
    TTerminateInfo RunOne(const QString &input, const QString &output, const TOutputOptions &o,
                          const TInputOptions *in = nullptr)
    {
        const int t = engine_.AddTask(input.contains(QLatin1Char('/')) ? input : Fixture(input), in);
        EXPECT_GE(t, 0) << engine_.LastErrMsg.toStdString();
        EXPECT_TRUE(engine_.SetOutputFile(t, Out(output), &o)) << engine_.LastErrMsg.toStdString();
        engine_.StartTask(1);
        EXPECT_TRUE(record_.WaitForFinal());
        EXPECT_GE(record_.Ends.size(), 2u);
        return record_.Ends.empty() ? TTerminateInfo() : record_.Ends.front();
    }
    // Clears the engine for the next RunOne.
    void Reset()
    {
        engine_.ClearTasks();
        std::lock_guard g(record_.Lock);
        record_.Ends.clear();
        record_.Progress.clear();
    }
    // Mean of the first plane over the middle of every decoded picture.
    static std::vector<double> MeanLuma(const QString &file)
    {
        std::vector<double> means;
        DecodeAll(file, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f) {
            double sum = 0;
            int n = 0;
            for (int y = f->height / 4; y < f->height * 3 / 4; ++y)
                for (int x = f->width / 4; x < f->width * 3 / 4; ++x, ++n)
                    sum += f->data[0][y * f->linesize[0] + x];
            means.push_back(sum / n);
        });
        return means;
    }
    // Makes a media file in the test's folder with the ffmpeg command (the
    // arguments before the output name); empty when the command failed.
    QString MakeMedia(const QString &name, const QStringList &args) const
    {
        QStringList all{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        all << args << Out(name);
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), all);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": " << p.readAllStandardError().toStdString();
            return QString();
        }
        return Out(name);
    }
};

} // namespace ffw::test
