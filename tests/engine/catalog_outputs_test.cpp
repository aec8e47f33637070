// Every profile of the shipped catalog gives the engine an output that opens
// with the expected streams, and whose encoders accept their settings.  The
// records are made the way the program's option builder makes them (the
// encoder names and container rules that matter for opening).
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "base/library_lock.h"
#include "profiles/format_reader.h"

using namespace ffw;
using namespace ffw::test;

namespace {

// Builds, for each profile in the catalog file, the output options the program's option builder
// would make, then has the conversion engine set up an output from one fixture file and checks the
// streams it prepared. RecordFor turns a profile's fields into TOutputOptions and returns through
// `ext` the ending the output name must carry, since some branches choose by that ending. The test
// loads the engine libraries, parses the catalog, and for each profile adds a task, sets its
// output, checks the video and sound setups, opens each encoder, then removes the task.
TOutputOptions RecordFor(const TFormat &f, QString &ext)
{
    TOutputOptions o;
    // Lower-cased once so every ending comparison below matches regardless of case.
    ext = f.Ext.toLower();
    if (f.Channels > 0) o.AudioChannels = f.Channels;
    if (f.Sample_Rate > 0) o.AudioSampleRate = int(f.Sample_Rate);
    if (f.Width > 0 && f.Height > 0) o.FrameSize = QStringLiteral("%1x%2").arg(f.Width).arg(f.Height);
    if (f.Frame_Rate > 0) o.FrameRate = QString::number(f.Frame_Rate);
    if (f.Video_Bitrate > 0) o.VideoBitrate = int(f.Video_Bitrate);
    if (f.Audio_Bitrate > 0) o.AudioBitrate = int(f.Audio_Bitrate);
    QString ve = f.VideoEncoder.toLower(), ae = f.AudioEncoder.toLower();
    // "default" counts as no encoder, so the emptiness tests of the later branches treat it like
    // an unset field.
    if (ve == "default") ve.clear();
    if (ae == "default") ae.clear();
    static const QMap<QString, QString> video{{"divx", "mpeg4"}, {"xvid", "libxvid"}, {"wmv3", "wmv2"},
                                              {"x264", "libx264"}, {"h264", "libx264"}};
    static const QMap<QString, QString> audio{{"aac", "libfaac"}, {"mp3", "libmp3lame"}, {"mp2a", "mp2"},
                                              {"wma7", "wmav2"}};
    if (!ve.isEmpty()) {
        // A name missing from the map passes through unchanged: "mpeg4" stays "mpeg4", while
        // "x264" becomes "libx264".
        o.VideoCodec = video.value(ve, ve);
        if (o.VideoCodec == "libx264")
            o.VideoPreset = "libx264-default";
        if (ve == "divx")
            o.VideoTag = "DIVX";
    }
    if (!ae.isEmpty())
        o.AudioCodec = audio.value(ae, ae);
    // The branches are tried in order and only one runs: an .mp4 profile named PSP takes the psp
    // branch, and the empty .ogg branch keeps ogg profiles out of the later ones.
    if (ext == ".flv" || ext == ".swf") {
        // Any other rate, including 0 for an unset field, becomes 22050.
        if (o.AudioSampleRate != 11025 && o.AudioSampleRate != 22050 && o.AudioSampleRate != 44100)
            o.AudioSampleRate = 22050;
    } else if (ext == ".ogg") {
    } else if (f.Name.contains("PSP") || f.Name.contains("PS3")) {
        o.FileFormat = "psp";
    } else if (ext == ".mp4" && ve.isEmpty()) {
        if (f.TypeCode == "PS3 ")
            o.FileFormat = "psp";
    } else if (ext == ".rm10" || ext == ".rm20") {
        o.VideoCodec = ext == ".rm10" ? "rv10" : "rv20";
        // The output name then ends in ".rm", for example "p3_rv10.rm".
        ext = ext == ".rm10" ? "_rv10.rm" : "_rv20.rm";
    } else if (ext == ".mp4" && ae.isEmpty()) {
        o.AudioCodec = "libfaac";
    } else if (ext == ".wmv") {
        o.VideoCodec = ve.isEmpty() ? "wmv2" : ve;
        o.AudioCodec = ae.isEmpty() ? "wmav2" : ae;
    } else if (ext == ".mkv") {
        o.VideoCodec = "libx264";
        o.VideoPreset = "libx264-default";
    } else if (ext == ".wma") {
        o.DisableVideo = true;
        o.AudioCodec = "wmav2";
    } else if (ext == ".mpg") {
        if (f.TypeCode.compare("mpg1", Qt::CaseInsensitive) == 0) o.VideoCodec = "mpeg1video";
        if (f.TypeCode.compare("mpg2", Qt::CaseInsensitive) == 0) o.VideoCodec = "mpeg2video";
    }
    // Width and height both 0 mean a sound-only profile; otherwise the ratio is written in
    // decimal, 320x240 giving "1.33333".
    if (f.Width + f.Height == 0)
        o.DisableVideo = true;
    else
        o.AspectRatio = QString::number(double(f.Width) / f.Height);
    // With subtitles off, the stream count checked below counts only video and sound.
    o.DisableSubtitle = true;
    return o;
}

TEST(CatalogOutputs, EveryProfileOpensAndItsEncodersAcceptTheSettings)
{
    LoadEngineLibraries();
    QFile file(QStringLiteral(FFW_SOURCE_DIR "/data/format.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const TFormatReadResult catalog = ReadFormatEntries(CatalogTextLines(file.readAll()));
    ASSERT_TRUE(catalog.Error.isEmpty()) << catalog.Error.toStdString();
    ASSERT_GT(catalog.Entries.size(), 20);
    QTemporaryDir dir;
    TConvertEngine engine;
    int n = 0;
    for (const TFormat &f : catalog.Entries) {
        SCOPED_TRACE(f.Name.toStdString());
        if (f.VideoEncoder == "copy")
            continue; // opens no encoder; copying is tried on real files elsewhere
        QString ext;
        TOutputOptions o = RecordFor(f, ext);
        const int t = engine.AddTask(Fixture("mp4_h264_aac.mp4"), nullptr);
        ASSERT_GE(t, 0) << engine.LastErrMsg.toStdString();
        // A running number keeps each profile's output name distinct in the temporary directory.
        const QString out = dir.filePath(QStringLiteral("p%1%2").arg(n++).arg(ext));
        ASSERT_TRUE(engine.SetOutputFile(t, out, &o)) << engine.LastErrMsg.toStdString();
        const TConvertTask *task = engine.Task(t);
        const TOutputStreamSetup *v = FindStream(*task, 0, AVMEDIA_TYPE_VIDEO);
        const TOutputStreamSetup *a = FindStream(*task, 0, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(v != nullptr, f.Width > 0);
        // A picture without sound (an animated GIF) has no sound stream.
        const bool silent = f.Width > 0 && f.AudioEnclist.isEmpty() && f.AudioEncoder.isEmpty() && f.Sample_Rate == 0;
        EXPECT_EQ(a == nullptr, silent);
        // For example, video with sound gives 2 streams, sound alone 1, and a silent picture 1.
        EXPECT_EQ(task->Output(0).Container->Streams.size(), size_t((f.Width > 0 ? 1 : 0) + (silent ? 0 : 1)));
        if (v) {
            EXPECT_EQ(v->EncoderCtx->width, f.Width);
            EXPECT_EQ(v->EncoderCtx->height, f.Height);
        }
        for (const TOutputStreamSetup *s : {v, a}) {
            if (!s)
                continue;
            std::lock_guard lock(MediaLibraryLock());
            // Zero means the encoder accepted the width, height, rates and bitrates the engine set
            // from the profile.
            EXPECT_EQ(avcodec_open2(s->EncoderCtx.get(), s->Encoder, nullptr), 0) << s->Encoder->name;
        }
        // The task is removed so each profile starts from an engine holding only its own task.
        engine.RemoveTask(t);
    }
}

} // namespace
