/*
 * Checks get_make_break_list on pairs of usage lists: makes keep the order of the current list,
 * breaks that of the previous one, and a usage listed twice is reported twice.
 */
#include "DeviceManager/DeviceManager/DeviceUsage.h"

#include <gtest/gtest.h>

TEST(MakeBreakList, NewAndGoneUsagesInTheirListsOrder)
{
    struct Case {
        std::vector<USAGE> previous, current, make, breaks;
    } cases[] = {
        {{0x20, 0x21}, {0x21, 0x2F}, {0x2F}, {0x20}},
        {{0x20, 0x21}, {0x20, 0x21}, {}, {}},
        {{}, {0x20, 0x21}, {0x20, 0x21}, {}},
        {{}, {0x20, 0x20}, {0x20, 0x20}, {}},
        {{0x30, 0x31, 0x32}, {}, {}, {0x30, 0x31, 0x32}},
    };
    for (const Case& c : cases) {
        MakeBreak result = get_make_break_list(c.previous, c.current);
        EXPECT_EQ(result.makeList, c.make);
        EXPECT_EQ(result.breakList, c.breaks);
    }
}
