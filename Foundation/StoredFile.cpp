#include "Foundation/StoredFile.h"

#include <json/reader.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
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

bool parseStoredJson(const std::string& text, Json::Value& root, bool rejectTrailing, std::string* problems)
{
    Json::Value parsed;
    if (!parseInto(text, parsed, rejectTrailing, problems))
        return false;
    root = std::move(parsed);
    return true;
}

bool parseStoredJsonPrefix(const std::string& text, Json::Value& root)
{
    return parseInto(text, root, false, nullptr);
}

} // namespace Korvane
