// The software-lock file of a product: the settings an administrator locked
// in software, kept per product id as a JSON object {"0": id, "1": id, ...}
// (positions in ascending id order), or null when nothing is locked. It is
// written with one tab per indentation level and rewritten whole.
//
// Whole-file reads and writes and the text form; any thread.
#pragma once

#include "Settings/DeviceSettingsDefs.h"

#include <cstdint>
#include <set>
#include <string>

namespace Korvane::SoftwareLocks {

// "<device configuration folder>/device<product id in upper-case hex>.config"
// ("device.config" for 0); empty when the folder is not available.
std::string filePath(uint16_t productId);

// Adds the ids read by position "0", "1", ... while the position is below
// the member count; missing positions and null members (a member cut off at
// the end holds null) are skipped, and a number that is no setting id
// (negative, fractional, above DS_NONE) is skipped with a warning. What
// parsed before a syntax error counts. False when a member is not a number
// (a text, true or false) or the root is an array: the ids read before stay
// in `out`.
bool parse(const std::string& text, std::set<NDevSettingId>& out);

// The file content for a lock set (null for an empty one), line end included.
std::string format(const std::set<NDevSettingId>& ids);

enum class ReadResult { NoFile, Read, Unreadable };
// NoFile when the path names no regular file.
ReadResult read(const std::string& path, std::set<NDevSettingId>& out);
// Replaces the file whole (temporary file and rename) under its write lock.
// A file there that cannot be read whole (unreadable, a syntax error, a
// member that is no lock, a member name twice, text after the object) is
// kept aside first, so that no lock it holds is lost. False when it cannot be
// kept aside or written (a full disk, past the reader's limit), the old file
// staying; the folder is not created.
bool write(const std::string& path, const std::set<NDevSettingId>& ids);
// A change of the file as it is on disk now, under its write lock: the ids
// in `unlocked` are dropped, those in `locked` added, the other locks stay
// (another process may have written them). Otherwise as write.
bool update(const std::string& path, const std::set<NDevSettingId>& locked, const std::set<NDevSettingId>& unlocked);

// Removes the temporary files of lock files in the device configuration
// folder that killed writers left; at start-up.
void removeStaleTemporaryFiles();

} // namespace Korvane::SoftwareLocks
