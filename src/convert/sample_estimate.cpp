#include "convert/sample_estimate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <vector>

#include "base/media_common.h"
#include "convert/target_size.h"
#include "convert/target_size_run.h"
#include "engine/convert_engine.h"
#include "platform/native_names.h"

namespace ffw {

namespace {

// The piece that tells the container's header and the cost of starting.
constexpr int64_t kHeadUs = 200000;

bool IsSet(int64_t t) { return t != NoMediaTime && t > 0; }

// The picture is made at an average rate, not at a quality: no quality
// option overrides the rate.
bool AverageRate(const TOutputOptions &o)
{
    if (o.VideoBitrate <= 0)
        return false;
    static const QStringList kQuality{QStringLiteral("crf"), QStringLiteral("qscale"), QStringLiteral("q"),
                                      QStringLiteral("cq"), QStringLiteral("qp"), QStringLiteral("global_quality")};
    for (const QString &line : QString(o.ExtOptions).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'))) {
        const QString name = line.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        if (kQuality.contains(name) || (name == QLatin1String("b") && value == QLatin1String("0")))
            return false;
    }
    return true;
}

struct TPiece {
    TFileShares Shares;
    double Wall = 0; // seconds
};

} // namespace

TResult<TSampleEstimate> EstimateBySamples(TConvertEngine &engine, const TTree &task, const TSampleJob &job,
                                           const std::function<bool()> &stop)
{
    using R = TResult<TSampleEstimate>;
    const TInputOptions &in = job.Input;
    const TOutputOptions &out = job.Output;
    // The clip as the task converts it: sought on the input, cut on the output.
    const int64_t rangeStart = (IsSet(in.StartTime) ? in.StartTime : 0) + (IsSet(out.StartTime) ? out.StartTime : 0);
    const int64_t range = IsSet(out.Duration) ? out.Duration : task.Duration - rangeStart;
    if (range <= 0)
        return R::Failed(QStringLiteral("the length of %1 is unknown: nothing to estimate from").arg(task.FileName));
    const int64_t sample = std::max<int64_t>(2 * kHeadUs, job.SampleUs);

    // The samples, and the container's header, wait in a folder of their own.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/flvframewell-sample-XXXXXX"));
    if (!work.isValid())
        return R::Failed(QStringLiteral("cannot make a folder for the samples: ") + work.errorString());
    const QString ext = QLatin1Char('.') + QFileInfo(out.FileName).suffix();
    const bool copiedVideo = !out.DisableVideo && out.VideoCodec.compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0;
    const bool compare = job.MeasureQuality && !out.DisableVideo && !copiedVideo;
    std::vector<TSampleQuality> qualities;
    int made = 0;
    auto convert = [&](int64_t start, int64_t length) -> TResult<TPiece> {
        TInputOptions i = in;
        i.StartTime = start > 0 ? start : NoMediaTime;
        TOutputOptions o = out;
        o.StartTime = NoMediaTime;
        o.Duration = length;
        o.FileName = work.path() + QStringLiteral("/.sample%1").arg(++made) + ext;
        QElapsedTimer clock;
        clock.start();
        const TEnginePass pass = RunEnginePass(engine, i, o, stop, {});
        TPiece piece;
        piece.Wall = double(clock.nsecsElapsed()) / 1e9;
        if (!pass.Output.isEmpty() && pass.Output != o.FileName)
            ::remove(NativeName(pass.Output).constData());
        if (!pass.Finished)
            return TResult<TPiece>::Failed(pass.Stopped ? QStringLiteral("stopped")
                                                        : QStringLiteral("a sample did not convert: ") + pass.Error);
        const TResult<TFileShares> shares = MeasureFileShares(pass.Output);
        if (compare && length != kHeadUs) {
            const TResult<TSampleQuality> q = MeasureSampleQuality(task.FileName, start, pass.Output);
            if (!q) {
                ::remove(NativeName(pass.Output).constData());
                return TResult<TPiece>::Failed(q.Error());
            }
            qualities.push_back(*q);
        }
        ::remove(NativeName(pass.Output).constData());
        if (!shares)
            return TResult<TPiece>::Failed(shares.Error());
        piece.Shares = *shares;
        return piece;
    };

    TSampleEstimate e;
    // Too short for three samples apart: the clip itself, once.
    if (range < 4 * sample) {
        const TResult<TPiece> whole = convert(rangeStart, range);
        if (!whole)
            return R::Failed(whole.Error());
        e.Whole = true;
        e.Samples = 1;
        e.Bytes = e.MinBytes = e.MaxBytes = whole->Shares.FileBytes;
        // A second run of the same work takes about as long, give or take
        // what else the machine does.
        e.Seconds = whole->Wall;
        e.MinSeconds = whole->Wall * 0.8;
        e.MaxSeconds = whole->Wall * 1.25;
        if (!qualities.empty())
            e.Quality = qualities.front();
        return e;
    }

    // A piece so short it is nearly all header: what the container writes
    // whatever the length, and what opening the file and the encoders costs.
    const TResult<TPiece> head = convert(rangeStart, kHeadUs);
    if (!head)
        return R::Failed(head.Error());
    const int64_t fixedBytes = std::max<int64_t>(0, head->Shares.Overhead());
    const double fixedSeconds = head->Wall;

    // Copied streams are not guessed: the source's own packets in the range.
    const bool copiedSound = !out.DisableAudio && out.AudioCodec.compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0;
    int64_t copiedBytes = 0;
    if (copiedVideo)
        copiedBytes += VideoPacketBytes(task.FileName, -1, rangeStart, range).ValueOr(0);
    if (copiedSound)
        for (const TSoundShare &s : TargetRequestFor(task, out, 0).Sound)
            copiedBytes += s.CopiedBytes;

    const double scale = double(range) / double(sample);
    std::vector<int64_t> sizes;
    std::vector<double> times;
    for (int third = 0; third < 3; ++third) {
        // The middle of each third of the clip.
        const int64_t start = rangeStart + (2 * third + 1) * range / 6 - sample / 2;
        const TResult<TPiece> p = convert(start, sample);
        if (!p)
            return R::Failed(p.Error());
        const TFileShares &m = p->Shares;
        double bytes = double(copiedBytes) + double(fixedBytes) +
                       double(std::max<int64_t>(0, m.Overhead() - fixedBytes)) * scale;
        if (!copiedVideo) {
            // Every sample starts with a key picture; the whole output starts
            // with one too, not one a sample's length.
            double video = double(m.FirstVideoBytes) + double(m.VideoBytes - m.FirstVideoBytes) * scale;
            // An encoder held to an average rate misses it in a short piece
            // (x264 spends early and starves late, the MPEG family the other
            // way) and meets it over a whole file.  A picture that fills most
            // of the rate in a sample makes at least the rate, or what the
            // encoder settled at in the sample's second half when that is
            // more (a picture harder than the rate allows).  One that stays
            // well under the rate (a still picture) stays under it.
            const double nominal = double(out.VideoBitrate) / 8.0 * double(range) / 1e6;
            if (AverageRate(out) && video >= 0.85 * nominal)
                video = std::max(nominal, double(m.LaterVideoBytes) * 2.0 * scale);
            bytes += video;
        }
        if (!copiedSound)
            bytes += double(m.SoundBytes) * scale;
        bytes += double(m.OtherBytes) * scale;
        sizes.push_back(int64_t(bytes));
        times.push_back(fixedSeconds + std::max(0.0, p->Wall - fixedSeconds) * scale);
    }
    e.Samples = 3;
    for (size_t i = 0; i < sizes.size(); ++i) {
        e.Bytes += sizes[i];
        e.Seconds += times[i];
    }
    e.Bytes /= int64_t(sizes.size());
    e.Seconds /= double(times.size());
    // The samples' own spread, and never less than what the samples are
    // known to miss by: a tenth of the size (what is between the samples
    // differs), a quarter of the time (what else the machine does).
    e.MinBytes = std::min(*std::min_element(sizes.begin(), sizes.end()), e.Bytes * 9 / 10);
    e.MaxBytes = std::max(*std::max_element(sizes.begin(), sizes.end()), e.Bytes * 11 / 10);
    e.MinSeconds = std::min(*std::min_element(times.begin(), times.end()), e.Seconds * 0.8);
    e.MaxSeconds = std::max(*std::max_element(times.begin(), times.end()), e.Seconds * 1.25);
    if (!qualities.empty()) {
        // The pictures' mean squared error over the samples, as one piece.
        TSampleQuality q;
        double mse = 0;
        for (const TSampleQuality &s : qualities) {
            q.Pictures += s.Pictures;
            q.Ssim += s.Ssim * s.Pictures;
            mse += std::isinf(s.Psnr) ? 0 : s.Pictures * 65025.0 / std::pow(10.0, s.Psnr / 10.0);
        }
        q.Ssim /= std::max(1, q.Pictures);
        mse /= std::max(1, q.Pictures);
        q.Psnr = mse > 0 ? 10.0 * std::log10(65025.0 / mse) : std::numeric_limits<double>::infinity();
        e.Quality = q;
    }
    return e;
}

TBuilderSettings MeasuringSettings(const TBuilderSettings &settings)
{
    TBuilderSettings measuring = settings;
    measuring.OutputName = [](TTree &, const QString &folder, const QString &ext) {
        return folder + QStringLiteral("measured") + ext;
    };
    return measuring;
}

TResult<TSampleEstimate> EstimateTask(TConvertEngine &engine, TTree &task, const TBuilderSettings &settings,
                                      int64_t targetBytes, bool measureQuality, const std::function<bool()> &stop)
{
    if (targetBytes > 0)
        return TargetEstimate(targetBytes);
    const TBatchRun batch;
    const TBuilderSettings measuring = MeasuringSettings(settings);
    const std::optional<TOutputOptions> output = BuildOutputOptions(task, TBuildContext{measuring, batch});
    if (!output)
        return TResult<TSampleEstimate>::Failed(QStringLiteral("no output can be made of %1 with its profile").arg(task.FileName));
    TSampleJob job;
    job.Input = BuildInputOptions(task, settings);
    job.Output = *output;
    job.MeasureQuality = measureQuality;
    return EstimateBySamples(engine, task, job, stop);
}

TSampleEstimate TargetEstimate(int64_t targetBytes)
{
    TSampleEstimate e;
    e.Bytes = e.MaxBytes = targetBytes;
    // Met means at least nine tenths of it.
    e.MinBytes = targetBytes * 9 / 10;
    e.Target = true;
    return e;
}

QString SampleEstimateText(const TSampleEstimate &e)
{
    auto clock = [](double s) { return MediaTimeText(int64_t(s * 1e6)).section(QLatin1Char('.'), 0, 0); };
    QString text = QStringLiteral("%1 (%2 - %3)").arg(TargetSizeText(e.Bytes), TargetSizeText(e.MinBytes),
                                                      TargetSizeText(e.MaxBytes));
    if (e.Target)
        return text + QStringLiteral(", the target");
    text += QStringLiteral(", %1 (%2 - %3)").arg(clock(e.Seconds), clock(e.MinSeconds), clock(e.MaxSeconds));
    if (e.Quality)
        text += QStringLiteral("; ") + SampleQualityText(*e.Quality);
    return text;
}

} // namespace ffw
