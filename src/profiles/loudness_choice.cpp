/*
 * Turns loudness and true-peak values into the texts the lists show, and reads such texts back.
 * LoudnessText and TruePeakText write a number with up to four significant digits in the C locale
 * and add its unit. The two reading functions accept a chosen item or a typed number with or
 * without its unit, and then leave the range check and its message to LoudnessTargetValid or
 * TruePeakValid. A loudness of 0 stands for Off in both directions.
 */
#include "profiles/loudness_choice.h"

#include <QLocale>
#include <QRegularExpression>

#include "engine/loudness_analysis.h"

namespace ffw {

namespace {

// The C locale always writes a dot, whatever the user's locale, so the texts match the list items:
// -16 gives "-16", -0.5 gives "-0.5" and -23.456 gives "-23.46".
QString Decibels(double v)
{
    return QLocale::c().toString(v, 'g', 4);
}

// The number of "-16", "-16 LUFS", "−16.5 lufs" (a typographic minus too).
bool ReadNumber(QString text, const char *unit, double *value)
{
    text = text.trimmed().replace(QChar(0x2212), QLatin1Char('-'));
    if (text.endsWith(QLatin1String(unit), Qt::CaseInsensitive))
        text.chop(qsizetype(qstrlen(unit)));
    static const QRegularExpression number(QStringLiteral("^[-+]?(\\d+([.,]\\d*)?|[.,]\\d+)$"));
    text = text.trimmed();
    if (!number.match(text).hasMatch())
        return false;
    bool ok = false;
    *value = QLocale::c().toDouble(QString(text).replace(QLatin1Char(','), QLatin1Char('.')), &ok);
    return ok;
}

} // namespace

QStringList LoudnessItems()
{
    return {QStringLiteral("Off"), QStringLiteral("-14 LUFS"), QStringLiteral("-16 LUFS"), QStringLiteral("-23 LUFS"),
            QStringLiteral("-24 LUFS")};
}

QStringList TruePeakItems()
{
    return {QStringLiteral("-1 dBTP"), QStringLiteral("-2 dBTP"), QStringLiteral("-0.5 dBTP")};
}

QString LoudnessText(double lufs)
{
    return lufs == 0 ? QStringLiteral("Off") : Decibels(lufs) + QStringLiteral(" LUFS");
}

QString TruePeakText(double dbtp) { return Decibels(dbtp) + QStringLiteral(" dBTP"); }

bool ReadLoudnessText(const QString &text, double *lufs, QString *message)
{
    // Empty or "Off" in any case means 0, and it is checked before any number is read.
    if (text.trimmed().compare(QLatin1String("Off"), Qt::CaseInsensitive) == 0 || text.trimmed().isEmpty()) {
        *lufs = 0;
        return true;
    }
    double v = 0;
    if (!ReadNumber(text, "LUFS", &v)) {
        if (message)
            *message = QStringLiteral("\"%1\" is no loudness: choose Off or a target such as -16 LUFS").arg(text);
        return false;
    }
    // *lufs is written only on success, so a caller's value survives a refused text.
    if (!LoudnessTargetValid(v, message))
        return false;
    *lufs = v;
    return true;
}

bool ReadTruePeakText(const QString &text, double *dbtp, QString *message)
{
    double v = 0;
    if (!ReadNumber(text, "dBTP", &v)) {
        if (message)
            *message = QStringLiteral("\"%1\" is no true-peak ceiling: choose one such as -1 dBTP").arg(text);
        return false;
    }
    if (!TruePeakValid(v, message))
        return false;
    *dbtp = v;
    return true;
}

} // namespace ffw
