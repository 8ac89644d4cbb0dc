#include "Foundation/StoredFile.h"

#include "Foundation/FileReplace.h"
#include "Foundation/FileTransferUtils.h"
#include "Foundation/LogWriter.h"

#include <json/reader.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Korvane {

namespace {

// The reader fills `into` as it goes and throws past the nesting limit.
bool parseInto(const std::string& text, Json::Value& into, bool rejectTrailing, std::string* problems,
               bool rejectDuplicates = false)
{
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = kStoredJsonDepth;
        builder["failIfExtra"] = rejectTrailing;
        builder["rejectDupKeys"] = rejectDuplicates;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (reader->parse(text.data(), text.data() + text.size(), &into, &errors))
            return true;
        if (problems)
            *problems = errors;
    } catch (const std::exception& e) {
        if (problems)
            *problems = e.what();
    }
    return false;
}

std::string asideName(const std::string& path, int copy)
{
    return copy == 0 ? path + ".corrupt" : path + ".corrupt." + std::to_string(copy);
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A rename that never replaces what is at `to`.
bool renameAside(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: look first.
    if (exists(to)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// A copy of a file's text that is never written over another file.
bool copyTo(const std::string& aside, const std::string& text)
{
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool copied = writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!copied)
        ::unlink(aside.c_str());
    return copied;
}

// `copy` holds what the file at `path` holds: the same file, or the same `text`.
bool sameFile(const std::string& path, const std::string& copy, const std::string* text)
{
    struct stat one {}, other {};
    if (::lstat(path.c_str(), &one) != 0 || ::lstat(copy.c_str(), &other) != 0)
        return false;
    if (one.st_dev == other.st_dev && one.st_ino == other.st_ino)
        return true;
    if (!text || !S_ISREG(other.st_mode))
        return false;
    const StoredFile kept = readStoredFile(copy);
    return kept.state == StoredFileState::Read && kept.text == *text;
}

} // namespace

StoredFile readStoredFile(const std::string& path)
{
    StoredFile file;
    if (path.empty())
        return file;
    auto unreadable = [&file](const std::string& reason) {
        file.state = StoredFileState::Unreadable;
        file.reason = reason;
        file.text.clear();
        return file;
    };
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return file;
        return unreadable(std::error_code(errno, std::generic_category()).message());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return unreadable(std::error_code(errno, std::generic_category()).message());
    file.mode = info.st_mode & 07777;
    if (!S_ISREG(info.st_mode)) {
        file.regular = false;
        return unreadable("not a regular file");
    }
    const std::string tooLarge = "larger than " + std::to_string(kStoredFileLimit) + " bytes";
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > kStoredFileLimit)
        return unreadable(tooLarge);
    // The file may grow while it is read: one byte past the limit tells.
    file.text.resize(static_cast<size_t>(info.st_size) + 1);
    size_t done = 0;
    for (;;) {
        if (done == file.text.size()) {
            if (file.text.size() > kStoredFileLimit)
                return unreadable(tooLarge);
            file.text.resize(std::min(file.text.size() * 2, kStoredFileLimit + 1));
        }
        const ssize_t n = ::read(fd, file.text.data() + done, file.text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable(std::error_code(errno, std::generic_category()).message());
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    file.text.resize(done);
    file.state = StoredFileState::Read;
    return file;
}

KeptAside keepStoredFileAside(const std::string& path, const std::string& what, std::string& line,
                              const std::string* text)
{
    // Gone since it was read: nothing to keep.
    if (!exists(path))
        return KeptAside::Nothing;
    // The copies there, oldest first: the new one goes after the newest,
    // whatever gaps a writer killed while it moved them left.
    std::vector<int> taken;
    for (int copy = 0; copy < kStoredAsideCopies; ++copy)
        if (exists(asideName(path, copy)))
            taken.push_back(copy);
    // A save that failed kept this one already.
    if (!taken.empty() && sameFile(path, asideName(path, taken.back()), text))
        return KeptAside::Copy;
    if (taken.size() == static_cast<size_t>(kStoredAsideCopies)) {
        std::error_code ignored;
        std::filesystem::remove_all(asideName(path, taken.front()), ignored);
        taken.erase(taken.begin());
    }
    int next = 0;
    for (int copy : taken) {
        if (copy != next && !renameAside(asideName(path, copy), asideName(path, next)))
            next = copy; // it stays where it is; the next ones go after it
        ++next;
    }
    if (next >= kStoredAsideCopies) {
        line = "cannot keep the unreadable " + what + " " + path + " aside: no free copy";
        return KeptAside::Failed;
    }
    const std::string aside = asideName(path, next);
    line = "the " + what + " " + path + " cannot be read whole; ";
    // A copy of what was read, else a link (a file we cannot read): the file
    // stays at its path until the new one replaces it.
    if ((text && copyTo(aside, *text)) || ::link(path.c_str(), aside.c_str()) == 0) {
        line += "a copy is kept as " + aside;
        return KeptAside::Copy;
    }
    if (!exists(path)) {
        line.clear();
        return KeptAside::Nothing;
    }
    // A folder, or a file system without links that we cannot read from.
    if (!renameAside(path, aside)) {
        const int failure = errno;
        line.clear();
        if (failure == ENOENT)
            return KeptAside::Nothing;
        line = "cannot keep the unreadable " + what + " " + path + " aside: " +
               std::error_code(failure, std::generic_category()).message();
        return KeptAside::Failed;
    }
    line += "moved to " + aside;
    return KeptAside::Moved;
}

bool changeStoredFile(const std::string& path, const StoredFileKind& kind, const char* function,
                      const std::function<std::string(const StoredFile&, bool)>& change)
{
    // Lines are logged once the lock is given back: a log sink is outside code.
    std::vector<std::string> errors;
    const bool written = [&] {
        const FileWriteLock lock(path);
        if (!lock.held()) {
            errors.push_back("cannot lock the " + kind.what + " " + path + ": " +
                             std::error_code(lock.error(), std::generic_category()).message());
            return false;
        }
        const StoredFile existing = readStoredFile(path);
        const bool read = existing.state == StoredFileState::Read;
        const bool whole = read && kind.whole(existing.text);
        const std::string content = change(existing, whole);
        // What the reader would refuse is never written: the old file stays.
        if (content.size() > kStoredFileLimit) {
            errors.push_back("cannot write the " + kind.what + " " + path + ": " + std::to_string(content.size()) +
                             " bytes, larger than the " + std::to_string(kStoredFileLimit) + " a reader takes");
            return false;
        }
        // A file that could not be read gets the mode of its kind, so that
        // the next read succeeds.
        mode_t mode = kind.mode;
        if (kind.keepMode && read && (existing.mode & 0600) == 0600)
            mode = existing.mode;
        KeptAside kept = KeptAside::Nothing;
        if (existing.state != StoredFileState::Missing && !whole) {
            std::string line;
            kept = keepStoredFileAside(path, kind.what, line, read ? &existing.text : nullptr);
            if (!line.empty())
                errors.push_back(line);
            if (kept == KeptAside::Failed)
                return false;
        }
        if (replaceFileContent(lock, content, mode))
            return true;
        errors.push_back("cannot write the " + kind.what + " " + path + ": " +
                         std::error_code(errno, std::generic_category()).message());
        // What had to be moved goes back: the path keeps the old file.
        if (kept == KeptAside::Moved) {
            for (int copy = kStoredAsideCopies - 1; copy >= 0; --copy)
                if (exists(asideName(path, copy))) {
                    renameAside(asideName(path, copy), path);
                    break;
                }
        }
        return false;
    }();
    for (const std::string& line : errors)
        LogWriter_error(line.c_str(), function, "<>");
    return written;
}

bool writeStoredFile(const std::string& path, const std::string& content, const StoredFileKind& kind,
                     const char* function)
{
    return changeStoredFile(path, kind, function, [&content](const StoredFile&, bool) { return content; });
}

bool parseWholeStoredJson(const std::string& text, Json::Value& root)
{
    Json::Value parsed;
    if (!parseInto(text, parsed, true, nullptr, true))
        return false;
    root = std::move(parsed);
    return true;
}

bool parseStoredJson(const std::string& text, Json::Value& root, bool rejectTrailing, std::string* problems)
{
    Json::Value parsed;
    if (!parseInto(text, parsed, rejectTrailing, problems))
        return false;
    root = std::move(parsed);
    return true;
}

bool parseStoredJsonPrefix(const std::string& text, Json::Value& root, bool rejectTrailing)
{
    return parseInto(text, root, rejectTrailing, nullptr);
}

} // namespace Korvane
