/*
 * Checks how setting ids map to the two forms of lock data: a bit mask from to_feature_mask, and
 * 16-bit codes stored as bytes. The bytes helper runs the writing direction with guard bytes
 * behind the buffer, and the last test feeds the written codes to the reading direction. The two
 * directions are not exact inverses, as one code can stand for several settings.
 */
#include "Settings/FeatureLockConversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Returns the bytes written for ids. A refusal must leave length and buffer as they were and gives
// an empty vector, so callers need ok to tell it from a success with nothing to write.
std::vector<unsigned char> bytes(std::set<unsigned int> ids, int capacity, bool& ok)
{
    // Eight bytes more than the announced capacity catch a write past the end; with a capacity of
    // zero or less they are the whole buffer.
    std::vector<unsigned char> out(capacity > 0 ? capacity + 8 : 8, 0xEE);
    int length = capacity;
    ok = hid2_feature_lock_settings_to_data(ids, out.data(), length);
    if (!ok) {
        EXPECT_EQ(capacity, length); // untouched
        for (unsigned char b : out)
            EXPECT_EQ(0xEE, b);
        return {};
    }
    for (size_t i = static_cast<size_t>(length); i < out.size(); ++i)
        EXPECT_EQ(0xEE, out[i]) << "written past the length at " << i;
    out.resize(static_cast<size_t>(length));
    return out;
}

} // namespace

TEST(FeatureLockConversion, FirstGenerationBits)
{
    EXPECT_EQ(0x100u, to_feature_mask(DS_ringTonePstn));
    EXPECT_EQ(0x200u, to_feature_mask(DS_ringToneVoip));
    EXPECT_EQ(0u, to_feature_mask(DS_ringToneMobile));
    EXPECT_EQ(0x2000000u, to_feature_mask(DS_A2DP));
    EXPECT_EQ(0u, to_feature_mask(DS_NONE));
    EXPECT_EQ(0u, to_feature_mask(static_cast<NDevSettingId>(-1)));
    // Every bit is one setting's.
    FeatureLock all = 0;
    for (int id = 0; id < kDevSettingCount; ++id) {
        FeatureLock bit = to_feature_mask(static_cast<NDevSettingId>(id));
        // A bit already in all would belong to two ids; ids without a bit give 0 and pass.
        EXPECT_EQ(0u, all & bit) << id;
        all |= bit;
    }
}

TEST(FeatureLockConversion, SettingsToLockData)
{
    // Ids 6 and 7 share code 0x0F1A, written once as 0x1A, 0x0F, yet a capacity of 2 is refused
    // because room is counted for each id. The same goes for 3 with 38, although 38 yields no
    // code.
    const struct {
        std::set<unsigned int> ids;
        int capacity;
        bool ok;
        std::vector<unsigned char> data;
    } cases[] = {
        {{6, 7}, 256, true, {0x1A, 0x0F}},
        {{6, 7}, 2, false, {}},            // the tally counts both before 7 is looked at
        {{43, 49}, 256, true, {0x0A, 0x04}},
        {{38, 44}, 256, true, {}},
        {{}, 256, true, {}},
        {{3, 38}, 2, false, {}},
        {{3}, 3, true, {0x17, 0x0F}},      // capacity in whole codes
        {{3}, 1, false, {}},
        {{3}, 0, false, {}},
        {{3}, -6, false, {}},
        {{56, 900}, 256, true, {}},
        {{17, 0, 55}, 256, true, {0x00, 0x04, 0x21, 0x0F, 0x3A, 0x0F}}, // ascending by code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ids) + " in " + std::to_string(c.capacity));
        bool ok = false;
        EXPECT_EQ(c.data, bytes(c.ids, c.capacity, ok));
        EXPECT_EQ(c.ok, ok);
    }
    // With nothing to write a null buffer is accepted, and length drops from 4 to 0.
    std::set<unsigned int> none;
    int length = 4;
    EXPECT_TRUE(hid2_feature_lock_settings_to_data(none, nullptr, length));
    EXPECT_EQ(0, length);
}

TEST(FeatureLockConversion, LockDataToSettings)
{
    // One code can lock several ids, as 0x0F04 does for 26, 27 and 28, and the ids of all codes
    // are merged. An unknown code adds nothing.
    const struct {
        std::vector<FeatureLock> codes;
        int count;
        std::set<unsigned int> ids;
    } cases[] = {
        {{0x0F02, 0x0F16}, 2, {3, 4, 5}},
        {{0x0F04}, 1, {26, 27, 28}},
        {{0x0F06}, 1, {0, 1, 2}},
        {{0x0F1A}, 1, {6, 7}},
        {{0x0A2E}, 1, {12, 35}},
        {{0x040A}, 1, {43}},
        {{0x1234}, 1, {}},
        {{0x10F21}, 1, {}}, // compared as the whole word
        {{0x0F21, 0x0F1F}, 1, {0}},
        {{0x0F21}, 0, {}},
        {{0x0F21}, -3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.codes));
        EXPECT_EQ(c.ids, hid2_feature_lock_data_to_settings(c.codes.data(), c.count));
    }
    // Every one of the caller's codes is read, beyond the 32 words of a lock report too.
    std::vector<FeatureLock> report(40, 0);
    // Only the 40th word holds a code, so a count of 40 gives id 0 and a count of 39 gives
    // nothing.
    report.back() = 0x0F21;
    EXPECT_EQ(std::set<unsigned int>{0}, hid2_feature_lock_data_to_settings(report.data(), 40));
    EXPECT_TRUE(hid2_feature_lock_data_to_settings(report.data(), 39).empty());
    EXPECT_TRUE(hid2_feature_lock_data_to_settings(nullptr, 4).empty());
}

TEST(FeatureLockConversion, EveryCodedSettingRoundTrips)
{
    for (unsigned int id = 0; id < static_cast<unsigned int>(kDevSettingCount); ++id) {
        std::set<unsigned int> one{id};
        unsigned char data[4] = {};
        int length = sizeof data;
        ASSERT_TRUE(hid2_feature_lock_settings_to_data(one, data, length));
        if (length == 0)
            continue;
        ASSERT_EQ(2, length);
        // The low byte comes first: 0x21, 0x0F become 0x0F21.
        const FeatureLock code = data[0] | (data[1] << 8);
        std::set<unsigned int> back = hid2_feature_lock_data_to_settings(&code, 1);
        EXPECT_TRUE(back.count(id) || id == 49) << id; // 0x040A reads as 43 only
    }
}
