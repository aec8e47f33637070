#include "convert/option_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "convert/codec_rules.h"
#include "convert/key_picture.h"
#include "convert/loudness_options.h"
#include "convert/track_plan.h"
#include "engine/convert_engine.h"
#include "platform/program_folder.h"

namespace ffw {


namespace {

// Extensions of audio files whose pictures (cover art) are never read.
const QLatin1String kAudioExtensions("aac ac3 mp2 mp3 wav wma mka au aiff flac");

// Picture sizes a 3GP phone takes as they are with H.263.
bool IsH263Size(const QString &frameSize)
{
    static const QStringList sizes{QStringLiteral("128x96"), QStringLiteral("176x144"), QStringLiteral("352x288"),
                                   QStringLiteral("704x576"), QStringLiteral("1408x1152")};
    return sizes.contains(frameSize);
}

// Nearest integer, halves to even.
int RoundEven(double v) { return int(std::nearbyint(v)); }

// Half the surplus, rounded down to an even number, so each bar is even.
int EvenBar(int surplus) { return 2 * ((surplus / 2) / 2); }

} // namespace

QString DecimalText(double value)
{
    // Fifteen significant digits: enough for every frame rate and ratio the
    // profiles hold, and short for the common ones.
    return QString::number(value, 'g', 15);
}

TPictureFit FitPicture(int sw, int sh, int W, int H)
{
    TPictureFit fit{W, H, 0, 0, 0, 0};
    if (sw <= 0 || sh <= 0 || W <= 0 || H <= 0)
        return fit; // no proportions to keep
    const double a = double(sw) / double(sh);
    if (sw > sh) {
        const int h = RoundEven(W / a);
        if (h > H) {
            const int w = RoundEven(H * a);
            const int p = EvenBar(W - w);
            fit.Width = W - 2 * p;
            fit.PadLeft = fit.PadRight = p;
        } else {
            const int p = EvenBar(H - h);
            fit.Height = H - 2 * p;
            fit.PadTop = fit.PadBottom = p;
        }
    } else {
        const int w = RoundEven(H * a);
        if (w > W) {
            const int h = RoundEven(W / a);
            const int p = EvenBar(H - h);
            fit.Height = H - 2 * p;
            fit.PadTop = fit.PadBottom = p;
        } else {
            const int p = EvenBar(W - w);
            fit.Width = W - 2 * p;
            fit.PadLeft = fit.PadRight = p;
        }
    }
    return fit;
}

QString ClaimNumberedName(const QString &folder, const QString &base, const QString &ext)
{
    // The merge folder is shared by every process of the user (the program
    // and the command-line tool): a name is only ours once the file exists,
    // so it is created here, not when the engine opens it a moment later.
    for (int tries = 0; tries < 1000; ++tries) {
        const QString name = NumberedOutputName(folder, base, ext);
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // The engine may replace this empty file, and only it, with the
            // finished output.
            NoteClaimedOutputFile(name);
            return name;
        }
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink())
            return name; // not creatable at all: the engine reports why
    }
    return NumberedOutputName(folder, base, ext);
}

bool TaskCopiesPictures(const TTree &t)
{
    return t.VideoEncoder.compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0;
}

TInputOptions BuildInputOptions(const TTree &t, const TBuilderSettings &settings)
{
    TInputOptions o;
    o.FileName = t.FileName;
    const QString ext = QFileInfo(t.FileName).suffix().toLower();
    if (!ext.isEmpty() && QString(kAudioExtensions).contains(ext))
        o.ExtOptions = QStringLiteral("vn=1");
    if (t.ClipOn && TaskCopiesPictures(t))
        o.StartTime = KeyPictureAtOrBefore(t.FileName, t.ClipStart);
    else if (t.ClipOn && settings.ClipMode == TClipMode::Speed)
        o.StartTime = t.ClipStart;
    return o;
}

std::optional<TOutputOptions> BuildOutputOptions(TTree &t, const TBuildContext &context)
{
    const TBuilderSettings &settings = context.Settings;
    // The joined output of a merge: its members are converted already.
    const bool joining = context.Batch.MergeRunning;
    if (t.ProfileName == StateNone || t.State == StateDone)
        return std::nullopt;

    TOutputOptions o;
    o.JoinInputs = context.Batch.JoinFlag;
    o.Tag = t.TaskID;
    QString ext = t.Ext.toLower();
    const bool copyVideo = TaskCopiesPictures(t);
    const bool copyAudio = t.AudioEncoder.compare(QLatin1String("copy"), Qt::CaseInsensitive) == 0;
    if (ext == QLatin1String(kSourceExtension))
        ext = QLatin1Char('.') + QFileInfo(t.FileName).suffix().toLower();

    if (t.Norm >= 0 && t.Norm <= 2)
        o.TargetNorm = t.Norm;
    if (t.Channels > 0)
        o.AudioChannels = t.Channels;
    if (t.Volume != -1)
        o.AudioVolume = t.Volume;
    if (t.Sample_Rate > 0)
        o.AudioSampleRate = int(t.Sample_Rate);
    if (t.Width > 0 && t.Height > 0)
        o.FrameSize = QStringLiteral("%1x%2").arg(t.Width).arg(t.Height);
    if (t.Frame_Rate > 0)
        o.FrameRate = DecimalText(t.Frame_Rate);
    if (!t.AspectRatio.isEmpty() && t.AspectRatio != QLatin1String("Auto"))
        o.AspectRatio = t.AspectRatio;
    if (t.Video_Bitrate > 0)
        o.VideoBitrate = int(t.Video_Bitrate);
    if (t.Audio_Bitrate > 0)
        o.AudioBitrate = int(t.Audio_Bitrate);

    // The encoder names are normalised in the task itself.
    if (t.VideoEncoder == QLatin1String("Default"))
        t.VideoEncoder.clear();
    if (t.AudioEncoder == QLatin1String("Default"))
        t.AudioEncoder.clear();
    t.VideoEncoder = t.VideoEncoder.toLower();
    t.AudioEncoder = t.AudioEncoder.toLower();
    if (!t.VideoEncoder.isEmpty()) {
        o.VideoCodec = VideoCodecForEncoder(t.VideoEncoder);
        if (t.VideoEncoder == QLatin1String("divx"))
            o.VideoTag = QStringLiteral("DIVX");
        else if (t.VideoEncoder == QLatin1String("x264") || t.VideoEncoder == QLatin1String("h264"))
            o.VideoPreset = QStringLiteral("libx264-default");
    }
    if (!t.AudioEncoder.isEmpty())
        o.AudioCodec = AudioCodecForEncoder(t.AudioEncoder);

    // Container rules: the first that matches applies.
    if (ext == QLatin1String(".flv") || ext == QLatin1String(".swf")) {
        if (o.AudioSampleRate != 11025 && o.AudioSampleRate != 22050 && o.AudioSampleRate != 44100)
            o.AudioSampleRate = 22050;
    } else if (ext == QLatin1String(".ogg")) {
    } else if (t.ProfileName.contains(QLatin1String("PSP")) || t.ProfileName.contains(QLatin1String("PS3"))) {
        o.FileFormat = QStringLiteral("psp");
    } else if (ext == QLatin1String(".mp4") && t.VideoEncoder.isEmpty()) {
        if (t.TypeCode == QLatin1String("PS3 "))
            o.FileFormat = QStringLiteral("psp");
    } else if (ext == QLatin1String(".rm10")) {
        o.VideoCodec = QStringLiteral("rv10");
        ext = QStringLiteral("_rv10.rm");
    } else if (ext == QLatin1String(".rm20")) {
        o.VideoCodec = QStringLiteral("rv20");
        ext = QStringLiteral("_rv20.rm");
    } else if (ext == QLatin1String(".mp4") && t.AudioEncoder.isEmpty()) {
        o.AudioCodec = QStringLiteral("aac");
    } else if (ext == QLatin1String(".wmv")) {
        o.VideoCodec = t.VideoEncoder.isEmpty() ? QStringLiteral("wmv2") : t.VideoEncoder;
        o.AudioCodec = t.AudioEncoder.isEmpty() ? QStringLiteral("wmav2") : t.AudioEncoder;
    } else if (ext == QLatin1String(".mkv")) {
        o.VideoCodec = QStringLiteral("libx264");
        o.VideoPreset = QStringLiteral("libx264-default");
    } else if (ext == QLatin1String(".wma")) {
        o.DisableVideo = true;
        o.AudioCodec = QStringLiteral("wmav2");
    } else if (ext == QLatin1String(".asf")) {
    } else if (ext == QLatin1String(".3gp") || ext == QLatin1String(".3g2")) {
        if (o.VideoCodec != QLatin1String("mpeg4") && !IsH263Size(o.FrameSize)) {
            o.VideoCodec = QStringLiteral("mpeg4");
            o.AudioCodec = QStringLiteral("aac");
            o.AudioBitrate = 128000;
            o.AudioSampleRate = 44100;
        }
        if (o.VideoCodec != QLatin1String("mpeg4")) {
            o.AudioChannels = 1;
            o.AudioSampleRate = 8000;
            if (o.AudioBitrate > 12200)
                o.AudioBitrate = 12200;
        }
    } else if (ext == QLatin1String(".mpg")) {
        if (t.TypeCode == QLatin1String("mpg1") || t.TypeCode == QLatin1String("MPG1"))
            o.VideoCodec = QStringLiteral("mpeg1video");
        else if (t.TypeCode == QLatin1String("mpg2") || t.TypeCode == QLatin1String("MPG2"))
            o.VideoCodec = QStringLiteral("mpeg2video");
    }

    // Copied streams keep what the source has: no picture or sound setting
    // applies, and the container rules' encoders give way.
    if (copyVideo) {
        o.VideoCodec = QStringLiteral("copy");
        o.VideoPreset.clear();
        o.VideoTag.clear();
        o.FrameSize.clear();
        o.FrameRate.clear();
        o.AspectRatio.clear();
        o.VideoBitrate = -1;
    }
    if (copyAudio) {
        o.AudioCodec = QStringLiteral("copy");
        o.AudioSampleRate = -1;
        o.AudioChannels = -1;
        o.AudioBitrate = -1;
        o.AudioVolume = -1;
    }

    // The fitting below works on the kept part of the picture.
    int sw = t.SourceWidth, sh = t.SourceHeight;
    if (copyVideo) {
        // Nothing to crop, fit or pad: the pictures are not decoded.
    } else if (t.CropOn) {
        o.ExtOptions = QStringLiteral("croptop=%1\r\ncropbottom=%2\r\ncropleft=%3\r\ncropright=%4\r\n")
                           .arg(t.CropTop)
                           .arg(t.SourceHeight - t.CropBottom)
                           .arg(t.CropLeft)
                           .arg(t.SourceWidth - t.CropRight);
        sw = t.CropRight - t.CropLeft;
        sh = t.CropBottom - t.CropTop;
    }

    if (copyVideo) {
    } else if (t.Width + t.Height == 0) {
        o.DisableVideo = true;
    } else if ((t.AspectRatio.isEmpty() || t.AspectRatio == QLatin1String("Auto")) && t.Width > 0 && t.Height > 0 &&
               sw > 0 && sh > 0) {
        o.AspectRatio = DecimalText(double(t.Width) / double(t.Height));
        const TPictureFit fit = FitPicture(sw, sh, t.Width, t.Height);
        o.PadTop = fit.PadTop;
        o.PadBottom = fit.PadBottom;
        o.PadLeft = fit.PadLeft;
        o.PadRight = fit.PadRight;
        o.PadColor = 0;
        if (fit.Width > 0 && fit.Height > 0)
            o.FrameSize = QStringLiteral("%1x%2").arg(fit.Width).arg(fit.Height);
    }

    if (t.IsMerge) {
        const QString folder =
            settings.MergeFolder.isEmpty() ? UserDataFolder() + QStringLiteral("Merge") : settings.MergeFolder;
        // A folder removed by the user must not make every merge fail.
        QDir().mkpath(folder);
        o.FileName = ClaimNumberedName(folder, QStringLiteral("Merge_Temp"), ext);
    } else if (settings.OutputName) {
        o.FileName = settings.OutputName(t, settings.OutputFolder, ext);
        if (o.FileName.isEmpty())
            return std::nullopt;
    } else {
        o.FileName = NumberedOutputName(settings.OutputFolder, QFileInfo(t.OutputName).completeBaseName(), ext);
    }

    if (t.ClipOn) {
        // Copied pictures can only start at a key picture: the input is
        // sought instead (BuildInputOptions).
        if (settings.ClipMode == TClipMode::Accuracy && !copyVideo)
            o.StartTime = t.ClipStart;
        // Copied pictures start at the key picture before the clip; the
        // clip's end stays where it was chosen.
        o.Duration = t.ClipEnd - (copyVideo ? KeyPictureAtOrBefore(t.FileName, t.ClipStart) : t.ClipStart);
    }

    // The tracks: every one the container holds, or the task's choice; the
    // joined output of a merge takes its members' (PlanJoinedTracks).
    o.DisableSubtitle = true;
    if (!joining) {
        const TTrackTarget target{ext, o.FileFormat, o.DisableVideo, copyAudio};
        PlanTracks(t, ReadTaskTracks(t), target, o);
    }

    if (joining) {
        if (t.Width > 0 && t.Height > 0)
            o.AspectRatio = DecimalText(double(t.Width) / double(t.Height));
    } else {
        o.Hook = t.EffectOn && !copyVideo;
    }
    ApplyCodecRules(t, o);
    ApplyLoudness(t, o);
    return o;
}

int AddTaskInput(TConvertEngine &engine, int TaskIndex, const TInputOptions &Options, bool NewTask)
{
    if (NewTask)
        return engine.AddTask(Options.FileName, &Options);
    engine.AddInputFile(TaskIndex, Options.FileName, &Options);
    return TaskIndex;
}

bool AddTaskOutput(TConvertEngine &engine, int TaskIndex, const TOutputOptions &Options, const TTree &task,
                   TBatchRun &batch)
{
    const bool ok = engine.SetOutputFile(TaskIndex, Options.FileName, &Options);
    if (ok) {
        if (!batch.MergeRunning)
            batch.RunTaskIDs << QString::number(task.TaskID);
        if (task.IsMerge)
            batch.MergeTemp << Options.FileName;
    } else {
        engine.RemoveTask(TaskIndex);
        // A merge member's claimed name must not stay behind empty.
        if (task.IsMerge && QFileInfo(Options.FileName).size() == 0)
            QFile::remove(Options.FileName);
    }
    return ok;
}

} // namespace ffw
