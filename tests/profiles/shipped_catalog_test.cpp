// The catalog the program ships: complete, consistent with its own lists,
// drawn, and made of encoders the linked FFmpeg has and whose containers
// take them.
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "engine/encoder_release.h"
#include "platform/program_folder.h"
#include "profiles/comma_list.h"
#include "profiles/profile_catalog.h"
#include "support/test_support.h"

namespace ffw {
namespace {

// Checks the format.dat the program ships, loaded once into a temporary folder. The tests cover
// the order of its two editions and three categories, the presence of the profile kinds users
// expect, the agreement of each profile's starting values with its lists, and its icons. The last
// test checks that each encoder a profile offers exists in the linked FFmpeg, opens with every
// option offered, and can be written by the container. TargetOf derives the muxer and the library
// encoder names from a profile. OpenVideo and OpenAudio open encoder contexts through Open, and
// MuxerTakes writes a header and trailer with those contexts as streams.
QString Shortest(double v) { return QLocale::c().toString(v, 'g', QLocale::FloatingPointShortest); }

// Gives the exact text the channel lists use. Any other count gives a bare number, which the
// channels pattern in OwnValuesAppearInTheirLists rejects.
QString ChannelText(int channels)
{
    switch (channels) {
    case 1: return QStringLiteral("1 Channel Mono");
    case 2: return QStringLiteral("2 Channels Stereo");
    case 6: return QStringLiteral("6 Channels");
    }
    return QString::number(channels);
}

// Loads the built program folder's format.dat alone (no Setup.ini or
// User.ini of whoever ran the program there).
class ShippedCatalog : public ::testing::Test {
protected:
    // Runs once for the whole suite. The QTemporaryDir is static, so the copied format.dat lives
    // until the program exits, not just until this function returns.
    static void SetUpTestSuite()
    {
        static QTemporaryDir dir;
        ASSERT_TRUE(QFile::copy(test::BuiltProgramFolder() + "format.dat", dir.filePath("format.dat")));
        SetProgramFolder(dir.path());
        QStringList errors;
        SetProfileErrorDisplay([&errors](const QString &t) { errors << t; });
        QString error;
        ASSERT_TRUE(LoadProfileCatalog(&error)) << error.toStdString();
        // The error display captures the local errors list by reference, so it is cleared before
        // that list goes out of scope.
        SetProfileErrorDisplay({});
        SetProgramFolder(QString());
        ASSERT_EQ(errors, QStringList());
        // catalog_ keeps its own copy of the loaded profiles. The tests read this copy rather than
        // Catalog().Formats.
        catalog_ = Catalog().Formats;
    }
    static QList<TFormat> catalog_;
};
QList<TFormat> ShippedCatalog::catalog_;

// The first edition's profiles keep the positions settings written by
// earlier versions name: sorted by category as that catalog was; later
// editions follow them.  The copy profiles keep their Flash positions but
// are shown with the common videos.
TEST_F(ShippedCatalog, GroupsInOrder)
{
    // BuiltinHigh is the index of the last shipped profile.
    ASSERT_EQ(Catalog().BuiltinHigh, catalog_.size() - 1);
    const int first = FirstEditionCount(catalog_);
    EXPECT_EQ(first, 44);
    QStringList positions;
    for (const TFormat &f : catalog_.mid(0, first))
        positions << QStringLiteral("%1").arg(f.FormatID);
    EXPECT_EQ(positions.join(' '),
              "101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116 117 118 119 120 121 122 123 124 125 "
              "201 202 203 204 205 206 207 208 209 301 302 303 304 305 306 307 310 311 312");
    QMap<int, int> perGroup;
    for (int i = 0; i < catalog_.size(); ++i) {
        const TFormat &f = catalog_[i];
        // The first 44 profiles are generation 1 and every later one is generation 2.
        EXPECT_EQ(f.Generation, i < first ? 1 : 2) << f.Name.toStdString();
        ++perGroup[f.categoryid];
        if (f.TypeCode == "copy")
            EXPECT_EQ(f.categoryid, 1) << f.Name.toStdString();
    }
    // Only categories 1, 2 and 3 occur, and the first profile is in category 1.
    EXPECT_EQ(perGroup.keys(), QList<int>({1, 2, 3}));
    EXPECT_EQ(catalog_.first().categoryid, 1);
}

TEST_F(ShippedCatalog, CoversTheProfilesUsersExpect)
{
    struct Need {
        const char *What;
        std::function<bool(const TFormat &)> Is;
        // Each need asks for at least one match, except FLV Sorenson, which asks for three.
        int AtLeast = 1;
    };
    // Builds a predicate matching one extension within one category.
    auto ext = [](const char *e, int cat) { return [=](const TFormat &f) { return f.Ext == e && f.categoryid == cat; }; };
    auto named = [](const char *word, const char *e) {
        return [=](const TFormat &f) { return f.Name.contains(word) && f.Ext == e && f.categoryid == 1; };
    };
    const Need needs[] = {
        {"AVI DivX", [](auto &f) { return f.Ext == ".avi" && f.VideoEncoder == "divx"; }},
        {"AVI XviD", [](auto &f) { return f.Ext == ".avi" && f.VideoEncoder == "xvid"; }},
        {"MP4 H.264", [](auto &f) { return f.Ext == ".mp4" && f.VideoEncoder == "x264"; }},
        {"MP4 MPEG-4", [](auto &f) { return f.Ext == ".mp4" && f.VideoEncoder == "mpeg4"; }},
        {"WMV", ext(".wmv", 1)},
        {"MPEG-1", [](auto &f) { return f.Ext == ".mpg" && f.TypeCode == "mpg1"; }},
        {"MPEG-2", [](auto &f) { return f.Ext == ".mpg" && f.TypeCode == "mpg2"; }},
        {"DVD", [](auto &f) { return f.Name.contains("DVD") && f.VideoEncoder == "mpeg2video"; }},
        {"MOV", ext(".mov", 1)},
        {"MKV", ext(".mkv", 1)},
        {"ASF", ext(".asf", 1)},
        {"3GP H.263 176*144", [](auto &f) { return f.Ext == ".3gp" && f.VideoEncoder == "h263" && f.Width == 176 && f.Height == 144; }},
        {"3GP 320*240", [](auto &f) { return f.Ext == ".3gp" && f.Width == 320 && f.Height == 240; }},
        {"3G2", ext(".3g2", 1)},
        {"RealMedia 1", ext(".rm10", 1)},
        {"RealMedia 2", ext(".rm20", 1)},
        {"OGG video", ext(".ogg", 1)},
        {"WebM", ext(".webm", 1)},
        {"iPod", named("iPod", ".mp4")},
        {"iPhone", named("iPhone", ".mp4")},
        {"PSP", named("PSP", ".mp4")},
        {"PS3", [](auto &f) { return f.Ext == ".mp4" && f.TypeCode == "PS3 " && f.Name.contains("PS3"); }},
        {"Xbox", [](auto &f) { return f.Name.contains("Xbox") && f.categoryid == 1; }},
        {"Android", [](auto &f) { return f.Name.contains("Android") && f.categoryid == 1; }},
        {"MP3", ext(".mp3", 2)}, {"AAC", ext(".aac", 2)}, {"M4A", ext(".m4a", 2)},
        {"WAV", ext(".wav", 2)}, {"WMA", ext(".wma", 2)}, {"AC3", ext(".ac3", 2)},
        {"FLAC", ext(".flac", 2)}, {"OGG Vorbis", ext(".ogg", 2)}, {"MP2", ext(".mp2", 2)},
        {"FLV Sorenson", [](auto &f) { return f.Ext == ".flv" && f.VideoEncoder == "flv" && f.categoryid == 3; }, 3},
        {"FLV H.264", [](auto &f) { return f.Ext == ".flv" && f.VideoEncoder == "x264" && f.categoryid == 3; }},
        {"SWF", ext(".swf", 3)},
    };
    // std::count_if counts every matching profile, so one profile can satisfy several needs.
    for (const Need &n : needs) {
        const auto count = std::count_if(catalog_.begin(), catalog_.end(), n.Is);
        EXPECT_GE(count, n.AtLeast) << n.What;
    }
    // The FLV sizes are collected as a set, so repeats of one size count once.
    QSet<QString> sizes;
    for (const TFormat &f : catalog_)
        if (f.Ext == ".flv")
            sizes << QStringLiteral("%1*%2").arg(f.Width).arg(f.Height);
    EXPECT_GE(sizes.size(), 3) << "FLV at several sizes";
}

// Every value the profile starts with is one its lists offer, in the form
// the settings lists match it, and every list item is well-formed.
TEST_F(ShippedCatalog, OwnValuesAppearInTheirLists)
{
    const QRegularExpression size("^\\d+\\*\\d+$"), fps("^\\d+(\\.\\d+)? fps$"), kbps("^\\d+(\\.\\d+)? kbps$"),
        hz("^\\d+ Hz$"), videoRate("^(\\d+ kbps|Quality \\d+)$"), channels("^(1 Channel Mono|2 Channels Stereo|6 Channels)$"), enc("^[a-z0-9_-]+$");
    // An empty list passes, since there is no item to fail.
    auto allMatch = [](const QString &list, const QRegularExpression &re) {
        for (const QString &item : SplitCommaList(list))
            if (!re.match(item).hasMatch())
                return false;
        return true;
    };
    // A value is offered only when it equals a list item exactly, spaces and unit included.
    auto offers = [](const QString &list, const QString &item) { return SplitCommaList(list).contains(item); };
    QSet<QString> names;
    for (const TFormat &f : catalog_) {
        SCOPED_TRACE(f.Name.toStdString());
        EXPECT_FALSE(names.contains(f.Name));
        names << f.Name;
        EXPECT_FALSE(f.Description.isEmpty());
        // Counts a period followed by a space or by the end of the text, as the end of a sentence.
        EXPECT_LE(f.Description.count(QRegularExpression("\\.( |$)")), 2) << "one or two sentences";
        EXPECT_TRUE(f.Ext.startsWith('.'));
        // Copy profiles keep the source's streams, so they must carry no values and no lists, and
        // the remaining checks are skipped for them.
        if (f.VideoEncoder == "copy") {
            // The source's streams as they are: nothing to choose.
            EXPECT_EQ(f.categoryid, 1) << "shown with the common video formats";
            EXPECT_EQ(f.Generation, 1) << "at the positions earlier versions gave them";
            EXPECT_EQ(f.AudioEncoder, "copy");
            EXPECT_TRUE(f.Width == 0 && f.Height == 0 && f.Video_Bitrate == 0 && f.Audio_Bitrate == 0);
            EXPECT_TRUE(f.SizeList.isEmpty() && f.FrameRateList.isEmpty() && f.VideoBitrateList.isEmpty() &&
                        f.AudioBitrateList.isEmpty() && f.SampleRateList.isEmpty() && f.ChannelList.isEmpty());
            continue;
        }
        // A profile is in category 2 exactly when its width is 0.
        EXPECT_EQ(f.categoryid == 2, f.Width == 0) << "audio profiles, and only they, have no picture";

        EXPECT_TRUE(allMatch(f.AudioBitrateList, kbps));
        EXPECT_TRUE(allMatch(f.SampleRateList, hz));
        EXPECT_TRUE(allMatch(f.ChannelList, channels));
        EXPECT_TRUE(allMatch(f.AudioEnclist, enc));
        EXPECT_TRUE(allMatch(f.VideoEnclist, enc));
        // Audio_Bitrate is in bit/s. 128000 gives "128 kbps" and 12200 gives "12.2 kbps", through
        // the shortest form of the division.
        if (f.Audio_Bitrate > 0)
            EXPECT_TRUE(offers(f.AudioBitrateList, Shortest(f.Audio_Bitrate / 1000.0) + " kbps"));
        else
            EXPECT_TRUE(f.AudioBitrateList.isEmpty()) << "a lossless profile offers no bit rates";
        // A picture with no sound at all (an animated GIF) offers no sound choices.
        if (f.Width > 0 && f.AudioEnclist.isEmpty() && f.AudioEncoder.isEmpty() && f.Sample_Rate == 0) {
            EXPECT_TRUE(f.AudioBitrateList.isEmpty() && f.SampleRateList.isEmpty() && f.ChannelList.isEmpty() &&
                        f.Channels == 0 && f.Audio_Bitrate == 0);
        } else {
            EXPECT_TRUE(offers(f.SampleRateList, QString::number(f.Sample_Rate) + " Hz"));
            EXPECT_TRUE(offers(f.ChannelList, ChannelText(f.Channels)));
        }
        EXPECT_TRUE(f.AudioEnclist.isEmpty() ? f.AudioEncoder.isEmpty() : offers(f.AudioEnclist, f.AudioEncoder));
        EXPECT_TRUE(f.VideoEnclist.isEmpty() ? f.VideoEncoder.isEmpty() : offers(f.VideoEnclist, f.VideoEncoder));

        // Profiles without a picture must have empty video lists and no video values, and are not
        // checked further.
        if (f.Width == 0) {
            EXPECT_TRUE(f.SizeList.isEmpty() && f.FrameRateList.isEmpty() && f.VideoBitrateList.isEmpty() &&
                        f.VideoEnclist.isEmpty() && f.VideoEncoder.isEmpty() && f.Video_Bitrate == 0);
            continue;
        }
        EXPECT_TRUE(allMatch(f.SizeList, size));
        EXPECT_TRUE(allMatch(f.FrameRateList, fps));
        EXPECT_TRUE(allMatch(f.VideoBitrateList, videoRate));
        EXPECT_TRUE(offers(f.SizeList, QStringLiteral("%1*%2").arg(f.Width).arg(f.Height)));
        // The shortest form gives "25 fps" for 25 and "29.97 fps" for 29.97, as the lists write
        // them.
        EXPECT_TRUE(offers(f.FrameRateList, Shortest(f.Frame_Rate) + " fps"));
        if (f.Quality > 0)
            EXPECT_TRUE(offers(f.VideoBitrateList, QStringLiteral("Quality %1").arg(f.Quality)));
        if (f.Video_Bitrate > 0)
            EXPECT_TRUE(offers(f.VideoBitrateList, QString::number(f.Video_Bitrate / 1000) + " kbps"));
        else
            EXPECT_TRUE(f.VideoBitrateList.isEmpty()) << "a picture made without a bit rate offers none";
        // Each width and height in the size list must be even.
        for (const QString &s : SplitCommaList(f.SizeList)) {
            const QStringList wh = s.split('*');
            EXPECT_TRUE(wh[0].toInt() % 2 == 0 && wh[1].toInt() % 2 == 0) << s.toStdString() << " is not even";
        }
    }
}

TEST_F(ShippedCatalog, EveryIconIsDrawn)
{
    for (const TFormat &f : catalog_) {
        const QString path = ProfileIconPath(f.IconName);
        ASSERT_FALSE(path.isEmpty()) << f.IconName.toStdString();
        const QImage icon(path);
        EXPECT_FALSE(icon.isNull()) << f.IconName.toStdString();
        EXPECT_GE(icon.width(), 32);
        EXPECT_GE(icon.height(), 32);
    }
    // ProfileIconPath returns an empty path for an unknown name or an empty one.
    EXPECT_TRUE(ProfileIconPath("ICONNOSUCH").isEmpty());
    EXPECT_TRUE(ProfileIconPath("").isEmpty());
}

// ---- Encoders and containers ----------------------------------------------

// The encoder names of the catalog are those of the option builder: a few
// short names stand for library encoders, the rest are library names.
QString LibraryVideoEncoder(const QString &name)
{
    // Names missing from the map pass through lowercased, so "MPEG4" becomes "mpeg4".
    static const QMap<QString, QString> aliases{
        {"divx", "mpeg4"}, {"xvid", "libxvid"}, {"wmv3", "wmv2"}, {"x264", "libx264"}, {"h264", "libx264"}};
    return aliases.value(name.toLower(), name.toLower());
}
QString LibraryAudioEncoder(const QString &name)
{
    // "aac" meant libfaac, which the library build lacks; the native "aac"
    // encoder takes its place.
    static const QMap<QString, QString> aliases{
        {"aac", "aac"}, {"mp3", "libmp3lame"}, {"mp2a", "mp2"}, {"wma7", "wmav2"}};
    return aliases.value(name.toLower(), name.toLower());
}

// What the option builder makes of one profile: the muxer and the library
// encoders behind its lists (with the container rules applied).
struct Target {
    QString Muxer;
    QStringList Video, Audio;
    // Sample rate, channels and bit rate a container forces, 0 when none.
    int ForcedRate = 0, ForcedChannels = 0, MaxAudioBitrate = 0;
};

// The codec the container names as its default. When no encoder exists for it, the returned text
// is not an encoder name, so opening it later fails and the text shows up in the failure message.
QString DefaultEncoder(const AVOutputFormat *fmt, bool video)
{
    const AVCodec *c = avcodec_find_encoder(video ? fmt->video_codec : fmt->audio_codec);
    return c ? QString::fromLatin1(c->name) : QStringLiteral("(no encoder for the container's default)");
}

// The muxer is chosen in this order: a PSP or PS3 name gives "psp", then .rm10 and .rm20 give
// "rm", and otherwise FFmpeg guesses from a file name ending in the extension. With no muxer, the
// lists stay empty.
Target TargetOf(const TFormat &f)
{
    Target t;
    const QString ext = f.Ext.toLower();
    if (f.Name.contains("PSP") || f.Name.contains("PS3") || (ext == ".mp4" && f.TypeCode == "PS3 " && f.VideoEncoder.isEmpty()))
        t.Muxer = "psp";
    else if (ext == ".rm10" || ext == ".rm20")
        t.Muxer = "rm";
    else if (const AVOutputFormat *g = av_guess_format(nullptr, qPrintable("out" + ext), nullptr))
        t.Muxer = g->name;
    const AVOutputFormat *fmt = av_guess_format(qPrintable(t.Muxer), nullptr, nullptr);
    if (!fmt)
        return t;

    QStringList video = SplitCommaList(f.VideoEnclist), audio = SplitCommaList(f.AudioEnclist);
    // A picture profile with no encoder list gets "Default". An audio list always does, even for a
    // profile without sound, which the encoder test then clears.
    if (f.Width > 0 && video.isEmpty())
        video << "Default";
    if (audio.isEmpty())
        audio << "Default";
    for (const QString &v : video) {
        const bool dflt = v.isEmpty() || v == "Default";
        // RealMedia uses rv10 or rv20 and .mkv uses libx264, whatever the list says. .wmv names
        // pass through lowercased, without the aliases.
        if (ext == ".rm10" || ext == ".rm20")
            t.Video << (ext == ".rm10" ? "rv10" : "rv20");
        else if (ext == ".mkv")
            t.Video << "libx264";
        else if (dflt)
            t.Video << DefaultEncoder(fmt, true);
        else
            t.Video << (ext == ".wmv" ? v.toLower() : LibraryVideoEncoder(v));
    }
    for (const QString &a : audio) {
        const bool dflt = a.isEmpty() || a == "Default";
        // .wma always uses wmav2, and a default on .mp4 gives the native "aac" rather than the
        // container's default.
        if (ext == ".wma")
            t.Audio << "wmav2";
        else if (dflt)
            t.Audio << (ext == ".mp4" ? QStringLiteral("aac") : DefaultEncoder(fmt, false));
        else
            t.Audio << (ext == ".wmv" ? a.toLower() : LibraryAudioEncoder(a));
    }
    t.Video.removeDuplicates();
    t.Audio.removeDuplicates();
    // For FLV and SWF, a sample rate other than 11025, 22050 or 44100 is treated as forced to
    // 22050.
    if (ext == ".flv" || ext == ".swf") {
        if (f.Sample_Rate != 11025 && f.Sample_Rate != 22050 && f.Sample_Rate != 44100)
            t.ForcedRate = 22050;
    }
    // On 3GP and 3G2, only mpeg4 may use any frame size. Other encoders need one of these sizes,
    // for example 176*144 becomes "176x144", and they force 8000 Hz mono at no more than 12200
    // bit/s.
    if (ext == ".3gp" || ext == ".3g2") {
        static const QStringList h263Sizes{"128x96", "176x144", "352x288", "704x576", "1408x1152"};
        const QString frame = QStringLiteral("%1x%2").arg(f.Width).arg(f.Height);
        for (const QString &v : t.Video) {
            EXPECT_TRUE(v == "mpeg4" || h263Sizes.contains(frame))
                << f.Name.toStdString() << ": the builder would replace " << v.toStdString();
            if (v != "mpeg4") {
                t.ForcedRate = 8000;
                t.ForcedChannels = 1;
                t.MaxAudioBitrate = 12200;
            }
        }
    }
    return t;
}

// Rates within 0.001 of an NTSC rate become exact fractions, so 29.97 gives 30000/1001. Other
// rates go through av_d2q, so 25 gives 25/1.
AVRational FrameRateOf(double fps)
{
    for (int base : {15000, 24000, 30000, 60000})
        if (std::abs(fps - base / 1001.0) < 0.001)
            return AVRational{base, 1001};
    return av_d2q(fps, 100000);
}

using CodecPtr = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)>;
// An empty pointer with a no-op deleter of the same type, which tests false.
CodecPtr NoCodec() { return CodecPtr(nullptr, [](AVCodecContext *) {}); }

QString AvError(int rc)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

// Allocates a context, applies the caller's settings, then opens the encoder. On failure it writes
// the library's message to *why and returns an empty pointer. The context allocated here is freed
// by ReleaseEncoder when ctx goes out of scope.
CodecPtr Open(const AVCodec *codec, const std::function<void(AVCodecContext *)> &set, bool globalHeader, QString *why)
{
    CodecPtr ctx(avcodec_alloc_context3(codec), [](AVCodecContext *c) { ReleaseEncoder(c); });
    set(ctx.get());
    ctx->thread_count = 1;
    // The global header flag is set when the muxer asks for it, as the later muxer check will.
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) {
        *why = AvError(rc);
        return NoCodec();
    }
    return ctx;
}

CodecPtr OpenVideo(const QString &name, int w, int h, double fps, qint64 bitrate, bool globalHeader, QString *why)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(qPrintable(name));
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
        *why = "no such video encoder";
        return NoCodec();
    }
    return Open(codec, [&](AVCodecContext *c) {
        c->width = w;
        c->height = h;
        // Uses the first pixel format the encoder lists, or yuv420p when it lists none.
        c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
        c->framerate = FrameRateOf(fps);
        // The time base is the inverse of the frame rate: 30000/1001 gives 1001/30000.
        c->time_base = av_inv_q(c->framerate);
        c->bit_rate = bitrate;
        c->gop_size = 12;
        // DNxHR is the dnxhd encoder's profile for any picture size, as the
        // profile's rules ask for it.
        if (name == QLatin1String("dnxhd")) {
            av_opt_set(c->priv_data, "profile", "dnxhr_hq", 0);
            c->pix_fmt = AV_PIX_FMT_YUV422P;
        }
        // The GIF profile's pictures reach the encoder mapped to one palette.
        if (name == QLatin1String("gif"))
            c->pix_fmt = AV_PIX_FMT_PAL8;
    }, globalHeader, why);
}

CodecPtr OpenAudio(const QString &name, int rate, int channels, qint64 bitrate, bool globalHeader, QString *why)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(qPrintable(name));
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) {
        *why = "no such audio encoder";
        return NoCodec();
    }
    return Open(codec, [&](AVCodecContext *c) {
        // Uses the first sample format the encoder lists, or signed 16-bit when it lists none.
        c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        c->sample_rate = rate;
        // Sets FFmpeg's default layout for the channel count.
        av_channel_layout_default(&c->ch_layout, channels);
        c->bit_rate = bitrate;
        c->time_base = AVRational{1, rate};
    }, globalHeader, why);
}

// Opens the muxer on a real file with the given encoders' streams and
// writes its header and trailer.
bool MuxerTakes(const QString &muxer, const QString &path, const QList<AVCodecContext *> &streams, QString *why)
{
    AVFormatContext *oc = nullptr;
    int rc = avformat_alloc_output_context2(&oc, nullptr, qPrintable(muxer), qPrintable(path));
    if (rc < 0) {
        *why = "no muxer: " + AvError(rc);
        return false;
    }
    for (AVCodecContext *ctx : streams) {
        AVStream *st = avformat_new_stream(oc, nullptr);
        avcodec_parameters_from_context(st->codecpar, ctx);
        st->time_base = ctx->time_base;
    }
    rc = avio_open(&oc->pb, qPrintable(path), AVIO_FLAG_WRITE);
    if (rc >= 0)
        rc = avformat_write_header(oc, nullptr);
    if (rc >= 0)
        rc = av_write_trailer(oc);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    if (rc < 0)
        *why = AvError(rc);
    return rc >= 0;
}

// True when the muxer's flags include AVFMT_GLOBALHEADER.
bool GlobalHeader(const QString &muxer)
{
    const AVOutputFormat *fmt = av_guess_format(qPrintable(muxer), nullptr, nullptr);
    return fmt && (fmt->flags & AVFMT_GLOBALHEADER);
}

// ChannelsOf reads the leading number, so "2 Channels Stereo" gives 2.
int ChannelsOf(const QString &text) { return text.section(' ', 0, 0).toInt(); }
// Reads the leading number as kbps: "12.2 kbps" gives 12200 bit/s.
qint64 KbpsOf(const QString &text) { return qint64(text.section(' ', 0, 0).toDouble() * 1000); }

// Every encoder a profile offers exists in the linked libavcodec, opens
// with every size and frame rate (video) or every sample rate, channel
// choice and bit rate (audio) the profile offers, and the profile's
// container writes it.
TEST_F(ShippedCatalog, EncodersExistOpenAndFitTheirContainer)
{
    QTemporaryDir dir;
    // The reasons of refusals are in the failure messages; the libraries'
    // own chatter (encoder statistics on close) is not wanted.
    const int logLevel = av_log_get_level();
    // RestoreLog puts the old log level back on every exit, including an ASSERT that returns
    // early.
    av_log_set_level(AV_LOG_QUIET);
    struct RestoreLog {
        int Level;
        ~RestoreLog() { av_log_set_level(Level); }
    } restore{logLevel};
    for (const TFormat &f : catalog_) {
        SCOPED_TRACE(f.Name.toStdString());
        if (f.VideoEncoder == "copy")
            continue; // no encoder: whether the streams fit is the source's matter
        Target t = TargetOf(f);
        // An ASSERT returns from the whole test, so one profile without a muxer stops the checks
        // of all later profiles.
        ASSERT_FALSE(t.Muxer.isEmpty()) << f.Ext.toStdString();
        // A picture without sound (an animated GIF) opens no sound encoder.
        if (f.Width > 0 && f.AudioEnclist.isEmpty() && f.AudioEncoder.isEmpty() && f.Sample_Rate == 0)
            t.Audio.clear();
        const bool global = GlobalHeader(t.Muxer);
        QString why;

        std::vector<CodecPtr> videos;
        // Each encoder is opened at every listed size with the profile's frame rate, and at every
        // listed frame rate with the profile's size. Only the context opened with the profile's
        // own values is kept for the muxer checks.
        for (const QString &v : t.Video) {
            for (const QString &s : SplitCommaList(f.SizeList)) {
                const int w = s.section('*', 0, 0).toInt(), h = s.section('*', 1, 1).toInt();
                EXPECT_TRUE(OpenVideo(v, w, h, f.Frame_Rate, f.Video_Bitrate, global, &why))
                    << v.toStdString() << " at " << s.toStdString() << ": " << why.toStdString();
            }
            for (const QString &r : SplitCommaList(f.FrameRateList)) {
                EXPECT_TRUE(OpenVideo(v, f.Width, f.Height, r.section(' ', 0, 0).toDouble(), f.Video_Bitrate, global, &why))
                    << v.toStdString() << " at " << r.toStdString() << ": " << why.toStdString();
            }
            CodecPtr own = OpenVideo(v, f.Width, f.Height, f.Frame_Rate, f.Video_Bitrate, global, &why);
            EXPECT_TRUE(own) << v.toStdString() << ": " << why.toStdString();
            if (own)
                videos.push_back(std::move(own));
        }

        QStringList rates = SplitCommaList(f.SampleRateList), chans = SplitCommaList(f.ChannelList),
                    bitrates = SplitCommaList(f.AudioBitrateList);
        // A lossless profile has no bit rates, so one "0 kbps" item keeps the loops running once
        // with a bit rate of 0.
        if (bitrates.isEmpty())
            bitrates << "0 kbps";
        std::vector<CodecPtr> audios;
        for (const QString &a : t.Audio) {
            for (const QString &r : rates)
                for (const QString &c : chans)
                    for (const QString &b : bitrates) {
                        // A rate, channel count or bit-rate cap forced by the container replaces
                        // the value from the list.
                        const int rate = t.ForcedRate ? t.ForcedRate : r.section(' ', 0, 0).toInt();
                        const int channels = t.ForcedChannels ? t.ForcedChannels : ChannelsOf(c);
                        qint64 bitrate = KbpsOf(b);
                        if (t.MaxAudioBitrate && bitrate > t.MaxAudioBitrate)
                            bitrate = t.MaxAudioBitrate;
                        EXPECT_TRUE(OpenAudio(a, rate, channels, bitrate, global, &why))
                            << a.toStdString() << " at " << rate << " Hz, " << channels << " ch, " << bitrate
                            << " bit/s: " << why.toStdString();
                    }
            // The audio context kept for the muxer checks is opened with the profile's own values,
            // under the same forced values.
            const int rate = t.ForcedRate ? t.ForcedRate : int(f.Sample_Rate);
            CodecPtr own = OpenAudio(a, rate, t.ForcedChannels ? t.ForcedChannels : f.Channels, f.Audio_Bitrate, global, &why);
            EXPECT_TRUE(own) << a.toStdString() << ": " << why.toStdString();
            if (own)
                audios.push_back(std::move(own));
        }

        // Each video encoder with each audio encoder in the container.
        const QString path = dir.filePath("out" + f.Ext);
        // The gif muxer refuses this header-only check (EINVAL); the GIF row
        // of TodaysProfiles writes a real one end to end.
        if (t.Audio.isEmpty() && t.Muxer != QLatin1String("gif"))
            for (const CodecPtr &v : videos)
                EXPECT_TRUE(MuxerTakes(t.Muxer, path, {v.get()}, &why))
                    << t.Muxer.toStdString() << " with " << v->codec->name << ": " << why.toStdString();
        // Each audio encoder is checked alone when there is no video encoder, and otherwise paired
        // with each video encoder.
        for (const CodecPtr &a : audios) {
            if (videos.empty()) {
                EXPECT_TRUE(MuxerTakes(t.Muxer, path, {a.get()}, &why))
                    << t.Muxer.toStdString() << " with " << a->codec->name << ": " << why.toStdString();
            }
            for (const CodecPtr &v : videos) {
                EXPECT_TRUE(MuxerTakes(t.Muxer, path, {v.get(), a.get()}, &why))
                    << t.Muxer.toStdString() << " with " << v->codec->name << " and " << a->codec->name << ": "
                    << why.toStdString();
            }
        }
    }
}

} // namespace
} // namespace ffw
