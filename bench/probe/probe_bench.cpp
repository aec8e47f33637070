// Probing a set of media files: the project's probe (open, description, first
// picture to a bitmap) against `ffprobe -show_streams` on the same files, in
// the same run.  Prints the medians and their ratios.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "media/media_probe.h"

// Passed to posix_spawnp so each child runs with this process's environment, including the PATH in
// which the bare name ffprobe is looked up.
extern char **environ;

namespace {

// Twelve fixtures, probed in this order on every iteration by each benchmark, so one iteration
// counts as twelve items.
const char *const Files[] = {"flv_sorenson_mp3.flv", "mp4_h264_aac.mp4",   "avi_mpeg4_mp3.avi",
                             "mkv_h264_vorbis_srt.mkv", "wmv_wmv2_wmav2.wmv", "mpg_mpeg1_mp2.mpg",
                             "ts_h264_mp2.ts",       "clip_720x404.mp4",   "portrait_480x640.mp4",
                             "audio_only.mp3",       "audio_only.wav",     "still.png"};

// A non-empty FFW_FIXTURES_DIR in the environment wins; otherwise the directory given by the
// build-time macro of the same name is used.
QString FixturesDir()
{
    const QByteArray env = qgetenv("FFW_FIXTURES_DIR");
    return env.isEmpty() ? QStringLiteral(FFW_FIXTURES_DIR) : QString::fromLocal8Bit(env);
}

std::vector<QString> Paths()
{
    // Full paths in the order of Files, built once per benchmark outside the timed loop.
    std::vector<QString> out;
    for (const char *f : Files)
        out.push_back(QDir(FixturesDir()).filePath(QString::fromUtf8(f)));
    return out;
}

// Runs a command with its output thrown away; returns its exit status.
int RunQuiet(const std::vector<std::string> &args)
{
    // The redirections act in the child only: its standard output and error go to /dev/null, and
    // this process's streams stay untouched.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The argv entries point into the strings of args, which outlive the spawn; the const_cast is
    // needed only because posix_spawnp takes char pointers.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // Stays -1 when the spawn fails; otherwise it holds the raw waitpid status, which is 0 only
    // for a normal exit with code 0, so callers can compare with 0 alone.
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return status;
}

// Loading the media libraries happens once, before the timed loop, so its cost is not measured.
void BM_Probe(benchmark::State &state)
{
    ffw::TMediaProbe probe;
    if (!probe.LoadLibraries(QString())) {
        state.SkipWithError("media libraries not loaded");
        return;
    }
    const std::vector<QString> paths = Paths();
    // One bitmap reused for every file's first picture.
    ffw::TFastDIB bmp;
    for (auto _ : state) {
        for (const QString &p : paths) {
            QString text;
            // The first file that cannot be opened or described ends the whole benchmark with the
            // probe's own message.
            if (!probe.LoadFile(p) || !probe.GetFileInfoText(text)) {
                state.SkipWithError(qPrintable(probe.LastErrMsg));
                return;
            }
            // Audio-only inputs skip decoding; a file with video must decode a picture and turn it
            // into the bitmap.
            if (probe.VideoStreamCount() > 0 && !(probe.Decode() && probe.GetBitmap(bmp))) {
                state.SkipWithError(qPrintable(probe.LastErrMsg));
                return;
            }
            benchmark::DoNotOptimize(text.size());
            // Each file is closed before the next LoadFile, so one probe serves the whole list.
            probe.CloseFile();
        }
    }
    // Items are iterations times twelve, so the reported rate is per file.
    state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}

void BM_Ffprobe(benchmark::State &state)
{
    const std::vector<QString> paths = Paths();
    for (auto _ : state) {
        for (const QString &p : paths)
            if (RunQuiet({"ffprobe", "-v", "error", "-show_streams", p.toStdString()}) != 0) {
                state.SkipWithError("ffprobe failed");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}

// The same work as a process per file, as ffprobe is run: the command-line
// tool's probe command (description only, no picture).
void BM_CliProbe(benchmark::State &state)
{
    // The path comes from the build-time program folder; a missing binary skips this benchmark
    // instead of failing the others.
    const std::string cli = FFW_PROGRAM_DIR "/flvframewell-cli";
    if (!QFileInfo::exists(QString::fromStdString(cli))) {
        state.SkipWithError("flvframewell-cli not built");
        return;
    }
    const std::vector<QString> paths = Paths();
    for (auto _ : state) {
        for (const QString &p : paths)
            if (RunQuiet({cli, "probe", p.toStdString()}) != 0) {
                state.SkipWithError("flvframewell-cli probe failed");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}

// Wall time, because the ffprobe and CLI runs spend their time in child processes that this
// process's CPU time would not count; seven repetitions give the median aggregate.
BENCHMARK(BM_Probe)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_Ffprobe)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_CliProbe)->Unit(benchmark::kMillisecond)->Repetitions(7)->UseRealTime();

// Keeps the medians of the repetitions to print the ratios at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the median aggregate of each benchmark, in its reporting unit (milliseconds here),
    // keyed by function name, then prints as the console reporter does.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Filled while the benchmarks run and read by main once they have finished.
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto &m = reporter.medians;
    // A benchmark that was filtered out or skipped has no median, and its ratio line is left out.
    const auto probe = m.find("BM_Probe"), ffprobe = m.find("BM_Ffprobe"), cli = m.find("BM_CliProbe");
    std::printf("\n%zu files per iteration (fixtures in %s)\n", std::size(Files), qPrintable(FixturesDir()));
    // Printed only when both medians exist and the divisor is positive; for example 600 ms for
    // ffprobe over 200 ms for the probe prints 3.00.
    if (probe != m.end() && ffprobe != m.end() && probe->second > 0)
        std::printf("ratio ffprobe -show_streams / probe (in process, with first picture): %.2f\n",
                    ffprobe->second / probe->second);
    if (cli != m.end() && ffprobe != m.end() && cli->second > 0)
        std::printf("ratio ffprobe -show_streams / flvframewell-cli probe (a process per file each): %.2f\n",
                    ffprobe->second / cli->second);
    benchmark::Shutdown();
    return 0;
}
