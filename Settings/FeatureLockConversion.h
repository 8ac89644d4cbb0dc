// Device feature locks in both generations, and the setting ids they lock.
//
// First-generation devices report and take one 32-bit mask with a bit per
// lockable setting; second-generation devices a list of 16-bit lock codes,
// each naming a setting or a group of settings. Pure functions over constant
// tables: any thread.
#pragma once

#include "DeviceManager/DeviceManager/HostCommandTypes.h"
#include "Settings/DeviceSettingsDefs.h"

#include <set>

// The setting's first-generation lock bit; 0 when it has none.
FeatureLock to_feature_mask(NDevSettingId id);

// The setting ids named by the first `count` lock codes (`codes` holds at
// least that many); unknown codes are skipped, a count below 1 gives the
// empty set.
std::set<unsigned int> hid2_feature_lock_data_to_settings(const FeatureLock* codes, int count);

// Writes the lock code of each id as a 16-bit little-endian word, each code
// once, in ascending order. `length` holds the capacity of `out` in bytes on
// entry and the bytes written on return. False, with `out` and `length`
// untouched, when the capacity runs out (checked before each id).
bool hid2_feature_lock_settings_to_data(std::set<unsigned int>& ids, unsigned char* out, int& length);
