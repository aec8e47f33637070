// The transcode's stage types on their own: the deinterlacer and the turn
// upright, and the log files of "vstats" and the two-pass logs.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

#include "engine/transcode_state.h"
#include "engine_test_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

TFramePtr NewPicture(int width, int height, AVPixelFormat format)
{
    TFramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    return f;
}

TFramePtr GreyPicture(int width, int height)
{
    TFramePtr f = NewPicture(width, height, AV_PIX_FMT_YUV420P);
    if (!f)
        return nullptr;
    for (int p = 0; p < 3; ++p)
        memset(f->data[p], 128, size_t(f->linesize[p]) * size_t(p ? (height + 1) / 2 : height));
    return f;
}

TEST(Deinterlacer, HoldsOnePictureBackAndGivesEveryPictureOutWithItsTime)
{
    LoadEngineLibraries();
    TFramePtr in = GreyPicture(64, 48);
    ASSERT_TRUE(in);
    TDeinterlacer deint;
    EXPECT_FALSE(deint.Active());
    ASSERT_TRUE(deint.Open(in.get(), true, 0));
    EXPECT_TRUE(deint.Active());
    EXPECT_TRUE(deint.Fits(in.get()));
    TFramePtr bigger = GreyPicture(96, 48);
    EXPECT_FALSE(deint.Fits(bigger.get()));

    TFramePtr out(av_frame_alloc());
    std::vector<int64_t> times;
    int64_t pts = 0;
    auto pull = [&] {
        while (deint.Pull(out.get(), pts)) {
            EXPECT_EQ(out->width, 64);
            EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
            times.push_back(pts);
            av_frame_unref(out.get());
        }
    };
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(deint.Push(in.get(), i * 40000));
        pull();
    }
    EXPECT_EQ(times.size(), 4u);
    ASSERT_TRUE(deint.End());
    pull();
    EXPECT_EQ(times, (std::vector<int64_t>{0, 40000, 80000, 120000, 160000}));
    deint.Close();
    EXPECT_FALSE(deint.Active());
}

TEST(LogFile, WritesFormattedLinesAndReadsAFileBackWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath("pass-0.log");
    {
        TLogFile log;
        EXPECT_FALSE(log);
        ASSERT_TRUE(log.Open(name, "wb"));
        log.Print("frame= %5d q= %2.1f ", 3, 2.5);
        log.Write("type= I\n");
    }
    QByteArray text;
    ASSERT_TRUE(TLogFile::ReadAll(name, text));
    EXPECT_EQ(text, QByteArray("frame=     3 q= 2.5 type= I\n"));
    EXPECT_FALSE(TLogFile::ReadAll(dir.filePath("missing.log"), text));
    TLogFile unwritable;
    EXPECT_FALSE(unwritable.Open(dir.filePath("no/such/folder.log"), "w"));
}

// A picture every sample of which tells where it was: Y from the position,
// U and V from the chroma position, so any turn that lands a sample in the
// wrong place shows.
TFramePtr PositionPicture(int width, int height, AVPixelFormat format)
{
    TFramePtr f = NewPicture(width, height, format);
    if (!f)
        return nullptr;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    for (int p = 0; p < 3; ++p) {
        const int w = p ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
        const int h = p ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->data[p][y * f->linesize[p] + x] = uint8_t(p == 0 ? x * 3 + y * 7 : p == 1 ? x * 11 + y : y * 13 + x);
    }
    return f;
}

bool SamePlanes(const AVFrame *a, const AVFrame *b)
{
    if (a->width != b->width || a->height != b->height || a->format != b->format)
        return false;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(a->format));
    for (int p = 0; p < 3; ++p) {
        const int w = p ? AV_CEIL_RSHIFT(a->width, d->log2_chroma_w) : a->width;
        const int h = p ? AV_CEIL_RSHIFT(a->height, d->log2_chroma_h) : a->height;
        for (int y = 0; y < h; ++y)
            if (memcmp(a->data[p] + y * a->linesize[p], b->data[p] + y * b->linesize[p], size_t(w)) != 0)
                return false;
    }
    return true;
}

// The conversion turns pictures with libavfilter; the probe and the player
// with their own routine.  Both must give the same picture, with the size
// turned, for every quarter turn, also for sizes that are not even.
TEST(TurnUpright, TheConversionsFiltersAndThePlayersTurnAgree)
{
    LoadEngineLibraries();
    for (const auto &[w, h] : {std::pair{64, 48}, std::pair{37, 21}}) {
        TFramePtr in = PositionPicture(w, h, AV_PIX_FMT_YUV420P);
        ASSERT_TRUE(in);
        for (int rotation : {90, 180, 270}) {
            TDeinterlacer filter;
            ASSERT_TRUE(filter.Open(in.get(), false, rotation)) << rotation;
            ASSERT_TRUE(filter.Push(in.get(), 40000));
            TFramePtr filtered(av_frame_alloc());
            int64_t pts = 0;
            ASSERT_TRUE(filter.Pull(filtered.get(), pts)) << "the turn holds nothing back";
            EXPECT_EQ(pts, 40000);
            EXPECT_EQ(filtered->width, rotation == 180 ? w : h);
            EXPECT_EQ(filtered->height, rotation == 180 ? h : w);

            TFramePtr turned(av_frame_alloc());
            SwsContext *sws = nullptr;
            ASSERT_TRUE(TurnFrame(in.get(), rotation, turned.get(), sws));
            EXPECT_EQ(sws, nullptr) << "planar 4:2:0 turns without converting";
            EXPECT_TRUE(SamePlanes(filtered.get(), turned.get())) << w << "x" << h << " turned " << rotation;
        }
    }
    // A clockwise quarter turn puts the stored bottom-left corner at the top left.
    TFramePtr in = PositionPicture(64, 48, AV_PIX_FMT_YUV420P);
    TFramePtr turned(av_frame_alloc());
    SwsContext *sws = nullptr;
    ASSERT_TRUE(TurnFrame(in.get(), 90, turned.get(), sws));
    EXPECT_EQ(turned->data[0][0], in->data[0][47 * in->linesize[0]]);
    EXPECT_EQ(turned->data[0][47], in->data[0][0]);
}

// Chroma halved across but not down cannot be turned a quarter as it is:
// it is converted to full chroma first, and keeps its samples' places.
TEST(TurnUpright, HalvedChromaInOneDirectionIsConvertedFirst)
{
    LoadEngineLibraries();
    TFramePtr in = PositionPicture(64, 48, AV_PIX_FMT_YUV422P);
    TFramePtr turned(av_frame_alloc());
    SwsContext *sws = nullptr;
    ASSERT_TRUE(TurnFrame(in.get(), 270, turned.get(), sws));
    EXPECT_NE(sws, nullptr);
    sws_freeContext(sws);
    EXPECT_EQ(turned->format, AV_PIX_FMT_YUV444P);
    EXPECT_EQ(turned->width, 48);
    EXPECT_EQ(turned->height, 64);
    // Counter-clockwise: the stored top-right corner comes to the top left.
    EXPECT_EQ(turned->data[0][0], in->data[0][63]);
    // Half a turn needs no conversion for any subsampling.
    TFramePtr half(av_frame_alloc());
    SwsContext *none = nullptr;
    ASSERT_TRUE(TurnFrame(in.get(), 180, half.get(), none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(half->format, AV_PIX_FMT_YUV422P);
    EXPECT_EQ(half->data[1][0], in->data[1][47 * in->linesize[1] + 31]);
    // Not a quarter turn: refused.
    EXPECT_FALSE(TurnFrame(in.get(), 45, half.get(), none));
}

} // namespace
