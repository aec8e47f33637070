// The list of a file's tracks as the windows show it: one row per track
// with its number, kind, codec, language, title, details, marks and the
// subtitle file it comes from.
#pragma once

#include "media/media_tracks.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace ffw {

enum TTrackColumn { tcNumber, tcKind, tcCodec, tcLanguage, tcTitle, tcDetails, tcMarks, tcFile, tcCount };

// The columns' titles; rows without a tree, read-only, one selected at a time.
void SetupTrackList(QTreeWidget *list);
// Appends the track's row, long texts in tool tips.
QTreeWidgetItem *AddTrackRow(QTreeWidget *list, const TTrackInfo &track);

} // namespace ffw
