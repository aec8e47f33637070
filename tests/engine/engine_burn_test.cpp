// A subtitle burned into the picture: text tracks (inside the input or in a
// file beside it) and picture tracks, at their times, with a crop and a
// scale, with a clip start; and the tracks that cannot be burned.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine_run_support.h"

namespace ffw::test {
namespace {

// What one decoded picture shows of a burned subtitle.
struct Picture {
    double Time = 0;
    int Bright = 0;                    // luma samples of white text
    int Red = 0;                       // chroma samples of red text
    int Left = INT_MAX, Top = INT_MAX, Right = -1, Bottom = -1; // box of the bright samples
};

std::vector<Picture> Pictures(const QString &file)
{
    std::vector<Picture> out;
    detail::DecodeTimed(file, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *f, double t) {
        Picture p;
        p.Time = t;
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x)
                if (f->data[0][y * f->linesize[0] + x] > 180) {
                    ++p.Bright;
                    p.Left = std::min(p.Left, x);
                    p.Right = std::max(p.Right, x);
                    p.Top = std::min(p.Top, y);
                    p.Bottom = std::max(p.Bottom, y);
                }
        for (int y = 0; y < f->height / 2; ++y)
            for (int x = 0; x < f->width / 2; ++x)
                p.Red += f->data[2][y * f->linesize[2] + x] > 190;
        out.push_back(p);
    });
    return out;
}

// The text must show on every picture inside [from, to] and on none outside
// [from - margin, to + margin] (output seconds).
void ExpectShownBetween(const std::vector<Picture> &pictures, double from, double to, const std::string &what,
                        bool red = false)
{
    ASSERT_FALSE(pictures.empty()) << what;
    int shown = 0;
    for (const Picture &p : pictures) {
        const int marks = red ? p.Red : p.Bright;
        if (p.Time >= from + 0.05 && p.Time <= to - 0.05) {
            EXPECT_GT(marks, 40) << what << ": nothing burned at " << p.Time << " s";
            ++shown;
        } else if (p.Time < from - 0.1 || p.Time > to + 0.1) {
            EXPECT_EQ(marks, 0) << what << ": burned at " << p.Time << " s";
        }
    }
    EXPECT_GE(shown, 5) << what;
}

const Picture *At(const std::vector<Picture> &pictures, double t)
{
    const Picture *best = nullptr;
    for (const Picture &p : pictures)
        if (!best || std::fabs(p.Time - t) < std::fabs(best->Time - t))
            best = &p;
    return best;
}

class BurnTest : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        video_ = MakeMedia("colour.mkv", {"-f", "lavfi", "-i", "color=c=0x202020:s=320x240:r=25:d=4", "-c:v", "mpeg4",
                                          "-q:v", "2"});
        ASSERT_FALSE(video_.isEmpty());
        srt_ = Write("cue.srt", "1\n00:00:01,000 --> 00:00:02,000\n<font size=\"40\">BURN</font>\n");
    }
    QString Write(const QString &name, const QByteArray &text) const
    {
        QFile f(Out(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return Out(name);
    }
    // The colour clip with one more track (subtitle codec `codec`).
    QString WithTrack(const QString &name, const QString &track, const QString &codec, const QStringList &extra = {})
    {
        QStringList args{"-i", video_, "-i", track};
        args << extra << QStringList{"-map", "0:v", "-map", "1:s", "-c:v", "copy", "-c:s", codec};
        return MakeMedia(name, args);
    }
    // The colour clip re-encoded with `codec` (the ffmpeg arguments), with
    // the DVD track of DvdTrack().
    QString InOtherFormat(const QString &name, const QStringList &codec)
    {
        QStringList args{"-i", video_, "-i", Out("dvd_track.mkv"), "-map", "0:v", "-map", "1:s"};
        args << codec << QStringList{"-c:s", "copy"};
        return MakeMedia(name, args);
    }
    // A DVD subtitle track: a white 120x40 box at (100, 150) of a 320x240
    // frame from 1 s to 2 s, made by the libraries' own DVD encoder (or
    // their DVB encoder into MPEG-TS).
    QString DvdTrack(AVCodecID id = AV_CODEC_ID_DVD_SUBTITLE)
    {
        const bool dvb = id == AV_CODEC_ID_DVB_SUBTITLE;
        const QString file = Out(dvb ? "dvb_track.ts" : "dvd_track.mkv");
        const AVCodec *codec = avcodec_find_encoder(id);
        AVCodecContext *enc = avcodec_alloc_context3(codec);
        enc->width = 320;
        enc->height = 240;
        enc->time_base = {1, 1000};
        EXPECT_GE(avcodec_open2(enc, codec, nullptr), 0);
        std::vector<uint8_t> pixels(120 * 40, 1);
        uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_BITMAP;
        rect.x = 100;
        rect.y = 150;
        rect.w = 120;
        rect.h = 40;
        rect.nb_colors = 4;
        rect.data[0] = pixels.data();
        rect.linesize[0] = 120;
        rect.data[1] = reinterpret_cast<uint8_t *>(palette);
        AVSubtitleRect *rects[1] = {&rect};
        AVSubtitle sub{};
        sub.num_rects = 1;
        sub.rects = rects;
        sub.start_display_time = 0;
        sub.end_display_time = 1000;
        sub.pts = AV_TIME_BASE;
        std::vector<uint8_t> buf(1 << 16);
        const int size = avcodec_encode_subtitle(enc, buf.data(), int(buf.size()), &sub);
        EXPECT_GT(size, 0);

        AVFormatContext *oc = nullptr;
        avformat_alloc_output_context2(&oc, nullptr, dvb ? "mpegts" : "matroska", file.toUtf8().constData());
        AVStream *st = avformat_new_stream(oc, nullptr);
        avcodec_parameters_from_context(st->codecpar, enc);
        st->time_base = {1, 1000};
        EXPECT_GE(avio_open(&oc->pb, file.toUtf8().constData(), AVIO_FLAG_WRITE), 0);
        EXPECT_GE(avformat_write_header(oc, nullptr), 0);
        AVPacket *pkt = av_packet_alloc();
        av_new_packet(pkt, size);
        memcpy(pkt->data, buf.data(), size_t(size));
        pkt->pts = pkt->dts = av_rescale_q(1000, {1, 1000}, st->time_base);
        pkt->duration = av_rescale_q(1000, {1, 1000}, st->time_base);
        pkt->stream_index = 0;
        EXPECT_GE(av_interleaved_write_frame(oc, pkt), 0);
        if (dvb) {
            // A DVB page stays until an empty one clears it.
            AVSubtitle clear{};
            clear.end_display_time = 1000;
            clear.pts = 2 * AV_TIME_BASE;
            const int cleared = avcodec_encode_subtitle(enc, buf.data(), int(buf.size()), &clear);
            EXPECT_GT(cleared, 0);
            av_new_packet(pkt, cleared);
            memcpy(pkt->data, buf.data(), size_t(cleared));
            pkt->pts = pkt->dts = av_rescale_q(2000, {1, 1000}, st->time_base);
            pkt->stream_index = 0;
            EXPECT_GE(av_interleaved_write_frame(oc, pkt), 0);
        }
        av_write_trailer(oc);
        av_packet_free(&pkt);
        avio_closep(&oc->pb);
        avformat_free_context(oc);
        avcodec_free_context(&enc);
        return file;
    }
    // Red text in a style of the file's own, in the font "DejaVu Sans".
    QString StyledAss() const
    {
        return Write("styled.ass",
                     "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
                              "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                              "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
                              "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                              "Style: Red,DejaVu Sans,48,&H000000FF,&H000000FF,&H000000FF,&H000000FF,1,0,0,0,100,100,0,"
                              "0,1,0,0,2,10,10,10,1\n\n"
                              "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                              "Dialogue: 0,0:00:01.00,0:00:02.00,Red,,0,0,0,,BURN\n");
    }
    // The ffmpeg arguments that attach the font the styled track names.
    static QStringList AttachFont()
    {
        const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        EXPECT_TRUE(QFileInfo::exists(font));
        return {"-attach", font, "-metadata:s:t", "mimetype=application/x-truetype-font"};
    }
    static TOutputOptions Video()
    {
        TOutputOptions o;
        o.VideoCodec = QStringLiteral("mpeg4");
        o.VideoBitrate = 4000000;
        // As the option builder asks: the track burned in is not also kept.
        o.DisableSubtitle = true;
        return o;
    }
    static TOutputOptions Burning(int stream, const QString &file = QString())
    {
        TOutputOptions o = Video();
        o.BurnSubtitle.File = file;
        o.BurnSubtitle.Stream = stream;
        return o;
    }
    // Converts and expects success; the pictures of the output.
    std::vector<Picture> Burned(const QString &input, const QString &output, const TOutputOptions &o,
                                const TInputOptions *in = nullptr)
    {
        Reset();
        const TTerminateInfo end = RunOne(input, output, o, in);
        EXPECT_TRUE(end.Finished && !end.Exception) << output.toStdString() << ": " << end.ExceptionMsg.toStdString();
        return Pictures(Out(output));
    }
    QString video_, srt_;
};

// Every kind of track, inside the input and beside it, shows at its time.
TEST_F(BurnTest, EachTrackShowsOnlyWhileItsSubtitleLasts)
{
    const QString ass = StyledAss();
    const QString vtt = Write("cue.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nBURN BURN\n");
    const QStringList attach = AttachFont();
    // Written on Windows: its Western code page, or UTF-16 with a byte-order mark.
    const QString latin1 = Write("latin1.srt", "1\n00:00:01,000 --> 00:00:02,000\n<font size=\"40\">\xC9T\xC9 BURN</font>\n");
    const QString text16 = QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\n<font size=\"40\">\u00C9T\u00C9 BURN</font>\n");
    const QString utf16 = Write("utf16.srt", QByteArray("\xFF\xFE", 2) +
                                                 QByteArray(reinterpret_cast<const char *>(text16.utf16()),
                                                            text16.size() * 2));
    // A short cue inside a long one: the long one still shows after the short one ends.
    const QString nested = Write("nested.srt", "1\n00:00:01,000 --> 00:00:02,000\n<font size=\"40\">BURN</font>\n\n"
                                               "2\n00:00:01,200 --> 00:00:01,400\n<font size=\"40\">TOO</font>\n");
    struct Case {
        const char *Name;
        QString Input;
        TOutputOptions Options;
        bool Red;
    };
    const Case cases[] = {
        {"srt beside the input", video_, Burning(0, srt_), false},
        {"webvtt beside the input", video_, Burning(0, vtt), false},
        {"srt with a cue inside another beside the input", video_, Burning(0, nested), false},
        {"srt in Windows-1252 beside the input", video_, Burning(0, latin1), false},
        {"srt in UTF-16 beside the input", video_, Burning(0, utf16), false},
        {"srt inside an mkv", WithTrack("srt.mkv", srt_, "copy"), Burning(1), false},
        {"mov_text inside an mp4", WithTrack("movtext.mp4", srt_, "mov_text"), Burning(1), false},
        {"ass with its style and font inside an mkv", WithTrack("ass.mkv", ass, "copy", attach), Burning(1), true},
        {"dvd picture subtitle inside an mkv", WithTrack("dvd.mkv", DvdTrack(), "copy"), Burning(1), false},
        {"dvd picture subtitle in a file of its own", video_, Burning(0, Out("dvd_track.mkv")), false},
        // MPEG-TS starts its clock at 1.4 s: the track's times are on the input's clock.
        {"dvb picture subtitle inside an mpeg-ts",
         MakeMedia("dvb.ts", {"-i", video_, "-i", DvdTrack(AV_CODEC_ID_DVB_SUBTITLE), "-map", "0:v", "-map", "1:s",
                              "-c:v", "mpeg2video", "-q:v", "2", "-c:s", "copy", "-copyts"}),
         Burning(1), false},
        // Pictures decoded as packed RGB and as 10-bit planes: the other blends.
        {"dvd over rgb pictures", InOtherFormat("rgb.mkv", {"-c:v", "png"}), Burning(1), false},
        {"dvd over 10-bit pictures", InOtherFormat("deep.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}), Burning(1),
         false},
        {"srt over 10-bit pictures", InOtherFormat("deep_srt.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}),
         Burning(0, srt_), false},
    };
    int n = 0;
    for (const Case &c : cases) {
        ASSERT_FALSE(c.Input.isEmpty()) << c.Name;
        ExpectShownBetween(Burned(c.Input, QStringLiteral("out%1.mkv").arg(n++), c.Options), 1.0, 2.0, c.Name, c.Red);
    }
}

// The fonts attached to the input draw the text, also that of a subtitle
// file beside it, on a system without fonts of its own.
TEST_F(BurnTest, TheInputsAttachedFontsDrawTheText)
{
    const QString config = Write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                                   Out("no-fonts").toUtf8() + "</dir><cachedir>" +
                                                   Out("font-cache").toUtf8() + "</cachedir></fontconfig>\n");
    const QByteArray oldConfig = qgetenv("FONTCONFIG_FILE");
    qputenv("FONTCONFIG_FILE", config.toUtf8());
    const QString ass = StyledAss();
    const QString with = WithTrack("with_font.mkv", ass, "copy", AttachFont());
    const QString without = WithTrack("without_font.mkv", ass, "copy");
    const std::vector<Picture> inside = Burned(with, "inside.mkv", Burning(1));
    const std::vector<Picture> beside = Burned(with, "beside.mkv", Burning(0, ass));
    const std::vector<Picture> none = Burned(without, "none.mkv", Burning(1));
    if (oldConfig.isNull())
        qunsetenv("FONTCONFIG_FILE");
    else
        qputenv("FONTCONFIG_FILE", oldConfig);
    ExpectShownBetween(inside, 1.0, 2.0, "track and font inside", true);
    ExpectShownBetween(beside, 1.0, 2.0, "track beside, font inside", true);
    // Without the attachment there is no font to draw with: this is what
    // shows the two above used it.
    EXPECT_EQ(At(none, 1.5)->Red, 0);
}

// The subtitle is drawn on the decoded picture: a crop and a scale move and
// grow it with the picture, instead of drawing it anew on the output.
TEST_F(BurnTest, CropAndScaleTakeTheBurnedSubtitleWithThePicture)
{
    const QString dvd = WithTrack("dvd.mkv", DvdTrack(), "copy");
    struct Case {
        const char *Name;
        QString Input;
        TOutputOptions Options;
    };
    const Case cases[] = {{"text", video_, Burning(0, srt_)}, {"picture", dvd, Burning(1)}};
    int n = 0;
    for (const Case &c : cases) {
        const Picture plain = *At(Burned(c.Input, QStringLiteral("plain%1.mkv").arg(n), c.Options), 1.5);
        TOutputOptions o = c.Options;
        o.CropLeft = 40;
        o.CropTop = 20;
        o.FrameSize = QStringLiteral("560x440"); // twice the cropped 280x220
        const Picture cropped = *At(Burned(c.Input, QStringLiteral("cropped%1.mkv").arg(n++), o), 1.5);
        ASSERT_GT(plain.Bright, 40) << c.Name;
        ASSERT_GT(cropped.Bright, 40) << c.Name;
        EXPECT_NEAR(cropped.Left, (plain.Left - 40) * 2, 5) << c.Name;
        EXPECT_NEAR(cropped.Right, (plain.Right - 40) * 2, 5) << c.Name;
        EXPECT_NEAR(cropped.Top, (plain.Top - 20) * 2, 5) << c.Name;
        EXPECT_NEAR(cropped.Bottom, (plain.Bottom - 20) * 2, 5) << c.Name;
        if (std::string(c.Name) == "picture") {
            // The box sits where the track put it, in the source's frame.
            EXPECT_NEAR(plain.Left, 100, 2);
            EXPECT_NEAR(plain.Top, 150, 2);
            EXPECT_NEAR(plain.Right, 219, 2);
            EXPECT_NEAR(plain.Bottom, 189, 2);
        }
    }
}

// A picture track made for another frame size (a DVD track over a larger
// copy of the film) is scaled to the picture.
TEST_F(BurnTest, APictureTrackOfAnotherSizeIsScaledToThePicture)
{
    const QString track = DvdTrack();
    const QString big = MakeMedia("big.mkv", {"-f", "lavfi", "-i", "color=c=0x202020:s=640x480:r=25:d=4", "-i", track,
                                              "-map", "0:v", "-map", "1:s", "-c:v", "mpeg4", "-q:v", "2", "-c:s", "copy"});
    const Picture p = *At(Burned(big, "big_out.mkv", Burning(1)), 1.5);
    EXPECT_NEAR(p.Left, 200, 3);
    EXPECT_NEAR(p.Top, 300, 3);
    EXPECT_NEAR(p.Right, 439, 3);
    EXPECT_NEAR(p.Bottom, 379, 3);
}

// A clip shows the subtitle where it is in the source: 1 s to 2 s of the
// source is 0.5 s to 1.5 s of a clip from 0.5 s, decoded from the beginning
// and cut (accurate) or read from the sought position (speed).
TEST_F(BurnTest, AClipKeepsTheSubtitleAtItsPlaceInTheSource)
{
    const QString dvd = WithTrack("dvd.mkv", DvdTrack(), "copy");
    const QString srtInside = WithTrack("srt.mkv", srt_, "copy");
    struct Case {
        const char *Name;
        QString Input;
        TOutputOptions Options;
        bool Seek;
    };
    const Case cases[] = {
        {"text beside, accurate", video_, Burning(0, srt_), false},
        {"text beside, sought", video_, Burning(0, srt_), true},
        {"text inside, sought", srtInside, Burning(1), true},
        {"picture inside, accurate", dvd, Burning(1), false},
        {"picture inside, sought", dvd, Burning(1), true},
    };
    int n = 0;
    for (const Case &c : cases) {
        TOutputOptions o = c.Options;
        TInputOptions in;
        in.FileName = c.Input;
        if (c.Seek)
            in.StartTime = 500000;
        else
            o.StartTime = 500000;
        ExpectShownBetween(Burned(c.Input, QStringLiteral("clip%1.mkv").arg(n++), o, &in), 0.5, 1.5, c.Name);
    }
}

// A subtitle that begins before the position the input is sought to still
// shows from there.
TEST_F(BurnTest, APictureSubtitleBegunBeforeTheSoughtPositionShows)
{
    const QString dvd = WithTrack("dvd.mkv", DvdTrack(), "copy");
    TInputOptions in;
    in.FileName = dvd;
    in.StartTime = 1500000;
    const std::vector<Picture> pictures = Burned(dvd, "late.mkv", Burning(1), &in);
    ExpectShownBetween(pictures, 0.0, 0.5, "sought into the subtitle");
}

// A track that cannot be burned fails the task with its reason, and no
// output file is written; an empty track converts with nothing burned.
TEST_F(BurnTest, ATrackThatCannotBeBurnedFailsBeforeAnyOutput)
{
    const QString srtInside = WithTrack("srt.mkv", srt_, "copy");
    const QString garbage = Write("garbage.srt", QByteArray(4096, '\x01'));
    struct Case {
        const char *Name;
        QString Input;
        TOutputOptions Options;
        QString Reason;
    };
    TOutputOptions copied = Burning(1);
    copied.VideoCodec = QStringLiteral("copy");
    const Case cases[] = {
        {"no such stream", srtInside, Burning(7), "The subtitle to burn in does not exist: '" + srtInside +
                                                      "' has no stream 7 (it has 2)"},
        {"not a subtitle", srtInside, Burning(0), "The track chosen to burn in, stream 0 (mpeg4) of '" + srtInside +
                                                      "', is video, not a subtitle"},
        {"missing side file", video_, Burning(0, Out("gone.srt")),
         "The subtitle file to burn in cannot be read: " + Out("gone.srt")},
        {"side file that is no subtitle", video_, Burning(0, garbage),
         "The subtitle file to burn in cannot be read: " + garbage},
        {"copied video", srtInside, copied, "A subtitle cannot be burned into a copied video stream"},
    };
    int n = 0;
    for (const Case &c : cases) {
        Reset();
        const QString output = QStringLiteral("fail%1.mkv").arg(n++);
        const TTerminateInfo end = RunOne(c.Input, output, c.Options);
        EXPECT_TRUE(end.Exception) << c.Name;
        EXPECT_TRUE(end.ExceptionMsg.startsWith(c.Reason)) << c.Name << ": " << end.ExceptionMsg.toStdString();
        const QStringList left = QDir(dir_.path()).entryList({"*" + output + "*"}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << c.Name << ": " << left.join(' ').toStdString();
    }

    // A subtitle track that holds nothing: its one cue lies past the end.
    const QString late = Write("late.srt", "1\n00:00:10,000 --> 00:00:11,000\nBURN\n");
    const QString empty = WithTrack("empty.mkv", late, "copy", {"-t", "4"});
    ASSERT_EQ(Summarize(empty).Streams.size(), 2u);
    const std::vector<Picture> pictures = Burned(empty, "empty_out.mkv", Burning(1));
    ASSERT_GT(pictures.size(), 90u);
    for (const Picture &p : pictures)
        EXPECT_EQ(p.Bright, 0) << p.Time;
}

// Joined inputs burn nothing, and say so.
TEST_F(BurnTest, JoinedInputsBurnNothingAndSaySo)
{
    LogRecorder log;
    const QString srtInside = WithTrack("srt.mkv", srt_, "copy");
    const int t = engine_.AddTask(srtInside, nullptr);
    ASSERT_GE(t, 0);
    ASSERT_TRUE(engine_.AddInputFile(t, srtInside, nullptr));
    TOutputOptions o = Burning(1);
    o.JoinInputs = true;
    ASSERT_TRUE(engine_.SetOutputFile(t, Out("joined.mkv"), &o)) << engine_.LastErrMsg.toStdString();
    engine_.StartTask(1);
    ASSERT_TRUE(record_.WaitForFinal());
    EXPECT_FALSE(record_.Ends.front().Exception) << record_.Ends.front().ExceptionMsg.toStdString();
    for (const Picture &p : Pictures(Out("joined.mkv")))
        EXPECT_EQ(p.Bright, 0) << p.Time;
    EXPECT_TRUE(log.Lines().filter(QStringLiteral("is not burned in: the inputs are joined")).size() == 1)
        << log.Lines().join('\n').toStdString();
}

} // namespace
} // namespace ffw::test
