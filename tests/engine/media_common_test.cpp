/*
 * Checks the shared formatting helpers by calling each with fixed inputs. Microsecond times become
 * hour, minute, second and millisecond text, and byte counts become sizes with a unit. Library
 * error codes become messages that start with the file name. Path strings convert to library file
 * names and back. Unix seconds round-trip through a fractional local day number.
 */
#include <QDateTime>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "base/media_common.h"

using namespace ffw;

TEST(MediaCommon, TimeText)
{
    EXPECT_EQ(MediaTimeText(NoMediaTime), "N/A");
    EXPECT_EQ(MediaTimeText(0), "00:00:00.000");
    EXPECT_EQ(MediaTimeText((3600 + 2 * 60 + 3) * 1000000LL + 4000), "01:02:03.004");
    EXPECT_EQ(MediaTimeText(120 * 1000000LL), "00:02:00.000");
    // 999999 us prints as .999, so the fraction of a millisecond is cut off rather than rounded up
    // to the next second.
    EXPECT_EQ(MediaTimeText(100 * 3600 * 1000000LL + 999999), "100:00:00.999") << "hours are not wrapped";
}

TEST(MediaCommon, SizeText)
{
    // Each unit holds up to 1024 of itself, and one byte more moves the value to the next unit
    // with two decimals; 1536000 / 1048576 = 1.4648 prints as 1.46 MB.
    const struct { int64_t Bytes; const char *Text; } table[] = {
        {0, "0 Byte"}, {1024, "1024 Byte"}, {1025, "1.00 KB"}, {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"}, {1536000, "1.46 MB"}, {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"}};
    for (const auto &row : table)
        EXPECT_EQ(SizeText(row.Bytes), row.Text) << row.Bytes;
}

TEST(MediaCommon, OpenErrorTexts)
{
    EXPECT_EQ(OpenErrorText("a.flv", AVERROR(ENOENT)), "a.flv: no such file or directory");
    EXPECT_EQ(OpenErrorText("a.flv", AVERROR_INVALIDDATA), "a.flv: Error while parsing header");
    EXPECT_EQ(OpenErrorText("a.flv", AVERROR(ENOMEM)), "a.flv: memory allocation error occurred");
    // For EIO a second line, after CR LF, suggests a damaged file.
    EXPECT_EQ(OpenErrorText("a.flv", AVERROR(EIO)),
              "a.flv: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.");
    EXPECT_EQ(OpenErrorText("a.xyz", AVERROR_DEMUXER_NOT_FOUND), "a.xyz: Unknown format");
    EXPECT_EQ(OpenErrorText("a.flv", AVERROR(EPERM)), "a.flv: Error while opening file");
    // A '%' in the name with EINVAL brings the image-number hint; only the start of that longer
    // text is checked.
    EXPECT_TRUE(OpenErrorText("img%.jpg", AVERROR(EINVAL)).startsWith("img%.jpg: Incorrect image filename syntax.\r\n"
                                                                      "Use '%d' to specify the image number:"));
}

TEST(MediaCommon, FileNames)
{
    const QString cyrillic = QString::fromUtf8("/tmp/Видео файл.flv");
    // A path goes out as UTF-8 bytes, and DisplayFileName reads both plain UTF-8 and the form with
    // the "unicode:utf8:" prefix.
    EXPECT_EQ(MediaFileName(cyrillic), cyrillic.toUtf8());
    EXPECT_EQ(DisplayFileName(cyrillic.toUtf8()), cyrillic);
    EXPECT_EQ(DisplayFileName(QByteArray("unicode:utf8:") + cyrillic.toUtf8()), cyrillic);
    // Names longer than the limit are cut: 3000 characters give 2047 bytes.
    EXPECT_EQ(MediaFileName(QString(3000, 'a')).size(), 2047);
}

TEST(MediaCommon, UnixDateRoundTrip)
{
    const int64_t stamps[] = {0, 86400, 1265068800 /* 2010-02-02 */, 1796000000};
    for (int64_t s : stamps) {
        // The round trip must give back the exact second for each stamp, including 0 and one whole
        // day.
        EXPECT_EQ(DateTimeToUnix(UnixToDateTime(s)), s);
        // The day number counts local days since 1899-12-30.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(s);
        const double expected = QDate(1899, 12, 30).daysTo(local.date()) +
                                local.time().msecsSinceStartOfDay() / 86400000.0;
        EXPECT_NEAR(UnixToDateTime(s), expected, 1e-6) << s;
    }
}
