#include "Foundation/StoredFile.h"

#include "Foundation/FileReplace.h"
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

namespace Korvane {

namespace {

// The reader fills `into` as it goes and throws past the nesting limit.
bool parseInto(const std::string& text, Json::Value& into, bool rejectTrailing, std::string* problems)
{
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = kStoredJsonDepth;
        builder["failIfExtra"] = rejectTrailing;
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

bool moveStoredFileAside(const std::string& path, const std::string& what, const char* function)
{
    // Gone since it was read (another writer moved or replaced it): nothing to keep.
    if (!exists(path))
        return true;
    int copy = 0;
    while (copy < kStoredAsideCopies && exists(asideName(path, copy)))
        ++copy;
    if (copy == kStoredAsideCopies) {
        std::error_code ignored;
        std::filesystem::remove_all(asideName(path, 0), ignored);
        for (copy = 1; copy < kStoredAsideCopies; ++copy)
            renameAside(asideName(path, copy), asideName(path, copy - 1));
        copy = kStoredAsideCopies - 1;
    }
    const std::string aside = asideName(path, copy);
    if (!renameAside(path, aside)) {
        if (errno == ENOENT)
            return true;
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        LogWriter_error(("cannot move the unreadable " + what + " " + path + " aside: " + reason).c_str(), function,
                        "<>");
        return false;
    }
    LogWriter_error(("the " + what + " " + path + " cannot be read whole; moved to " + aside).c_str(), function,
                    "<>");
    return true;
}

bool writeStoredFile(const std::string& path, const std::string& content, mode_t mode, const std::string& what,
                     const char* function, const std::function<bool(const std::string&)>& whole)
{
    const StoredFile existing = readStoredFile(path);
    const bool damaged = existing.state == StoredFileState::Unreadable ||
                         (existing.state == StoredFileState::Read && !whole(existing.text));
    if (damaged && !moveStoredFileAside(path, what, function))
        return false;
    return replaceFileContent(path, content, mode);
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
