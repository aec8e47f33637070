// Writes the completion sound: a short two-note chime (E6 then A6) with soft
// bell partials and an exponential decay, 16-bit mono PCM at 44.1 kHz.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// RIFF fields are little-endian. Put16 writes the low byte first, and Put32 writes the low 16 bits
// first.
void Put16(std::vector<uint8_t> &b, uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
void Put32(std::vector<uint8_t> &b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }
} // namespace

int main(int argc, char **argv)
{
    // Exactly one argument, the output path, is accepted; otherwise the program exits with code 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
        return 2;
    }
    const int rate = 44100;
    const double length = 1.2;
    // 44100 * 1.2 gives 52920 samples.
    const int n = int(rate * length);
    std::vector<double> mix(size_t(n), 0.0);
    struct Note { double Start, Freq, Gain; };
    const Note notes[] = {{0.0, 1318.51, 0.5}, {0.16, 1760.0, 0.45}};
    const double pi = 3.14159265358979323846;
    for (const Note &note : notes) {
        // Each note starts at its own sample (the second at 0.16 * 44100 = 7056) and rings to the
        // end, adding into the shared mix.
        for (int i = int(note.Start * rate); i < n; ++i) {
            const double t = double(i) / rate - note.Start;
            // A 4 ms linear attack keeps the note from starting with a click; the decay then takes
            // over.
            const double attack = std::min(1.0, t / 0.004);
            const double env = attack * std::exp(-t * 4.5);
            const double v = std::sin(2 * pi * note.Freq * t) + 0.35 * std::sin(2 * pi * note.Freq * 2.01 * t) * std::exp(-t * 6) +
                             0.12 * std::sin(2 * pi * note.Freq * 3.02 * t) * std::exp(-t * 9);
            // 1.47 = 1 + 0.35 + 0.12 is the largest value v can reach, so each note peaks at no
            // more than its Gain.
            mix[size_t(i)] += note.Gain * env * v / 1.47;
        }
    }
    std::vector<uint8_t> data;
    for (int i = 0; i < n; ++i) {
        // The last 0.05 s (2205 samples) ramps linearly to zero so the cut is silent; at i = n - 1
        // the factor is 1/2205.
        const double fadeOut = std::min(1.0, double(n - i) / (0.05 * rate));
        const double s = std::clamp(mix[size_t(i)] * fadeOut, -1.0, 1.0);
        // Scaling to 32000 stays below the int16 limit. The cast through int16_t keeps the
        // two's-complement bits of negative samples.
        Put16(data, uint16_t(int16_t(std::lround(s * 32000))));
    }
    std::vector<uint8_t> wav;
    for (char c : {'R', 'I', 'F', 'F'}) wav.push_back(uint8_t(c));
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // sample data.
    Put32(wav, uint32_t(36 + data.size()));
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) wav.push_back(uint8_t(c));
    // fmt chunk: 16 bytes long, format 1 (PCM), 1 channel, the rate, a byte rate of rate * 2 for
    // mono 16-bit, block align 2, and 16 bits per sample.
    Put32(wav, 16);
    Put16(wav, 1);
    Put16(wav, 1);
    Put32(wav, rate);
    Put32(wav, rate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    for (char c : {'d', 'a', 't', 'a'}) wav.push_back(uint8_t(c));
    Put32(wav, uint32_t(data.size()));
    wav.insert(wav.end(), data.begin(), data.end());
    FILE *f = std::fopen(argv[1], "wb");
    // Open, write and close are all checked, since buffered data can fail to reach the file at
    // close; any failure prints the system reason and exits with 1.
    if (!f || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
