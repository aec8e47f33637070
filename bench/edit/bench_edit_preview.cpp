// Slider-to-preview latency of the effects dialog at 640x480: from handing
// the preview thread new settings to holding the result as an image ready to
// paint, on a real picture of a 640x480 file, with the old-film overlay read
// from the program's own data/oldfilm.dat.  Measured next to a plain copy of
// the same picture and printed against the preview's 50 ms tick.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "edit/frame_reader.h"
#include "edit/picture_view.h"
#include "edit/preview_worker.h"
#include "media/media_probe.h"
#include "tools/old_film.h"
#include "tools/old_film_probe.h"

using namespace ffw;

namespace {

QString Fixture() { return QStringLiteral(FFW_FIXTURES_DIR "/bench_640x480_10s.mp4"); }

struct Preview {
    std::unique_ptr<TPreviewWorker> worker;
    TFastDIB first;
    QImage shown;
    quint64 serial = 0, lastShown = 0;

    bool Open()
    {
        auto reader = std::make_unique<TFrameReader>();
        if (!reader->LoadLibraries(QStringLiteral(FFW_PROGRAM_DIR "/LibAV")) || !reader->Open(Fixture(), first))
            return false;
        worker = std::make_unique<TPreviewWorker>(std::move(reader), std::make_shared<const TFastDIB>(first), true);
        QObject::connect(worker.get(), &TPreviewWorker::rendered, worker.get(), [this](const TPicture &p, quint64 s) {
            shown = ToImage(*p); // what the window does before painting
            lastShown = s;
        });
        worker->Start();
        return true;
    }
    // One slider move: new settings, then wait until their picture is shown.
    void Move(const TTree &settings)
    {
        worker->RequestRender(settings);
        ++serial;
        while (lastShown < serial)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

TTree Settings(int kind, int step)
{
    TTree t;
    t.EffectLeft = t.EffectTop = 0;
    t.EffectRight = 640;
    t.EffectBottom = 480;
    const int v = 10 + step % 20; // the slider moves every time
    if (kind == 0) {
        t.Brightness = v;
    } else if (kind == 1) {
        t.Brightness = v;
        t.Contrast = 20;
        t.Saturation = 60;
        t.Mosaic = 4;
        t.Noise = 40;
        t.Red = 10;
        t.Green = -10;
        t.Blue = 5;
    } else if (kind == 2) {
        // Every effect at its heaviest: ten blur passes, radius 10 kernels, old film.
        t.Brightness = v;
        t.Contrast = 20;
        t.Mosaic = 4;
        t.Blur = 10;
        t.Sharpen = 10;
        t.Emboss = 10;
        t.Noise = 255;
        t.OldFilm = 30;
        t.Red = 10;
        t.Green = -10;
        t.Blue = 5;
    }
    return t;
}

// Every measured slider move and copy, for the medians printed at the end.
std::vector<double> g_moves[3], g_copies;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_SliderToPreview(benchmark::State &state)
{
    Preview p;
    if (!p.Open()) {
        state.SkipWithError("cannot open bench_640x480_10s.mp4 (make the fixtures first)");
        return;
    }
    const int kind = int(state.range(0));
    int step = 0;
    for (auto _ : state) {
        const TTree settings = Settings(kind, step++);
        const auto t0 = std::chrono::steady_clock::now();
        p.Move(settings);
        g_moves[kind].push_back(Ms(t0, std::chrono::steady_clock::now()));
    }
    benchmark::DoNotOptimize(p.shown);
}
BENCHMARK(BM_SliderToPreview)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameCopy(benchmark::State &state)
{
    TFastDIB src(640, 480, 24), dst;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        dst = src;
        benchmark::DoNotOptimize(dst.Row(0));
        g_copies.push_back(Ms(t0, std::chrono::steady_clock::now()));
    }
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TMediaProbe overlay;
    if (overlay.LoadLibraries(QStringLiteral(FFW_PROGRAM_DIR "/LibAV")) &&
        overlay.LoadFile(QStringLiteral(FFW_PROGRAM_DIR "/data/oldfilm.dat"))) {
        static TProbeOverlayReader reader(overlay);
        SetOldFilmReader(&reader);
        ResetOldLines(30, 640);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetOldFilmReader(nullptr);
    const char *names[3] = {"brightness only", "eight cheap effects", "all twelve at their heaviest"};
    const double copy = Median(g_copies);
    std::printf("\nslider-to-preview latency at 640x480 (median of every move; tick = the preview's 50 ms):\n");
    for (int k = 0; k < 3; ++k) {
        const double m = Median(g_moves[k]);
        std::printf("  %-30s %8.2f ms  %5.2f ticks  %8.1f x plain copy (%.3f ms)\n", names[k], m, m / 50.0,
                    copy > 0 ? m / copy : 0.0, copy);
    }
    return 0;
}
