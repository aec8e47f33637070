// The player engine on real fixtures, offscreen, with SDL's dummy sound
// driver: states, positions, the end, seeking, pictures in the window,
// CurrentFrame, the hook, failures and rapid reopening.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QImage>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/media_common.h"
#include "base/media_logger.h"
#include "media/media_player.h"
#include "preview/player_window.h"
#include "support/test_support.h"

using namespace ffw;
using test::Fixture;

namespace {

// Records what the player reports; every handler runs in the main thread.
struct Recorder {
    // Every state the player reported, in order of arrival; tests search it with Saw and check its
    // last entry after Stop(true), so a test that reuses the player clears it first.
    std::vector<TPlayState> States;
    std::vector<int64_t> Positions;
    // Filled by OnFileOpen; the end tests compare the last reported position with it, so it must
    // be set before psEnd is checked.
    int64_t Duration = -2;
    // Frame size as OnFileOpen reported it; the tests expect -1 for both when the file has no
    // picture and the upright size for a turned phone video.
    int FrameWidth = 0, FrameHeight = 0;
    // Sticky: any state or position call outside the main thread sets it and nothing clears it, so
    // a single stray call fails the check at the end of the play-pause test.
    bool OffMainThread = false;

    // Replaces the player's three handlers; a test that later assigns OnState itself stops the
    // recording of states, and Recorder then only sees positions and the open.
    void Attach(TMediaPlayer &p)
    {
        p.OnState = [this](void *, TPlayState s) {
            OffMainThread |= !IsMainThread();
            States.push_back(s);
        };
        p.OnPosition = [this](void *, int64_t pts) {
            OffMainThread |= !IsMainThread();
            Positions.push_back(pts);
        };
        // The two trailing int references are not touched, so whatever the player passes in them
        // keeps its value.
        p.OnFileOpen = [this](void *, int64_t d, int fw, int fh, int &, int &) {
            Duration = d;
            FrameWidth = fw;
            FrameHeight = fh;
        };
    }
    // A linear search over all states so far; order and repeats are ignored, so it only tells
    // whether a state came at all.
    bool Saw(TPlayState s) const { return std::find(States.begin(), States.end(), s) != States.end(); }
};

using test::WaitFor;

// The colour at the centre of what the window shows.
QColor ShownCentre(const TPlayerWindow &w)
{
    // The window's picture is taken as a copy and sampled at half its width and height, e.g. (160,
    // 120) in the 320x240 window.
    const QImage img = w.Shown();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

// Decoded and converted colours drift a little from the encoded value; with the default 12, a
// channel expected at 200 passes anywhere from 188 to 212.
bool Near(int a, int b, int tolerance = 12) { return std::abs(a - b) <= tolerance; }

// Each test gets a fresh player bound to a shown 320x240 window with a Recorder attached; SetUp
// fails the test at once, printing LastErrMsg, when the libraries do not load.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(player.LoadLibraries(QString())) << player.LastErrMsg.toStdString();
        window.resize(320, 240);
        window.show();
        // Attached after the window is shown and before any Open, so the very first states,
        // positions and the OnFileOpen report are caught.
        rec.Attach(player);
    }
    // Names are resolved through test::Fixture; paused chooses whether the file opens paused or
    // starts playing.
    bool Open(const char *name, bool paused = false)
    {
        return player.Open(Fixture(QString::fromUtf8(name)), &window, paused);
    }

    TPlayerWindow window;
    TMediaPlayer player;
    Recorder rec;
};

TEST_F(PlayerTest, PropertiesHaveTheirDefaults)
{
    TMediaPlayer p;
    EXPECT_EQ(p.AspectRatio(), 0.0f);
    EXPECT_EQ(p.AudioVolume(), 128);
    EXPECT_FALSE(p.Mute());
    EXPECT_FALSE(p.DisableAudio || p.DisableVideo || p.DisableDisplay);
    EXPECT_EQ(p.FrameWidth, 0);
    EXPECT_EQ(p.ScreenWidth, 0);
    EXPECT_FALSE(p.Hook);
    EXPECT_TRUE(p.TriggerEventInMainThread);
    // The version text is pinned exactly, so any change to it fails here.
    EXPECT_EQ(TMediaPlayer::Version(), QStringLiteral("2.2"));
    EXPECT_TRUE(p.Paused());
    EXPECT_EQ(p.VideoStreamIndex(), -1);
    EXPECT_EQ(p.AudioStreamIndex(), -1);
    EXPECT_EQ(p.CurrentPosition(), -1);
    // The volume is clamped into 0..128: 200 reads back as 128 and -3 as 0.
    p.SetAudioVolume(200);
    EXPECT_EQ(p.AudioVolume(), 128);
    p.SetAudioVolume(-3);
    EXPECT_EQ(p.AudioVolume(), 0);
    EXPECT_TRUE(p.CurrentFrame().Empty());
}

TEST_F(PlayerTest, PlayPauseResumeStopStatesInTheMainThread)
{
    ASSERT_TRUE(Open("mp4_h264_aac.mp4")) << player.LastErrMsg.toStdString();
    // Durations are in microseconds: the 2 s fixture must report 2000000 give or take 100000.
    EXPECT_NEAR(double(rec.Duration), 2000000.0, 100000.0) << "duration of the 2 s fixture";
    EXPECT_EQ(rec.FrameWidth, 320);
    EXPECT_EQ(rec.FrameHeight, 240);
    EXPECT_GE(player.VideoStreamIndex(), 0);
    EXPECT_GE(player.AudioStreamIndex(), 0);
    // ScreenWidth was never set, so after Open it follows the window's width of 320.
    EXPECT_EQ(player.ScreenWidth, 320) << "a screen size of 0 takes the window's client size";
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psPlay) && !rec.Positions.empty(); }));
    EXPECT_FALSE(player.Paused());
    player.Pause();
    EXPECT_TRUE(player.Paused());
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psPause); }));
    QTest::qWait(150);   // pictures already decoded may still come up
    const int64_t pausedAt = player.CurrentPosition();
    QTest::qWait(200);
    // Over the 200 ms wait the paused clock may move at most 50000 microseconds, i.e. 50 ms.
    EXPECT_LE(std::llabs(player.CurrentPosition() - pausedAt), 50000) << "the clock stands still while paused";
    player.Pause();   // already paused: nothing
    player.Resume();
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psResume); }));
    player.Stop(true);
    ASSERT_FALSE(rec.States.empty());
    EXPECT_EQ(rec.States.back(), psStop) << "Stop(True) returns after psStop was delivered";
    // Exactly one psPause although Pause was called twice: the second call on a paused player adds
    // no state.
    EXPECT_EQ(std::count(rec.States.begin(), rec.States.end(), psPause), 1);
    EXPECT_FALSE(rec.Saw(psStep));
    EXPECT_FALSE(rec.OffMainThread);
    EXPECT_TRUE(player.Paused());
    EXPECT_EQ(player.VideoStreamIndex(), -1);
    EXPECT_TRUE(player.CurrentFrame().Empty()) << "CurrentFrame after Stop is empty";
}

// Files played to their end: the positions rise and end at exactly the
// duration, and psEnd follows.
struct EndCase {
    // Fixture name, and whether the file is expected to give a video and an audio stream.
    const char *File;
    bool Video;
    bool Audio;
};

class PlayToEnd : public PlayerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlayToEnd, PositionsRiseToTheDurationThenEnd)
{
    const EndCase c = GetParam();
    ASSERT_TRUE(Open(c.File)) << player.LastErrMsg.toStdString();
    EXPECT_EQ(player.VideoStreamIndex() >= 0, c.Video);
    EXPECT_EQ(player.AudioStreamIndex() >= 0, c.Audio);
    // Without a picture OnFileOpen is expected to report -1 for both sizes.
    if (!c.Video) {
        EXPECT_EQ(rec.FrameWidth, -1);
        EXPECT_EQ(rec.FrameHeight, -1);
    }
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }, 15000)) << "no psEnd";
    // At least five reports, so that the rising check below compares more than a pair or two.
    ASSERT_GE(rec.Positions.size(), 5u);
    for (size_t i = 1; i < rec.Positions.size(); ++i)
        EXPECT_GE(rec.Positions[i], rec.Positions[i - 1]) << "at report " << i;
    EXPECT_GE(rec.Positions.front(), 0);
    // With a picture the last position equals the duration exactly; with sound alone it may fall
    // short by up to 150000 microseconds.
    if (c.Video)
        EXPECT_EQ(rec.Positions.back(), rec.Duration);
    else
        EXPECT_GE(rec.Positions.back(), rec.Duration - 150000);
    if (c.Video) {
        EXPECT_NE(ShownCentre(window), QColor(Qt::black)) << "the last picture stays";
    }
    player.Stop(true);
    EXPECT_EQ(rec.States.back(), psStop);
}

// The name generator turns every character that is not a letter or digit into '_', as gtest test
// names allow only those and '_'; "mp4_h264_aac.mp4" becomes "mp4_h264_aac_mp4".
INSTANTIATE_TEST_SUITE_P(Files, PlayToEnd,
                         ::testing::Values(EndCase{"mp4_h264_aac.mp4", true, true},
                                           EndCase{"clip_720x404.mp4", true, false},
                                           EndCase{"audio_only.mp3", false, true},
                                           EndCase{"flv_sorenson_mp3.flv", true, true}),
                         [](const auto &info) {
                             std::string n = info.param.File;
                             std::replace_if(n.begin(), n.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return n;
                         });

// The player's sound device must not take the termination signals over:
// the program still ends on SIGTERM (the session ending, `kill`) and SIGINT.
TEST_F(PlayerTest, PlayingLeavesTheTerminationSignalsAlone)
{
    // sigaction with a null new action only reads the current disposition; the handlers read
    // before Open are compared with those read once positions arrive, after the sound device is
    // open.
    struct sigaction before[2] {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &before[0]), 0);
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before[1]), 0);
    ASSERT_TRUE(Open("mp4_h264_aac.mp4")) << player.LastErrMsg.toStdString();
    ASSERT_TRUE(WaitFor([&] { return !rec.Positions.empty(); }));
    struct sigaction after[2] {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &after[0]), 0);
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after[1]), 0);
    EXPECT_EQ(after[0].sa_handler, before[0].sa_handler) << "SIGTERM";
    EXPECT_EQ(after[1].sa_handler, before[1].sa_handler) << "SIGINT";
    player.Stop(true);
}

TEST_F(PlayerTest, PausedOpenShowsTheFirstPictureAndCurrentFrameHasItsColour)
{
    ASSERT_TRUE(Open("solid_colour.mp4", true));
    EXPECT_TRUE(player.Paused());
    ASSERT_TRUE(WaitFor([&] { return ShownCentre(window) != QColor(Qt::black); }));
    const QColor c = ShownCentre(window);
    EXPECT_TRUE(Near(c.red(), 200) && Near(c.green(), 80) && Near(c.blue(), 32))
        << c.red() << "," << c.green() << "," << c.blue();
    // CurrentFrame is read as 3 bytes a pixel, blue first: the centre of the 160x120 picture is
    // row 60, byte 80 * 3 = 240, with px[2] as red and px[0] as blue.
    const TFastDIB &f = player.CurrentFrame();
    ASSERT_EQ(f.Width(), 160);
    ASSERT_EQ(f.Height(), 120);
    const uint8_t *px = f.Row(60) + 80 * 3;
    EXPECT_TRUE(Near(px[2], 200) && Near(px[1], 80) && Near(px[0], 32))
        << int(px[2]) << "," << int(px[1]) << "," << int(px[0]);
    QTest::qWait(300);
    EXPECT_FALSE(rec.Saw(psEnd));
    // 100000 microseconds: a paused open may show its first picture but must not have moved past
    // 0.1 s after 300 ms.
    EXPECT_LE(player.CurrentPosition(), 100000) << "a paused open does not play";
    player.Resume();
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psResume) && rec.Saw(psEnd); }));
}

// phone_rot90.mp4 is stored 1920x1080 with a display matrix: the player
// reports, shows and hands out the upright 1080x1920 picture (the stored
// top half, orange, on the left).
TEST_F(PlayerTest, PhoneVideosPlayUpright)
{
    ASSERT_TRUE(Open("phone_rot90.mp4", true));
    // A 1080p picture to decode and turn: room for a machine busy with other tests.
    ASSERT_TRUE(WaitFor([&] { return ShownCentre(window) != QColor(Qt::black); }, 30000));
    // The size reported is the upright one, width and height swapped from the stored 1920x1080.
    EXPECT_EQ(rec.FrameWidth, 1080);
    EXPECT_EQ(rec.FrameHeight, 1920);
    // 9:16 in the 320x240 window: 135 wide, centred.
    const QImage img = window.Shown();
    EXPECT_EQ(img.pixelColor(60, 120), QColor(Qt::black));
    const QColor left = img.pixelColor(115, 120), right = img.pixelColor(205, 120);
    EXPECT_TRUE(Near(left.red(), 200, 20) && Near(left.blue(), 32, 20)) << left.red() << "," << left.blue();
    EXPECT_TRUE(Near(right.red(), 32, 20) && Near(right.blue(), 224, 20)) << right.red() << "," << right.blue();
    const TFastDIB &f = player.CurrentFrame();
    ASSERT_EQ(f.Width(), 1080);
    ASSERT_EQ(f.Height(), 1920);
    // Row 960 is halfway down the 1920 rows; column 100 lies in the left, orange part.
    const uint8_t *px = f.Row(960) + 100 * 3;
    EXPECT_TRUE(Near(px[2], 200) && Near(px[0], 32)) << int(px[2]) << "," << int(px[0]);
}

TEST_F(PlayerTest, PictureKeepsItsAspectWithBlackBarsOrFillsTheWindow)
{
    // Resized and the events processed before Open, so the window already has its new size when
    // the player reads it.
    window.resize(400, 200);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Open("solid_colour.mp4", true));   // 160x120, aspect 4:3
    ASSERT_TRUE(WaitFor([&] { return ShownCentre(window) != QColor(Qt::black); }));
    QImage img = window.Shown();
    // 4:3 in a 400x200 window: 266 wide (even), centred at x = 67.
    EXPECT_EQ(img.pixelColor(60, 100), QColor(Qt::black));
    EXPECT_NE(img.pixelColor(70, 100), QColor(Qt::black));
    EXPECT_NE(img.pixelColor(330, 100), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(340, 100), QColor(Qt::black));
    // A negative aspect fills the window; the wait is on column 5, which is inside the old left
    // bar.
    player.SetAspectRatio(-1);
    ASSERT_TRUE(WaitFor([&] { return window.Shown().pixelColor(5, 100) != QColor(Qt::black); }));
    img = window.Shown();
    EXPECT_NE(img.pixelColor(395, 5), QColor(Qt::black)) << "a negative aspect fills the window";
    // Row 295 is below where a 200-wide 4:3 picture would end if it were not redrawn to fill the
    // new 200x300 window.
    window.resize(200, 300);
    ASSERT_TRUE(WaitFor([&] { return window.Shown().pixelColor(100, 295) != QColor(Qt::black); }))
        << "a resize while paused redraws at the new size";
}

TEST_F(PlayerTest, SeeksToStartMiddleAndPastTheEnd)
{
    ASSERT_TRUE(Open("seek_keys_8s.mp4", true)) << player.LastErrMsg.toStdString();
    ASSERT_TRUE(WaitFor([&] { return ShownCentre(window) != QColor(Qt::black); }));
    // Seeks to 4 s while paused; the tolerance of 200000 microseconds allows 0.2 s either way
    // around the key pictures.
    player.Seek(0, 4000000);
    ASSERT_TRUE(WaitFor([&] { return std::llabs(player.CurrentPosition() - 4000000) < 200000; }))
        << "a paused seek shows the picture at the new place; at " << player.CurrentPosition();
    EXPECT_TRUE(player.Paused());
    (void)player.CurrentFrame();
    EXPECT_LE(std::llabs(player.CurrentFramePTS() - 4000000), 200000);
    QTest::qWait(200);
    EXPECT_LE(std::llabs(player.CurrentPosition() - 4000000), 200000) << "and stays paused there";
    player.Seek(0, 0);
    ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() < 200000; }));
    // 300000000 microseconds is 300 s, far past the end of the 8 s file.
    player.Seek(0, 300000000);   // past the end: to the end
    player.Seek(0, 1000000);     // a second seek before the first ran is ignored
    player.Resume();
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }, 10000));
    EXPECT_EQ(rec.Positions.back(), rec.Duration);
    EXPECT_GE(rec.Positions.size(), 3u);
    // Back to the start while playing: positions restart near 0.
    rec.Positions.clear();
    // Positions were cleared above, so the wait can only be met by reports that come after this
    // seek.
    player.Seek(0, 0);
    ASSERT_TRUE(WaitFor([&] { return !rec.Positions.empty() && rec.Positions.back() < 1000000; }));
}

// Feeds a file through a named pipe in two parts: the player reads from it
// (through the libraries' "cache:" protocol, so what was read stays
// seekable) and waits for the second part inside a read, the way a slow
// disk or network share holds it up.
class HeldBackFile {
public:
    // Reads the source whole, makes the FIFO in its own temporary folder and starts a writer that
    // opens the pipe for writing, which waits for a reader, writes the first part, waits for
    // Release, then writes the rest and closes, giving the reader its end of file.
    HeldBackFile(const QString &source, qint64 firstPart)
    {
        QFile f(source);
        if (f.open(QIODevice::ReadOnly))
            bytes_ = f.readAll();
        pipe_ = dir_.filePath("pipe");
        // Needs both data and a made pipe; otherwise no writer is started and the tests stop at
        // Ok().
        ok_ = !bytes_.isEmpty() && mkfifo(QFile::encodeName(pipe_).constData(), 0600) == 0;
        // The disposition is process-wide and stays ignored after this object is gone.
        std::signal(SIGPIPE, SIG_IGN); // a player that stopped reading ends the writer, not the test
        if (ok_)
            writer_ = std::thread([this, firstPart] {
                const int fd = ::open(QFile::encodeName(pipe_).constData(), O_WRONLY);
                if (fd < 0)
                    return;
                // firstPart is clamped to the file's size, so a part larger than the file sends it
                // all at once.
                WriteAll(fd, 0, std::min<qint64>(firstPart, bytes_.size()));
                std::unique_lock<std::mutex> l(lock_);
                // The predicate covers a Release that came before the wait and any spurious
                // wake-up.
                released_.wait(l, [this] { return release_; });
                l.unlock();
                WriteAll(fd, firstPart, bytes_.size());
                ::close(fd);
            });
    }
    // Release comes first so a writer waiting between the two parts goes on to the rest and
    // returns.
    ~HeldBackFile()
    {
        Release();
        if (writer_.joinable()) {
            // A reader that never came: open the pipe once so the writer's
            // open returns.
            const int fd = ::open(QFile::encodeName(pipe_).constData(), O_RDONLY | O_NONBLOCK);
            writer_.join();
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool Ok() const { return ok_; }
    // Name adds the "cache:" prefix so what was read stays seekable; Pipe gives the bare path,
    // used where the test needs a seek that cannot succeed.
    QString Name() const { return QStringLiteral("cache:") + pipe_; }
    QString Pipe() const { return pipe_; }
    // May run twice, from a test and from the destructor; setting the flag again changes nothing.
    // The flag is set under the lock so the waiting writer cannot miss it.
    void Release()
    {
        std::lock_guard<std::mutex> l(lock_);
        release_ = true;
        released_.notify_all();
    }

private:
    // Writes the bytes [from, to), looping over short writes; a write that fails or writes nothing
    // ends it quietly, as when the reader has gone and SIGPIPE is ignored.
    void WriteAll(int fd, qint64 from, qint64 to)
    {
        while (from < to) {
            const ssize_t n = ::write(fd, bytes_.constData() + from, size_t(to - from));
            if (n <= 0)
                return;
            from += n;
        }
    }
    QTemporaryDir dir_;
    QByteArray bytes_;
    QString pipe_;
    bool ok_ = false;
    std::thread writer_;
    std::mutex lock_;
    std::condition_variable released_;
    bool release_ = false;
};

// A pause that comes while a seek is still waiting for the disk (as at the
// end of a file, where the preview seeks to the start and pauses) shows the
// picture the seek finds once the data comes, not the old one.
TEST_F(PlayerTest, APauseBeforeASlowSeekRunsStillShowsTheSeeksPicture)
{
    // Only the first 40000 bytes go out until Release; the test comment places that at about 1.5 s
    // of the picture.
    HeldBackFile file(Fixture("seek_keys_8s_faststart.mp4"), 40000);
    ASSERT_TRUE(file.Ok());
    player.DisableAudio = true;
    ASSERT_TRUE(player.Open(file.Name(), &window, false)) << player.LastErrMsg.toStdString();
    // Played past where the data stops (about 1.5 s): the reading waits
    // inside the pipe while the clock goes on.
    ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() > 2500000; }, 15000))
        << "at " << player.CurrentPosition();
    const int64_t stalledAt = player.CurrentPosition();
    // Seek, pause, then release, in this order: the pause lands while the seek still waits for
    // data, and only the release lets the seek find its picture.
    player.Seek(0, 0);
    player.Pause();
    ASSERT_TRUE(player.Paused());
    file.Release();
    // The seek's picture counts once the position is within 200000 microseconds of the start.
    EXPECT_TRUE(WaitFor([&] { return player.CurrentPosition() < 200000; }, 5000))
        << "still at " << player.CurrentPosition() << " (stalled at " << stalledAt << ")";
    EXPECT_TRUE(player.Paused());
    player.Stop(true);
}

// A seek the file cannot make (a pipe) leaves the playing alone: the
// pictures go on and the end comes.
TEST_F(PlayerTest, ASeekThatFailsLeavesThePicturesPlaying)
{
    // A first part of 0 writes nothing early; releasing right away lets the writer send the whole
    // file as soon as the player opens the pipe.
    HeldBackFile file(Fixture("flv_sorenson_mp3.flv"), 0);
    ASSERT_TRUE(file.Ok());
    file.Release();
    player.DisableAudio = true;
    // The bare pipe, without "cache:", so a seek on it cannot go back.
    ASSERT_TRUE(player.Open(file.Pipe(), &window, false)) << player.LastErrMsg.toStdString();
    ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() > 300000; }));
    player.Seek(0, 1500000);
    // Two snapshots 400 ms apart after the failed seek; they must differ if pictures keep coming.
    QTest::qWait(300);
    const QImage before = window.Shown();
    QTest::qWait(400);
    EXPECT_NE(window.Shown(), before) << "the pictures go on";
    EXPECT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }, 10000)) << "at " << player.CurrentPosition();
    EXPECT_EQ(rec.Positions.back(), rec.Duration);
    player.Stop(true);
}

TEST_F(PlayerTest, TheChosenAudioStreamIsPlayedElseTheBestOne)
{
    // mkv_tracks.mkv: #0 video, #1 AAC "eng" (default), #2 AAC "fra", #3 SRT.
    struct Case {
        int choice, played;
    };
    // Choice 2 plays stream 2 and 1 plays 1; -1, 0 (the video), 3 (the subtitles) and 99 (no such
    // stream) all fall back to stream 1, the default track.
    for (const Case c : {Case{2, 2}, Case{1, 1}, Case{-1, 1}, Case{0, 1}, Case{3, 1}, Case{99, 1}}) {
        SCOPED_TRACE(c.choice);
        // Set before each Open; the same player is reopened in every round after Stop(true).
        player.AudioStreamChoice = c.choice;
        ASSERT_TRUE(Open("mkv_tracks.mkv")) << player.LastErrMsg.toStdString();
        EXPECT_EQ(player.AudioStreamIndex(), c.played);
        EXPECT_EQ(player.VideoStreamIndex(), 0);
        // The chosen stream's sound is decoded: the audio clock runs.
        EXPECT_TRUE(WaitFor([&] { return player.AudioClockPosition() > 200000; }));
        player.Stop(true);
    }
}

TEST_F(PlayerTest, OpenFailuresLeaveTextsAndAUsablePlayer)
{
    // Touched by the log handler and by the checks below, so every access takes logLock.
    std::vector<std::pair<TLogLevel, QString>> logged;
    std::mutex logLock;
    TheLogger().OnLog = [&](void *sender, uint64_t, TLogLevel level, const QString &msg) {
        std::lock_guard<std::mutex> g(logLock);
        // Only messages sent with this player as their sender are kept.
        if (sender == &player)
            logged.emplace_back(level, msg);
    };
    EXPECT_FALSE(player.Open(Fixture("mp4_h264_aac.mp4") + "-missing", &window, false));
    // The whole text is pinned: the path as given, a colon, then the reason.
    EXPECT_EQ(player.LastErrMsg, Fixture("mp4_h264_aac.mp4") + "-missing: no such file or directory");
    EXPECT_FALSE(Open("empty.flv"));
    EXPECT_FALSE(player.LastErrMsg.isEmpty());
    EXPECT_FALSE(Open("text_as_video.flv"));
    EXPECT_TRUE(player.LastErrMsg.startsWith(Fixture("text_as_video.flv") + ":")) << player.LastErrMsg.toStdString();
    player.DisableAudio = true;
    // With sound disabled an audio-only file leaves no stream to play, so the open fails.
    EXPECT_FALSE(Open("audio_only.mp3"));
    EXPECT_EQ(player.LastErrMsg, Fixture("audio_only.mp3") + ": could not open codecs, no stream to play.");
    player.DisableAudio = false;
    {
        std::lock_guard<std::mutex> g(logLock);
        ASSERT_FALSE(logged.empty());
        // The last entry logged is the error of the last failed open, at error level, with the
        // same text as LastErrMsg.
        EXPECT_EQ(logged.back().first, llError);
        EXPECT_EQ(logged.back().second, player.LastErrMsg);
    }
    // Reset before the handler's captured locals go out of scope at the end of the test.
    TheLogger().OnLog = nullptr;
    EXPECT_TRUE(rec.States.empty()) << "a failed open reports no state";
    ASSERT_TRUE(Open("clip_720x404.mp4"));
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psPlay); }));
}

TEST_F(PlayerTest, DamagedFilesPlayWhatTheyCanAndEnd)
{
    // A damaged file may or may not open; when it does it must still reach its end.
    if (Open("truncated_faststart.mp4")) {
        ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }, 15000));
        player.Stop(true);
    }
    rec.States.clear();
    // Either the file plays to its end or its failed open leaves a message.
    if (Open("truncated.mp4"))
        ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }, 15000));
    else
        EXPECT_FALSE(player.LastErrMsg.isEmpty());
}

namespace {

// A short Matroska file made here with the ffmpeg command, whose video
// packets are then zeroed in place: the container and the decoder open, no
// picture ever decodes, the sound (when there is one) is whole.
QString UndecodableVideo(const QTemporaryDir &dir, bool withSound)
{
    // Output names differ by the sound flag, so both rounds of the caller can share one folder.
    const QString clean = dir.filePath(QStringLiteral("clean.mkv"));
    const QString damaged = dir.filePath(withSound ? QStringLiteral("no pictures.mkv") : QStringLiteral("nothing.mkv"));
    // A 3 s test pattern at 160x120 and 25 pictures a second from lavfi, with an optional 440 Hz
    // sine stored as 16-bit PCM, and the video encoded as mpeg4.
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3"};
    if (withSound)
        args << "-f" << "lavfi" << "-i" << "sine=frequency=440:duration=3:sample_rate=44100" << "-c:a" << "pcm_s16le";
    args << "-c:v" << "mpeg4" << clean;
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), args);
    // ADD_FAILURE records the failure but lets the function return an empty name, which the
    // caller's check on isEmpty then stops at.
    if (!make.waitForFinished(120000) || make.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg: " << make.readAllStandardError().toStdString();
        return {};
    }
    QProcess probe;
    // ffprobe lists each video packet's byte position and size, one per line without a section
    // name, e.g. "pos=1234|size=567".
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,size",
                                            "-of", "compact=p=0", clean});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        ADD_FAILURE() << "ffprobe: " << probe.readAllStandardError().toStdString();
        return {};
    }
    QFile in(clean);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.readAll();
    int zeroed = 0;
    // The line "pos=1234|size=567" gives pos 1234 and size 567; lines without both fields, such as
    // the empty one after the last newline, and spans past the file's end are skipped.
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        qint64 pos = -1, size = -1;
        for (const QByteArray &field : line.trimmed().split('|')) {
            if (field.startsWith("pos="))
                pos = field.mid(4).toLongLong();
            else if (field.startsWith("size="))
                size = field.mid(5).toLongLong();
        }
        if (pos < 0 || size <= 0 || pos + size > bytes.size())
            continue;
        // Only the packet's bytes are zeroed, in place; the container around them is left whole so
        // it still opens.
        std::fill(bytes.begin() + pos, bytes.begin() + pos + size, '\0');
        ++zeroed;
    }
    // 3 s at 25 pictures a second is 75 packets.
    EXPECT_EQ(zeroed, 75) << "every video packet of 3 s at 25 pictures a second";
    QFile out(damaged);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return damaged;
}

} // namespace

// A video track that never gives a picture does not hold the player: the
// sound's clock leads and the end comes (without sound, once the file has
// been read).
TEST_F(PlayerTest, AVideoTrackThatNeverDecodesStillReachesTheEnd)
{
    QTemporaryDir dir;
    // Both rounds share one folder; UndecodableVideo gives each its own output name.
    for (const bool withSound : {true, false}) {
        SCOPED_TRACE(withSound ? "with sound" : "without sound");
        const QString file = UndecodableVideo(dir, withSound);
        ASSERT_FALSE(file.isEmpty());
        // The recorder is cleared each round so psEnd and the positions belong to this file.
        rec.States.clear();
        rec.Positions.clear();
        ASSERT_TRUE(player.Open(file, &window, false)) << player.LastErrMsg.toStdString();
        EXPECT_GE(player.VideoStreamIndex(), 0);
        EXPECT_EQ(player.AudioStreamIndex() >= 0, withSound);
        ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }, 30000))
            << "no psEnd; at " << player.CurrentPosition() << " of " << rec.Duration;
        ASSERT_FALSE(rec.Positions.empty());
        for (size_t i = 1; i < rec.Positions.size(); ++i)
            EXPECT_GE(rec.Positions[i], rec.Positions[i - 1]) << "at report " << i;
        EXPECT_EQ(rec.Positions.back(), rec.Duration);
        if (withSound) {
            // The sound played out along the way, not in one jump.
            EXPECT_TRUE(std::any_of(rec.Positions.begin(), rec.Positions.end(),
                                    [&](int64_t p) { return p > 500000 && p < rec.Duration - 500000; }));
            // Back to the start: the position follows the sound back, and
            // the end comes again.
            rec.States.clear();
            // The seek and Resume come after psEnd, when the player has reached the end.
            player.Seek(0, 0);
            player.Resume();
            // Within 1000000 microseconds of the start, i.e. the first second.
            ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() < 1000000; }, 10000))
                << "at " << player.CurrentPosition();
            ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }, 30000)) << "at " << player.CurrentPosition();
        }
        player.Stop(true);
    }
}

TEST_F(PlayerTest, OpenDuringPlaybackAndRapidStopOpenCycles)
{
    ASSERT_TRUE(Open("mp4_h264_aac.mp4"));
    ASSERT_TRUE(WaitFor([&] { return !rec.Positions.empty(); }));
    ASSERT_TRUE(Open("audio_only.mp3"));
    EXPECT_EQ(player.FileName(), Fixture("audio_only.mp3"));
    EXPECT_EQ(player.VideoStreamIndex(), -1);
    // Files go round by i % 3, even rounds open paused, rounds with i % 4 == 1 wait 30 ms, and
    // rounds with i % 3 == 0 stop: i = 0 and 6 open the mp4 paused and call Stop(true), i = 3 and
    // 9 open it playing and call Stop(false).
    for (int i = 0; i < 12; ++i) {
        const char *files[] = {"mp4_h264_aac.mp4", "solid_colour.mp4", "audio_only.wav"};
        ASSERT_TRUE(Open(files[i % 3], i % 2 == 0)) << i;
        if (i % 4 == 1)
            QTest::qWait(30);
        if (i % 3 == 0)
            player.Stop(i % 2 == 0);
    }
    player.Stop(true);
    EXPECT_EQ(rec.States.back(), psStop);
    EXPECT_TRUE(player.Paused());
}

TEST_F(PlayerTest, HandlersMayStopOrReopen)
{
    int reopened = 0;
    // Replaces the recorder's handler: the first psEnd reopens from inside the handler, the second
    // stops. reopened is incremented on each psEnd, so after the second it is 2.
    player.OnState = [&](void *, TPlayState s) {
        rec.States.push_back(s);
        if (s == psEnd && reopened++ == 0)
            ASSERT_TRUE(Open("solid_colour.mp4"));
        else if (s == psEnd)
            player.Stop(true);
    };
    ASSERT_TRUE(Open("solid_colour.mp4"));
    ASSERT_TRUE(WaitFor([&] { return reopened == 2 && player.Paused(); }, 15000));
}

TEST_F(PlayerTest, TwoPlayersInTwoWindowsPlayIndependently)
{
    // A second window, player and recorder, separate from the fixture's.
    TPlayerWindow other;
    other.resize(160, 120);
    other.show();
    TMediaPlayer second;
    Recorder rec2;
    rec2.Attach(second);
    ASSERT_TRUE(Open("mp4_h264_aac.mp4"));
    ASSERT_TRUE(second.Open(Fixture("colour_split.mp4"), &other, false));
    ASSERT_TRUE(WaitFor([&] { return rec2.Saw(psEnd); }));
    EXPECT_FALSE(rec.Saw(psEnd)) << "the first player goes on";
    EXPECT_FALSE(player.Paused());
    second.Stop(true);
    EXPECT_EQ(rec2.States.back(), psStop);
    EXPECT_NE(player.VideoStreamIndex(), -1);
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }));
}

TEST_F(PlayerTest, HookDrawsIntoThePicturesShown)
{
    // Atomic, as the hook runs off the main thread, which the handler itself asserts.
    std::atomic<int> calls{0};
    std::atomic<int64_t> lastPts{-1};
    player.Hook = true;
    player.OnHook = [&](void *, TFastDIB &bmp, int64_t pts) {
        EXPECT_FALSE(IsMainThread());
        // 24 bits a pixel: three bytes, written blue, green, red at p[0], p[1], p[2].
        EXPECT_EQ(bmp.Bpp(), 24);
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) {
                uint8_t *p = bmp.Pixel(x, y);
                p[0] = 240;   // blue
                p[1] = 16;
                p[2] = 16;
            }
        lastPts = pts;
        ++calls;
    };
    ASSERT_TRUE(Open("solid_colour.mp4", true));
    ASSERT_TRUE(WaitFor([&] { return calls > 0 && ShownCentre(window) != QColor(Qt::black); }));
    const QColor c = ShownCentre(window);
    EXPECT_TRUE(Near(c.blue(), 240) && Near(c.red(), 16)) << c.red() << "," << c.green() << "," << c.blue();
    EXPECT_GE(lastPts.load(), 0);
    // A throwing hook leaves the picture as decoded.
    player.OnHook = [](void *, TFastDIB &, int64_t) { throw std::runtime_error("hook failed"); };
    player.Seek(0, 0);
    player.Resume();
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }));
    const TFastDIB &f = player.CurrentFrame();
    ASSERT_FALSE(f.Empty());
    // Row 60, byte 80 * 3 + 2 is the centre's red: 200 is the decoded colour, not the hook's 16.
    EXPECT_TRUE(Near(f.Row(60)[80 * 3 + 2], 200));
}

TEST_F(PlayerTest, StillImageShowsAndReportsNoPositions)
{
    ASSERT_TRUE(Open("still.png"));
    ASSERT_TRUE(WaitFor([&] { return ShownCentre(window) != QColor(Qt::black); }));
    QTest::qWait(200);
    // After 200 ms a still image has still reported no position and no end.
    EXPECT_TRUE(rec.Positions.empty());
    EXPECT_FALSE(rec.Saw(psEnd));
}

TEST_F(PlayerTest, ClosingTheWindowWhilePlayingIsSafe)
{
    // Made on the heap so it can be deleted while the player draws into it.
    auto *w = new TPlayerWindow;
    w->resize(200, 150);
    w->show();
    ASSERT_TRUE(player.Open(Fixture("mp4_h264_aac.mp4"), w, false));
    ASSERT_TRUE(WaitFor([&] { return rec.Positions.size() > 3; }));
    delete w;
    QTest::qWait(100);
    // Deleting the window does not pause the player; the end still comes.
    EXPECT_FALSE(player.Paused());
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }));
    player.Stop(true);
}

TEST_F(PlayerTest, StopMessageClearsTheWindow)
{
    ASSERT_TRUE(Open("solid_colour.mp4", true));
    ASSERT_TRUE(WaitFor([&] { return ShownCentre(window) != QColor(Qt::black); }));
    player.Stop(true);
    // Posted after Stop(true); the window then turns black at its centre.
    window.PostMessage(PlayerClearMessage);
    ASSERT_TRUE(WaitFor([&] { return ShownCentre(window) == QColor(Qt::black); }));
}

TEST_F(PlayerTest, WithoutAnySoundDeviceThePicturePlays)
{
    const QByteArray old = qgetenv("SDL_AUDIODRIVER");
    // An unknown driver so no sound device can open; restored right after Open.
    qputenv("SDL_AUDIODRIVER", "no-such-driver");
    const bool opened = Open("mp4_h264_aac.mp4");
    qputenv("SDL_AUDIODRIVER", old);
    ASSERT_TRUE(opened) << player.LastErrMsg.toStdString();
    EXPECT_EQ(player.AudioStreamIndex(), -1);
    EXPECT_GE(player.VideoStreamIndex(), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }));
    // 2000000 microseconds, the full 2 s, reached on the picture alone.
    EXPECT_EQ(rec.Positions.back(), 2000000);
}

TEST_F(PlayerTest, EventsInThePlayersOwnThreadWhenAsked)
{
    player.TriggerEventInMainThread = false;
    std::mutex m;
    std::vector<TPlayState> states;
    // Starts true and only drops to false once a state arrives in the main thread.
    std::atomic<bool> offMain{true};
    player.OnState = [&](void *, TPlayState s) {
        if (IsMainThread())
            offMain = false;
        std::lock_guard<std::mutex> g(m);
        states.push_back(s);
    };
    ASSERT_TRUE(Open("solid_colour.mp4"));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(m);
        return std::find(states.begin(), states.end(), psEnd) != states.end();
    }));
    EXPECT_TRUE(offMain);
}

} // namespace

namespace {

TEST_F(PlayerTest, MuteKeepsTheAudioClockRunning)
{
    // Mute and volume are set before Open; the clock must still run while muted.
    player.SetMute(true);
    player.SetAudioVolume(64);
    ASSERT_TRUE(Open("mp4_h264_aac.mp4"));
    ASSERT_TRUE(WaitFor([&] { return player.AudioClockPosition() != NoMediaTime && player.AudioClockPosition() > 0; }));
    const int64_t a = player.AudioClockPosition();
    QTest::qWait(400);
    // Over 400 ms the audio clock must move more than 200000 microseconds.
    EXPECT_GT(player.AudioClockPosition(), a + 200000) << "muted sound still plays out, silently";
    player.SetMute(false);
    ASSERT_TRUE(WaitFor([&] { return rec.Saw(psEnd); }));
    EXPECT_EQ(rec.Positions.back(), rec.Duration);
}

} // namespace

namespace {

// A plain test, not the fixture, so nothing here loads the libraries; it is skipped when
// LibrariesLoaded already reports them loaded in this process.
TEST(PlayerLibraries, MissingLibrariesRefuseToOpen)
{
    TMediaPlayer p;
    if (p.LibrariesLoaded())
        GTEST_SKIP() << "the player's libraries are loaded in this process already";
    EXPECT_FALSE(p.Open(Fixture("mp4_h264_aac.mp4"), nullptr, false));
    EXPECT_EQ(p.LastErrMsg, QStringLiteral("libav or libsdl not loaded."));
    // The folder is FFW_BINARY_DIR joined with a name that does not exist, so every library load
    // fails.
    EXPECT_FALSE(p.LoadLibraries(FFW_BINARY_DIR "/no-such-folder"));
    EXPECT_TRUE(p.LastErrMsg.startsWith(QStringLiteral("Load library "))) << p.LastErrMsg.toStdString();
}

} // namespace

namespace {

// The sound as the device received it: SDL's "disk" driver writes it to a
// file instead of a sound card.  Returns the peak level of the samples.
double PlayedLevel(TMediaPlayer &p, TPlayerWindow &w, int volume, bool mute, const QString &rawFile)
{
    // Removed first, so a file that stays empty or missing reads as no sound (-1).
    QFile::remove(rawFile);
    const QByteArray oldDriver = qgetenv("SDL_AUDIODRIVER");
    qputenv("SDL_AUDIODRIVER", "disk");
    // The disk driver writes what the device receives to this file.
    qputenv("SDL_DISKAUDIOFILE", rawFile.toUtf8());
    p.SetAudioVolume(volume);
    p.SetMute(mute);
    bool ended = false;
    p.OnState = [&](void *, TPlayState s) { ended |= s == psEnd; };
    const bool opened = p.Open(Fixture("audio_only.wav"), &w, false);
    // Restored right after Open; the sound device is open by then.
    qputenv("SDL_AUDIODRIVER", oldDriver);
    EXPECT_TRUE(opened) << p.LastErrMsg.toStdString();
    EXPECT_GE(p.AudioStreamIndex(), 0);
    EXPECT_TRUE(WaitFor([&] { return ended; }));
    p.Stop(true);
    QFile f(rawFile);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray raw = f.readAll();
    // The raw bytes are read as signed 16-bit samples and the peak of their absolute values kept,
    // e.g. samples -3000 and 2500 give 3000.
    const auto *s = reinterpret_cast<const int16_t *>(raw.constData());
    int peak = 0;
    for (qsizetype i = 0; i < raw.size() / 2; ++i)
        peak = std::max(peak, std::abs(int(s[i])));
    return raw.isEmpty() ? -1 : peak;
}

TEST_F(PlayerTest, VolumeScalesAndMuteSilencesTheSound)
{
    QTemporaryDir dir;
    // The same fixture is played three times: full volume 128, half volume 64, and muted at 128.
    const double full = PlayedLevel(player, window, 128, false, dir.filePath("full.raw"));
    const double half = PlayedLevel(player, window, 64, false, dir.filePath("half.raw"));
    const double muted = PlayedLevel(player, window, 128, true, dir.filePath("muted.raw"));
    ASSERT_GT(full, 1000) << "the sine of the fixture reached the device";
    // Volume 64 of 128 should give about half the peak, within 0.08 of 0.5.
    EXPECT_NEAR(half / full, 0.5, 0.08);
    // Muted sound still reaches the device, but every sample is 0.
    EXPECT_EQ(muted, 0.0);
}

} // namespace
