// Writing the player's picture as a snapshot file in one of the six formats
// of the preferences, with FFmpeg's image encoders: JPEG at the highest
// quality, BMP, TGA, TIFF with LZW, GIF, PNG with the Paeth predictor at
// level 9.
#pragma once

#include <QImage>
#include <QString>

namespace ffw {

class TFastDIB;

// ".JPG", ".BMP", ".TGA", ".TIFF", ".GIF", ".PNG" for format 0 ... 5.
QString SnapshotExtension(int format);

// The snapshot's file: the folder (a separator added when missing), the
// played file's name without folder and extension, "_", counter + 1 and the
// extension ("holiday_1.JPG" for holiday.flv with the counter at 0).
QString SnapshotFileName(const QString &folder, const QString &playedFile, int counter, int format);

// The bitmap as an image, top line first.
QImage FastDibToImage(const TFastDIB &dib);

// Encodes `picture` in `format` and writes it to `fileName`; false (with the
// reason in *error) when it cannot be encoded or written.  A partly written
// file is removed.
bool WriteSnapshot(const QImage &picture, int format, const QString &fileName, QString *error = nullptr);

} // namespace ffw
