// One conversion task: its option state (set one name/value pair at a time,
// in the manner of a command-line converter), its opened input files and
// its opened output files with their streams created and their encoders
// chosen and configured, ready for the transcode loop.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <array>
#include <climits>
#include <limits>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/avutil.h>
}

#include "engine/engine_options.h"
#include "engine/generic_options.h"
#include "engine/output_files.h"

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVInputFormat;
struct AVOutputFormat;
struct AVFormatContext;
struct AVStream;

namespace ffw {

class TFastDIB;
class TPreviewer;

// The one owner of a codec context: frees it with the libraries' function,
// and the pass-2 statistics the engine gave it (not freed by the library).
struct TCodecContextFree {
    void operator()(AVCodecContext *c) const;
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
struct TFrameHookModule;
struct TTranscodeState;
// The transcode's state lives in transcode_state.h, private to the engine.
struct TTranscodeStateDeleter {
    void operator()(TTranscodeState *ts) const;
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The values of one progress report.
struct TProgressInfo {
    int TaskIndex = -1;
    int FileIndex = -1;
    int FrameNumber = -1;
    int FPS = 0;
    float Quality = -1;
    float BitRate = 0;            // kbit/s
    int64_t CurrentSize = 0;
    int64_t CurrentDuration = 0;  // microseconds
    int64_t TotalDuration = -1;   // microseconds
    // The sound's loudness is being measured before the conversion; the
    // durations count the sound measured.
    bool Analysing = false;
};
using PProgressInfo = TProgressInfo *;

// A manual-reset event: Wait returns once it is set.
class TManualEvent {
public:
    explicit TManualEvent(bool initiallySet) : set_(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was set within `ms` milliseconds.
    bool WaitFor(int ms);
private:
    mutable std::mutex lock_;
    std::condition_variable cond_;
    bool set_;
};

// Streams per input file that can carry a timestamp scale.
constexpr int MaxStreams = 20;

struct TStreamMap {
    int FileIndex = 0, StreamIndex = 0, SyncFileIndex = 0, SyncStreamIndex = 0;
};

struct TMetaDataMap {
    int OutFile = 0, InFile = 0;
};

// One bitstream filter of a chain: its name and the text after "=".
struct TBitstreamFilterEntry {
    QString Name;
    QString Args;
};

// The option state of a task; every field has the default of a reset task.
struct TOptionState {
    QString FormatName;                 // "f"; cleared when a file is opened
    bool PgmYuv = false;                // "f pgmyuv": image2 with the pgmyuv flag
    int FrameWidth = 0, FrameHeight = 0;
    double FrameAspectRatio = 0;
    int PixelFormat = -1;               // AVPixelFormat, -1 unset
    int SampleFormat = -1;              // AVSampleFormat, -1 unset
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    TYuvColor PadColor;                 // 0, 128, 128: black
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int MaxFramesVideo = INT_MAX, MaxFramesAudio = INT_MAX, MaxFramesData = INT_MAX;
    AVRational FrameRate{0, 0};
    double FixedQuality = 0;            // "qscale"
    std::vector<uint16_t> IntraMatrix, InterMatrix; // 64 entries when given
    QString RcOverride;
    bool HasRcOverride = false;
    int VideoDiscard = 0;               // "vdt"
    QString VideoCodecName;
    bool VideoCopy = false;
    uint32_t VideoTag = 0;
    QString VideoLanguage;
    bool SameQuality = false;
    bool Deinterlace = false;
    // Pictures recorded turned (a display matrix) are turned upright.
    bool AutoRotate = true;
    int TopFieldFirst = -1;
    int MeThreshold = 0;
    int IntraDcPrecision = 8;
    bool LoopInput = false;
    int LoopOutput = -1;
    bool QpHistogram = false;
    QString VideoFilters;
    bool IntraOnly = false;
    bool VideoDisable = false;
    int AudioSampleRate = 44100;
    double AudioQuality = -99999;       // "aq"; above -99999 counts as set
    bool AudioDisable = false;
    int AudioChannels = 2;
    // "ar" and "ac" given since the last input was opened: every audio track
    // takes them; otherwise each track keeps its own rate and channels.
    bool AudioSampleRateGiven = false, AudioChannelsGiven = false;
    uint64_t AudioChannelMask = 0;      // layout of the last input's audio (0 none)
    QString AudioCodecName;
    bool AudioCopy = false;
    uint32_t AudioTag = 0;
    QString AudioLanguage;
    int AudioVolume = 256;
    // Loudness normalization of every converted sound track: the target in
    // LUFS (NaN: off) and the true-peak ceiling in dBTP.
    double LoudnessTarget = std::numeric_limits<double>::quiet_NaN();
    double TruePeakCeiling = -1;
    bool SubtitleDisable = false;
    QString SubtitleCodecName;
    bool SubtitleCopy = false;
    QString SubtitleLanguage;
    uint32_t SubtitleTag = 0;
    double MuxPreload = 0.5;
    double MuxMaxDelay = 0.7;
    int64_t RecordingTime = INT64_MAX;  // microseconds, "t"
    int64_t StartTime = 0;              // microseconds, "ss"
    int64_t RecordingTimestamp = 0;     // seconds since 1970
    int64_t InputTsOffset = 0;          // microseconds, "itsoffset"
    QList<QPair<QString, QString>> Metadata;
    bool DoPktDump = false, DoHexDump = false, DoPsnr = false;
    int Pass = 0;
    QString PassLogFile;
    int VideoSync = -1;
    int AudioSync = 0;
    double AudioDriftThreshold = 0.1;
    bool CopyTimestamps = false;
    bool Shortest = false;
    int VideoGlobalHeader = 0;
    bool RateEmulation = false;
    int ProgramId = 0;                  // 0 none
    int CopyInitialNonKeyframes = 0;
    int VideoChannel = 0;
    QString TvStandard;
    bool ExitOnError = false;
    int Verbosity = 1;
    int64_t LimitFileSize = 0;
    bool ForceFps = false;
    bool InputSync = false;
    double DtsDeltaThreshold = 10;
    std::vector<TStreamMap> StreamMaps;
    std::vector<TMetaDataMap> MetaDataMaps;
    std::vector<TBitstreamFilterEntry> VideoBsfs, AudioBsfs, SubtitleBsfs;
    // "itsscale" per input file (by the index the next input gets), per stream.
    std::vector<std::array<double, MaxStreams>> InputTsScale;
    QString VstatsFileName;             // "vstats", "vstats_file"
    TTrackSource BurnSubtitle;          // drawn into the pictures before crop and scale
    // The tracks of the next output (TOutputOptions' lists); cleared when it
    // is opened.
    std::vector<TTrackSource> AudioTracks;
    std::vector<TSubtitleOut> SubtitleTracks;
    bool KeepAttachments = false;
};

// One stream of an opened input file.
struct TInputStreamSetup {
    AVStream *Stream = nullptr;
    const AVCodec *Decoder = nullptr;   // the forced decoder, or the default one
    TCodecContextPtr DecoderCtx;        // decoding options applied; opened by the run, which frees it
    int Rotation = 0;                   // clockwise degrees the pictures are turned upright by
};

struct TInputFile {
    AVFormatContext *Ctx = nullptr;
    int64_t TsOffset = 0;               // microseconds
    std::array<double, MaxStreams> TsScale{};
    int64_t StartTimestamp = 0;         // where reading was positioned (microseconds)
    bool Seeked = false;                // opened at a start position: what comes before it is cut
    // A subtitle file read beside the first input for its tracks: it follows
    // that input's clock and start, and its length promises nothing.
    bool TrackOnly = false;
    QString TrackFile;                  // its name as the track sources give it
    bool NotUtf8 = false;               // its text is read as Windows-1252
    std::vector<TInputStreamSetup> Streams;
    ~TInputFile();
};

// One stream of an output file as created when the file was opened.  The
// settings in force at that moment are kept with it for the pipeline.
struct TOutputStreamSetup {
    AVStream *Stream = nullptr;
    int Kind = -1;                      // AVMediaType
    bool Copy = false;
    const AVCodec *Encoder = nullptr;
    TCodecContextPtr EncoderCtx;        // configured, not opened; opened by the run, which frees it
    std::vector<TBitstreamFilterEntry> Bsfs;
    uint32_t Tag = 0;
    // The input stream the output takes (a chosen track); -1: the engine
    // chooses.  When inputs are joined, the stream of the same rank among
    // its kind in each input.
    int SourceFile = -1, SourceStream = -1;
    // Video
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    TYuvColor PadColor;
    QString VideoFilters;
    AVRational FrameRate{0, 1};
    // Audio (stream copy keeps the pending channel count)
    int Channels = 0;
    int SampleRate = 0;
};

// An opened output container.  When inputs are joined, one container has
// one output entry per input ("group").
struct TOutputContainer {
    AVFormatContext *Ctx = nullptr;
    QString FileName;
    // The file is written only while the task runs: into Temporary, which
    // gets FileName (or the next free number) when the output is complete.
    bool NeedsFile = false;
    bool WritesInPlace = false; // the name is a device or a pipe: written as it is
    std::optional<TOutputNameReservation> Reservation;
    TOutputTemporary Temporary;
    std::vector<TOutputStreamSetup> Streams;
    int64_t RecordingTime = INT64_MAX;
    int64_t RecordingTimestamp = 0;
    ~TOutputContainer();
};

struct TOutputFile {
    std::shared_ptr<TOutputContainer> Container;
    int JoinGroup = 0;                  // the input this entry belongs to when joining
};

class TCustomConvertTask {
public:
    // capacity: how many input files and how many output files the task
    // takes (1..512).
    explicit TCustomConvertTask(int capacity);
    virtual ~TCustomConvertTask();
    TCustomConvertTask(const TCustomConvertTask &) = delete;
    TCustomConvertTask &operator=(const TCustomConvertTask &) = delete;

    int Capacity() const { return capacity_; }

    // Options.  Failures raise ConvertException (EConvertError for a
    // malformed number).
    void SetOption(const QString &name, const QString &value);
    bool SetGenericOption(const QString &name, const QString &value);
    // The names SetOption handles itself, in the order of its table; every
    // other name goes to the generic store.
    static QStringList OptionNames();
    // kind: 'a', 'v', 's' or 'f'.
    void ApplyPreset(char kind, const QString &value);
    // The "target" presets.  normPrefix: "pal", "ntsc", "film" or empty to
    // detect the norm; fallbackNorm is used when detection cannot decide.
    void ApplyTarget(const QString &type, const QString &normPrefix, const QString &fallbackNorm);
    // Frees the task's files and restores every default.
    void ResetOptions();

    // Direct setters the component uses for time fields (microseconds).
    void SetStartTime(int64_t us) { opt_.StartTime = us; }
    void SetRecordingTime(int64_t us) { opt_.RecordingTime = us; }

    // Opening.  OpenInput returns False with ErrorText; OpenOutput returns
    // the new output's index or -1 with ErrorText.  Option errors raise.
    bool OpenInput(const QString &fileName);
    int OpenOutput(const QString &fileName, bool joinInputs);
    // The "newvideo"/"newaudio"/"newsubtitle" options: one more stream of
    // that kind in the last opened output.
    void AddStreamToLastOutput(int mediaType);

    const TOptionState &Options() const { return opt_; }
    TOptionState &MutableOptions() { return opt_; }
    const TGenericOptions &GenericOptions() const { return generic_; }
    int Verbosity() const { return opt_.Verbosity; }
    void SetVerbosity(int v) { opt_.Verbosity = v; }

    int InputCount() const { return int(inputs_.size()); }
    int OutputCount() const { return int(outputs_.size()); }

    // Opening left for the task's turn (the engine's OpenWhenStarted): the
    // steps that open its inputs and outputs, in the order they were asked
    // for, run by the task's own thread as it starts.  A queued task then
    // holds no decoder, encoder or descriptor.  A step returns false with
    // ErrorText, or raises, when its file cannot be opened: the task fails
    // alone with that reason.
    std::vector<std::function<bool()>> OpenAtStart;
    // Inputs and outputs asked for so far, opened or not.
    int PlannedInputs = 0, PlannedOutputs = 0;
    // The output names of the steps, held from the moment they are asked
    // for, so the next output of a batch is numbered past them.
    std::vector<std::unique_ptr<TOutputNameReservation>> PlannedNames;
    const TInputFile &Input(int i) const { return *inputs_.at(size_t(i)); }
    const TOutputFile &Output(int i) const { return outputs_.at(size_t(i)); }
    bool Joining() const { return joining_; }

    // Written by the thread that opens the files; TotalDuration also by the
    // worker as it starts (a recording time), read by the progress report.
    QString ErrorText;
    int64_t TotalDuration = -1;

    // Bit 0: the engine's own preview window; bit 1: the preview event.
    // Read and written under one process-wide lock (set from the main
    // thread, read by the workers).
    void SetPreviewFlags(int flags);
    // Sets the bits of `set` and clears those of `clear` in one step.
    void ChangePreviewFlags(int set, int clear);
    int PreviewFlags() const;

    // Closes every input and output.
    void Cleanup();
    // The names the last run's outputs were written under, one per output
    // container: the name asked for, another numbered name when a file
    // appeared under it meanwhile, empty when the output was not kept.
    QStringList WrittenFiles() const;
    // What the last run noticed without failing (an input that ended far
    // before its length, the tracks the output could not hold).
    QStringList Warnings() const;
    // Tracks the caller left out, for the log and the end report of every run.
    void AddTrackNotes(const QStringList &notes);
    // The input a track comes from: the first input, or a subtitle file
    // opened (once) as one more input for its tracks; -1 (with a note) when
    // it cannot be read.  Call while the files are opened, before a run.
    int TrackInput(const TTrackSource &source, bool joinInputs);

    // Callbacks of the component.  The hook and the preview run in the
    // worker thread; the end callback runs once, in the thread that ends
    // the task.
    using THookCallback = std::function<void(TCustomConvertTask &task, TFastDIB &bitmap, int frameNumber,
                                             int64_t pts, bool &bitmapChanged, bool &stopHook)>;
    using TPreviewCallback = std::function<void(TCustomConvertTask &task, TFastDIB &bitmap, int frameNumber, int64_t pts)>;
    using TProgressCallback = std::function<void(TCustomConvertTask &task, const TProgressInfo &info)>;
    using TEndCallback = std::function<void(TCustomConvertTask &task)>;
    void SetHookCallback(THookCallback cb);
    bool HookBound() const;
    // Set by the component before the task starts, read by the worker.
    TPreviewCallback PreviewCallback;
    TProgressCallback ProgressCallback;
    TEndCallback EndCallback;

    int64_t ProgressInterval = 500000;  // microseconds
    int64_t PreviewInterval = 100000;   // microseconds

    // Starts the task: in the calling thread (Run to its end) or on a worker
    // thread of the given priority.  Returns whether a worker was started.
    // A task without output or input reports its end at once.
    bool Start(bool background, TThreadPriority priority);
    // The transcode and the clean-up; then the end callback.
    void Run();
    // Runs the opening steps of a task opened at its turn; raises with the
    // reason of the first that fails.
    void OpenPlannedFiles(const std::vector<std::function<bool()>> &steps);
    void RequestStop(bool wait);
    // Running: RequestStop(wait).  Never started: reports the end from a
    // thread of its own (waiting for that report with `wait`).
    void Stop(bool wait);
    // Waits until the end report of an earlier Stop has been handed over.
    void WaitForEndReport();
    void Suspend();
    void Resume();
    // Stops the task and waits for its threads (destruction).
    void Shutdown();
    bool Suspended() const { return paused_; }

    bool Running() const { return running_; }
    bool StopRequested() const { return stopRequested_; }
    bool Finished() const { return finished_; }
    bool Ended() const { return ended_; }
    bool Exception() const { return exception_; }
    QString ExceptionMsg() const;
    // Video pictures decoded so far.
    int FrameNumber() const { return frameNumber_; }
    // Frames dropped and duplicated by the video sync of this task.
    int DroppedFrames() const { return dropFrames_; }
    int DuplicatedFrames() const { return dupFrames_; }
    // Video outputs of the last run that were converted and encoded in
    // worker threads of their own (0: all in the task's thread).
    int StreamWorkers() const { return streamWorkers_; }
    // The frame-hook modules ("vhook") of this task, in chain order.
    int FrameHookCount() const { return int(frameHooks_.size()); }

protected:
    void Log(int level, const QString &msg) const;

private:
    // The option table (convert_task.cpp) and the rows with a behaviour of
    // their own.
    struct TOptionRow;
    static const std::vector<TOptionRow> &OptionTable();
    void SetCrop(const QString &name, const QString &value);
    void SetMatrix(const QString &name, const QString &value);
    void SetTag(const QString &name, const QString &value);
    void SetBitstreamFilter(const QString &name, const QString &value);
    void SetStreamMap(const QString &value);
    void SetMetaDataMap(const QString &value);
    void SetTimestampScale(const QString &value);
    void SetFrameRate(const QString &value);
    void SetFrameSize(const QString &value);
    void SetAspectRatio(const QString &value);
    void SetPixelFormat(const QString &value);
    void SetSampleFormat(const QString &value);
    void SetFormat(const QString &value);
    void SetTarget(const QString &value);
    void SetVstats(const QString &value);
    void SetBitRate(const QString &kindName, const QString &value);
    void SetCodecName(char kind, const QString &value);
    // "loudness" (LUFS, "off" or empty: none) and "true_peak" (dBTP).
    void SetLoudness(const QString &value);
    void SetTruePeak(const QString &value);
    void ApplyPresetText(const QString &presetName, const QString &text);
    int TargetNorm(const QString &normPrefix, const QString &fallbackNorm) const;

    // Opening helpers (transcode_open.cpp).
    const AVInputFormat *TakeForcedInputFormat();
    AVDictionary *InputFormatOptions() const;
    bool RefuseInput(const QString &reason);
    bool SelectProgram(AVFormatContext *ic);
    void SeekToStart(TInputFile &in, const QString &fileName);
    void MakeDecoder(TInputStreamSetup &s, const QString &forcedName) const;
    void TakeVideoStream(TInputStreamSetup &s, int index);
    TInputStreamSetup TakeInputStream(AVStream *st);
    const AVOutputFormat *ChooseOutputFormat(const QString &fileName);
    bool CreateOutputStreams(TOutputContainer &out, const QString &fileName, bool joinInputs);
    bool ClaimOutputName(TOutputContainer &out, const QString &fileName);
    void SetMuxOptions(TOutputContainer &out) const;
    void DecideOutputKinds(const AVFormatContext *oc, const QString &fileName, bool joinInputs, bool &video,
                           bool &audio, bool &subtitle) const;
    void NewVideoStream(TOutputContainer &out, const QString &fileName);
    void NewAudioStream(TOutputContainer &out, const QString &fileName);
    void NewSubtitleStream(TOutputContainer &out);
    // The chosen tracks of the next output (TOptionState's lists).
    void NewTrackStreams(TOutputContainer &out, const QString &fileName, bool joinInputs, bool audio);
    AVStream *TrackStream(const TTrackSource &src, AVMediaType kind, bool joinInputs, int &file);
    void NewAudioTracks(TOutputContainer &out, const QString &fileName, bool joinInputs,
                        const std::vector<TTrackSource> &tracks);
    void NewSubtitleTrack(TOutputContainer &out, const TSubtitleOut &sub, bool joinInputs);
    bool OpenTrackInput(const QString &fileName);
    const AVCodec *ChooseEncoder(const QString &name, int mediaType, const AVFormatContext *oc,
                                 const QString &fileName) const;
    TOutputStreamSetup &AddOutputStream(TOutputContainer &out, int mediaType);
    void SetOutputMetadata(TOutputContainer &out);
    std::array<QString, 3> CodecNames() const;

    // Running (transcode_run.cpp; the transcode itself in transcode_loop.cpp).
    void Transcode();
    bool RecordingTimeSet() const;
    void EndTask();
    void WaitWhilePaused();
    void AddFrameHook(const QString &value);
    void ReleaseFrameHooks();

    // The work: written by the thread that sets the options and opens the
    // files, before the task starts; read by the worker while it runs.
    int capacity_;
    TOptionState opt_;
    TGenericOptions generic_;
    std::vector<std::unique_ptr<TInputFile>> inputs_;
    std::vector<TOutputFile> outputs_;
    bool joining_ = false;
    std::vector<std::pair<TFrameHookModule *, void *>> frameHooks_;
    int previewFlags_ = 0;              // under the process-wide preview-flags lock

    // Run control.  The flags are atomics: Start, Stop and the end write
    // them (running_ and ended_ under stateLock_), every thread reads them.
    mutable std::mutex stateLock_;      // guards exceptionMsg_ and the running_/ended_ pair
    std::atomic<bool> running_{false}, stopRequested_{false}, finished_{false}, ended_{false}, exception_{false};
    QString exceptionMsg_;              // written by the worker under stateLock_
    // Set by Suspend, cleared by Resume under pauseLock_; the worker waits on
    // pauseCond_ under pauseLock_.
    std::atomic<bool> paused_{false};
    std::condition_variable pauseCond_;
    std::mutex pauseLock_;
    // Started, joined and replaced by the thread that starts, stops or
    // destroys the task (the program's thread or an end report).
    std::thread worker_;
    bool ownThread_ = false; // set before the run starts; read by the run
    TManualEvent ThreadEndEvent{true};   // set by the worker as it ends
    TManualEvent EndReportedEvent{true}; // set by endReporter_ once it has reported
    std::thread endReporter_;

    // Reports: the counters are written by the worker and read by any thread.
    std::atomic<int> frameNumber_{0};
    std::atomic<int> dropFrames_{0}, dupFrames_{0}, streamWorkers_{0};
    mutable std::mutex hookLock_;
    THookCallback hook_;                // under hookLock_: bound by the program, dropped by either thread
    std::mutex previewerLock_;
    std::shared_ptr<TPreviewer> previewer_; // under previewerLock_; shared with a worker that is showing a picture
    // The worker's transcode, freed by Cleanup (in the worker as the run
    // ends, or by the program's thread when no run is on).
    std::unique_ptr<TTranscodeState, TTranscodeStateDeleter> ts_;
    QStringList writtenFiles_; // under stateLock_: written by the worker as the run ends
    QStringList warnings_;     // under stateLock_: written by the worker as the run ends
    QStringList trackNotes_;   // written while the files are opened, before a run
    // Notes a warning when the outputs end far before the inputs' length.
    void CheckOutputLength(const TTranscodeState &ts);
    // The written outputs' sound measured, for the task's information.
    void ReportOutputLoudness();
    // The outputs' temporaries: kept under their final names, or removed.
    void CloseOutputFiles(bool keep);
};

// One task of the component: the transcoder plus the option records it was
// given, one per input and one per output file.
class TConvertTask : public TCustomConvertTask {
public:
    explicit TConvertTask(int capacity);
    ~TConvertTask() override;
    // An output asked for the frame hook (TOutputOptions.Hook).
    bool HookRequested = false;
    std::vector<TInputOptions> InputOptions;
    std::vector<TOutputOptions> OutputOptions;
};

} // namespace ffw
