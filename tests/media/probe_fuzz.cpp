// Mutation fuzzing of the media probe: damaged copies of real media files go
// through LoadFile, the information reads, GetFileInfoText, Decode, GetBitmap
// and Seek.  A crash ends the process (the input that caused it stays in the
// work folder); an input that keeps one round busy too long is saved and the
// run aborts.
//
//   probe_fuzz [--seconds N] [--seed S] [--decodes K] [--work DIR] FILE...
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "media/media_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    QString Suffix;
    QByteArray Bytes;
};

// Damages `data` in one to three ways; half of the changes hit the first
// 4 KiB, where the headers are.
QByteArray Mutate(const QByteArray &data, std::mt19937_64 &rng)
{
    QByteArray out = data;
    auto pick = [&](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(rng() % uint64_t(n)); };
    auto place = [&]() {
        const qsizetype limit = (rng() & 1) ? std::min<qsizetype>(out.size(), 4096) : out.size();
        return pick(limit);
    };
    const int rounds = 1 + int(rng() % 3);
    for (int r = 0; r < rounds && !out.isEmpty(); ++r) {
        switch (rng() % 5) {
        case 0: // flip bits
            for (int i = 0, n = 1 + int(rng() % 16); i < n; ++i)
                out[place()] = char(out[place()] ^ char(1u << (rng() % 8)));
            break;
        case 1: { // random bytes over a range
            const qsizetype at = place(), len = std::min<qsizetype>(1 + pick(64), out.size() - at);
            for (qsizetype i = 0; i < len; ++i)
                out[at + i] = char(rng());
            break;
        }
        case 2: // cut off
            out.truncate(pick(out.size()));
            break;
        case 3: { // repeat a piece somewhere else
            const qsizetype from = place(), len = std::min<qsizetype>(1 + pick(512), out.size() - from);
            out.insert(place(), out.mid(from, len));
            break;
        }
        default: { // extreme values in size and count fields
            static const char patterns[][4] = {{'\xff', '\xff', '\xff', '\xff'}, {0, 0, 0, 0},
                                               {'\x7f', '\xff', '\xff', '\xff'}, {0, 0, 0, 1}};
            const qsizetype at = place();
            const char *p = patterns[rng() % 4];
            for (int i = 0; i < 4 && at + i < out.size(); ++i)
                out[at + i] = p[i];
            break;
        }
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 60;
    uint64_t seed = 1;
    int decodes = 40;
    QString work = QDir::temp().filePath(QStringLiteral("ffw_probe_fuzz"));
    std::vector<Sample> samples;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else if (a == QLatin1String("--seed") && i + 1 < args.size())
            seed = args[++i].toULongLong();
        else if (a == QLatin1String("--decodes") && i + 1 < args.size())
            decodes = args[++i].toInt();
        else if (a == QLatin1String("--work") && i + 1 < args.size())
            work = args[++i];
        else {
            QFile f(a);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(a));
                return 2;
            }
            const QByteArray bytes = f.readAll();
            if (!bytes.isEmpty())
                samples.push_back({QFileInfo(a).suffix(), bytes});
        }
    }
    if (samples.empty()) {
        std::fprintf(stderr, "usage: probe_fuzz [--seconds N] [--seed S] [--decodes K] [--work DIR] FILE...\n");
        return 2;
    }
    QDir().mkpath(work);

    ffw::TMediaProbe probe;
    if (!probe.LoadLibraries(QString())) {
        std::fprintf(stderr, "%s\n", qPrintable(probe.LastErrMsg));
        return 2;
    }

    // One round may take long on a slow machine, but not this long.
    constexpr double RoundLimit = 30;
    std::atomic<int64_t> roundStart{0};
    std::atomic<bool> done{false};
    const QByteArray workName = QFile::encodeName(work);
    QString currentInput;
    std::thread watchdog([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int64_t start = roundStart.load();
            if (start && std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - start / 1e3 > RoundLimit) {
                std::fprintf(stderr, "HANG: one round took over %.0f s; the input is kept in %s\n", RoundLimit,
                             workName.constData());
                std::fflush(stderr);
                std::abort();
            }
        }
    });

    std::mt19937_64 rng(seed);
    long runs = 0, loaded = 0, decodeCalls = 0, pictures = 0, bitmaps = 0, seeks = 0;
    double slowest = 0;
    const auto begin = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - begin).count() < seconds) {
        const Sample &s = samples[rng() % samples.size()];
        const QByteArray input = Mutate(s.Bytes, rng);
        // The name keeps the extension: demuxers use it when they probe.
        currentInput = QDir(work).filePath(QStringLiteral("input.") + s.Suffix);
        {
            QFile f(currentInput);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 2;
            f.write(input);
        }
        const auto t0 = Clock::now();
        roundStart = int64_t(std::chrono::duration<double>(t0.time_since_epoch()).count() * 1e3);
        ++runs;
        if (probe.LoadFile(currentInput)) {
            ++loaded;
            QString text;
            probe.GetFileInfoText(text);
            ffw::TFileStreamInfo fi;
            ffw::TAudioStreamInfo ai;
            ffw::TVideoStreamInfo vi;
            probe.GetFileStreamInfo(fi);
            probe.GetAudioStreamInfo(ai);
            probe.GetVideoStreamInfo(vi);
            // The track records and their texts (the side-file search is
            // left out: the work folder holds the other inputs).
            QList<ffw::TTrackInfo> tracks;
            probe.GetStreamTracks(tracks);
            for (const ffw::TTrackInfo &t : tracks)
                text += ffw::TrackDetailsText(t) + ffw::TrackMarksText(t);
            ffw::TFastDIB bmp;
            for (int pass = 0; pass < 2; ++pass) {
                for (int i = 0; i < decodes; ++i) {
                    ++decodeCalls;
                    if (!probe.Decode())
                        break;
                    ++pictures;
                    if (i % 4 == 0 && probe.GetBitmap(bmp))
                        ++bitmaps;
                }
                if (pass == 0) {
                    ++seeks;
                    probe.Seek(0, 0);
                }
            }
            probe.CloseFile();
        }
        roundStart = 0;
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        if (took > slowest) {
            // Kept for a look at what makes a round slow.
            slowest = took;
            const QString keep = QDir(work).filePath(QStringLiteral("slowest.") + s.Suffix);
            QFile::remove(keep);
            QFile::copy(currentInput, keep);
        }
    }
    done = true;
    watchdog.join();
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("probe_fuzz: seed %llu, %.0f s, %ld runs (%.1f/s), %ld loaded, %ld decode calls, %ld pictures, "
                "%ld bitmaps, %ld seeks, slowest round %.2f s (input kept as slowest.*), crashes 0, hangs 0\n",
                (unsigned long long)seed, total, runs, runs / total, loaded, decodeCalls, pictures, bitmaps, seeks,
                slowest);
    for (const QString &f : QDir(work).entryList({QStringLiteral("input.*")}, QDir::Files))
        QFile::remove(QDir(work).filePath(f));
    return 0;
}
