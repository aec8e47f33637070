// Random option names and values, and random ExtOptions texts, against a
// task with an opened input: every call either applies or raises a
// ConvertException; nothing crashes, hangs or reads out of bounds (run this
// under AddressSanitizer for the full effect).  FFW_FUZZ_ITERATIONS sets
// the number of rounds; the figures are printed at the end.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

#include "engine_test_support.h"

using namespace ffw;
using namespace ffw::test;

namespace {

// Besides the names of the task's option table: the old option rows, names
// of the generic store and of the libraries' private options, bad names.
const char *const kNames[] = {
    "f", "ss", "t", "timestamp", "itsoffset", "fs", "metadata", "map", "map_meta_data", "itsscale", "target",
    "vcodec", "acodec", "scodec", "b", "vb", "ab", "r", "s", "aspect", "croptop", "cropbottom", "cropleft",
    "cropright", "padtop", "padbottom", "padleft", "padright", "padcolor", "pix_fmt", "sample_fmt", "qscale",
    "intra_matrix", "inter_matrix", "vtag", "atag", "stag", "vn", "an", "sn", "ar", "ac", "vol", "vframes",
    "aframes", "dframes", "pass", "vstats_file", "vhook", "vfilters", "newvideo", "newaudio", "newsubtitle",
    "vbsf", "absf", "sbsf", "apre", "vpre", "spre", "fpre", "muxdelay", "muxpreload", "async", "vsync", "isync",
    "copyts", "programid", "alang", "vlang", "slang", "v", "dump", "hex", "re", "loop_input", "loop_output",
    "adrift_threshold", "vglobal", "shortest", "dts_delta_threshold", "xerror", "copyinkf", "intra", "vdt",
    "rc_override", "me_threshold", "sameq", "passlogfile", "deinterlace", "psnr", "top", "dc", "qphist",
    "force_fps", "aq", "vc", "tvstd", "threads", "timelimit", "loglevel", "L", "g", "flags", "flags2", "preset",
    "crf", "x264-params", "sws_flags", "packetsize", "muxrate", "lowres", "bufsize", "maxrate", "me_method",
    "partitions", "", "VN", "a", "v", "s"};

// Every name of the option table, then the list above.
const QStringList &Names()
{
    // Built once, on the first call, from the task's option table followed by kNames, so names in
    // both lists appear twice and are picked more often.
    static const QStringList names = [] {
        QStringList n = TCustomConvertTask::OptionNames();
        for (const char *name : kNames)
            n << QString::fromLatin1(name);
        return n;
    }();
    return names;
}

// Picks a name by rng() modulo the list size. Every entry can be drawn, although not with exactly
// equal odds.
QString RandomName(std::mt19937 &rng) { return Names()[qsizetype(rng() % size_t(Names().size()))]; }

const char *const kValues[] = {
    "", "0", "1", "-1", "2147483647", "2147483648", "-2147483648", "9223372036854775807", "99999999999999999999",
    "$FFFFFFFF", "0x7fffffff", "1e308", "-1e308", "nan", "inf", "0.0000001", "25:2", "19:1e300", "-5:1", "1.2:3.4",
    "1.", ".", ":", "::::", ",,,,", "=", "==", "a=b", "=x", "%s%s%s%n%n", "%d", "x", "320x240", "99999x99999",
    "0x0", "-320x-240", "hd1080", "ntsc", "pal-vcd", "ntsc-svcd", "film-dvd", "dv50", "pal-", "libx264", "mpeg4",
    "copy", "libfaac", "mp2", "h264_mp4toannexb", "h264_mp4toannexb=args", "default", "hq", "libx264-max",
    "yuv420p", "list", "s16", "0:0:0", "1,2,3/4,5,-6", "1,2", "/", "\xff\xfe", "\t \r\n", "<CRLF>", "1:2:3:4",
    "now", "2010-05-01T12:00:00Z", "12:00:00.5", "-00:00:01", "30000/1001", "0/0", "1/0", "4:3", "16:9",
    "+loop+chroma", "-all", "bilinear+accurate_rnd", "keyint=5:bad"};

// Returns 0 to maxLen characters. About one in eight is a raw code from 1 to 0x10FFF cut to 16
// bits, so values above 0xFFFF wrap to low codes, for example 0x10041 becomes 0x0041. The rest are
// drawn from the alphabet.
QString RandomText(std::mt19937 &rng, int maxLen)
{
    static const char alphabet[] = "abcxyz019=:,./\\-+$%<>CRLF \r\n\t\"'x";
    // The upper bound sizeof − 2 leaves out the string's terminating NUL, so pick only draws
    // printable alphabet characters.
    std::uniform_int_distribution<int> len(0, maxLen), pick(0, int(sizeof alphabet) - 2), raw(1, 0x10FFF);
    QString s;
    const int n = len(rng);
    for (int i = 0; i < n; ++i)
        s += (rng() % 8 == 0) ? QChar(char16_t(raw(rng) & 0xFFFF)) : QChar::fromLatin1(alphabet[pick(rng)]);
    return s;
}

QString RandomValue(std::mt19937 &rng)
{
    // Six-way choice: random text, a signed 32-bit number, a long run of nines, or, in the
    // remaining three cases out of six, an entry from kValues.
    switch (rng() % 6) {
    case 0: return RandomText(rng, 40);
    // rng() yields 0 to 2^32 − 1. Subtracting 2^31 as a 64-bit value gives -2147483648 to
    // 2147483647 with no overflow.
    case 1: return QString::number(qint64(rng()) - qint64(1u << 31));
    // Up to 4999 nines, far past any integer type.
    case 2: return QString(int(rng() % 5000), QChar('9')); // long numbers
    default: return QString::fromUtf8(kValues[rng() % (sizeof kValues / sizeof kValues[0])]);
    }
}

// Each call may either apply or throw ConvertException. Any other exception, a crash or a hang
// fails the test.
TEST(OptionFuzz, SetOptionAndExtOptionsNeverCrash)
{
    LoadEngineLibraries();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 3000 rounds unless FFW_FUZZ_ITERATIONS is set; a non-numeric value reads as 0 rounds.
    const int rounds = qEnvironmentVariableIsSet("FFW_FUZZ_ITERATIONS")
                           ? qEnvironmentVariableIntValue("FFW_FUZZ_ITERATIONS")
                           : 3000;
    // Saved because a random "loglevel" option can change the process-wide logger's level, which
    // is restored at the end.
    const TLogLevel level = TheLogger().LogLevel();
    // A fixed seed makes every run draw the same sequence, so a failure can be replayed.
    std::mt19937 rng(20100501);
    int64_t calls = 0, raised = 0, outputsOpened = 0, outputsRefused = 0, extTexts = 0;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<TConvertTask> task;
    for (int round = 0; round < rounds; ++round) {
        // A fresh task with the input opened every 40 rounds, so pending state and opened outputs
        // do not pile up in one task for the whole run.
        if (round % 40 == 0) {
            task = std::make_unique<TConvertTask>(20);
            ASSERT_TRUE(task->OpenInput(Fixture("mp4_h264_aac.mp4")));
        }
        // Single options.
        for (int k = 0; k < 4; ++k) {
            // One name in ten is random text instead of a known name.
            const QString name = (rng() % 10 == 0) ? RandomText(rng, 12) : RandomName(rng);
            ++calls;
            try {
                task->SetOption(name, RandomValue(rng));
            } catch (const ConvertException &) {
                ++raised;
            }
        }
        // A whole ExtOptions text, group by group.
        QString text;
        // Zero to five name=value lines, each ended by either the "<CRLF>" marker or a real CR LF,
        // so both separators are parsed.
        for (int k = int(rng() % 6); k > 0; --k)
            text += RandomName(rng) + "=" + RandomValue(rng) +
                    ((rng() % 2) ? "<CRLF>" : "\r\n");
        // A quarter of the texts get up to 200 characters of trailing junk.
        if (rng() % 4 == 0)
            text += RandomText(rng, 200);
        const QList<TExtOption> ext = ParseExtOptions(text);
        ++extTexts;
        // Each group is applied in its own try block, so a throw in one group does not skip the
        // groups after it.
        for (int group : {5, 2, 1, 3, 4, 0}) {
            try {
                ApplyExtOptionGroup(*task, ext, group);
            } catch (const ConvertException &) {
                ++raised;
            }
        }
        // Now and then the pending state goes into a real output.
        if (round % 10 == 9 && task->OutputCount() < task->Capacity() && !task->Joining()) {
            try {
                // The second argument is a random true or false. A negative index counts as a
                // refusal, just like a thrown ConvertException.
                if (task->OpenOutput(dir.filePath(QStringLiteral("f%1.mkv").arg(round)), rng() % 2) >= 0)
                    ++outputsOpened;
                else
                    ++outputsRefused;
            } catch (const ConvertException &) {
                ++outputsRefused;
            }
        }
    }
    // Restores the level saved before the loop, whatever loglevel values the loop applied.
    TheLogger().SetLogLevel(level);
    const double seconds = timer.elapsed() / 1000.0;
    std::cout << "option fuzz: rounds=" << rounds << " SetOption calls=" << calls << " raised=" << raised
              << " ExtOptions texts=" << extTexts << " outputs opened=" << outputsOpened
              << " refused=" << outputsRefused << " seconds=" << seconds << "\n";
    RecordProperty("calls", int(calls));
    // Makes sure the run actually reached the throwing paths and opened at least one output, not
    // only that nothing crashed.
    EXPECT_GT(calls, 0);
    EXPECT_GT(raised, 0);
    EXPECT_GT(outputsOpened, 0);
}

} // namespace
