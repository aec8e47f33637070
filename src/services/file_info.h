// What the Information window shows about one media file: values cut out of
// the probe's description text and read from its stream records.
#pragma once

#include <QDateTime>
#include <QString>

#include "media/media_tracks.h"

namespace ffw {

class TCustomMediaProbe;

struct TFileInfoFields {
    QString Name;         // file name without folder
    QString Duration;     // as the probe writes it
    QString BitRate;      // overall, "<n> kbps"
    QString Folder;       // with its trailing separator
    QString Size;         // as the probe writes it
    QString Created;      // "yyyy-MM-dd,HH:mm:ss", local time
    QString VideoCodec;
    QString PictureSize;  // "<w> X <h> pixels"
    QString FrameRate;    // "<n> fps"
    QString AudioCodec;
    QString AudioBitRate; // "<n> kbps"
    QString SampleRate;   // "<n> Hz"
    QString Channels;
    QString ProbeText;    // the whole description, for copying
    QList<TTrackInfo> Tracks;   // every stream, then the subtitle files beside it
    QList<TSideFileLeftOut> LeftOut; // side files not read as subtitles, with reasons
};

// The text after `key` up to `stop` (not included), looking at most `window`
// characters past the key; empty when the key is missing.
QString CutProbeValue(const QString &text, const QString &key, int window, QChar stop);

// The file's birth time where the file system records one, else the time of
// its last modification.
QDateTime FileCreationTime(const QString &fileName);

// Loads `fileName` into `probe` and fills `fields` from it.  False when the
// probe cannot open the file; the probe is then closed again.  The file stays
// loaded on success: the caller closes it when the window closes.
bool ReadFileInfo(TCustomMediaProbe &probe, const QString &fileName, TFileInfoFields &fields);

} // namespace ffw
