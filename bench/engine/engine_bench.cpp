// Converts the same file with the engine and with the `ffmpeg` command
// (same encoders, bit rates, size and thread settings), alternating, each in
// a process of its own, and prints the median wall-time and peak-memory
// ratios; then the cost of the frame-hook path against the plain run.
//
//   bench_engine [runs]                 the comparison (default 5 runs each)
//   bench_engine --convert MODE IN OUT  one engine conversion (used by the above)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/convert_engine.h"
#include "media/fastdib.h"

using namespace ffw;

namespace {

const char *const kVideoBitrate = "1000000";
const char *const kAudioBitrate = "128000";

int ConvertWithEngine(const QString &mode, const QString &in, const QString &out)
{
    TConvertEngine engine;
    if (!engine.LibrariesLoaded() && !engine.LoadLibraries(QString())) {
        fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg));
        return 2;
    }
    engine.Verbosity = -1;
    bool failed = false;
    engine.OnTerminate = [&](void *, const TTerminateInfo &info) {
        if (info.Exception) {
            failed = true;
            fprintf(stderr, "%s\n", qPrintable(info.ExceptionMsg));
        }
    };
    if (mode == "hook-return")
        engine.OnCustomHook = [](void *, PHookInfo info) { info->BitmapChanged = false; };
    else if (mode == "hook-write")
        engine.OnCustomHook = [](void *, PHookInfo info) {
            // Touch the picture so the write-back carries a change.
            TFastDIB &b = *info->Bitmap;
            b.Row(0)[0] ^= 1;
        };
    const int t = engine.AddTask(in, nullptr);
    TOutputOptions o;
    o.VideoCodec = "libx264";
    o.AudioCodec = "aac";
    o.VideoBitrate = atoi(kVideoBitrate);
    o.AudioBitrate = atoi(kAudioBitrate);
    o.FrameSize = "640x480";
    o.Hook = mode != "plain";
    // The engine decodes on one thread (so does the ffmpeg command below,
    // with "-threads 1" before its input); libx264 picks its own thread
    // count on both sides.
    if (t < 0 || !engine.SetOutputFile(t, out, &o)) {
        fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg));
        return 2;
    }
    engine.StartTask(0);
    return failed ? 1 : 0;
}

struct Sample {
    double Seconds = 0;
    long PeakKiB = 0;
};

Sample RunChild(const std::vector<std::string> &args)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Sample s;
    s.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.PeakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "failed: %s ...\n", args[0].c_str());
        exit(1);
    }
    return s;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && !strcmp(argv[1], "--convert")) {
        QCoreApplication::setApplicationName("bench_engine");
        return ConvertWithEngine(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const char *fixtures = getenv("FFW_FIXTURES_DIR");
    const std::string in = std::string(fixtures ? fixtures : FFW_FIXTURES_DIR) + "/bench_640x480_10s.mp4";
    if (access(in.c_str(), R_OK) != 0) {
        fprintf(stderr, "missing fixture %s\n", in.c_str());
        return 1;
    }
    const std::string self = QFile::decodeName(argv[0]).toStdString();
    const std::string tmp = QDir::tempPath().toStdString() + "/ffw_bench_engine_" + std::to_string(getpid());
    const std::string out = tmp + "_out.mp4";
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-y", "-v", "error", "-threads", "1", "-i", in,
                                             "-c:v", "libx264", "-b:v", kVideoBitrate, "-s", "640x480",
                                             "-c:a", "aac", "-b:a", kAudioBitrate, out};
    auto engine = [&](const char *mode) { return std::vector<std::string>{self, "--convert", mode, in, out}; };

    std::vector<double> tEngine, tFfmpeg, mEngine, mFfmpeg, tReturn, tWrite;
    for (int i = 0; i < runs; ++i) {
        const Sample e = RunChild(engine("plain"));
        const Sample f = RunChild(ffmpeg);
        const Sample r = RunChild(engine("hook-return"));
        const Sample w = RunChild(engine("hook-write"));
        tEngine.push_back(e.Seconds);
        mEngine.push_back(double(e.PeakKiB));
        tFfmpeg.push_back(f.Seconds);
        mFfmpeg.push_back(double(f.PeakKiB));
        tReturn.push_back(r.Seconds);
        tWrite.push_back(w.Seconds);
        fprintf(stderr, "run %d: engine %.2fs ffmpeg %.2fs hook-return %.2fs hook-write %.2fs\n", i + 1, e.Seconds,
                f.Seconds, r.Seconds, w.Seconds);
    }
    unlink(out.c_str());
    printf("median wall time: engine %.3fs, ffmpeg %.3fs\n", Median(tEngine), Median(tFfmpeg));
    printf("engine / ffmpeg wall time:   %.3f (goal <= 1.05)\n", Median(tEngine) / Median(tFfmpeg));
    printf("engine / ffmpeg peak memory: %.3f (%.0f KiB / %.0f KiB)\n", Median(mEngine) / Median(mFfmpeg),
           Median(mEngine), Median(mFfmpeg));
    printf("hook bound, returning at once / plain: %.3f\n", Median(tReturn) / Median(tEngine));
    printf("hook writing the picture back / plain: %.3f\n", Median(tWrite) / Median(tEngine));
    return 0;
}
