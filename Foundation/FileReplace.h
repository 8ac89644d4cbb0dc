// Replacing a file whole: the new content goes to a temporary file in the
// same folder, is flushed to disk, then renamed over the old file. Readers
// and a crash see either the old file or the new one, never a mix or a cut;
// of two writers at once the last rename wins. Temporary files that a killed
// writer left ("<name>.tmp.<pid>.<n>" of a process that no longer runs) are
// removed before each write. Any thread.
#pragma once

#include <string>
#include <sys/types.h>

namespace Korvane {

// False (and no temporary file left) when the folder is missing or the file
// cannot be written. `mode` applies to a newly made file (the umask aside).
bool replaceFileContent(const std::string& path, const std::string& content, mode_t mode = 0644);

} // namespace Korvane
