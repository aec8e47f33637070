// The transcode's main loop: which input to read next, reading, timestamp
// offsets and discontinuities, the recording time, the end of an input
// (joining moves on to the next one), and the end of the whole run.
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "engine/transcode_state.h"

namespace ffw {

void TCustomConvertTask::Transcode()
{
    // The pipeline sees the task through three narrow parts.
    const TTranscodeWork work{inputs_, outputs_, joining_, opt_, generic_, frameHooks_};
    TRunControl control(stopRequested_, [this] { WaitWhilePaused(); }, ownThread_);
    TTranscodeReports reports(*this, hookLock_, hook_, previewerLock_, previewer_,
                              {frameNumber_, dropFrames_, dupFrames_, streamWorkers_});
    ts_.reset(new TTranscodeState(work, std::move(control), std::move(reports)));
    TTranscodeState &ts = *ts_;
    if (RecordingTimeSet())
        TotalDuration = outputs_.front().Container->RecordingTime;
    frameNumber_ = 0;
    dropFrames_ = 0;
    dupFrames_ = 0;
    streamWorkers_ = 0;
    {
        std::lock_guard g(stateLock_);
        writtenFiles_.clear();
        // What the output cannot carry is said before anything is written.
        warnings_ = trackNotes_;
    }
    for (const QString &note : std::as_const(trackNotes_))
        Log(llWarning, note);
    try {
        ts.Setup();
        {
            std::lock_guard g(stateLock_);
            warnings_ << ts.LoudnessNotes;
        }
        if (ts.StoppedBeforeWriting) {
            CloseOutputFiles(false);
            return;
        }
        try {
            ts.Loop();
        } catch (...) {
            // The codecs and the muxer still end in order before the error
            // is reported.
            try {
                ts.Finish();
            } catch (...) {
            }
            throw;
        }
        ts.Finish();
        if (!stopRequested_)
            CheckOutputLength(ts);
    } catch (...) {
        // A failed output is no result: its temporary goes, and nothing of
        // it appears under the final name.
        CloseOutputFiles(false);
        throw;
    }
    // Finished or stopped, the outputs are complete files now.
    CloseOutputFiles(true);
    finished_ = !stopRequested_;
    if (finished_ && !std::isnan(opt_.LoudnessTarget))
        ReportOutputLoudness();
}

void TCustomConvertTask::CloseOutputFiles(bool keep)
{
    std::vector<TOutputContainer *> containers;
    for (const TOutputFile &of : outputs_)
        if (std::find(containers.begin(), containers.end(), of.Container.get()) == containers.end())
            containers.push_back(of.Container.get());
    // Buffered bytes reach the disk only here: a full disk may show now.
    QString failure;
    for (TOutputContainer *c : containers) {
        if (!c->NeedsFile || !c->Ctx || !c->Ctx->pb)
            continue;
        avio_flush(c->Ctx->pb);
        const int err = c->Ctx->pb->error;
        avio_closep(&c->Ctx->pb);
        if (keep && err < 0 && failure.isEmpty())
            failure = OpenErrorText(c->FileName, err);
    }
    if (!failure.isEmpty())
        keep = false;
    QStringList written;
    for (TOutputContainer *c : containers) {
        if (!c->NeedsFile || c->WritesInPlace) {
            written << (keep || !c->NeedsFile ? c->FileName : QString());
            continue;
        }
        if (!c->Temporary.Exists() || !keep) {
            c->Temporary.Remove();
            written << QString();
            continue;
        }
        QString reason;
        const QString name = c->Temporary.Commit(c->FileName, &reason);
        if (name.isEmpty()) {
            c->Temporary.Remove();
            written << QString();
            if (failure.isEmpty())
                failure = QStringLiteral("Could not write '%1': %2").arg(c->FileName, reason);
            continue;
        }
        if (name != c->FileName)
            Log(llInfo, QStringLiteral("'%1' appeared while the output was written; it is kept, and the output is '%2'")
                            .arg(c->FileName, name));
        written << name;
    }
    {
        std::lock_guard g(stateLock_);
        writtenFiles_ = written;
    }
    if (!failure.isEmpty())
        throw ConvertException(failure);
}

void TCustomConvertTask::CheckOutputLength(const TTranscodeState &ts)
{
    // Limits that end the output on purpose.
    if (opt_.MaxFramesVideo != INT_MAX || opt_.MaxFramesAudio != INT_MAX || opt_.MaxFramesData != INT_MAX ||
        opt_.LimitFileSize || ts.MuxedEnd.empty())
        return;
    // The length the inputs promise, less the part left out at the start.
    int64_t expected = -1;
    if (joining_) {
        expected = TotalDuration;
    } else {
        for (const auto &in : inputs_) {
            if (in->TrackOnly)
                continue;
            if (in->Seeked && !RecordingTimeSet())
                return; // the seek's real landing place is not known here
            if (in->Ctx->duration != AV_NOPTS_VALUE && in->Ctx->duration > 0)
                expected = std::max(expected, in->Ctx->duration);
        }
    }
    if (expected <= 0)
        return;
    if (opt_.StartTime > 0)
        expected -= opt_.StartTime;
    if (RecordingTimeSet())
        expected = std::min(expected, outputs_.front().Container->RecordingTime);
    const int64_t reached = ts.MuxedEnd.front();
    // Far before: more than a tenth and more than two seconds short (an
    // estimated length may be off by a little).
    if (expected - reached <= std::max<int64_t>(2 * AV_TIME_BASE, expected / 10))
        return;
    const QString text = QStringLiteral("The input ended at %1 of its %2: it may have been cut short or damaged, "
                                        "and the output holds only that part")
                             .arg(MediaTimeText(reached), MediaTimeText(expected));
    Log(llWarning, text);
    std::lock_guard g(stateLock_);
    warnings_ << text;
}

QStringList TCustomConvertTask::Warnings() const
{
    std::lock_guard g(stateLock_);
    return warnings_;
}

QStringList TCustomConvertTask::WrittenFiles() const
{
    std::lock_guard g(stateLock_);
    return writtenFiles_;
}

bool TCustomConvertTask::RecordingTimeSet() const
{
    return !outputs_.empty() && outputs_.front().Container->RecordingTime != INT64_MAX;
}

int64_t TTranscodeState::CutTime(const TIst &ist) const
{
    if (StartTime != 0)
        return StartTime;
    if (!O.CopyTimestamps && Work.Inputs[size_t(ist.File)]->Seeked)
        return 0;
    return INT64_MIN;
}

double TTranscodeState::OstTime(const TOst &o) const
{
    // A subtitle's encoder keeps no clock: its time is its last cue's.
    if (o.Enc && o.Setup->Kind != AVMEDIA_TYPE_SUBTITLE)
        return double(o.Pipe ? Counters(o).SyncOpts : o.SyncOpts) * av_q2d(o.Enc->time_base);
    return o.LastTime;
}

bool TTranscodeState::FrameLimitReached(const TOst &o) const
{
    const int maxFrames = o.Setup->Kind == AVMEDIA_TYPE_VIDEO   ? O.MaxFramesVideo
                          : o.Setup->Kind == AVMEDIA_TYPE_AUDIO ? O.MaxFramesAudio
                                                                : O.MaxFramesData;
    return (o.Pipe ? Counters(o).FrameNumber : o.FrameNumber) >= maxFrames;
}

int TTranscodeState::ChooseInput(bool &limitReached) const
{
    limitReached = false;
    int file = -1;
    if (Work.Joining) {
        if (!FileEof[size_t(Group)])
            file = Group;
        bool anyLeft = false;
        for (const TOst &o : Osts) {
            limitReached |= FrameLimitReached(o);
            anyLeft |= !Ists[size_t(o.Source[size_t(Group)])].PastRecording;
        }
        if (!anyLeft)
            file = -1;
    } else {
        double minTime = 1e10;
        int64_t minPts = INT64_MAX;
        int byTime = -1, byPts = -1;
        for (const TOst &o : Osts) {
            const TIst &ist = Ists[size_t(o.Source[0])];
            limitReached |= FrameLimitReached(o);
            if (ist.PastRecording || NoPacket[size_t(ist.File)] || FileEof[size_t(ist.File)])
                continue;
            // Attached files have no packets, and a file's sparse
            // subtitles are read with its pictures and sound: neither
            // may hold the reading to one file.
            if (!PacedBy(o))
                continue;
            const double t = OstTime(o);
            if (t < minTime) {
                minTime = t;
                byTime = ist.File;
            }
            if (ist.Pts < minPts) {
                minPts = ist.Pts;
                byPts = ist.File;
            }
        }
        file = O.InputSync ? byPts : byTime;
    }
    return limitReached ? -1 : file;
}

bool TTranscodeState::FileSizeLimitReached()
{
    AVFormatContext *firstOut = Outs.front()->Ctx;
    if (!O.LimitFileSize || !firstOut->pb)
        return false;
    const std::unique_lock muxer = LockMuxer(0);
    return avio_tell(firstOut->pb) >= O.LimitFileSize;
}

void TTranscodeState::OffsetAndScale(const TInputFile &in, const TIst &ist, AVPacket *pkt) const
{
    const AVRational tb = ist.St->time_base;
    const int64_t offset = av_rescale_q(in.TsOffset, AV_TIME_BASE_Q, tb);
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += offset;
    if (pkt->stream_index < MaxStreams) {
        const double scale = in.TsScale[size_t(pkt->stream_index)];
        if (scale > 0) {
            if (pkt->dts != AV_NOPTS_VALUE)
                pkt->dts = int64_t(double(pkt->dts) * scale);
            if (pkt->pts != AV_NOPTS_VALUE)
                pkt->pts = int64_t(double(pkt->pts) * scale);
        }
    }
}

void TTranscodeState::FollowDiscontinuity(TInputFile &in, const TIst &ist, AVPacket *pkt) const
{
    const AVRational tb = ist.St->time_base;
    const int64_t dtsUs = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = dtsUs - ist.NextPts;
    if (std::llabs(delta) > int64_t(O.DtsDeltaThreshold * AV_TIME_BASE) || dtsUs + 1 < ist.Pts) {
        in.TsOffset -= delta;
        const int64_t d = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
        pkt->dts -= d;
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= d;
        if (O.Verbosity >= 3)
            Reports.Log(llVerbose, QString::asprintf("timestamp discontinuity %lld, new offset= %lld",
                                                     (long long)delta, (long long)in.TsOffset));
    }
}

void TTranscodeState::DropDamagedTime(int file, const TIst &ist, AVPacket *pkt) const
{
    // A container that keeps its times continuous: a time further than the
    // threshold (either way) from where this stream and every other stream
    // of the file are is a damaged one, not a gap (a long still picture has
    // the sound going on beside it).  Followed, it would cut the sound from
    // there up to that time, or hold back the other streams' packets behind
    // it; the stream goes on by its own count instead.
    const int64_t dtsUs = av_rescale_q(pkt->dts, ist.St->time_base, AV_TIME_BASE_Q);
    int64_t nearest = INT64_MAX;
    for (const TIst &other : Ists)
        if (other.File == file && other.Started && other.St->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE &&
            !(other.St->disposition & AV_DISPOSITION_ATTACHED_PIC))
            nearest = std::min<int64_t>(nearest, std::llabs(dtsUs - other.NextPts));
    // (A stream's first time is checked against the others.)
    if (nearest != INT64_MAX && nearest > int64_t(O.DtsDeltaThreshold * AV_TIME_BASE)) {
        if (O.Verbosity >= 0)
            Reports.Log(llVerbose, QString::asprintf("damaged timestamp %lld (the stream is at %lld) in stream "
                                                     "#%d.%d: ignored",
                                                     (long long)dtsUs, (long long)ist.NextPts, file,
                                                     pkt->stream_index));
        pkt->dts = AV_NOPTS_VALUE;
        pkt->pts = AV_NOPTS_VALUE;
    }
}

void TTranscodeState::RepairTimes(TInputFile &in, int file, const TIst &ist, AVPacket *pkt) const
{
    if (pkt->dts == AV_NOPTS_VALUE || O.CopyTimestamps)
        return;
    const bool discontinuous = in.Ctx->iformat->flags & AVFMT_TS_DISCONT;
    if (discontinuous && ist.Started)
        FollowDiscontinuity(in, ist, pkt);
    else if (!discontinuous && ist.St->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE &&
             !(ist.St->disposition & AV_DISPOSITION_ATTACHED_PIC))
        DropDamagedTime(file, ist, pkt);
}

bool TTranscodeState::PastRecordingTime(TIst &ist, const AVPacket *pkt)
{
    if (RecordingTime == INT64_MAX)
        return false;
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const bool past =
        t != AV_NOPTS_VALUE && av_compare_ts(t, ist.St->time_base, StartTime + RecordingTime, AV_TIME_BASE_Q) >= 0;
    if (past)
        ist.PastRecording = true;
    return past;
}

void TTranscodeState::Loop()
{
    AVPacket *pkt = Pkt.get();
    StartPipes();
    while (!Control.StopRequested()) {
        Control.WaitWhilePaused();
        if (Control.StopRequested())
            break;
        bool limitReached = false;
        const int file = ChooseInput(limitReached);
        if (file < 0) {
            // Nothing to read now: a live input may give more later.
            const bool waiting = std::find(NoPacket.begin(), NoPacket.end(), true) != NoPacket.end();
            if (waiting && !Work.Joining && !limitReached) {
                std::fill(NoPacket.begin(), NoPacket.end(), false);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break;
        }
        if (FileSizeLimitReached())
            break;
        TInputFile &in = *Work.Inputs[size_t(file)];
        const int ret = av_read_frame(in.Ctx, pkt);
        if (ret == AVERROR(EAGAIN)) {
            NoPacket[size_t(file)] = true;
            continue;
        }
        if (ret < 0) {
            if (HandleEndOfInput(file))
                break;
            continue;
        }
        std::fill(NoPacket.begin(), NoPacket.end(), false);
        if (O.DoPktDump)
            av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, O.DoHexDump, in.Ctx->streams[pkt->stream_index]);
        // Streams we do not know or do not read.
        const int istIndex = FileFirstIst[size_t(file)] + pkt->stream_index;
        if (pkt->stream_index >= int(in.Streams.size()) || Ists[size_t(istIndex)].St->discard == AVDISCARD_ALL) {
            av_packet_unref(pkt);
            continue;
        }
        TIst &ist = Ists[size_t(istIndex)];
        OffsetAndScale(in, ist, pkt);
        RepairTimes(in, file, ist, pkt);
        if (PastRecordingTime(ist, pkt)) {
            av_packet_unref(pkt);
            continue;
        }
        const bool decoded = ProcessPacket(ist, istIndex, pkt);
        av_packet_unref(pkt);
        if (!decoded && (O.ExitOnError || O.Verbosity >= 0))
            Recoverable(QStringLiteral("Error while decoding stream ") + StreamRef(ist), llVerbose);
        const int64_t now = NowUs();
        if (now - LastProgress >= Reports.ProgressInterval()) {
            Progress(file, false);
            LastProgress = now;
        }
    }
}

bool TTranscodeState::PacedBy(const TOst &o) const
{
    if (o.Setup->Kind == AVMEDIA_TYPE_ATTACHMENT)
        return false;
    if (o.Setup->Kind != AVMEDIA_TYPE_SUBTITLE)
        return true;
    const int file = Ists[size_t(o.Source[0])].File;
    for (const TOst &other : Osts)
        if ((other.Setup->Kind == AVMEDIA_TYPE_VIDEO || other.Setup->Kind == AVMEDIA_TYPE_AUDIO) &&
            Ists[size_t(other.Source[0])].File == file)
            return false;
    return true;
}

void TTranscodeState::Recoverable(const QString &text, int level)
{
    if (O.ExitOnError)
        throw ConvertException(text);
    Reports.Log(level, text);
}

bool TTranscodeState::HandleEndOfInput(int file)
{
    if (!Work.Joining) {
        FileEof[size_t(file)] = true;
        // A subtitle file that ends sets no length.
        return O.Shortest && !Work.Inputs[size_t(file)]->TrackOnly;
    }
    // Joining: the decoders of this input give out what they hold; the
    // encoders stay open, so the next input continues the same streams.
    FlushDecoders(file);
    // Every picture of this input is written before the next one's offset
    // is taken from the outputs' times.
    DrainPipes();
    FileEof[size_t(file)] = true;
    if (file + 1 >= int(Work.Inputs.size()))
        return true;
    double end = 0, videoEnd = -1;
    for (const TOst &o : Osts) {
        end = std::max(end, OstTime(o));
        if (o.Enc && o.Setup->Kind == AVMEDIA_TYPE_VIDEO)
            videoEnd = std::max(videoEnd, OstTime(o));
    }
    // Pictures can only start on the encoder's clock.  Sound that runs past
    // the last picture by a little (the padding of the input's last audio
    // frame) is overlapped by the next input, which then starts right after
    // the last picture: both its pictures and its sound keep their times.
    if (videoEnd >= 0 && end - videoEnd < O.AudioDriftThreshold)
        end = videoEnd;
    Group = file + 1;
    Work.Inputs[size_t(Group)]->TsOffset += int64_t(std::llround(end * AV_TIME_BASE));
    return false;
}

void TTranscodeState::Finish()
{
    // A paused task stays paused through its last steps too.
    if (!Control.StopRequested())
        Control.WaitWhilePaused();
    // 1. Delayed frames of the decoders, then of the encoders.
    FlushDecoders(-1);
    // What follows the last picture (the graphs' and encoders' last
    // pictures, the trailers) runs in this thread again.
    StopPipes(true);
    AdvanceStep();
    FlushFilterGraphs();
    AdvanceStep();
    FlushEncoders();
    FlushMuxQueue(true);
    // 2. Trailers, once per container.
    for (size_t k = 0; k < Outs.size(); ++k)
        if (HeaderWritten[k]) {
            HeaderWritten[k] = false;
            int err = av_write_trailer(Outs[k]->Ctx);
            if (Outs[k]->Ctx->pb) {
                avio_flush(Outs[k]->Ctx->pb);
                if (err >= 0 && Outs[k]->Ctx->pb->error < 0)
                    err = Outs[k]->Ctx->pb->error;
            }
            if (err < 0)
                throw ConvertException(OpenErrorText(QStringLiteral("av_write_trailer()"), err));
        }
    // 3. The final report.
    Progress(-1, true);
    // 4. An output with no packet in any stream is no result: no reader opens
    // it.  It is removed, and a finished run says so.
    int empty = -1;
    for (size_t k = 0; k < Outs.size(); ++k)
        if (PacketsWritten[k] == 0) {
            RemoveOutputFile(*Outs[k]);
            if (empty < 0)
                empty = int(k);
        }
    if (empty >= 0 && !Control.StopRequested())
        throw ConvertException(QString::asprintf(
            "Output file #%d is empty: nothing of the input could be converted (the file was removed)", empty));
}

void TTranscodeState::RemoveOutputFile(TOutputContainer &out)
{
    if (!out.NeedsFile)
        return;
    if (out.Ctx->pb)
        avio_closep(&out.Ctx->pb);
    out.Temporary.Remove();
}

void TTranscodeStateDeleter::operator()(TTranscodeState *ts) const { delete ts; }

} // namespace ffw
