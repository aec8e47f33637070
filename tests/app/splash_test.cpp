/*
 * Checks the splash dialog's picture, size and timers, and the alpha sequence of its fade-in, hold
 * and fade-out. A Driver calls the timer handlers directly in the order the timers would fire, so
 * the result does not depend on real time. Mouse press and release are shown to skip straight to
 * the fade-out and to be ignored once it runs. The last test alone lets real timers carry the
 * splash to its close.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/splash_window.h"
#include "support/test_support.h"

using namespace ffw;

namespace {
// Drives the splash by calling its timer handlers in the order the timers
// would fire, recording the alpha value after each fade tick.
struct Driver {
    Tlogo_flash splash;
    // Alpha after each Timer1 tick, in order.
    std::vector<int> alphas;
    // Number of times the Timer2 hold ended.
    int holds = 0;

    // Calls FormShow directly so the timers start without the window being shown.
    Driver() { splash.FormShow(); }

    // The splash counts as closed once its dialog result is Accepted.
    bool Closed() const { return splash.result() == QDialog::Accepted; }

    // One event: a fade tick if Timer1 runs, else the end of the hold.
    void Step()
    {
        // Timer1 is checked first. If neither timer is active the step does nothing, which is why
        // callers bound their loops.
        if (test::Child<QTimer>(splash, "Timer1")->isActive()) {
            splash.Timer1Timer();
            alphas.push_back(splash.AlphaBlendValue());
        } else if (test::Child<QTimer>(splash, "Timer2")->isActive()) {
            ++holds;
            splash.Timer2Timer();
        }
    }
};
} // namespace

TEST(Splash, PictureCaptionAndTimers)
{
    Tlogo_flash splash;
    EXPECT_EQ(splash.windowTitle(), "LOGO");
    EXPECT_EQ(splash.size(), QSize(450, 227));
    EXPECT_EQ(test::Child<TSplashImage>(splash, "Image1")->pixmap().size(), QSize(450, 227));
    EXPECT_EQ(test::Child<QTimer>(splash, "Timer1")->interval(), 30);
    EXPECT_EQ(test::Child<QTimer>(splash, "Timer2")->interval(), 2000);
    EXPECT_FALSE(test::Child<QTimer>(splash, "Timer1")->isActive());
    EXPECT_FALSE(test::Child<QTimer>(splash, "Timer2")->isActive());
    // Half of 450 is 225 and half of 227 rounds up to 113, so 1024x768 gives (287, 271).
    EXPECT_EQ(Tlogo_flash::CentredPosition(QSize(1024, 768)), QPoint(1024 / 2 - 225, 768 / 2 - 113));
}

TEST(Splash, LeftAloneFadesInHoldsTwiceAndFadesOut)
{
    Driver d;
    // Caps the loop at 1000 steps, so a splash that never closes fails the test instead of
    // hanging.
    int guard = 0;
    while (!d.Closed() && guard++ < 1000)
        d.Step();
    ASSERT_TRUE(d.Closed());
    std::vector<int> expected;
    // Eighteen fade-in values, rising by 15 each tick.
    for (int a = 0; a <= 255; a += 15)
        expected.push_back(a);         // 0, 15 ... 255 (counter then 270)
    expected.push_back(255);           // clamped, first hold starts
    expected.push_back(255);           // first fade-out tick finds 270 again: second hold
    for (int a = 245; a >= 5; a -= 10)
        expected.push_back(a);         // 245, 235 ... 5, then below 0: closed
    EXPECT_EQ(d.alphas, expected);
    // One hold after the fade-in and one more when the first fade-out tick meets the counter
    // again.
    EXPECT_EQ(d.holds, 2);
    EXPECT_FALSE(test::Child<QTimer>(d.splash, "Timer1")->isActive());
    EXPECT_FALSE(test::Child<QTimer>(d.splash, "Timer2")->isActive());
}

TEST(Splash, ClickDuringFadeInGoesStraightToFadeOut)
{
    Driver d;
    // Four ticks leave alpha at 45 (0, 15, 30, 45).
    for (int i = 0; i < 4; ++i)
        d.Step();
    d.splash.Image1MouseDown();
    EXPECT_EQ(d.splash.AlphaBlendValue(), 255) << "full opacity at once";
    EXPECT_EQ(d.splash.Counter(), 255);
    EXPECT_TRUE(test::Child<QTimer>(d.splash, "Timer2")->isActive()) << "hold";
    EXPECT_FALSE(test::Child<QTimer>(d.splash, "Timer1")->isActive());
    // The release ends the hold and starts the fade-out.
    d.splash.Image1MouseUp();
    EXPECT_TRUE(d.splash.FadingOut());
    EXPECT_TRUE(test::Child<QTimer>(d.splash, "Timer1")->isActive());
    EXPECT_FALSE(test::Child<QTimer>(d.splash, "Timer2")->isActive());
    // The first fade-out tick stays at 255 and the next drops by 10, the same as when the splash
    // is left alone.
    d.Step();
    EXPECT_EQ(d.alphas.back(), 255);
    d.Step();
    EXPECT_EQ(d.alphas.back(), 245);
}

TEST(Splash, PressDuringHoldFadesOutAndLaterPressesDoNothing)
{
    Driver d;
    // Steps the fade-in until the hold begins.
    while (!test::Child<QTimer>(d.splash, "Timer2")->isActive())
        d.Step();
    d.splash.Image1MouseDown();
    EXPECT_TRUE(d.splash.FadingOut());
    EXPECT_TRUE(test::Child<QTimer>(d.splash, "Timer1")->isActive());
    d.Step();
    d.Step();
    // After two fade-out ticks, later presses must leave the counter as it is.
    const int counter = d.splash.Counter();
    d.splash.Image1MouseUp();
    d.splash.Image1MouseDown();
    EXPECT_EQ(d.splash.Counter(), counter);
    EXPECT_TRUE(test::Child<QTimer>(d.splash, "Timer1")->isActive());
    EXPECT_FALSE(test::Child<QTimer>(d.splash, "Timer2")->isActive());
}

TEST(Splash, ShowStartsTheFadeAndRealTimersCloseIt)
{
    Tlogo_flash splash;
    // With about 45 ticks of 30 ms plus two 50 ms holds, the run takes roughly 1.5 s.
    test::Child<QTimer>(splash, "Timer2")->setInterval(50); // keep the real run short
    QSignalSpy accepted(&splash, &QDialog::accepted);
    splash.show();
    EXPECT_TRUE(test::Child<QTimer>(splash, "Timer1")->isActive());
    EXPECT_EQ(splash.Counter(), 0);
    // Spins the event loop until the dialog is accepted or 10 s pass.
    EXPECT_TRUE(accepted.wait(10000));
}
