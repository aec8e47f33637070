// The side-by-side picture: the source left of the divider, the converted
// picture (at the source's size) right of it.
#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

#include "preview/side_by_side.h"

using namespace ffw;

namespace {

QImage Filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(SideBySide, SplitAtTheDividerAtTheSourcesSize)
{
    TSideBySide view;
    EXPECT_TRUE(view.Compose().isNull());
    // The converted picture is a quarter of the source's size.
    view.SetPictures(Filled(100, 40, Qt::red), Filled(50, 20, Qt::blue));
    const struct {
        double Position, Held;
        int Column;
    } cases[] = {{0.3, 0.3, 30}, {0, 0, 0}, {1, 1, 100}, {-0.5, 0, 0}, {1.5, 1, 100}, {NAN, 0.5, 50}, {0.333, 0.333, 33}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Position);
        view.SetDivider(c.Position);
        EXPECT_DOUBLE_EQ(view.Divider(), c.Held);
        EXPECT_EQ(view.DividerColumn(), c.Column);
        const QImage composed = view.Compose();
        ASSERT_EQ(composed.size(), QSize(100, 40));
        for (int y : {0, 39})
            for (int x : {0, c.Column - 1, c.Column, 99})
                if (x >= 0 && x < 100)
                    EXPECT_EQ(QColor(composed.pixel(x, y)), x < c.Column ? QColor(Qt::red) : QColor(Qt::blue))
                        << x << "," << y;
    }
}

// The converted picture scaled, not cropped: its left half (black) lands on
// the source's left half, its right half (white) on the right.
TEST(SideBySide, ConvertedPictureIsScaledWhole)
{
    QImage converted = Filled(40, 10, Qt::black);
    for (int y = 0; y < 10; ++y)
        for (int x = 20; x < 40; ++x)
            converted.setPixel(x, y, qRgb(255, 255, 255));
    TSideBySide view;
    view.SetPictures(Filled(160, 90, Qt::green), converted);
    view.SetDivider(0);
    const QImage composed = view.Compose();
    EXPECT_EQ(QColor(composed.pixel(10, 45)), QColor(Qt::black));
    EXPECT_EQ(QColor(composed.pixel(150, 45)), QColor(Qt::white));
}

} // namespace
