// The comma lists of a profile (sizes, rates, channels, encoders) are split
// by one set of rules everywhere they are shown or matched.
#pragma once

#include <QString>
#include <QStringList>

namespace ffw {

// Splits at commas only.  Blanks and control characters before an item are
// skipped; blanks inside an item stay ("2 Channels Stereo" is one item).  An
// item that begins with a double quote runs to the closing quote, two quotes
// in a row standing for one.  A list that ends with a comma gets an empty last
// item; an empty or blank text gives no items.
QStringList SplitCommaList(const QString &text);

} // namespace ffw
