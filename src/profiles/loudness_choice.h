// The loudness setting as the lists show it: "Off", "-16 LUFS", typed
// numbers; and the true-peak ceiling, "-1 dBTP".
#pragma once

#include <QString>
#include <QStringList>

namespace ffw {

// Off, then the platforms' targets: streaming, podcasts, EBU R128, ATSC A/85.
QStringList LoudnessItems();
QStringList TruePeakItems();
// 0 (off) gives "Off"; -16 gives "-16 LUFS".
QString LoudnessText(double lufs);
QString TruePeakText(double dbtp);
// Reads a list's text, a chosen item or a typed number with or without its
// unit; false with the reason when it is no target or lies outside the range.
bool ReadLoudnessText(const QString &text, double *lufs, QString *message = nullptr);
bool ReadTruePeakText(const QString &text, double *dbtp, QString *message = nullptr);

} // namespace ffw
