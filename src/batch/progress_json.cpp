/*
 * Turns one file's progress record into a compact JSON line. Unknown numbers become null, and
 * known ones are rounded to a fixed count of decimals. Output and error appear only when they are
 * set.
 */
#include "batch/progress_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace ffw {

namespace {
QJsonValue Number(double v, int decimals)
{
    // Negative values mean not known, and NaN or infinity cannot be written as a JSON number, so
    // all of these become null.
    if (v < 0 || !std::isfinite(v))
        return QJsonValue(QJsonValue::Null);
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}
} // namespace

QByteArray ProgressJsonLine(const TFileProgress &p)
{
    QJsonObject o;
    o.insert(QStringLiteral("file"), p.File);
    o.insert(QStringLiteral("state"), p.State);
    o.insert(QStringLiteral("percent"), Number(std::min(p.Percent, 100.0), 1));
    o.insert(QStringLiteral("speed"), Number(p.Speed, 2));
    o.insert(QStringLiteral("left"), Number(p.Left, 0));
    if (!p.Output.isEmpty())
        o.insert(QStringLiteral("output"), p.Output);
    if (!p.Error.isEmpty())
        o.insert(QStringLiteral("error"), p.Error);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace ffw
