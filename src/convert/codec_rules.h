#pragma once
// Rules of the encoders and containers of today's profiles (HEVC, VP9, AV1,
// Opus, FFV1, ProRes, GIF), applied to the output options after the
// older container rules.
#include "engine/engine_options.h"
#include "tasks/task_record.h"

namespace ffw {

// Profile type codes with a meaning of their own.
inline constexpr char kTypeKeepSource[] = "keep"; // the source's picture size, rate and sound rate (archive)
inline constexpr char kTypeUpload[] = "upload";   // 8-bit 4:2:0, closed GOP of half the frame rate (video sites)
inline constexpr char kType8Bit[] = "8bit";       // 8-bit 4:2:0 H.264 whatever the source (players, servers)

void ApplyCodecRules(const TTree &t, TOutputOptions &o);

// The highest constant-quality value (CRF/CQ) of an encoder by its library
// name ("libx264"), 0 for an encoder that has no such mode.
int QualityRange(const QString &encoder);

} // namespace ffw
