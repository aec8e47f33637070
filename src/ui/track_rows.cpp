/*
 * Builds the track table shown in the windows: SetupTrackList gives a QTreeWidget its tcCount
 * columns and read-only, single-selection behaviour, then AddTrackRow appends one item per
 * TTrackInfo. Each row fills its cells by TTrackColumn index, so the header titles, the cell array
 * and the enum must keep the same order.
 */
#include "ui/track_rows.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTreeWidget>

namespace ffw {

void SetupTrackList(QTreeWidget *list)
{
    list->setColumnCount(tcCount);
    // Titles are matched to columns by position, so a new TTrackColumn value needs its title
    // inserted at the same place here.
    list->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Kind"), QStringLiteral("Codec"),
                           QStringLiteral("Language"), QStringLiteral("Title"), QStringLiteral("Details"),
                           QStringLiteral("Marks"), QStringLiteral("File")});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(true);
    list->header()->setSectionsMovable(false);
}

QTreeWidgetItem *AddTrackRow(QTreeWidget *list, const TTrackInfo &t)
{
    auto *row = new QTreeWidgetItem(list);
    // Laid out in TTrackColumn order; the File cell shows only the file name of SidePath, the full
    // path going to its tool tip.
    const QString cells[tcCount] = {QString::number(t.Number), TrackKindText(t.Kind), t.Codec,
                                    t.Language, t.Title, TrackDetailsText(t),
                                    TrackMarksText(t), QFileInfo(t.SidePath).fileName()};
    for (int c = 0; c < tcCount; ++c)
        row->setText(c, cells[c]);
    row->setTextAlignment(tcNumber, Qt::AlignRight | Qt::AlignVCenter);
    row->setToolTip(tcCodec, t.CodecName);
    row->setToolTip(tcTitle, t.Title);
    row->setToolTip(tcDetails, TrackDetailsText(t));
    row->setToolTip(tcFile, t.SidePath);
    return row;
}

} // namespace ffw
