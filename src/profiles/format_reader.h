// The built-in profile catalog file, format.dat: a line-oriented reader that
// takes values by their position in the file, not an XML parser.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ffw {

// One output profile: container, picture, rates, encoders and the lists of
// choices offered when the user adjusts it.
struct TFormat {
    int FormatID = 0;          // number of the entry in the catalog file; kept only
    QString Ext;               // ".flv", ".mp4", ".rm10" ...
    QString TypeCode;          // variant code read by the option builder ("mpg1", "PS3 ")
    QString IconName;          // picture resource drawn beside the profile ("ICONFLV")
    int categoryid = 0;        // menu group: 1 Common Video, 2 Common Audio, 3 FLV Video, 4 User Defined
    QString Name;
    QString Description;
    QString SizeList;          // "320*240,640*480"
    QString FrameRateList;     // "25 fps,29.97 fps"
    QString VideoBitrateList;  // "768 kbps,1024 kbps"
    QString AudioBitrateList;  // "128 kbps"
    QString SampleRateList;    // "44100 Hz"
    QString ChannelList;       // "1 Channel Mono,2 Channels Stereo,6 Channels"
    QString AudioEnclist;      // empty: only "Default"
    QString VideoEnclist;      // empty: only "Default"
    int Width = 0;             // 0 marks an audio-only profile
    int Height = 0;
    qint64 Video_Bitrate = 0;  // bit/s
    double Frame_Rate = 0;     // frames per second
    qint64 Sample_Rate = 0;    // Hz
    qint64 Audio_Bitrate = 0;  // bit/s
    int Channels = 0;
    int Interpolation = 0;
    int ResizeStyle = 0;
    int Zoom = 0;
    QString AudioEncoder;      // empty or "Default": the container's default
    QString VideoEncoder;
    int Norm = 0;
    int Formate = 0;
    int Quality = 0;           // constant quality in place of Video_Bitrate (CRF); 0: none
    double Loudness = 0;       // loudness target in LUFS; 0: off (a user profile's)
    double TruePeak = -1;      // true-peak ceiling in dBTP
    // Which edition of the catalog brought the entry (the opening line's
    // added="N", 1 when absent).  Later editions take the positions after
    // every earlier one, so the positions that Setup.ini, User.ini and the
    // saved file list hold keep naming the same profiles when the catalog grows.
    int Generation = 1;
    // The opening line's group="N" as read (0: none); SortAndRenumberCategories
    // folds it into categoryid and clears it.
    int MenuGroupAsRead = 0;

    bool operator==(const TFormat &) const = default;
};

// What one reading of the catalog text gave: the entries read completely and,
// when the text broke off or held a bad number, the error text; the entries
// before the fault are kept.
struct TFormatReadResult {
    QList<TFormat> Entries;
    QString Error;
};

// Text of the file as lines (CR LF, LF or CR).  The file is in the Windows
// ANSI code page or UTF-8; valid UTF-8 is taken as such.
QStringList CatalogTextLines(const QByteArray &bytes);

// Reads the entries that follow the header line until the line holding
// "</Product>".  Errors: "'%s' is not a valid integer value" and
// "List index out of bounds (%d)".
TFormatReadResult ReadFormatEntries(const QStringList &lines);

// Sorts by edition and, inside one, by category, keeping the file order
// inside a category; numbers the categories 1, 2, 3 ... without gaps (the
// same number for one category in every edition).  An entry whose opening
// line holds group="N" is then shown in group N: its position follows its
// category, its menu group is the one named.
void SortAndRenumberCategories(QList<TFormat> &entries);

// How many entries of a catalog came with its first edition.
int FirstEditionCount(const QList<TFormat> &entries);

// The two ways the reader takes a value from a line.
QString ElementValue(const QString &line);
// The texts between the 1st and 2nd, 3rd and 4th ... double quotes; missing
// ones are empty.
QStringList QuotedValues(const QString &line, int count);
// The value of name="..." on an opening line; empty when the line has none.
QString NamedAttribute(const QString &line, const QString &name);

} // namespace ffw
