// Adding 150 files with the list kept on disk, against adding them to a list
// that is not saved at all, and against writing the file after every file
// (what coalescing saves).  Prints the medians and their ratios.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tasks/task_list_model.h"
#include "tasks/task_record.h"
#include "tasks/task_session.h"

using namespace ffw;

namespace {

constexpr int kFiles = 150;

// A task as adding a probed file with a profile leaves it.
TTree AddedTask(int i)
{
    TTree t = NewTask(QStringLiteral("/home/user/Videos/holiday clip %1.mp4").arg(i), i);
    t.DurationText = QStringLiteral("00:03:12");
    t.SizeText = QStringLiteral("48.21 MB");
    t.ProfileName = QStringLiteral("MP4 - H.264 Video (640x480)");
    t.EstimatedSize = QStringLiteral("22.40 MB");
    t.State = StateReady;
    t.Duration = 192'000'000;
    t.ProfileIndex = 12;
    t.HasAudio = t.HasVideo = true;
    t.SourceWidth = 1280;
    t.SourceHeight = 720;
    t.Ext = QStringLiteral(".mp4");
    t.Width = 640;
    t.Height = 480;
    t.Video_Bitrate = 1'000'000;
    t.Frame_Rate = 25;
    t.Sample_Rate = 44100;
    t.Audio_Bitrate = 128000;
    t.Channels = 2;
    t.AudioEncoder = QStringLiteral("aac");
    t.VideoEncoder = QStringLiteral("libx264");
    return t;
}

enum Mode { NotSaved, Coalesced, EveryFile };
std::vector<double> g_times[3];

void BM_Add150(benchmark::State &state)
{
    const Mode mode = Mode(state.range(0));
    QTemporaryDir dir;
    for (auto _ : state) {
        TTaskListModel list;
        TTaskListSaver saver(list, dir.filePath(QStringLiteral("TaskList.jsonl")));
        saver.SetEnabled(mode != NotSaved);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kFiles; ++i) {
            list.AppendTask(AddedTask(i));
            if (mode == EveryFile)
                saver.SaveNow();
        }
        // The coalesced save: the one write the timer makes once adding ends.
        if (mode == Coalesced)
            saver.SaveNow();
        g_times[mode].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_Add150)->Arg(NotSaved)->Arg(Coalesced)->Arg(EveryFile)->Unit(benchmark::kMillisecond)->Repetitions(7);

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double plain = Median(g_times[NotSaved]), coalesced = Median(g_times[Coalesced]),
                 every = Median(g_times[EveryFile]);
    std::printf("\nadding %d files (median): not saved %.2f ms, saved once coalesced %.2f ms, saved after every "
                "file %.2f ms\n",
                kFiles, plain, coalesced, every);
    std::printf("coalesced / not saved = %.2f; every file / coalesced = %.1f\n", plain > 0 ? coalesced / plain : 0.0,
                coalesced > 0 ? every / coalesced : 0.0);
    return 0;
}
