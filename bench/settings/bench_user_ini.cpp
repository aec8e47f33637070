// Listing the user's profiles from a large User.ini (about 4 MB: the twenty
// slots among thousands of other sections) as the settings reader did before
// (the file read and parsed again for every key) against the parsed copy:
// the first listing (one parse) and a listing again (stamp checks only).
// Prints the medians and their ratios.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "profiles/profile_catalog.h"
#include "profiles/user_profiles.h"

using namespace ffw;

namespace {

QString g_userIni;

void WriteLargeUserIni(const QString &path, qint64 targetBytes)
{
    QByteArray text;
    for (int slot = 1; slot <= 20; ++slot) {
        text += "[Save_" + QByteArray::number(slot) + "]\r\nIndex=" + QByteArray::number(slot) +
                "\r\nName=My profile " + QByteArray::number(slot) +
                "\r\ncategoryid=4\r\nWidth=640\r\nHeight=480\r\nVideo_Bitrate=1000000\r\nFrame_Rate=29.97\r\n"
                "Sample_Rate=44100\r\nAudio_Bitrate=128000\r\nChannels=2\r\nInterpolation=0\r\nResizeStyle=0\r\n"
                "Zoom=0\r\nAudioEncoder=aac\r\nVideoEncoder=libx264\r\nNorm=0\r\nFormate=0\r\n\r\n";
    }
    // What a file grown over years (or written by another tool) carries
    // besides the slots.
    for (int s = 0; text.size() < targetBytes; ++s) {
        text += "[Other_" + QByteArray::number(s) + "]\r\n";
        for (int k = 0; k < 20; ++k)
            text += "Key" + QByteArray::number(k) + "=some value of a setting " + QByteArray::number(k) + "\r\n";
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

enum Mode { EveryKey, FirstListing, Again };
std::vector<double> g_times[3];

void BM_ListUserProfiles(benchmark::State &state)
{
    const Mode mode = Mode(state.range(0));
    SetIniCacheEnabled(mode != EveryKey);
    for (auto _ : state) {
        // The first listing after a start (or after the file changed) parses
        // the file once; a later one only looks the file's stamp up.
        if (mode == FirstListing)
            SetIniCacheEnabled(true);
        Catalog().Formats.clear();
        const auto t0 = std::chrono::steady_clock::now();
        LoadUserProfiles(g_userIni);
        g_times[mode].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (Catalog().Formats.size() != 20)
            state.SkipWithError("the slots were not read");
    }
    SetIniCacheEnabled(true);
}
// Parsing for every key takes seconds a listing: one listing per repetition.
BENCHMARK(BM_ListUserProfiles)->Arg(EveryKey)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListUserProfiles)->Arg(FirstListing)->Iterations(5)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListUserProfiles)->Arg(Again)->Iterations(20)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    g_userIni = dir.filePath(QStringLiteral("User.ini"));
    WriteLargeUserIni(g_userIni, 4000 * 1024);
    // A parsed copy is kept only for a file whose times lie a little back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto median = [](std::vector<double> &v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double every = median(g_times[EveryKey]), first = median(g_times[FirstListing]),
                 again = median(g_times[Again]);
    std::printf("\nlisting 20 user profiles from a %.1f MB User.ini (median): parsed for every key %.1f ms, "
                "parsed once (first listing) %.1f ms, listed again %.3f ms\n",
                QFile(g_userIni).size() / 1048576.0, every, first, again);
    std::printf("every key / first listing = %.0f; every key / again = %.0f\n", first > 0 ? every / first : 0.0,
                again > 0 ? every / again : 0.0);
    return 0;
}
