/*
 * Appends loudness and true-peak target lines to the engine's extra options, unless no target is
 * set or sound is disabled.
 */
#include "convert/loudness_options.h"

namespace ffw {

void ApplyLoudness(const TTree &t, TOutputOptions &o)
{
    if (t.Loudness == 0 || o.DisableAudio)
        return;
    if (!o.ExtOptions.isEmpty() && !o.ExtOptions.endsWith(QLatin1Char('\n')))
        o.ExtOptions += QStringLiteral("\r\n");
    o.ExtOptions += QStringLiteral("loudness=%1\r\ntrue_peak=%2\r\n").arg(t.Loudness).arg(t.TruePeak);
}

} // namespace ffw
