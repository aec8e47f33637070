// Pictures of the profile menu and bar, drawn from vector shapes at the size
// and scale they are shown at: the five group icons (the category icons are
// the icons of their groups) and the bar's three looks.
#pragma once

#include <QImage>
#include <QPixmap>

namespace ffw {

// Group 0 "Recent" (a clock), 1 "Common Video" (a film frame), 2 "Common
// Audio" (a note), 3 "FLV Video" (a play mark in a frame), 4 "User Defined"
// (a person).  `side` in logical pixels.
QPixmap ProfileGroupIcon(int group, int side = 16, qreal scale = 1.0);
// The icon of a profile category (1 ... 4); null for any other value.
QPixmap CategoryIcon(int categoryid, int side = 16, qreal scale = 1.0);

// The bar's looks stacked top to bottom, each `look` large: 0 normal,
// 1 hovered, 2 pressed.
QImage MakeProfileBarLooks(QSize look, qreal scale = 1.0);

} // namespace ffw
