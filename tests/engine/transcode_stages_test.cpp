// The transcode's stage types on their own: the deinterlacer and the log
// files of "vstats" and the two-pass logs.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

#include "engine/transcode_state.h"
#include "engine_test_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

TFramePtr GreyPicture(int width, int height)
{
    TFramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0)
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
    ASSERT_TRUE(deint.Open(in.get()));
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

} // namespace
