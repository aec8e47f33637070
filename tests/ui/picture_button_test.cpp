// The picture buttons: sizing from the picture, the four looks, the
// cross-fade's steps and the blend of the two looks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include "ui/picture_button.h"

using namespace ffw;

namespace {

// Four looks of 10 x 6, each one flat colour.
QImage FourLooks()
{
    // The strip lays the four looks side by side, 10 pixels each, so it is 40 x 6. The tests below
    // read look 0 as normal, 1 as hovered, 2 as pressed and 3 as disabled.
    QImage img(40, 6, QImage::Format_ARGB32);
    const QRgb colours[4] = {qRgb(0, 0, 0), qRgb(200, 100, 50), qRgb(255, 0, 0), qRgb(90, 90, 90)};
    for (int look = 0; look < 4; ++look)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x)
                img.setPixel(look * 10 + x, y, colours[look]);
    return img;
}

// The enter event is sent straight to the button at (1,1), so hovering starts without moving a
// real cursor.
void Enter(TYCLButton &b)
{
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&b, &e);
}

void Leave(TYCLButton &b)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&b, &e);
}

TEST(PictureButton, SizeComesFromThePicture)
{
    TYCLButton b;
    // A button with no picture keeps 105 x 105 and no animation. SetPicture sizes it to one
    // quarter of the strip's width and turns Ani on.
    EXPECT_EQ(b.size(), QSize(105, 105)) << "without a picture";
    EXPECT_FALSE(b.Ani);
    b.SetPicture(FourLooks());
    EXPECT_EQ(b.size(), QSize(10, 6));
    EXPECT_TRUE(b.Ani);
}

TEST(PictureButton, BlendMovesEachChannelByLevelOver256)
{
    QImage normal(1, 1, QImage::Format_ARGB32), hovered(1, 1, QImage::Format_ARGB32);
    normal.setPixel(0, 0, qRgb(0, 100, 255));
    hovered.setPixel(0, 0, qRgb(200, 0, 55));
    // Worked numbers at level 128: red 0 + 25600/256 = 100, green 100 - 12800/256 = 50, blue 255 -
    // 25600/256 = 155. Level 0 must give the normal pixel exactly, and 255 the hovered one.
    const QRgb half = BlendLooks(normal, hovered, 128).pixel(0, 0);
    EXPECT_EQ(qRed(half), 0 + 128 * 200 / 256);
    EXPECT_EQ(qGreen(half), 100 + 128 * -100 / 256);
    EXPECT_EQ(qBlue(half), 255 + 128 * -200 / 256);
    EXPECT_EQ(BlendLooks(normal, hovered, 0).pixel(0, 0), normal.pixel(0, 0));
    EXPECT_EQ(BlendLooks(normal, hovered, 255).pixel(0, 0), hovered.pixel(0, 0));
}

TEST(PictureButton, FadeRisesAndFallsByTenAndClamps)
{
    TYCLButton b;
    b.SetPicture(FourLooks());
    Enter(b);
    EXPECT_TRUE(b.Fading());
    int ticks = 0;
    // The cap of 100 ticks stops the loop if a fade never ends.
    while (b.Fading() && ticks < 100) {
        b.FadeTick();
        ++ticks;
        if (ticks == 1) {
            EXPECT_EQ(b.Level(), 10);
        }
    }
    // Each tick adds 10. After 25 ticks the level is 250; the 26th would reach 260, so it clamps
    // to 255 and ends the fade.
    EXPECT_EQ(ticks, 26) << "0 to 250 in 25 ticks, the 26th clamps";
    EXPECT_EQ(b.Level(), 255);
    EXPECT_EQ(b.CurrentLook(), TYCLButton::Hovered);
    EXPECT_EQ(b.CurrentImage().pixel(0, 0), qRgb(200, 100, 50));

    // Leaving half-way through a fade goes back from where it stands.
    Leave(b);
    // Leaving at 255 counts down by 10 per tick, so five ticks give 205. Entering again rises from
    // 205 to 215 instead of restarting from 0.
    for (int i = 0; i < 5; ++i)
        b.FadeTick();
    EXPECT_EQ(b.Level(), 205);
    Enter(b);
    b.FadeTick();
    EXPECT_EQ(b.Level(), 215);
    Leave(b);
    while (b.Fading())
        b.FadeTick();
    EXPECT_EQ(b.Level(), 0);
    EXPECT_EQ(b.CurrentImage().pixel(0, 0), qRgb(0, 0, 0));
}

TEST(PictureButton, WithoutAnimationTheHoveredLookComesAtOnce)
{
    TYCLButton b;
    b.SetPicture(FourLooks());
    // With Ani off, entering and leaving set the level to 255 or 0 at once, and no fade runs.
    b.Ani = false;
    Enter(b);
    EXPECT_FALSE(b.Fading());
    EXPECT_EQ(b.Level(), 255);
    Leave(b);
    EXPECT_EQ(b.Level(), 0);
}

TEST(PictureButton, PressShowsThePressedLookAndClicks)
{
    TYCLButton b;
    b.SetPicture(FourLooks());
    b.show();
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    // The press lands inside the 10 x 6 button. It jumps straight to full level with the pressed
    // look. The release returns to the hovered look and emits one click.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(b.Level(), 255);
    EXPECT_EQ(b.CurrentLook(), TYCLButton::Pressed);
    EXPECT_EQ(b.CurrentImage().pixel(0, 0), qRgb(255, 0, 0));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(b.CurrentLook(), TYCLButton::Hovered);
    EXPECT_EQ(clicked.count(), 1);

    // Disabling shows the grey fourth look, and later enter events start no fade.
    b.setEnabled(false);
    EXPECT_EQ(b.CurrentLook(), TYCLButton::Disabled);
    EXPECT_EQ(b.CurrentImage().pixel(0, 0), qRgb(90, 90, 90));
    Enter(b);
    EXPECT_FALSE(b.Fading()) << "a disabled button does not fade";
}

TEST(PictureButton, DrawnPicturesFollowTheScreenScale)
{
    for (qreal scale : {1.0, 2.0}) {
        // At scale 2, int(52) gives a 208 x 52 strip, yet the button keeps the logical 26 x 26.
        const QImage pic = MakeButtonPicture(TButtonGlyph::Play, QSize(26, 26), scale);
        EXPECT_EQ(pic.size(), QSize(int(26 * scale) * 4, int(26 * scale)));
        TYCLButton b;
        b.SetPicture(pic);
        EXPECT_EQ(b.size(), QSize(26, 26)) << "logical size at scale " << scale;
        // The normal and disabled looks differ: the glyph is drawn in both.
        const int w = pic.width() / 4;
        EXPECT_NE(pic.copy(0, 0, w, pic.height()), pic.copy(3 * w, 0, w, pic.height()));
    }
}

} // namespace
