// Loudness normalization inside a run: every converted sound track is
// measured over the part the output takes before anything is written, its
// gain (and limiter) planned, applied on the way to the encoder, and the
// written outputs measured again for the task's information.
#include "engine/transcode_state.h"

namespace ffw {

namespace {

const QString kOff = QStringLiteral("off");

double ReadDecibels(const QString &value)
{
    return StrToFloat(value.trimmed());
}

} // namespace

// Blank text or the off word (any case, spaces ignored) stores NaN, which AnalyseLoudness takes as
// normalization switched off. Any other value must pass LoudnessTargetValid, or the call throws
// with its message and the earlier target stays in place.
void TCustomConvertTask::SetLoudness(const QString &value)
{
    if (value.trimmed().isEmpty() || value.trimmed().compare(kOff, Qt::CaseInsensitive) == 0) {
        opt_.LoudnessTarget = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const double lufs = ReadDecibels(value);
    QString message;
    if (!LoudnessTargetValid(lufs, &message))
        throw ConvertException(message);
    opt_.LoudnessTarget = lufs;
}

// There is no off word here: every value is parsed and checked, and an invalid one throws and
// keeps the earlier ceiling.
void TCustomConvertTask::SetTruePeak(const QString &value)
{
    const double dbtp = ReadDecibels(value);
    QString message;
    if (!TruePeakValid(dbtp, &message))
        throw ConvertException(message);
    opt_.TruePeakCeiling = dbtp;
}

// Returns false only when a stop is requested during a measurement. A disabled target or joined
// inputs return true with no plans.
bool TTranscodeState::AnalyseLoudness()
{
    if (std::isnan(O.LoudnessTarget))
        return true;
    if (Work.Joining) {
        // Each member was brought to the target in its own conversion.
        Reports.Log(llVerbose, QStringLiteral("Joined inputs: their loudness is not measured again"));
        return true;
    }
    // The part the output takes, in the input's own time.
    std::map<int, TLoudnessPlan> byInput;
    // Copied tracks are counted too, so each label follows the output order. The first sound track
    // gets no prefix, and the third is labelled "Sound track 3: ".
    int track = 0;
    for (TOst &o : Osts) {
        if (o.Setup->Kind != AVMEDIA_TYPE_AUDIO)
            continue;
        const int number = track++;
        const QString which = number > 0 ? QStringLiteral("Sound track %1: ").arg(number + 1) : QString();
        if (o.Setup->Copy) {
            LoudnessNotes << which + QStringLiteral("Loudness left as it is: the sound is copied, not converted");
            continue;
        }
        const int source = o.Source[0];
        // Outputs fed by the same input stream share its first plan, without a second measurement
        // or a second note.
        if (auto known = byInput.find(source); known != byInput.end()) {
            o.Audio.Loudness = known->second;
            continue;
        }
        const TIst &ist = Ists[size_t(source)];
        const TInputFile &in = *Work.Inputs[size_t(ist.File)];
        const int64_t fileStart = in.Ctx->start_time == AV_NOPTS_VALUE ? 0 : in.Ctx->start_time;
        // A negative StartTime counts as zero. For example, with a file start of 2 s, no seek and
        // StartTime 5 s, measuring begins at 7 s in the file's own time.
        const int64_t from = (in.Seeked ? in.StartTimestamp : fileStart) + std::max<int64_t>(StartTime, 0);
        const QString file = QString::fromUtf8(in.Ctx->url);
        // The total is RecordingTime when it is set. Otherwise it is the rest of the file after
        // the skipped part, held at zero, and -1 when the duration is unknown. A 60 s file with 5
        // s skipped gives 55 s.
        const int64_t total = RecordingTime != INT64_MAX ? RecordingTime
                              : in.Ctx->duration > 0  ? std::max<int64_t>(in.Ctx->duration - (from - fileStart), 0)
                                                      : -1;
        // Sends analysing progress when anyone listens; returning false asks the measurement to
        // stop.
        auto progress = [&](double seconds) {
            if (Reports.HasProgressEvent()) {
                TProgressInfo info;
                info.Analysing = true;
                info.CurrentDuration = int64_t(seconds * AV_TIME_BASE);
                info.TotalDuration = total;
                Reports.ProgressEvent(info);
            }
            return !Control.StopRequested();
        };
        TLoudness measured = MeasureLoudness(file, ist.St->index, from, RecordingTime, progress);
        if (measured.Stopped || Control.StopRequested())
            return false;
        TLoudnessPlan plan = PlanLoudness(measured, O.LoudnessTarget, O.TruePeakCeiling);
        // A limiter takes some loudness with the peaks (much of it when the
        // peaks carry much of the sound): the result is measured through the
        // same chain and the gain corrected along the measured slope, four
        // times at most.
        const int rate = ist.St->codecpar->sample_rate;
        double lastGain = NAN, lastLoudness = NAN;
        for (int round = 0; plan.Limiter && rate > 0 && round < 4; ++round) {
            const TLoudness limited =
                MeasureLoudness(file, ist.St->index, from, RecordingTime, progress, LoudnessFilters(plan, rate));
            if (limited.Stopped || Control.StopRequested())
                return false;
            const double miss = O.LoudnessTarget - limited.Integrated;
            // An unmeasured result or a miss under 0.1 dB ends the correction.
            if (!limited.Measured || std::fabs(miss) < 0.1)
                break;
            double slope = 1;
            // The first round assumes one loudness dB per gain dB. Later rounds use the slope
            // between the last two rounds, held within 0.1 to 1, so each step is between the miss
            // and ten times the miss. Example: gain 6 gives -16 LUFS and gain 8 gives -15, a slope
            // of 0.5; a target of -14 misses by 1, so the gain rises by 2 dB.
            if (!std::isnan(lastGain) && plan.GainDb != lastGain)
                slope = std::clamp((limited.Integrated - lastLoudness) / (plan.GainDb - lastGain), 0.1, 1.0);
            lastGain = plan.GainDb;
            lastLoudness = limited.Integrated;
            // Only upward steps are capped, at 40 dB.
            plan.GainDb += std::min(miss / slope, 40.0);
        }
        if (plan.Limiter)
            plan.Text += QStringLiteral(", the gain made %1 dB for what the limiter takes").arg(plan.GainDb, 0, 'f', 1);
        LoudnessNotes << which + plan.Text;
        Reports.Log(llInfo, which + plan.Text);
        o.Audio.Loudness = plan;
        byInput[source] = plan;
    }
    return true;
}

void TTranscodeState::LoudnessOut(TOst &o, const TIst &ist, AVFrame *frame, int64_t pts)
{
    if (!o.Audio.Gain)
        o.Audio.Gain = std::make_unique<TAudioChain>();
    TAudioChain &chain = *o.Audio.Gain;
    // Draining with end closes the chain, takes its last frames and resets it, so the next Open
    // builds a chain for the new format.
    if (chain.IsOpen() && !chain.Fits(frame))
        DrainLoudness(o, ist, true); // a joined input of another format: the old chain ends first
    if (!chain.IsOpen()) {
        QString message;
        if (!chain.Open(LoudnessFilters(o.Audio.Loudness, frame->sample_rate), frame, &message))
            throw ConvertException(message);
    }
    if (!chain.Push(frame, pts))
        throw ConvertException(QStringLiteral("The loudness gain refused a sound frame"));
    // Whatever the chain already gives out goes on to the encoder at once.
    DrainLoudness(o, ist, false);
}

void TTranscodeState::DrainLoudness(TOst &o, const TIst &ist, bool end)
{
    TAudioChain &chain = *o.Audio.Gain;
    if (end)
        chain.Close();
    TFramePtr out(av_frame_alloc());
    if (!out)
        throw ConvertException(QStringLiteral("Could not allocate frame"));
    int64_t pts = 0;
    // One frame is reused for every pulled frame and emptied after each hand-off.
    while (chain.Pull(out.get(), &pts)) {
        AudioOut(o, ist, out.get(), pts);
        av_frame_unref(out.get());
    }
    if (end)
        chain.Reset();
}

void TTranscodeState::FlushLoudness(TOst &o)
{
    if (!o.Audio.Gain || !o.Audio.Gain->IsOpen())
        return;
    // The source stream is the one of the current join group; a negative Group counts as group 0.
    DrainLoudness(o, Ists[size_t(o.Source[size_t(std::max(Group, 0))])], true);
}

void TCustomConvertTask::ReportOutputLoudness()
{
    QStringList lines;
    for (const QString &file : WrittenFiles()) {
        if (file.isEmpty())
            continue;
        AVFormatContext *ic = nullptr;
        if (avformat_open_input(&ic, file.toUtf8().constData(), nullptr, nullptr) < 0)
            continue;
        std::vector<int> streams;
        if (avformat_find_stream_info(ic, nullptr) >= 0)
            for (unsigned i = 0; i < ic->nb_streams; ++i)
                if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                    streams.push_back(int(i));
        // The file is closed before measuring, since MeasureLoudness opens it by name. Within each
        // file, audio streams are numbered from 0.
        avformat_close_input(&ic);
        for (size_t k = 0; k < streams.size(); ++k)
            lines << LoudnessResultText(MeasureLoudness(file, streams[k], INT64_MIN, INT64_MAX), int(k));
    }
    for (const QString &line : std::as_const(lines))
        Log(llInfo, line);
    // The lines are logged first, outside the lock, and only their addition to the warnings is
    // made under stateLock_.
    std::lock_guard g(stateLock_);
    warnings_ << lines;
}

} // namespace ffw
