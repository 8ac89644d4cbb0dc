#include "Foundation/FileReplace.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <unistd.h>

namespace Korvane {

namespace {

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Unique per writer, so two writers never share a temporary file.
std::string temporaryNameFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

// The names of the temporary files this process is writing now (the counter
// makes them unique). One of our process id that is not among them was left
// by an earlier process that had our id.
struct WritingNow {
    std::mutex lock;
    std::set<std::string> names;
};

WritingNow& writingNow()
{
    static WritingNow* now = new WritingNow; // never destroyed: writers may run at exit
    return *now;
}

class Writing {
public:
    explicit Writing(const std::string& temporary) : temporary_(std::filesystem::path(temporary).filename())
    {
        std::lock_guard<std::mutex> guard(writingNow().lock);
        writingNow().names.insert(temporary_);
    }
    ~Writing()
    {
        std::lock_guard<std::mutex> guard(writingNow().lock);
        writingNow().names.erase(temporary_);
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

private:
    std::string temporary_;
};

// The writer's process id in "<pid>.<n>", or 0 when the text is not that.
pid_t writerOf(const std::string& rest)
{
    const size_t dot = rest.find('.');
    auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dot == std::string::npos || !digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1)))
        return 0;
    return static_cast<pid_t>(std::stol(rest.substr(0, dot)));
}

bool stale(const std::string& name, pid_t writer)
{
    if (writer != ::getpid())
        return ::kill(writer, 0) != 0 && errno == ESRCH;
    std::lock_guard<std::mutex> guard(writingNow().lock);
    return writingNow().names.count(name) == 0;
}

} // namespace

void removeStaleTemporaries(const std::string& folder, const std::function<bool(const std::string&)>& stored)
{
    namespace fs = std::filesystem;
    const std::string marker = ".tmp.";
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const size_t at = name.rfind(marker);
        if (at == std::string::npos || at == 0 || !stored(name.substr(0, at)))
            continue;
        const pid_t writer = writerOf(name.substr(at + marker.size()));
        if (writer > 0 && stale(name, writer))
            ::unlink(it->path().c_str());
    }
}

void removeStaleTemporaries(const std::string& path)
{
    const std::filesystem::path target(path);
    const std::string name = target.filename().string();
    removeStaleTemporaries(target.parent_path().string(), [&name](const std::string& file) { return file == name; });
}

bool replaceFileContent(const std::string& path, const std::string& content, mode_t mode)
{
    removeStaleTemporaries(path);
    const std::string temporary = temporaryNameFor(path);
    const Writing underWay(temporary);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace Korvane
