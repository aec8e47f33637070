// Player benchmark: plays a 10 s 640x480 H.264 + AAC file to its end in a
// 640x480 player window and compares the CPU time with `ffplay -autoexit`
// playing the same file at the same size, both under the same X server
// (run it under xvfb-run) with SDL's dummy sound driver.  It also measures
// the A/V drift: the reported position against the audio clock at every
// report after the first second.
//
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/player_bench [runs]
//
// Internally the program runs itself as a child ("--play FILE OUT") so the
// CPU time of both sides is measured the same way, per process.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "base/media_common.h"
#include "media/media_player.h"
#include "preview/player_window.h"

extern char **environ;

using namespace ffw;

namespace {

int PlayOnce(const QString &file, const QString &out)
{
    TPlayerWindow window;
    window.resize(640, 480);
    window.show();
    TMediaPlayer player;
    if (!player.LoadLibraries(QString()))
        return 2;
    bool ended = false;
    std::vector<double> drift;   // ms, after the first second
    double start = -1;
    std::mutex m;
    player.OnState = [&](void *, TPlayState s) { ended |= s == psEnd; };
    player.OnClockReport = [&](int64_t position, int64_t audio) {
        if (audio == NoMediaTime)
            return;
        std::lock_guard<std::mutex> g(m);
        if (start < 0)
            start = position;
        if (position - start >= 1000000 && position < 9900000) {
            drift.push_back((position - audio) / 1000.0);
            if (getenv("FFW_BENCH_TRACE"))
                std::fprintf(stderr, "%lld %lld %.1f\n", (long long)position, (long long)audio, drift.back());
        }
    };
    if (!player.Open(file, &window, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(player.LastErrMsg));
        return 2;
    }
    QElapsedTimer t;
    t.start();
    while (!ended && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    player.Stop(true);
    std::lock_guard<std::mutex> g(m);
    double maxAbs = 0;
    for (double d : drift)
        maxAbs = std::max(maxAbs, std::fabs(d));
    std::sort(drift.begin(), drift.end());
    const double median = drift.empty() ? 0 : drift[drift.size() / 2];
    QFile f(out);
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray::number(maxAbs) + " " + QByteArray::number(median) + " " +
                QByteArray::number(qulonglong(drift.size())) + " " + (ended ? "1" : "0") + "\n");
    return ended ? 0 : 1;
}

// Runs a command and returns its CPU time (user + system) in seconds.
double RunMeasured(const std::vector<std::string> &args, int &status)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        status = -1;
        return 0;
    }
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (argc == 4 && std::string(argv[1]) == "--play") {
        QApplication app(argc, argv);
        return PlayOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (!getenv("DISPLAY")) {
        std::fprintf(stderr, "run under an X server: xvfb-run -a -s \"-screen 0 1024x768x24\" %s [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char *dir = getenv("FFW_FIXTURES_DIR");
    const std::string file = std::string(dir ? dir : FFW_FIXTURES_DIR) + "/bench_640x480_10s.mp4";
    const std::string out = "/tmp/player_bench_" + std::to_string(getpid()) + ".txt";
    std::vector<double> ours, theirs, driftMax, driftMedian;
    for (int i = 0; i < runs; ++i) {
        int st = 0;
        const double cpu = RunMeasured({argv[0], "--play", file, out}, st);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            std::fprintf(stderr, "player run %d failed (status %d)\n", i, st);
            return 1;
        }
        ours.push_back(cpu);
        double mx = 0, md = 0;
        unsigned long n = 0;
        int ended = 0;
        if (FILE *f = std::fopen(out.c_str(), "r")) {
            if (std::fscanf(f, "%lf %lf %lu %d", &mx, &md, &n, &ended) != 4)
                n = 0;
            std::fclose(f);
        }
        driftMax.push_back(mx);
        driftMedian.push_back(md);
        const double ref = RunMeasured({"ffplay", "-autoexit", "-loglevel", "quiet", "-x", "640", "-y", "480",
                                        "-window_title", "ffplay-bench", file},
                                       st);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            std::fprintf(stderr, "ffplay run %d failed (status %d)\n", i, st);
            return 1;
        }
        theirs.push_back(ref);
        std::printf("run %d: player %.3f s CPU, ffplay %.3f s CPU, drift max |%.1f| ms median %.1f ms over %lu reports\n",
                    i + 1, cpu, ref, mx, md, n);
        std::fflush(stdout);
    }
    std::remove(out.c_str());
    const double o = Median(ours), t = Median(theirs);
    std::printf("median CPU: player %.3f s, ffplay %.3f s, ratio player/ffplay %.2f (goal <= 1.2)\n", o, t, o / t);
    std::printf("A/V drift after the first second: worst |drift| %.1f ms over all runs, median of run medians %.1f ms "
                "(goal < 40 ms)\n",
                *std::max_element(driftMax.begin(), driftMax.end()), Median(driftMedian));
    return 0;
}
