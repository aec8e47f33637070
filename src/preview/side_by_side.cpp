#include "preview/side_by_side.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ffw {

void TSideBySide::SetPictures(const QImage &source, const QImage &converted)
{
    source_ = source.convertToFormat(QImage::Format_RGB32);
    // A smaller (or larger) output picture is shown at the source's size,
    // as the player would show it in the same place.
    converted_ = converted.isNull() || converted.size() == source.size()
                     ? converted.convertToFormat(QImage::Format_RGB32)
                     : converted.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
}

void TSideBySide::SetDivider(double position)
{
    divider_ = std::isnan(position) ? 0.5 : std::clamp(position, 0.0, 1.0);
}

int TSideBySide::DividerColumn() const
{
    return int(std::lround(divider_ * source_.width()));
}

QImage TSideBySide::Compose() const
{
    if (source_.isNull() || converted_.isNull())
        return QImage();
    QImage composed = converted_;
    const int column = DividerColumn();
    if (column > 0) {
        QPainter painter(&composed);
        painter.drawImage(QPoint(0, 0), source_, QRect(0, 0, column, source_.height()));
    }
    return composed;
}

} // namespace ffw
