/*
 * Translates between setting ids and device lock values by scanning constant tables.
 * First-generation lookup yields a single mask bit. Second-generation reading tries the exceptions
 * map before kLockCodes, while writing uses kLockCodes alone, so ids written and read back can
 * come out different.
 */
#include "Settings/FeatureLockConversion.h"

#include <map>
#include <vector>

namespace {

struct LockBit {
    unsigned int id;
    FeatureLock bit;
};

// No bit occurs twice, so the masks of several settings can be combined with OR and still be told
// apart.
constexpr LockBit kLockBits[] = {
    {3, 0x100},      {4, 0x200},      {6, 0x1000},     {7, 0x2000},      {14, 0x1},      {15, 0x2},
    {17, 0x800},     {18, 0x400},     {20, 0x400000},  {21, 0x800000},   {22, 0x200000}, {23, 0x1000000},
    {24, 0x4},       {25, 0x8},       {26, 0x10},      {27, 0x20},       {28, 0x100000}, {29, 0x20000},
    {30, 0x10000},   {31, 0x40000},   {32, 0x80000},   {34, 0x2000000},
};

struct LockCode {
    unsigned int id;
    uint16_t code;
};

// Both directions, except where the reading table below says otherwise.
constexpr LockCode kLockCodes[] = {
    {0, 0x0F21},  {1, 0x0F1F},  {2, 0x0F1D},  {3, 0x0F17},  {4, 0x0F16},  {5, 0x0F15},  {6, 0x0F1A},
    {7, 0x0F1A},  {8, 0x0204},  {9, 0x020C},  {10, 0x0210}, {11, 0x0208}, {12, 0x0A2E}, {13, 0x0F1C},
    {14, 0x0F1E}, {15, 0x0F08}, {16, 0x0A32}, {17, 0x0400}, {18, 0x0F28}, {19, 0x0404}, {20, 0x0F20},
    {21, 0x0F22}, {22, 0x0F24}, {23, 0x0F2C}, {24, 0x0F26}, {25, 0x0F2A}, {26, 0x0F1B}, {27, 0x0F19},
    {28, 0x0F18}, {29, 0x0F0E}, {30, 0x0F0A}, {31, 0x0F0C}, {32, 0x0F10}, {33, 0x0F2E}, {34, 0x0A0C},
    {35, 0x0A2E}, {36, 0x0216}, {37, 0x0407}, {39, 0x0F01}, {40, 0x0F0D}, {41, 0x0401}, {42, 0x0218},
    {43, 0x040A}, {45, 0x0A20}, {47, 0x0804}, {48, 0x0409}, {49, 0x040A}, {51, 0x0E1A}, {55, 0x0F3A},
};

// Codes whose reading differs from the table above: the groups, and the
// shared code that reads as its first setting only.
const std::map<uint32_t, std::vector<unsigned int>>& readOnlyCodes()
{
    // The three group codes are absent from kLockCodes and so are never written. Setting 49 is
    // written as 0x040A but reads back as 43.
    static const std::map<uint32_t, std::vector<unsigned int>> codes = {
        {0x0F02, {3, 4, 5}}, {0x0F04, {26, 27, 28}}, {0x0F06, {0, 1, 2}}, {0x040A, {43}}};
    return codes;
}

// Null for ids without a code, such as 38 or 44; the writer skips those.
const LockCode* codeOf(unsigned int id)
{
    for (const LockCode& entry : kLockCodes)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

} // namespace

FeatureLock to_feature_mask(NDevSettingId id)
{
    for (const LockBit& entry : kLockBits)
        if (entry.id == static_cast<unsigned int>(id))
            return entry.bit;
    return 0;
}

std::set<unsigned int> hid2_feature_lock_data_to_settings(const FeatureLock* codes, int count)
{
    std::set<unsigned int> ids;
    if (!codes || count < 1)
        return ids;
    for (int i = 0; i < count; ++i) {
        auto special = readOnlyCodes().find(codes[i]);
        if (special != readOnlyCodes().end()) {
            ids.insert(special->second.begin(), special->second.end());
            continue;
        }
        // No early exit, because settings can share a code: 0x0F1A adds both 6 and 7, 0x0A2E both
        // 12 and 35.
        for (const LockCode& entry : kLockCodes)
            if (entry.code == codes[i])
                ids.insert(entry.id);
    }
    return ids;
}

bool hid2_feature_lock_settings_to_data(std::set<unsigned int>& ids, unsigned char* out, int& length)
{
    // Capacity counts whole words: 5 bytes hold two codes, and a negative length holds none.
    const int capacity = length > 0 ? length / 2 : 0;
    int tally = 0;
    std::set<uint16_t> codes;
    for (unsigned int id : ids) {
        // The tally counts ids with a code, not distinct codes: {6, 7} needs a length of 4 though
        // only 2 bytes are written. Once full, even an id without a code fails the call.
        if (tally >= capacity)
            return false;
        if (const LockCode* entry = codeOf(id)) {
            codes.insert(entry->code);
            ++tally;
        }
    }
    // A null buffer is accepted when no id has a code; length then becomes 0.
    if (!codes.empty() && !out)
        return false;
    int written = 0;
    for (uint16_t code : codes) {
        // 0x0F21 is stored as 0x21, 0x0F.
        out[written++] = static_cast<unsigned char>(code & 0xFF);
        out[written++] = static_cast<unsigned char>(code >> 8);
    }
    length = written;
    return true;
}
