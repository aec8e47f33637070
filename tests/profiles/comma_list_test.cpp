#include <gtest/gtest.h>

#include "profiles/comma_list.h"

namespace ffw {
namespace {

struct SplitCase {
    const char *Text;
    QStringList Items;
};

class CommaListTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommaListTest, Splits)
{
    const SplitCase &c = GetParam();
    EXPECT_EQ(SplitCommaList(QString::fromUtf8(c.Text)), c.Items) << c.Text;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CommaListTest,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"   ", {}},
        SplitCase{"320*240", {"320*240"}},
        SplitCase{"320*240,640*480", {"320*240", "640*480"}},
        // Blanks inside an item stay, blanks and control characters before one go.
        SplitCase{"1 Channel Mono, 2 Channels Stereo,\t6 Channels", {"1 Channel Mono", "2 Channels Stereo", "6 Channels"}},
        // Splitting is at commas only, so blanks after an item stay with it.
        SplitCase{"25 fps ,30 fps", {"25 fps ", "30 fps"}},
        SplitCase{"a,,b", {"a", "", "b"}},
        SplitCase{"a,b,", {"a", "b", ""}},
        SplitCase{",", {"", ""}},
        // Quoted items may hold commas; two quotes stand for one.
        SplitCase{"\"a,b\",c", {"a,b", "c"}},
        SplitCase{"  \"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        SplitCase{"\"\",x", {"", "x"}},
        // An unclosed quote runs to the end of the text.
        SplitCase{"\"open, end", {"open, end"}},
        // Text after the closing quote is kept with the item.
        SplitCase{"\"a\"b,c", {"ab", "c"}},
        // A quote inside an item that does not begin with one is plain text.
        SplitCase{"5\" screen,x", {"5\" screen", "x"}}));

} // namespace
} // namespace ffw
