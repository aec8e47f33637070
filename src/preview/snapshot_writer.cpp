/*
 * Turns a QImage into a snapshot file. The format number picks an FFmpeg encoder and pixel format
 * from one table. FillFrame converts the picture into a frame of that pixel format. WriteSnapshot
 * opens the encoder with options for that format, encodes the single frame, gathers its packets
 * and writes them through QSaveFile. SnapshotFileName and SnapshotExtension name the file from the
 * same table, and FastDibToImage turns the player's bitmap into a QImage beforehand.
 */
#include "preview/snapshot_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "base/fastdib.h"

namespace ffw {

namespace {
// One row per preference format. The row's index is the format number, so the order here is the
// order of the preferences and of SnapshotExtension.
struct TFormatCodec {
    const char *Extension;
    AVCodecID Codec;
    AVPixelFormat Pixels;
};
const TFormatCodec kFormats[] = {
    {".JPG", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P}, {".BMP", AV_CODEC_ID_BMP, AV_PIX_FMT_BGR24},
    {".TGA", AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24},    {".TIFF", AV_CODEC_ID_TIFF, AV_PIX_FMT_RGB24},
    {".GIF", AV_CODEC_ID_GIF, AV_PIX_FMT_PAL8},       {".PNG", AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24},
};

// Deleters that let unique_ptr free the FFmpeg objects on every early return of WriteSnapshot.
struct CodecFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

// Returns false so a caller can write return Fail(...) in one step; a null error pointer just
// drops the text.
bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Fills `frame` from the picture in the encoder's pixel format.
bool FillFrame(const QImage &picture, AVPixelFormat pixels, AVFrame *frame)
{
    // The format and size must be set before av_frame_get_buffer, which allocates planes for
    // exactly these values.
    frame->format = pixels;
    frame->width = picture.width();
    frame->height = picture.height();
    if (av_frame_get_buffer(frame, 0) < 0)
        return false;
    if (pixels == AV_PIX_FMT_PAL8) {
        // GIF holds 256 colours: Qt picks the palette and dithers.
        const QImage indexed = picture.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
        // Rows are copied one at a time because the frame's linesize may be padded beyond the
        // width, and so may the image's lines.
        for (int y = 0; y < indexed.height(); ++y)
            memcpy(frame->data[0] + y * frame->linesize[0], indexed.constScanLine(y), size_t(indexed.width()));
        // For PAL8 the second plane holds 256 32-bit palette entries. Qt's table can be shorter,
        // so the remaining entries become opaque black, and every entry has its alpha byte set to
        // opaque.
        auto *palette = reinterpret_cast<uint32_t *>(frame->data[1]);
        const QList<QRgb> table = indexed.colorTable();
        for (int i = 0; i < 256; ++i)
            palette[i] = i < table.size() ? (table[i] | 0xff000000u) : 0xff000000u;
        return true;
    }
    // Format_RGB888 stores R, G, B bytes in that order, matching AV_PIX_FMT_RGB24, so the image's
    // bits feed swscale directly with bytesPerLine as the stride. Only the pixel format changes;
    // width and height stay the same.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    SwsContext *sws = sws_getContext(rgb.width(), rgb.height(), AV_PIX_FMT_RGB24, rgb.width(), rgb.height(), pixels,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    const uint8_t *src[1] = {rgb.constBits()};
    const int srcStride[1] = {int(rgb.bytesPerLine())};
    sws_scale(sws, src, srcStride, 0, rgb.height(), frame->data, frame->linesize);
    sws_freeContext(sws);
    return true;
}
} // namespace

QString SnapshotExtension(int format)
{
    // A format outside the table gives an empty extension rather than an error.
    return format >= 0 && format < int(std::size(kFormats)) ? QString::fromLatin1(kFormats[format].Extension) : QString();
}

QString SnapshotFileName(const QString &folder, const QString &playedFile, int counter, int format)
{
    QString base = folder;
    if (!base.endsWith(u'/'))
        base += u'/';
    // completeBaseName drops only the last suffix, so movie.part1.flv with counter 2 and format 0
    // becomes folder/movie.part1_3.JPG.
    return base + QFileInfo(playedFile).completeBaseName() + u'_' + QString::number(counter + 1) + SnapshotExtension(format);
}

QImage FastDibToImage(const TFastDIB &dib)
{
    // Each pixel's first three bytes are read as blue, green, red and written in reverse, as R, G,
    // B; with four bytes per pixel the fourth byte is skipped.
    QImage out(dib.Width(), dib.Height(), QImage::Format_RGB888);
    const int bytes = dib.BytesPerPixel();
    for (int y = 0; y < dib.Height(); ++y) {
        const uint8_t *src = dib.Line(y);
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < dib.Width(); ++x) {
            dst[3 * x] = src[bytes * x + 2];
            dst[3 * x + 1] = src[bytes * x + 1];
            dst[3 * x + 2] = src[bytes * x];
        }
    }
    return out;
}

bool WriteSnapshot(const QImage &picture, int format, const QString &fileName, QString *error)
{
    if (format < 0 || format >= int(std::size(kFormats)))
        return Fail(error, QStringLiteral("unknown picture format %1").arg(format));
    if (picture.isNull())
        return Fail(error, QStringLiteral("no picture"));
    const TFormatCodec &f = kFormats[format];
    const AVCodec *codec = avcodec_find_encoder(f.Codec);
    if (!codec)
        return Fail(error, QStringLiteral("no encoder for %1").arg(QLatin1String(f.Extension)));
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
    ctx->width = picture.width();
    ctx->height = picture.height();
    ctx->pix_fmt = f.Pixels;
    // A video encoder will not open without a time base, even for a single picture.
    ctx->time_base = AVRational{1, 25};
    AVDictionary *options = nullptr;
    switch (f.Codec) {
    case AV_CODEC_ID_MJPEG:
        // The highest quality: quantiser 1.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // global_quality is in lambda units, so FF_QP2LAMBDA times 1 means quantiser 1, and
        // pinning qmin and qmax to 1 leaves the encoder no other choice.
        ctx->global_quality = FF_QP2LAMBDA * 1;
        ctx->qmin = ctx->qmax = 1;
        break;
    case AV_CODEC_ID_TIFF:
        av_dict_set(&options, "compression_algo", "lzw", 0);
        break;
    case AV_CODEC_ID_PNG:
        av_dict_set(&options, "pred", "paeth", 0);
        ctx->compression_level = 9;
        break;
    default:
        break;
    }
    // avcodec_open2 removes the entries it recognises from the dictionary; whatever is left is
    // freed here whether or not the encoder opened.
    const int opened = avcodec_open2(ctx.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return Fail(error, QStringLiteral("the %1 encoder cannot be opened").arg(QLatin1String(f.Extension)));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    // With QSCALE the encoder reads each frame's quality, so the frame carries the same lambda;
    // pict_type marks the frame as an intra picture.
    if (f.Codec == AV_CODEC_ID_MJPEG) {
        frame->quality = ctx->global_quality;
        frame->pict_type = AV_PICTURE_TYPE_I;
    }
    if (!FillFrame(picture, f.Pixels, frame.get()))
        return Fail(error, QStringLiteral("the picture cannot be converted"));
    if (f.Codec == AV_CODEC_ID_MJPEG)
        frame->quality = ctx->global_quality;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    QByteArray bytes;
    // Sending a null frame after the picture drains the encoder, so the loop below receives every
    // packet and stops once no more output is reported.
    if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || avcodec_send_frame(ctx.get(), nullptr) < 0)
        return Fail(error, QStringLiteral("the picture cannot be encoded"));
    while (avcodec_receive_packet(ctx.get(), packet.get()) == 0) {
        bytes.append(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet.get());
    }
    if (bytes.isEmpty())
        return Fail(error, QStringLiteral("the encoder gave no picture"));
    // Output that already begins with a GIF signature is kept as the encoder gave it.
    if (f.Codec == AV_CODEC_ID_GIF && !bytes.startsWith("GIF8")) {
        // The encoder gives the image only; the file needs the header, the
        // colour table comes with the image, and the trailer.
        QByteArray file("GIF89a");
        // word writes a 16-bit value low byte first, as GIF requires: a width of 640 becomes 0x80
        // then 0x02.
        const auto word = [&file](int v) { file.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
        word(picture.width());
        word(picture.height());
        file.append(char(0x00)).append(char(0x00)).append(char(0x00)); // no global colour table
        bytes = file + bytes;
        // The trailer byte is appended only when the output lacks it, so it never appears twice.
        if (!bytes.endsWith(char(0x3b)))
            bytes.append(char(0x3b));
    }
    // QSaveFile writes to a temporary file and replaces fileName only on commit, so a failed or
    // short write leaves no partial snapshot behind.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return Fail(error, QStringLiteral("%1 cannot be written").arg(fileName));
    return true;
}

} // namespace ffw
