// Replacing a file whole: the new content goes to a temporary file in the
// same folder, is flushed to disk, then renamed over the old file. Readers
// and a crash see either the old file or the new one, never a mix or a cut.
//
// Writers of one file, in this process and in others sharing the folder,
// take turns under its write lock: a mutex of this process and an advisory
// lock (flock) on "<name>.lock" beside the file. A writer also holds an
// flock on its temporary file ("<name>.tmp.<pid>.<n>") while it writes, so a
// temporary that can be locked under the write lock is one that an ended
// writer left, whatever its pid says. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace Korvane {

// The write lock of a file: blocks until held. Never hold it across a call
// into outside code.
class FileWriteLock {
public:
    explicit FileWriteLock(const std::string& path);
    ~FileWriteLock();
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;

    // False when the lock file cannot be opened or locked (`error()` tells why).
    bool held() const { return fd_ >= 0; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_lock<std::mutex> inProcess_;
    int fd_ = -1;
    int error_ = 0;
};

// Takes the write lock and replaces the file. False (and no temporary file
// left) when the folder is missing or the file cannot be written. `mode`
// applies to a newly made file (the umask aside).
bool replaceFileContent(const std::string& path, const std::string& content, mode_t mode = 0644);
// The same under a write lock the caller holds.
bool replaceFileContent(const FileWriteLock& held, const std::string& content, mode_t mode);

// Removes the temporary files that ended writers of `path` left, as each
// write does first; for the owner of a file that may only be read, when it
// starts. Takes the write lock only when there is a temporary file.
void removeStaleTemporaries(const std::string& path);
// The same for every file in `folder` whose name `stored` accepts.
void removeStaleTemporaries(const std::string& folder, const std::function<bool(const std::string& name)>& stored);

// The flush of a temporary file before its rename (fsync). Tests replace it
// to make it fail; the previous one is returned.
using FileFlush = int (*)(int fd);
FileFlush setFileFlush(FileFlush flush);

} // namespace Korvane
