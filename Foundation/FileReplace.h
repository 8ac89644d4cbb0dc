// Replacing a file whole: the new content goes to a temporary file in the
// same folder, is flushed to disk, then renamed over the old file. Readers
// and a crash see either the old file or the new one, never a mix or a cut;
// of two writers at once the last rename wins. Temporary files that a killed
// writer left ("<name>.tmp.<pid>.<n>" of a process that no longer runs, or of
// our own process id but none of our writes under way) are removed before
// each write. Any thread.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace Korvane {

// False (and no temporary file left) when the folder is missing or the file
// cannot be written. `mode` applies to a newly made file (the umask aside).
bool replaceFileContent(const std::string& path, const std::string& content, mode_t mode = 0644);

// Removes the temporary files that killed writers of `path` left, as each
// write does first; for the owner of a file that may only be read, when it
// starts.
void removeStaleTemporaries(const std::string& path);
// The same for every file in `folder` whose name `stored` accepts.
void removeStaleTemporaries(const std::string& folder, const std::function<bool(const std::string& name)>& stored);

} // namespace Korvane
