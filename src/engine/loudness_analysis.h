// Loudness normalization: measuring a sound track (EBU R128 integrated
// loudness, loudness range and true peak with libavfilter's ebur128), the
// plan that reaches a target from a measurement (a linear gain, or the gain
// and a true-peak limiter when the gain alone would push the peaks past the
// ceiling), and the audio filter chain that carries the plan out.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

struct AVFrame;

namespace ffw {

// The targets users may ask for, in LUFS, and the true-peak ceilings, dBTP.
constexpr double kLoudnessLowest = -70, kLoudnessHighest = -5;
constexpr double kTruePeakLowest = -9, kTruePeakHighest = 0;
constexpr double kDefaultTruePeak = -1;
// Shorter than one gating block of the measurement: loudness is undefined.
constexpr double kShortestMeasured = 0.4; // seconds

// Whether a target and a ceiling can be asked for; the message says why not.
bool LoudnessTargetValid(double lufs, QString *message = nullptr);
bool TruePeakValid(double dbtp, QString *message = nullptr);

// One measurement of a sound track.
struct TLoudness {
    bool Measured = false;   // false: Reason says why there is no value
    bool Stopped = false;    // a stop request ended the reading
    double Integrated = 0;   // LUFS
    double Range = 0;        // LU
    double TruePeak = 0;     // dBTP
    double Seconds = 0;      // the sound measured
    QString Reason;
};

// Called with the seconds read so far; false stops the reading.
using TMeasureProgress = std::function<bool(double seconds)>;

// Measures stream `stream` of a file from `fromUs` (the file's own time,
// microseconds, its start_time included) for `lengthUs` (INT64_MAX: to the end).  Only that stream's
// packets are read and decoded.  `filters` (a libavfilter chain) runs before
// the meter: what a plan's chain makes of the sound.
TLoudness MeasureLoudness(const QString &file, int stream, int64_t fromUs, int64_t lengthUs,
                          const TMeasureProgress &progress = {}, const QString &filters = {});

// What a conversion does to one track's sound.
struct TLoudnessPlan {
    bool Apply = false;      // false: the sound is left as it is
    double GainDb = 0;
    bool Limiter = false;    // the gain alone would pass the ceiling
    double Target = 0, Ceiling = kDefaultTruePeak;
    QString Text;            // what was measured and what is done, for the log and the task
};

TLoudnessPlan PlanLoudness(const TLoudness &measured, double target, double ceiling);
// The plan's chain at a sample rate: "volume" alone, or the gain and the
// limiter at four times the rate, back to the rate it came at.
QString LoudnessFilters(const TLoudnessPlan &plan, int sampleRate);
// The output's measurement as the task's information shows it.
QString LoudnessResultText(const TLoudness &output, int track);

// A libavfilter chain between a buffer source and sink for sound frames; the
// frames' times are microseconds on the way in and out.
class TAudioChain {
public:
    TAudioChain();
    ~TAudioChain();
    TAudioChain(const TAudioChain &) = delete;
    TAudioChain &operator=(const TAudioChain &) = delete;
    // Built for frames like `like`; false with a message when the chain is refused.
    bool Open(const QString &filters, const AVFrame *like, QString *message = nullptr);
    bool IsOpen() const;
    // Whether frames of this format still fit the chain as built.
    bool Fits(const AVFrame *frame) const;
    bool Push(const AVFrame *frame, int64_t ptsUs);
    // The end of the sound: what the chain still holds comes out.
    bool Close();
    // The next frame out (its time in microseconds); false when none is ready.
    bool Pull(AVFrame *out, int64_t *ptsUs);
    void Reset();

private:
    struct TState;
    std::unique_ptr<TState> s_;
};

} // namespace ffw
