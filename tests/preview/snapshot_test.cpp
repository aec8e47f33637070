// Snapshot files: every format read back by ffprobe, the settings the
// formats promise (JPEG at quantiser 1, TIFF with LZW), and the file name.
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

#include "preview/snapshot_writer.h"

using namespace ffw;

namespace {

// Each channel stays inside 0..255 without clamping: at the far corner (63,47) the values are 252,
// 235 and (63+47)*2 = 220.
QImage TestPicture()
{
    QImage img(64, 48, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x * 4, y * 5, (x + y) * 2));
    return img;
}

// codec_name,width,height of the file's picture as ffprobe reads it.
QString Probe(const QString &file)
{
    // ffprobe is run from the search path. With "csv=p=0" it prints only "codec,width,height" with
    // no section prefix, and the trimmed output is empty if the tool cannot be run.
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                        "-of", "csv=p=0", file});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(Snapshot, EveryFormatIsAPictureOfItsKind)
{
    QTemporaryDir dir;
    // The index of each codec name is the format number, so the order must follow WriteSnapshot's
    // formats 0 to 5.
    const char *codecs[] = {"mjpeg", "bmp", "targa", "tiff", "gif", "png"};
    for (int format = 0; format < 6; ++format) {
        const QString file = dir.filePath("shot" + SnapshotExtension(format));
        QString error;
        ASSERT_TRUE(WriteSnapshot(TestPicture(), format, file, &error)) << format << " " << error.toStdString();
        EXPECT_EQ(Probe(file), QStringLiteral("%1,64,48").arg(codecs[format])) << file.toStdString();
    }
}

TEST(Snapshot, JpegAtTheHighestQualityAndTiffWithLzw)
{
    QTemporaryDir dir;
    ASSERT_TRUE(WriteSnapshot(TestPicture(), 0, dir.filePath("a.JPG")));
    // The highest quality keeps the picture nearly as it was: a mean error
    // well under 2 levels a channel (the default quality gives several).
    const QImage back = QImage(dir.filePath("a.JPG")).convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(back.isNull());
    const QImage src = TestPicture();
    double error = 0;
    // Only width*3 bytes of each scanline are compared, so any row padding in either image is not
    // counted.
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width() * 3; ++x)
            error += std::abs(int(src.constScanLine(y)[x]) - int(back.constScanLine(y)[x]));
    // The mean absolute difference over every byte of the 64*48*3 channel values must stay below
    // 1.5.
    EXPECT_LT(error / (src.width() * src.height() * 3), 1.5);

    ASSERT_TRUE(WriteSnapshot(TestPicture(), 3, dir.filePath("a.TIFF")));
    QFile tif(dir.filePath("a.TIFF"));
    ASSERT_TRUE(tif.open(QIODevice::ReadOnly));
    const QByteArray t = tif.readAll();
    ASSERT_TRUE(t.startsWith("II*"));
    // A little-endian TIFF holds the offset of its first directory at byte 4, and that directory
    // begins with a 2-byte entry count.
    const quint32 ifd = qFromLittleEndian<quint32>(t.constData() + 4);
    const quint16 entries = qFromLittleEndian<quint16>(t.constData() + ifd);
    int compression = -1;
    for (int i = 0; i < entries; ++i) {
        // Each directory entry is 12 bytes: a 2-byte tag, then type and count, with a short value
        // stored at byte 8. Tag 259 is the TIFF compression tag and 5 is its LZW code.
        const char *e = t.constData() + ifd + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(e) == 259)
            compression = qFromLittleEndian<quint16>(e + 8);
    }
    EXPECT_EQ(compression, 5) << "LZW";
}

TEST(Snapshot, FileNamesCountFromTheCounter)
{
    // The third argument is a counter and the fourth a format. Counter 4 gives "_5" and format 5
    // gives ".PNG", so names number from counter+1, and only the last extension of the source is
    // dropped ("my.clip").
    EXPECT_EQ(SnapshotFileName("/pics", "/v/holiday.flv", 0, 0), "/pics/holiday_1.JPG");
    EXPECT_EQ(SnapshotFileName("/pics/", "/v/my.clip.mp4", 4, 5), "/pics/my.clip_5.PNG");
    EXPECT_EQ(SnapshotExtension(3), ".TIFF");
    EXPECT_TRUE(SnapshotExtension(6).isEmpty());
}

TEST(Snapshot, UnwritableTargetFailsAndLeavesNothing)
{
    QTemporaryDir dir;
    QString error;
    // A folder that does not exist makes the write fail with a message. A null picture fails too
    // and leaves no file behind.
    EXPECT_FALSE(WriteSnapshot(TestPicture(), 5, dir.filePath("missing/shot.PNG"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(WriteSnapshot(QImage(), 5, dir.filePath("shot.PNG")));
    EXPECT_FALSE(QFile::exists(dir.filePath("shot.PNG")));
}

} // namespace
