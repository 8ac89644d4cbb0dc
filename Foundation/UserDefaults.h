// The user's defaults store of the host application: typed values by key in
// one JSON file, "UserDefaults.json", in the user application-data folder.
// Every change is written to disk at once, whole, to a temporary file that
// is renamed over the old one (owner-only), as a read-change-write under the
// store's write lock, so that processes sharing the store lose no key. Any
// thread; one process-wide lock besides.
#pragma once

#include <optional>
#include <string>

namespace Korvane::UserDefaults {

// The store file; empty when the user folder is unavailable.
std::string filePath();

// False when the store cannot be written or would pass the reader's limit
// (kStoredFileLimit); the store on disk is then as it was.
bool setString(const std::wstring& key, const std::wstring& value);
// Nothing when the key is absent or holds no string.
std::optional<std::wstring> getString(const std::wstring& key);
// False when the store cannot be written.
bool remove(const std::wstring& key);

} // namespace Korvane::UserDefaults
