// flvframewell-cli probe FILE...: the description the file information
// window shows, for each file.
#include <QDir>
#include <QFileInfo>

#include "cli/cli_command.h"
#include "media/media_probe.h"
#include "platform/program_folder.h"

namespace ffw::cli {

namespace {

// A tab-separated track line: C escapes keep a value from splitting its
// line or its field.
QString TsvLine(const QStringList &fields)
{
    // Each field is escaped on its own before the join, so the joining tabs are the only raw tabs
    // left in the line; a tab or line break inside a value comes out as an escape, as the help
    // text describes.
    QStringList escaped;
    for (const QString &f : fields)
        escaped << CEscapedText(f, false);
    return escaped.join(QLatin1Char('\t'));
}

// Writes one Track line for each track the probe lists for the loaded file, then one Left out line
// for each side file it passed over; it needs a file opened by LoadFile and runs before CloseFile.
void PrintTracks(TMediaProbe &probe, QTextStream &out)
{
    QList<TTrackInfo> tracks;
    QList<TSideFileLeftOut> leftOut;
    // The left-out list is passed by pointer, so the probe fills it in the same call that lists
    // the tracks.
    probe.GetTrackList(tracks, &leftOut);
    // The fields are in the order the help text documents (Track, NUMBER, KIND, CODEC, LANGUAGE,
    // TITLE, DETAILS, MARKS, FILE); scripts that read them by position depend on that order.
    for (const TTrackInfo &t : tracks)
        out << TsvLine({QStringLiteral("Track"), QString::number(t.Number), TrackKindText(t.Kind), t.Codec,
                        t.Language, t.Title, TrackDetailsText(t), TrackMarksText(t), t.SidePath})
            << "\n";
    for (const TSideFileLeftOut &l : leftOut)
        out << TsvLine({QStringLiteral("Left out"), l.Path, l.Reason}) << "\n";
}

// Returns 2 when no file is named, 1 when the libraries cannot be loaded or any file fails,
// otherwise 0; a failing file does not stop the files after it.
int RunProbe(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.isEmpty()) {
        err << "Usage: flvframewell-cli probe FILE...\n";
        return 2;
    }
    // One probe serves every file, so the libraries are loaded at most once per run.
    TMediaProbe probe;
    if (!probe.LibrariesLoaded()) {
        // The program's own LibAV folder when there is one; a tool built
        // without the program takes the libraries it was linked with.
        const QString libAV = ProgramFolder() + QStringLiteral("LibAV");
        // An empty path is passed when there is no LibAV folder beside the program.
        if (!probe.LoadLibraries(QFileInfo(libAV).isDir() ? libAV : QString())) {
            err << probe.LastErrMsg << "\n";
            return 1;
        }
    }
    // rc only ever changes from 0 to 1, so one failed file anywhere gives exit code 1.
    int rc = 0;
    // A blank line goes only between two descriptions that printed; a failing file continues
    // before first is cleared and adds no separator.
    bool first = true;
    for (const QString &arg : args) {
        const QString file = CommandLineFile(arg);
        QString text;
        // A failure in either loading or describing the file reports the probe's LastErrMsg.
        if (!probe.LoadFile(file) || !probe.GetFileInfoText(text)) {
            // CR LF in the message becomes LF to match the output, and err is flushed so the
            // message lands among the output of the files around it.
            err << probe.LastErrMsg.replace(QLatin1String("\r\n"), QLatin1String("\n")) << "\n";
            err.flush();
            rc = 1;
            continue;
        }
        if (!first)
            out << "\n";
        first = false;
        // A name with a line break would end its line early: it is shown
        // quoted and escaped, as convert prints its outputs.
        const QString nameLine = QStringLiteral("File Name: ") + file;
        // The name is swapped only when quoting changed it and the text begins with exactly the
        // unquoted name line; a plain name comes back unchanged, so its text is left as it is.
        const QString quoted = CommandLinePathText(file);
        if (quoted != file && text.startsWith(nameLine))
            text.replace(0, nameLine.size(), QStringLiteral("File Name: ") + quoted);
        out << text.replace(QLatin1String("\r\n"), QLatin1String("\n")) << "\n";
        PrintTracks(probe, out);
        // Flushed per file so each description appears as soon as its file is done.
        out.flush();
        probe.CloseFile();
    }
    return rc;
}

// Defined at file scope with the command's name, its one-line summary, its help text and RunProbe
// as its handler.
const CliCommand command(
    "probe", "print the media information of files",
    "Usage: flvframewell-cli probe FILE...\n\n"
    "Prints the description of each file: container, size, duration, bit rate,\n"
    "metadata and one line per stream (lines end with LF here; the program itself\n"
    "joins them with CR LF).  A file name holding a control character or a double\n"
    "quote is shown in double quotes with C escapes, as `convert` prints paths.\n"
    "\n"
    "The track list follows the description, one line per track, its fields\n"
    "separated by tabs:\n"
    "  Track  NUMBER  KIND  CODEC  LANGUAGE  TITLE  DETAILS  MARKS  FILE\n"
    "NUMBER is the stream's index in the file; subtitle files found beside it\n"
    "(same base name: film.srt, film.en.srt, film.eng.ass, film.vtt, film.ssa,\n"
    "film.idx, ...) follow as further tracks, with their path in FILE (empty for\n"
    "the file's own streams).  KIND is video, audio, subtitle, attachment or data;\n"
    "CODEC the libraries' short codec name; LANGUAGE a code such as eng (from the\n"
    "file, or from the middle of a side file's name); DETAILS the picture size and\n"
    "rate, the channels and sample rate, text or picture for subtitles, the name\n"
    "and type of an attachment; MARKS default, forced and cover, joined with\n"
    "\", \".  Empty fields stay empty.  A tab, line break or backslash inside a\n"
    "field is written \\t, \\n, \\r, \\\\ (other control characters \\xHH).\n"
    "A file beside it named like a subtitle file that the libraries do not read as\n"
    "subtitles is listed as:\n"
    "  Left out  PATH  REASON\n"
    "\n"
    "A file that cannot be read is reported on standard\n"
    "error; the other files are still probed and the exit code is 1.\n",
    RunProbe);

} // namespace

} // namespace ffw::cli
