/*
 * Replaces whole files so that a failure part way leaves the old content in place, and clears away
 * what interrupted writers left behind. A writer takes FileWriteLock, which first locks a mutex
 * kept per path text and then an flock on the lock file, so threads and processes take both in the
 * same order. Under that lock it deletes abandoned temporaries, writes a new one and renames it
 * onto the target. The cleaning functions search without the lock but take it before they delete.
 */
#include "Foundation/FileReplace.h"

#include "Foundation/FileTransferUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Korvane {

namespace {

std::atomic<FileFlush> flushSeam{&::fsync};

// One mutex per path for the life of the process: writers may run at exit.
std::mutex& mutexOf(const std::string& path)
{
    static std::mutex* guard = new std::mutex;
    // The map holds its mutexes by unique_ptr, so a reference handed out stays valid while other
    // paths are added.
    static auto* mutexes = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::lock_guard<std::mutex> hold(*guard);
    std::unique_ptr<std::mutex>& entry = (*mutexes)[path];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

// Repeats the call when a signal interrupts it. With LOCK_NB in `how`, a lock held elsewhere gives
// false at once.
bool lockFd(int fd, int how)
{
    int result;
    while ((result = ::flock(fd, how)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

// Unique per writer, so two writers never share a temporary file.
std::string temporaryNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

// "<pid>.<n>" with a pid above 0.
bool isWriterPart(const std::string& rest)
{
    const size_t dot = rest.find('.');
    auto digits = [](const std::string& text) {
        // At most nine digits keep std::stol below in range: 999999999 fits even a 32-bit long.
        return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    return dot != std::string::npos && digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1)) &&
           std::stol(rest.substr(0, dot)) > 0;
}

// The temporary files in `folder` by the name of the file they were to replace.
std::map<std::string, std::vector<std::string>> temporariesIn(const std::string& folder,
                                                               const std::function<bool(const std::string&)>& stored)
{
    namespace fs = std::filesystem;
    const std::string marker = ".tmp.";
    std::map<std::string, std::vector<std::string>> found;
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The last marker counts, since the target's own name may contain one: "a.tmp.b.tmp.12.3"
        // gives the target "a.tmp.b" and the writer part "12.3".
        const size_t at = name.rfind(marker);
        if (at == std::string::npos || at == 0 || !isWriterPart(name.substr(at + marker.size())))
            continue;
        const std::string target = name.substr(0, at);
        if (stored(target))
            found[target].push_back(it->path().string());
    }
    return found;
}

// Under the write lock of their file: a temporary whose lock can be taken
// has no writer any more.
void removeUnlocked(const std::vector<std::string>& temporaries)
{
    for (const std::string& temporary : temporaries) {
        // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a symbolic link
        // fail and be skipped. A file renamed or removed since the search fails here too.
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (lockFd(fd, LOCK_EX | LOCK_NB))
            ::unlink(temporary.c_str());
        ::close(fd);
    }
}

std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

std::string join(const std::string& folder, const std::string& name)
{
    // With an empty folder the bare name is used, so the lock gets the same path text, and thus
    // the same mutex, as a writer given just that name.
    return folder.empty() ? name : folder + "/" + name;
}

// The temporary files of the one file at `path`.
std::vector<std::string> temporariesOf(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    auto found = temporariesIn(folderOf(path), [&name](const std::string& file) { return file == name; });
    return found.empty() ? std::vector<std::string>() : std::move(found.begin()->second);
}

} // namespace

// On failure fd_ stays -1, but the mutex remains locked until the object is destroyed. The mutex
// is not recursive: a thread holding this lock must call the replaceFileContent that takes it,
// because the path version would wait for itself.
FileWriteLock::FileWriteLock(const std::string& path) : path_(path), inProcess_(mutexOf(path))
{
    const std::string name = path + ".lock";
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(name.c_str(), O_RDONLY | flags); // made by another user: locking needs no write access
    if (fd < 0) {
        error_ = errno;
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error_ = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        return;
    }
    if (!lockFd(fd, LOCK_EX)) {
        error_ = errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

// The body runs before the members are destroyed, so the flock is released first and the mutex
// after it, the reverse of the constructor.
FileWriteLock::~FileWriteLock()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the flock
}

// Null puts fsync back.
FileFlush setFileFlush(FileFlush flush) { return flushSeam.exchange(flush ? flush : &::fsync); }

void removeStaleTemporaries(const std::string& folder, const std::function<bool(const std::string&)>& stored)
{
    for (const auto& [target, temporaries] : temporariesIn(folder, stored)) {
        const FileWriteLock lock(join(folder, target));
        if (lock.held())
            removeUnlocked(temporaries);
    }
}

void removeStaleTemporaries(const std::string& path)
{
    const std::vector<std::string> temporaries = temporariesOf(path);
    if (temporaries.empty())
        return;
    const FileWriteLock lock(path);
    if (lock.held())
        removeUnlocked(temporaries);
}

bool replaceFileContent(const std::string& path, const std::string& content, mode_t mode)
{
    const FileWriteLock lock(path);
    if (!lock.held()) {
        errno = lock.error();
        return false;
    }
    return replaceFileContent(lock, content, mode);
}

// The steps are joined by &&, so the rename is reached only after the lock, the whole write and
// the flush have succeeded.
bool replaceFileContent(const FileWriteLock& held, const std::string& content, mode_t mode)
{
    const std::string& path = held.path();
    removeUnlocked(temporariesOf(path));
    const std::string temporary = temporaryNameFor(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // Locked until it has its place: the lock tells that it is being written.
    const bool written = lockFd(fd, LOCK_EX | LOCK_NB) && writeAll(fd, content.data(), content.size()) && flushSeam.load()(fd) == 0 &&
                         std::rename(temporary.c_str(), path.c_str()) == 0;
    // unlink and close may change errno, so the reason of the failed step is kept for the caller.
    const int failure = errno;
    if (!written)
        ::unlink(temporary.c_str());
    ::close(fd);
    errno = failure;
    return written;
}

} // namespace Korvane
