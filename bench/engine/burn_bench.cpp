// The cost of burning a subtitle into the picture: a 1080p H.264 clip of
// 10 s converted to MPEG-4 1280x720, plain and with a subtitle file burned
// in (a cue every two seconds), by the engine and by the `ffmpeg` command
// (`-vf subtitles=...`), alternating; prints the median wall times and the
// ratio burned / plain of each side.  Also the start of a burn from a track
// inside the clip, which reads the track when the run starts.
//
//   bench_burn [runs]        (default 5)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/convert_engine.h"

using namespace ffw;

namespace {

bool Ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-y", "-v", "error"} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One conversion by the engine; its wall time in seconds, < 0 on failure.
double Engine(const QString &in, const QString &out, const TTrackSource &burn)
{
    TConvertEngine engine;
    engine.Verbosity = -1;
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("mpeg4");
    o.VideoBitrate = 4000000;
    o.FrameSize = QStringLiteral("1280x720");
    o.DisableSubtitle = true;
    o.BurnSubtitle = burn;
    std::vector<TTerminateInfo> ends; // the task's report, then the final one
    engine.OnTerminate = [&](void *, const TTerminateInfo &info) { ends.push_back(info); };
    QElapsedTimer t;
    t.start();
    const int task = engine.AddTask(in, nullptr);
    if (task < 0 || !engine.SetOutputFile(task, out, &o))
        return -1;
    engine.StartTask(1);
    while (ends.empty() || ends.back().TaskIndex >= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    QFile::remove(out);
    if (ends.front().Exception)
        fprintf(stderr, "%s\n", qPrintable(ends.front().ExceptionMsg));
    return ends.front().Exception ? -1 : seconds;
}

double Command(const QString &in, const QString &out, const QString &filter)
{
    QStringList args{"-i", in, "-an", "-sn", "-c:v", "mpeg4", "-b:v", "4000000"};
    args << "-vf" << (filter.isEmpty() ? QStringLiteral("scale=1280:720") : filter + QStringLiteral(",scale=1280:720"));
    args << out;
    QElapsedTimer t;
    t.start();
    const bool ok = Ffmpeg(args);
    QFile::remove(out);
    return ok ? double(t.nsecsElapsed()) / 1e9 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    {
        TConvertEngine probe;
        if (!probe.LibrariesLoaded() && !probe.LoadLibraries(QString())) {
            fprintf(stderr, "%s\n", qPrintable(probe.LastErrMsg));
            return 2;
        }
    }
    QTemporaryDir dir;
    const QString clip = dir.filePath("hd.mkv"), srt = dir.filePath("cues.srt"), inside = dir.filePath("inside.mkv");
    QFile cues(srt);
    if (!cues.open(QIODevice::WriteOnly))
        return 2;
    for (int i = 0; i < 5; ++i)
        cues.write(QString::asprintf("%d\n00:00:%02d,000 --> 00:00:%02d,000\nThe subtitle number %d\n\n", i + 1, 2 * i,
                                     2 * i + 1, i + 1)
                       .toUtf8());
    cues.close();
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=10", "-c:v", "libx264", "-preset", "veryfast",
                 "-pix_fmt", "yuv420p", clip}) ||
        !Ffmpeg({"-i", clip, "-i", srt, "-map", "0", "-map", "1", "-c", "copy", inside})) {
        fprintf(stderr, "could not make the clip\n");
        return 2;
    }
    const QString out = dir.filePath("out.mkv");
    std::vector<double> plain, burned, insideBurned, cmdPlain, cmdBurned;
    for (int r = 0; r < runs; ++r) {
        plain.push_back(Engine(clip, out, {}));
        burned.push_back(Engine(clip, out, {srt, 0}));
        insideBurned.push_back(Engine(inside, out, {QString(), 1}));
        cmdPlain.push_back(Command(clip, out, QString()));
        cmdBurned.push_back(Command(clip, out, QStringLiteral("subtitles=") + srt));
        if (std::min({plain.back(), burned.back(), insideBurned.back(), cmdPlain.back(), cmdBurned.back()}) < 0)
            return 1;
    }
    printf("1080p H.264 10 s -> MPEG-4 1280x720, median of %d runs (s):\n", runs);
    printf("  engine  plain %.2f  burned (file beside) %.2f  burned (track inside) %.2f\n", Median(plain),
           Median(burned), Median(insideBurned));
    printf("  ffmpeg  plain %.2f  burned (file beside) %.2f\n", Median(cmdPlain), Median(cmdBurned));
    printf("  burned / plain: engine %.3f, ffmpeg %.3f; engine burned / ffmpeg burned %.3f\n",
           Median(burned) / Median(plain), Median(cmdBurned) / Median(cmdPlain), Median(burned) / Median(cmdBurned));
    return 0;
}
