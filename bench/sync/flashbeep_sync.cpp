// The two halves of the sync measurement that av_sync.sh drives:
//
//   flashbeep_sync measure FILE             prints flashes, first and last offset (ms)
//   flashbeep_sync convert OUT IN [IN2]     converts IN with the engine (IN2: joined
//                                           after it); MP4 gets mpeg4 + aac, FLV flv + libmp3lame
//   flashbeep_sync clip OUT IN SECONDS      the same from a start position in IN
//   flashbeep_sync make OUT SECONDS         makes a flash/beep MP4 (mpeg4 + aac) with
//                                           the ffmpeg command
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

#include "av_offset.h"
#include "engine/convert_engine.h"

using namespace ffw;

namespace {

int Measure(const QString &file)
{
    const test::FlashBeepOffsets r = test::MeasureFlashBeep(file);
    if (r.Offsets.empty()) {
        fprintf(stderr, "%s: no flash with a beep\n", qPrintable(file));
        return 1;
    }
    printf("%zu %.3f %.3f %.3f\n", r.Offsets.size(), r.First() * 1000, r.Last() * 1000, r.Flashes.front() * 1000);
    return 0;
}

int Convert(const QString &out, const QStringList &inputs, double start = 0)
{
    TConvertEngine engine;
    if (!engine.LibrariesLoaded() && !engine.LoadLibraries(QString())) {
        fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg));
        return 2;
    }
    engine.Verbosity = -1;
    bool done = false, failed = false;
    engine.OnTerminate = [&](void *, const TTerminateInfo &info) {
        if (info.TaskIndex < 0)
            done = true;
        else if (info.Exception || !info.Finished) {
            failed = true;
            fprintf(stderr, "%s\n", qPrintable(info.ExceptionMsg));
        }
    };
    TInputOptions in;
    if (start > 0)
        in.StartTime = int64_t(start * 1e6);
    const int t = engine.AddTask(inputs[0], &in);
    if (t < 0) {
        fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg));
        return 1;
    }
    for (int i = 1; i < inputs.size(); ++i)
        if (!engine.AddInputFile(t, inputs[i], nullptr)) {
            fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg));
            return 1;
        }
    TOutputOptions o;
    const bool flv = QFileInfo(out).suffix().compare(QLatin1String("flv"), Qt::CaseInsensitive) == 0;
    o.VideoCodec = flv ? QStringLiteral("flv") : QStringLiteral("mpeg4");
    o.AudioCodec = flv ? QStringLiteral("libmp3lame") : QStringLiteral("aac");
    o.JoinInputs = inputs.size() > 1;
    if (!engine.SetOutputFile(t, out, &o)) {
        fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg));
        return 1;
    }
    engine.StartTask(0);
    return done && !failed ? 0 : 1;
}

int Make(const QString &out, int seconds)
{
    QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    args << test::FlashBeepArgs(seconds, {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac"}) << out;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("ffmpeg"), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return 1;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("measure"))
        return Measure(args[1]);
    if (args.size() >= 3 && args[0] == QLatin1String("convert"))
        return Convert(args[1], args.mid(2));
    if (args.size() == 3 && args[0] == QLatin1String("make"))
        return Make(args[1], args[2].toInt());
    if (args.size() == 4 && args[0] == QLatin1String("clip"))
        return Convert(args[1], {args[2]}, args[3].toDouble());
    fprintf(stderr, "usage: flashbeep_sync measure FILE | convert OUT IN [IN2] | clip OUT IN SECONDS | make OUT SECONDS\n");
    return 2;
}
