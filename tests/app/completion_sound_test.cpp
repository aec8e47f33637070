// The completion sound through SDL's dummy sound driver: a wave file plays
// without waiting; anything else is refused at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

#include "services/completion_sound.h"
#include "support/test_support.h"

using namespace ffw;

namespace {

TEST(CompletionSound, PlaysTheChimeAndRefusesWhatIsNoWaveFile)
{
    // Both calls run under a dummy SDL audio driver, so no sound device is needed.
    qputenv("SDL_AUDIODRIVER", "dummy");
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(PlaySoundAsync(test::BuiltProgramFolder() + "Complete.wav"));
    EXPECT_TRUE(PlaySoundAsync(test::BuiltProgramFolder() + "Complete.wav")) << "a second start cuts the first";
    // The clock covers both starts, so neither call may block for the length of the sound.
    EXPECT_LT(clock.elapsed(), 2000) << "playing does not wait for the sound";
    struct sigaction term {};
    // A null new action only reads the current SIGTERM disposition into `term`, leaving it
    // unchanged.
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &term), 0);
    EXPECT_EQ(term.sa_handler, SIG_DFL) << "SIGTERM still ends the program once the sound started";

    QTemporaryDir dir;
    EXPECT_FALSE(PlaySoundAsync(dir.filePath("missing.wav")));
    QFile text(dir.filePath("text.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a wave file");
    text.close();
    EXPECT_FALSE(PlaySoundAsync(text.fileName()));
    const QString fifo = dir.filePath("fifo.wav");
    // Opening a FIFO for reading blocks until a writer appears, so the call must refuse it without
    // opening it that way.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(PlaySoundAsync(fifo)) << "refused without waiting for a writer";
}

} // namespace
