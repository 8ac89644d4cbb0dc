// Stand-in for the bundle, file-manager and temporary-folder queries the
// product paths make. Linux has no bundles: the host application is the
// running executable and the runtime's own code lives in a shared library
// or in the executable it is linked into.
//
// Every function may be called from any thread; none caches its answer.
#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform {

// Files of the code objects loaded in the process, in load order (the list
// of loaded frameworks). Objects without a file name are left out.
std::vector<std::string> loadedImagePaths();

// Folder of the code object that holds `address`; empty when unknown.
std::string imageFolderOf(const void* address);

// The host application's resource folder: the folder of the running
// executable; empty when unknown.
std::string mainBundleResourcePath();

// The host application's name: the process name, else the executable's file
// name. Never "", "." or ".." (it names a folder): empty when neither will do.
std::string mainBundleName();

// The user's home folder: $HOME, else the password database; empty when none.
std::string homeDirectory();

// The user's private temporary folder: "oskell-<uid>" below $TMPDIR (when it
// is an absolute path) or /tmp, created owner-only (0700). An existing entry
// is used only when it is a real folder (not a link) owned by this user; its
// mode is narrowed to 0700. Empty when no such folder can be had.
std::string userTemporaryDirectory();

// Makes `path` (whose parent must exist) a real folder owned by this user
// with mode 0700, narrowing the mode of an existing one; false when it is a
// link, someone else's or cannot be made.
bool ensurePrivateFolder(const std::string& path);

// The same, handing back the folder opened (O_DIRECTORY, close-on-exec; the
// caller closes it), so files are made in the folder that was checked, not in
// one put at the path meanwhile. -1 when it will not do; then `why`, when
// given, says what is wrong ("a symbolic link, not followed", "owned by
// another user" or the system's error text).
int openPrivateFolder(const std::string& path, std::string* why);

} // namespace Korvane::Platform
