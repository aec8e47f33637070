// Converts the same files with the engine and with the `ffmpeg` command
// (same encoders, bit rates and size), alternating, each in a process of its
// own, and prints the median wall-time and peak-memory ratios against the
// command at its default threads and held to one decoding thread; then the
// cost of the frame-hook path against the plain run.  The jobs: 640x480 to
// MP4 H.264 (with the hook runs), 1080p to FLV 640x360, 1080p to MP4 H.264
// 1280x720, 640x480 to FLV 320x240, an MP3 to AAC, and two files to FLV
// 320x240 at once (two parallel tasks against the command run twice in
// parallel).
//
//   bench_engine [runs] [job ...]           the comparison (default 5 runs each, every job)
//   bench_engine --convert MODE JOB IN OUT  one engine conversion (used by the above)
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/convert_engine.h"
#include "base/fastdib.h"

using namespace ffw;

namespace {

enum Source { SourceSd, SourceHd, SourceMp3 };

// One conversion job, given to both sides with the same settings.
struct Job {
    const char *Name;
    Source From;
    const char *VideoCodec; // nullptr: a sound-only job
    const char *AudioCodec;
    const char *VideoBitrate;
    const char *AudioBitrate;
    const char *FrameSize;
    int SampleRate; // 0: the source's
    const char *Extension;
    int Files;  // converted at once: the engine's parallel tasks, or as many commands in parallel
    bool Hooks; // also the frame-hook runs
};

const Job kJobs[] = {
    {"sd-mp4", SourceSd, "libx264", "aac", "1000000", "128000", "640x480", 0, ".mp4", 1, true},
    {"hd-flv", SourceHd, "flv", "libmp3lame", "800000", "128000", "640x360", 44100, ".flv", 1, false},
    {"hd-mp4", SourceHd, "libx264", "aac", "2500000", "128000", "1280x720", 0, ".mp4", 1, false},
    {"sd-flv", SourceSd, "flv", "libmp3lame", "400000", "64000", "320x240", 44100, ".flv", 1, false},
    {"mp3-aac", SourceMp3, nullptr, "aac", nullptr, "128000", nullptr, 0, ".m4a", 1, false},
    {"two-flv", SourceSd, "flv", "libmp3lame", "400000", "64000", "320x240", 44100, ".flv", 2, false},
};

// The output of file `i` of a job that converts several at once.
std::string NthOutput(const std::string &out, const Job &job, int i)
{
    if (job.Files == 1)
        return out;
    const std::string ext = job.Extension;
    return out.substr(0, out.size() - ext.size()) + "_" + std::to_string(i + 1) + ext;
}

const Job *FindJob(const QString &name)
{
    for (const Job &j : kJobs)
        if (name == QLatin1String(j.Name))
            return &j;
    return nullptr;
}

int ConvertWithEngine(const QString &mode, const Job &job, const QString &in, const QString &out)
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
    TOutputOptions o;
    if (job.VideoCodec) {
        o.VideoCodec = job.VideoCodec;
        o.VideoBitrate = atoi(job.VideoBitrate);
        o.FrameSize = job.FrameSize;
    }
    o.AudioCodec = job.AudioCodec;
    o.AudioBitrate = atoi(job.AudioBitrate);
    if (job.SampleRate)
        o.AudioSampleRate = job.SampleRate;
    o.Hook = mode != "plain";
    for (int i = 0; i < job.Files; ++i) {
        const int t = engine.AddTask(in, nullptr);
        const QString name = QString::fromStdString(NthOutput(out.toStdString(), job, i));
        if (t < 0 || !engine.SetOutputFile(t, name, &o)) {
            fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg));
            return 2;
        }
    }
    // The tasks run on the engine's threads, as in the program (one at a
    // time, or several in parallel), their reports served here until the
    // last one.
    bool done = false;
    engine.OnTerminate = [&](void *, const TTerminateInfo &info) {
        if (info.Exception) {
            failed = true;
            fprintf(stderr, "%s\n", qPrintable(info.ExceptionMsg));
        }
        if (info.TaskIndex < 0)
            done = true;
    };
    engine.StartTask(job.Files);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return failed ? 1 : 0;
}

struct Sample {
    double Seconds = 0;
    long PeakKiB = 0;
    double CpuSeconds = 0; // user + system, every thread of the child
};

// Runs the commands in parallel, each a child process, until the last ends:
// the wall time of the whole, the sum of the children's peak memory and
// processor time.
Sample RunChildren(const std::vector<std::vector<std::string>> &commands)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const std::vector<std::string> &args : commands) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        pids.push_back(pid);
    }
    Sample s;
    bool ok = true;
    for (const pid_t pid : pids) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        s.PeakKiB += usage.ru_maxrss;
        s.CpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    s.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        fprintf(stderr, "failed: %s ...\n", commands.front()[0].c_str());
        exit(1);
    }
    return s;
}

Sample RunChild(const std::vector<std::string> &args) { return RunChildren({args}); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> FfmpegCommand(const Job &job, const std::string &in, const std::string &out, bool pinned)
{
    std::vector<std::string> c = {"ffmpeg", "-y", "-v", "error"};
    if (pinned)
        c.insert(c.end(), {"-threads", "1"});
    c.insert(c.end(), {"-i", in});
    if (job.VideoCodec)
        c.insert(c.end(), {"-c:v", job.VideoCodec, "-b:v", job.VideoBitrate, "-s", job.FrameSize});
    else
        c.push_back("-vn");
    c.insert(c.end(), {"-c:a", job.AudioCodec, "-b:a", job.AudioBitrate});
    if (job.SampleRate)
        c.insert(c.end(), {"-ar", std::to_string(job.SampleRate)});
    c.push_back(out);
    return c;
}

// The HD source: 10 s of 1920x1080 H.264 + AAC at a camera's bit rate, made
// for this run.
bool MakeHdSource(const std::string &path)
{
    const std::string cmd = "ffmpeg -y -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 "
                            "-c:v libx264 -preset veryfast -b:v 8M -pix_fmt yuv420p -c:a aac -b:a 128k '" +
                            path + "'";
    return system(cmd.c_str()) == 0;
}

// The sound source: 2 minutes of stereo MP3 at 192 kbit/s.
bool MakeMp3Source(const std::string &path)
{
    const std::string cmd = "ffmpeg -y -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=120 "
                            "-ac 2 -c:a libmp3lame -b:a 192k '" + path + "'";
    return system(cmd.c_str()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && !strcmp(argv[1], "--convert")) {
        QCoreApplication::setApplicationName("bench_engine");
        const Job *job = FindJob(QString::fromLatin1(argv[3]));
        if (!job) {
            fprintf(stderr, "unknown job %s\n", argv[3]);
            return 2;
        }
        // Parallel tasks report through the main thread's event loop.
        std::unique_ptr<QCoreApplication> app;
        if (job->Files > 1)
            app = std::make_unique<QCoreApplication>(argc, argv);
        return ConvertWithEngine(argv[2], *job, QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    }
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::vector<const Job *> jobs;
    for (int i = 2; i < argc; ++i) {
        const Job *job = FindJob(QString::fromLocal8Bit(argv[i]));
        if (!job) {
            fprintf(stderr, "unknown job %s\n", argv[i]);
            return 2;
        }
        jobs.push_back(job);
    }
    if (jobs.empty())
        for (const Job &job : kJobs)
            jobs.push_back(&job);
    const char *fixtures = getenv("FFW_FIXTURES_DIR");
    const std::string sd = std::string(fixtures ? fixtures : FFW_FIXTURES_DIR) + "/bench_640x480_10s.mp4";
    if (access(sd.c_str(), R_OK) != 0) {
        fprintf(stderr, "missing fixture %s\n", sd.c_str());
        return 1;
    }
    const std::string self = QFile::decodeName(argv[0]).toStdString();
    const std::string tmp = QDir::tempPath().toStdString() + "/ffw_bench_engine_" + std::to_string(getpid());
    const std::string hd = tmp + "_hd_1080p.mp4", mp3 = tmp + "_sound.mp3";
    auto needs = [&](Source from) {
        return std::any_of(jobs.begin(), jobs.end(), [from](const Job *j) { return j->From == from; });
    };
    if ((needs(SourceHd) && !MakeHdSource(hd)) || (needs(SourceMp3) && !MakeMp3Source(mp3))) {
        fprintf(stderr, "could not make the sources in %s\n", QDir::tempPath().toLocal8Bit().constData());
        return 1;
    }

    for (const Job *jobp : jobs) {
        const Job &job = *jobp;
        const std::string in = job.From == SourceHd ? hd : job.From == SourceMp3 ? mp3 : sd;
        const std::string out = tmp + "_out" + job.Extension;
        const bool hooks = job.Hooks;
        auto engine = [&](const char *mode) {
            return std::vector<std::string>{self, "--convert", mode, job.Name, in, out};
        };
        // The command once per file, the copies in parallel.
        auto command = [&](bool pinned) {
            std::vector<std::vector<std::string>> all;
            for (int i = 0; i < job.Files; ++i)
                all.push_back(FfmpegCommand(job, in, NthOutput(out, job, i), pinned));
            return all;
        };
        std::vector<double> tEngine, tFfmpeg, tPinned, mEngine, mFfmpeg, tReturn, tWrite, uEngine, uFfmpeg, uPinned, cEngine,
            cFfmpeg;
        for (int i = 0; i < runs; ++i) {
            const Sample e = RunChild(engine("plain"));
            const Sample f = RunChildren(command(false));
            const Sample p = RunChildren(command(true));
            tEngine.push_back(e.Seconds);
            mEngine.push_back(double(e.PeakKiB));
            tFfmpeg.push_back(f.Seconds);
            mFfmpeg.push_back(double(f.PeakKiB));
            tPinned.push_back(p.Seconds);
            // Processor use per wall second: how many cores each side kept busy.
            uEngine.push_back(e.CpuSeconds / e.Seconds);
            uFfmpeg.push_back(f.CpuSeconds / f.Seconds);
            uPinned.push_back(p.CpuSeconds / p.Seconds);
            cEngine.push_back(e.CpuSeconds);
            cFfmpeg.push_back(f.CpuSeconds);
            fprintf(stderr, "%s run %d: engine %.2fs ffmpeg %.2fs ffmpeg -threads 1 %.2fs", job.Name, i + 1,
                    e.Seconds, f.Seconds, p.Seconds);
            if (hooks) {
                const Sample r = RunChild(engine("hook-return"));
                const Sample w = RunChild(engine("hook-write"));
                tReturn.push_back(r.Seconds);
                tWrite.push_back(w.Seconds);
                fprintf(stderr, " hook-return %.2fs hook-write %.2fs", r.Seconds, w.Seconds);
            }
            fprintf(stderr, "\n");
        }
        for (int i = 0; i < job.Files; ++i)
            unlink(NthOutput(out, job, i).c_str());
        printf("%s: %d x %s -> %s %s + %s\n", job.Name, job.Files, in.c_str(), job.FrameSize ? job.FrameSize : "-",
               job.VideoCodec ? job.VideoCodec : "-", job.AudioCodec);
        printf("  median wall time: engine %.3fs, ffmpeg %.3fs, ffmpeg -threads 1 %.3fs\n", Median(tEngine),
               Median(tFfmpeg), Median(tPinned));
        printf("  engine / ffmpeg wall time:            %.3f\n", Median(tEngine) / Median(tFfmpeg));
        printf("  engine / ffmpeg -threads 1 wall time: %.3f\n", Median(tEngine) / Median(tPinned));
        printf("  median processor use: engine %.0f %%, ffmpeg %.0f %%, ffmpeg -threads 1 %.0f %%\n",
               100 * Median(uEngine), 100 * Median(uFfmpeg), 100 * Median(uPinned));
        printf("  engine / ffmpeg processor time:       %.3f (%.3fs / %.3fs)\n", Median(cEngine) / Median(cFfmpeg),
               Median(cEngine), Median(cFfmpeg));
        printf("  engine / ffmpeg peak memory:          %.3f (%.0f KiB / %.0f KiB)\n",
               Median(mEngine) / Median(mFfmpeg), Median(mEngine), Median(mFfmpeg));
        if (hooks) {
            printf("  hook bound, returning at once / plain: %.3f\n", Median(tReturn) / Median(tEngine));
            printf("  hook writing the picture back / plain: %.3f\n", Median(tWrite) / Median(tEngine));
        }
        fflush(stdout);
    }
    unlink(hd.c_str());
    unlink(mp3.c_str());
    return 0;
}
