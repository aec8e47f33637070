// flvframewell-cli profiles: the profile catalog as the program loads it.
#include "cli/cli_command.h"
#include "profiles/comma_list.h"
#include "profiles/profile_catalog.h"
#include "profiles/profile_encoders.h"

namespace ffw::cli {

namespace {

QString EncoderText(const QString &list)
{
    const QStringList items = SplitCommaList(list);
    return items.isEmpty() ? QStringLiteral("Default") : items.join(QLatin1Char(','));
}

QString SizeText(const TFormat &f)
{
    if (f.VideoEncoder == QLatin1String("copy"))
        return QStringLiteral("as source");
    return f.Width == 0 ? QStringLiteral("audio only") : QStringLiteral("%1*%2").arg(f.Width).arg(f.Height);
}

QString GroupText(int categoryid)
{
    const QString caption = categoryid >= 1 ? ProfileGroupCaption(categoryid) : QString();
    return caption.isEmpty() ? QStringLiteral("(no group %1)").arg(categoryid) : caption;
}

int RunProfiles(const QStringList &args, QTextStream &out, QTextStream &err)
{
    bool tsv = false;
    for (const QString &a : args) {
        if (a == QLatin1String("--tsv")) {
            tsv = true;
        } else {
            err << "flvframewell-cli profiles: unknown argument '" << a << "'\n";
            return 2;
        }
    }
    // A damaged catalog is listed as far as it was read, and the exit code
    // says it was damaged.
    bool damaged = false;
    SetProfileErrorDisplay([&err, &damaged](const QString &text) {
        err << "flvframewell-cli profiles: " << text << "\n";
        damaged = true;
    });
    QString error;
    const bool loaded = LoadProfileCatalog(&error);
    SetProfileErrorDisplay({});
    if (!loaded) {
        err << "flvframewell-cli profiles: " << error << "\n";
        return 1;
    }

    const QStringList header{QStringLiteral("Pos"), QStringLiteral("Group"), QStringLiteral("Name"),
                             QStringLiteral("Ext"), QStringLiteral("Size"), QStringLiteral("Video encoders"),
                             QStringLiteral("Audio encoders")};
    QList<QStringList> rows{header};
    for (int i = 0; i < Catalog().Formats.size(); ++i) {
        const TFormat &f = Catalog().Formats[i];
        rows << QStringList{QString::number(i), GroupText(f.categoryid), f.Name, f.Ext, SizeText(f),
                            f.Width == 0 ? QStringLiteral("-") : EncoderText(f.VideoEnclist),
                            EncoderText(f.AudioEnclist)};
    }
    // Profiles whose encoder these libraries lack stay listed (their
    // positions are what settings store), each with why it cannot convert;
    // the table's columns stay as scripts read them.
    QStringList unavailable;
    for (int i = 0; i < Catalog().Formats.size(); ++i) {
        const QString reason = UnavailableProfileReason(Catalog().Formats[i]);
        if (!reason.isEmpty())
            unavailable << QStringLiteral("%1 %2: %3").arg(i).arg(Catalog().Formats[i].Name, reason);
    }
    if (tsv) {
        for (const QStringList &r : rows)
            out << r.join(QLatin1Char('\t')) << "\n";
        for (const QString &line : std::as_const(unavailable))
            err << "flvframewell-cli profiles: " << line << "\n";
        return damaged ? 1 : 0;
    }
    // A column is as wide as its widest cell up to a cap: one damaged, very
    // long field must not pad every other line to its length.
    constexpr qsizetype MaxColumnWidth = 40;
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &r : rows)
        for (qsizetype c = 0; c < r.size(); ++c)
            widths[c] = std::min(std::max(widths[c], r[c].size()), MaxColumnWidth);
    for (const QStringList &r : rows) {
        QString line;
        for (qsizetype c = 0; c < r.size(); ++c)
            line += c + 1 < r.size() ? r[c].leftJustified(widths[c] + 2) : r[c];
        out << line << "\n";
    }
    out << Catalog().Formats.size() << " profiles (" << (Catalog().BuiltinHigh + 1) << " built-in)\n";
    for (const QString &line : std::as_const(unavailable))
        out << line << "\n";
    return damaged ? 1 : 0;
}

const CliCommand command(
    "profiles", "list the output profiles",
    "Usage: flvframewell-cli profiles [--tsv]\n\n"
    "Lists the output profiles as the program loads them: the built-in\n"
    "profiles of format.dat beside the program, then the user's profiles of\n"
    "User.ini.  Columns: catalog position (the number the settings files\n"
    "store), menu group, name, file extension, picture size, the video and\n"
    "audio encoders the profile offers.  A profile whose encoder the media\n"
    "libraries lack is named after the table with the reason (on standard\n"
    "error with --tsv).\n\n"
    "  --tsv   tab-separated columns with a header line, for scripts\n\n"
    "Exit status: 0 listed, 1 the catalog file is missing or damaged (what\n"
    "was read before the damage is listed), 2 bad arguments.\n",
    RunProfiles);

} // namespace

} // namespace ffw::cli
