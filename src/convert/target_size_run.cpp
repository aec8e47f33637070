#include "convert/target_size_run.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "convert/option_builder.h"
#include "engine/convert_engine.h"
#include "engine/output_files.h"
#include "platform/native_names.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace ffw {

namespace {

// The source's own frame rate, for profiles that keep it.
double SourceFrameRate(const QString &file)
{
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input(&ctx, NativeName(file).constData(), nullptr, nullptr) < 0)
        return 0;
    double rate = 0;
    if (avformat_find_stream_info(ctx, nullptr) >= 0) {
        const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (v >= 0)
            rate = av_q2d(av_guess_frame_rate(ctx, ctx->streams[v], nullptr));
    }
    avformat_close_input(&ctx);
    return rate;
}

void RemoveFile(const QString &name)
{
    if (!name.isEmpty())
        ::remove(NativeName(name).constData());
}

QString RemoveLines(QString ext, const QStringList &names)
{
    QStringList kept;
    ext.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString &line : ext.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString name = line.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        if (!names.contains(name))
            kept << line;
    }
    return kept.isEmpty() ? QString() : kept.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// The output options of one pass: the rate in place of any quality, the
// pass and its log in the run's own folder.  pass 0: one pass capped at
// the rate, for the encoders without two.
TOutputOptions PassOptions(const TOutputOptions &built, int64_t rate, int pass, const QString &logFolder)
{
    TOutputOptions o = built;
    const QString codec = o.VideoCodec.toLower();
    o.ExtOptions = RemoveLines(o.ExtOptions, {QStringLiteral("crf"), QStringLiteral("b"), QStringLiteral("pass"),
                                              QStringLiteral("passlogfile"), QStringLiteral("stats")});
    o.VideoBitrate = int(std::min<int64_t>(rate, INT32_MAX));
    // VP8, VP9 and AV1 count their quantiser to 63; the engine's general
    // ceiling (31, the MPEG family's) would stop them short of small targets.
    if (codec == QLatin1String("libvpx") || codec == QLatin1String("libvpx-vp9") || codec == QLatin1String("libaom-av1"))
        o.ExtOptions += QStringLiteral("qmax=63\r\n");
    if (pass == 0) {
        o.MaxRate = o.VideoBitrate;
        o.BufferSize = o.VideoBitrate;
        return o;
    }
    const QString prefix = logFolder + QStringLiteral("/pass");
    o.ExtOptions += QStringLiteral("pass=%1\r\npasslogfile=%2\r\n").arg(pass).arg(prefix);
    // x264 and x265 keep their statistics in files of their own.
    if (codec == QLatin1String("libx264") || codec == QLatin1String("libx264rgb"))
        o.ExtOptions += QStringLiteral("stats=%1.x264\r\n").arg(prefix);
    else if (codec == QLatin1String("libx265"))
        o.ExtOptions += QStringLiteral("x265-params=pass=%1:stats=%2.x265\r\n").arg(pass).arg(prefix);
    return o;
}

} // namespace

TTargetRequest TargetRequestFor(const TTree &t, const TOutputOptions &o, int64_t targetBytes)
{
    TTargetRequest r;
    r.TargetBytes = targetBytes;
    r.DurationUs = o.Duration > 0 && o.Duration != NoMediaTime ? o.Duration : t.Duration;
    if (!o.DisableVideo) {
        r.Width = t.Width > 0 ? t.Width : t.SourceWidth;
        r.Height = t.Height > 0 ? t.Height : t.SourceHeight;
        r.FrameRate = t.Frame_Rate > 0 ? t.Frame_Rate : SourceFrameRate(t.FileName);
    }
    if (o.DisableAudio || !t.HasAudio)
        return r;
    const bool copied = o.AudioCodec == QLatin1String("copy");
    const int64_t start = o.StartTime != NoMediaTime && o.StartTime > 0 ? o.StartTime : (t.ClipOn ? t.ClipStart : 0);
    std::vector<int> streams;
    for (const TTrackSource &s : o.AudioTracks)
        if (s.IsSet() && s.File.isEmpty())
            streams.push_back(s.Stream);
    if (streams.empty())
        streams.push_back(-1);
    for (int stream : streams) {
        TSoundShare share;
        share.Copied = copied;
        if (copied)
            share.CopiedBytes = SoundPacketBytes(t.FileName, stream, start, r.DurationUs).ValueOr(0);
        else
            share.BitRate = o.AudioBitrate > 0 ? o.AudioBitrate : 128000;
        r.Sound.push_back(share);
    }
    return r;
}

TEnginePass RunEnginePass(TConvertEngine &engine, const TInputOptions &input, const TOutputOptions &output,
                          const std::function<bool()> &stop,
                          const std::function<void(const TProgressInfo &info)> &progress)
{
    TEnginePass result;
    engine.ClearTasks();
    const int index = AddTaskInput(engine, -1, input, true);
    if (index < 0 || !engine.SetOutputFile(index, output.FileName, &output)) {
        result.Error = engine.LastErrMsg.simplified();
        engine.ClearTasks();
        return result;
    }
    QEventLoop loop;
    bool done = false;
    // The caller's own handlers come back when the pass is over.
    const TProgressEvent callerProgress = engine.OnProgress;
    const TTerminateEvent callerTerminate = engine.OnTerminate;
    engine.OnProgress = [&progress](void *, PProgressInfo info) {
        if (info && progress)
            progress(*info);
    };
    engine.OnTerminate = [&](void *, const TTerminateInfo &info) {
        if (info.TaskIndex < 0) {
            done = true;
            loop.quit();
            return;
        }
        result.Finished = info.Finished && !info.Exception;
        result.Error = info.Exception ? info.ExceptionMsg.simplified() : QString();
        result.Output = info.OutputFiles.isEmpty() ? QString() : info.OutputFiles.front();
        result.Warnings = info.Warnings;
    };
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!result.Stopped && stop && stop()) {
            result.Stopped = true;
            engine.Stop(false);
        }
    });
    watch.start();
    engine.StartTask(1);
    if (!done)
        loop.exec();
    watch.stop();
    engine.OnProgress = callerProgress;
    engine.OnTerminate = callerTerminate;
    engine.ClearTasks();
    if (result.Stopped)
        result.Finished = false;
    return result;
}

TTargetSizeRun::TPassResult TTargetSizeRun::RunPass(const TInputOptions &input, const TOutputOptions &output)
{
    TPassResult result = RunEnginePass(
        engine_, input, output, [this] { return stopped_ || (StopRequested && StopRequested()); },
        [this](const TProgressInfo &info) {
            if (OnProgress)
                OnProgress(pass_, passes_, info);
        });
    stopped_ = stopped_ || result.Stopped;
    if (stopped_)
        result.Finished = false;
    return result;
}

TTargetOutcome TTargetSizeRun::Run(const TTargetJob &job)
{
    TTargetOutcome outcome;
    const int64_t target = job.Request.TargetBytes;
    const TResult<TTargetPlan> plan = PlanTargetSize(job.Request);
    if (!plan) {
        outcome.Error = plan.Error();
        return outcome;
    }
    // The pass logs, the statistics of x264 and x265 and the first pass's
    // output: all in this folder, removed with it.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/flvframewell-fit-XXXXXX"));
    if (!work.isValid()) {
        outcome.Error = QStringLiteral("cannot make a folder for the pass logs: ") + work.errorString();
        return outcome;
    }
    const QFileInfo finalInfo(job.Output.FileName);
    const QString folder = finalInfo.absolutePath() + QLatin1Char('/');
    const QString ext = QLatin1Char('.') + finalInfo.suffix();
    // Results wait under hidden names beside the final one (the final
    // rename never crosses a file system); the best one so far is kept.
    QString best;
    int64_t bestBytes = 0;
    QStringList scratch;
    auto cleanup = [&] {
        for (const QString &f : scratch)
            if (f != best)
                RemoveFile(f);
    };
    auto failed = [&](const QString &why) {
        RemoveFile(best);
        best.clear();
        cleanup();
        outcome.Stopped = stopped_;
        outcome.Error = stopped_ ? QString() : why;
        return outcome;
    };
    int attempt = 0;
    auto runInto = [&](const TOutputOptions &o, bool keepInFolder) -> std::optional<TFileShares> {
        TOutputOptions out = o;
        out.FileName = keepInFolder
                           ? FittedFileName(folder, QStringLiteral(".") + finalInfo.completeBaseName(),
                                            QStringLiteral(".fit%1%2").arg(++attempt).arg(ext))
                           : work.path() + QStringLiteral("/first") + ext;
        ++pass_;
        const TPassResult r = RunPass(job.Input, out);
        ++outcome.EncodePasses;
        if (!r.Output.isEmpty())
            scratch << r.Output;
        outcome.Warnings << r.Warnings;
        if (!r.Finished) {
            if (!r.Error.isEmpty())
                outcome.Error = r.Error;
            return std::nullopt;
        }
        const TResult<TFileShares> m = MeasureFileShares(r.Output);
        if (!m) {
            outcome.Error = m.Error();
            return std::nullopt;
        }
        if (keepInFolder) {
            if (m->FileBytes <= target && m->FileBytes > bestBytes) {
                RemoveFile(best);
                best = r.Output;
                bestBytes = m->FileBytes;
            } else if (r.Output != best) {
                RemoveFile(r.Output);
            }
        } else {
            RemoveFile(r.Output);
        }
        return *m;
    };

    TTargetRequest request = job.Request;
    int64_t rate = plan->VideoBitRate;
    std::optional<TFileShares> last;
    // Below this the encoder's second pass refuses to open (MPEG family).
    int64_t least = 0;
    // A target above what the profile makes anyway: the profile as it is.
    if (job.ProfileQuality || (job.ProfileBitRate > 0 && rate >= job.ProfileBitRate)) {
        passes_ = 1;
        last = runInto(job.Output, true);
        if (!last)
            return failed(outcome.Error);
        if (!best.isEmpty())
            rate = 0;
        else if (job.ProfileBitRate > 0)
            rate = job.ProfileBitRate;
        else // the quality's own rate, as it came out
            rate = int64_t(double(last->VideoBytes) * 8e6 / double(std::max<int64_t>(1, request.DurationUs)));
    }
    const QString codec = job.Output.VideoCodec.toLower();
    const bool twoPasses = EncoderHasTwoPasses(codec);
    auto rescale = [&](const TFileShares &m, double aim) {
        // What the container and the sound really took in this very file.
        request.OverheadBytes = std::max<int64_t>(0, m.Overhead());
        request.Sound = {TSoundShare{true, 0, m.SoundBytes}};
        request.Aim = aim;
        const TResult<TTargetPlan> p = PlanTargetSize(request);
        if (!p)
            return int64_t(0);
        // The encoder missed by the same factor at the new rate.
        const double budgetBits = double(p->VideoBitRate) * double(request.DurationUs) / 1e6;
        return m.VideoBytes > 0 ? int64_t(double(rate) * budgetBits / (8.0 * double(m.VideoBytes))) : p->VideoBitRate;
    };
    if (rate > 0) {
        if (last) {
            const int64_t scaled = rescale(*last, 0.97);
            rate = scaled > 0 ? std::min(plan->VideoBitRate, scaled) : plan->VideoBitRate;
        }
        passes_ = twoPasses ? 2 : 1;
        if (twoPasses) {
            const std::optional<TFileShares> first = runInto(PassOptions(job.Output, rate, 1, work.path()), false);
            if (!first)
                return failed(outcome.Error);
            // The first pass's file tells the container's overhead and the
            // sound's true size; its picture size says little yet.
            request.OverheadBytes = std::max<int64_t>(0, first->Overhead());
            request.Sound = {TSoundShare{true, 0, first->SoundBytes}};
            request.Aim = 0.97;
            if (const TResult<TTargetPlan> p = PlanTargetSize(request))
                rate = p->VideoBitRate;
            if (IsMpegFamilyEncoder(codec)) {
                for (const QFileInfo &log : QDir(work.path()).entryInfoList({QStringLiteral("pass-*.log")})) {
                    QFile f(log.filePath());
                    if (f.open(QIODevice::ReadOnly))
                        least = std::max(least, MpegFamilyFirstPassBitRate(f.readAll(), request.DurationUs) * 11 / 10);
                }
            }
        }
        int lastPass = twoPasses ? 2 : 0;
        bool raised = false;
        int64_t lastOver = 0;
        for (int redo = 0; redo < 6; ++redo) {
            if (redo > 0)
                ++passes_;
            // Under the MPEG family's floor the second pass would not open:
            // one pass capped at the rate, measured and redone like the second.
            if (rate < least)
                lastPass = 0;
            last = runInto(PassOptions(job.Output, rate, lastPass, work.path()), true);
            if (!last)
                return failed(outcome.Error);
            if (last->FileBytes <= target) {
                // Far under: the picture was starved for nothing, once more higher.
                if (raised || last->FileBytes * 10 >= target * 9)
                    break;
                raised = true;
                const int64_t higher = rescale(*last, 0.97);
                if (higher <= rate)
                    break;
                rate = higher;
            } else {
                if (raised && !best.isEmpty())
                    break;
                // A lower rate that hardly makes a smaller file (under 1 %): the
                // encoder is at its coarsest already.
                if (lastOver > 0 && last->FileBytes * 100 >= lastOver * 99)
                    return failed(QStringLiteral("the target of %1 is below what %2 makes of this picture at its "
                                                 "coarsest (%3): choose a smaller picture or a lower frame rate")
                                      .arg(TargetSizeText(target), codec, TargetSizeText(last->FileBytes)));
                lastOver = last->FileBytes;
                const int64_t lower = rescale(*last, 0.97 - 0.02 * redo);
                if (lower <= 0 || lower >= rate)
                    rate = int64_t(double(rate) * 0.9);
                else
                    rate = lower;
            }
        }
    }
    if (best.isEmpty())
        return failed(QStringLiteral("the target of %1 could not be met (the smallest result was %2)")
                          .arg(TargetSizeText(target), TargetSizeText(last ? last->FileBytes : 0)));
    // The kept result takes the final name (or the next free numbered one)
    // only now that it is complete and known to fit.
    TOutputTemporary final;
    QString error;
    if (!final.Create(job.Output.FileName, &error) ||
        ::rename(NativeName(best).constData(), NativeName(final.Name()).constData()) != 0)
        return failed(QStringLiteral("cannot write %1: %2").arg(job.Output.FileName, error));
    scratch.removeAll(best);
    best.clear();
    outcome.Output = final.Commit(job.Output.FileName, &error);
    cleanup();
    if (outcome.Output.isEmpty()) {
        outcome.Error = QStringLiteral("cannot write %1: %2").arg(job.Output.FileName, error);
        return outcome;
    }
    outcome.Bytes = bestBytes;
    outcome.Finished = true;
    return outcome;
}

} // namespace ffw
