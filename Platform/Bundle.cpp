/*
 * Answers where the program, its libraries and the user's folders are, from /proc, the dynamic
 * linker, the environment and the password database. Lookups that fail give an empty string, which
 * callers must test for. The temporary folder goes through openPrivateFolder, which holds the
 * ownership and mode checks for ensurePrivateFolder as well.
 */
#include "Platform/Bundle.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace Korvane::Platform {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// Cuts at the last slash: "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives an empty string.
std::string folderOf(const std::string& file)
{
    auto slash = file.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string executablePath()
{
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : target.string();
}

int collectImage(struct dl_phdr_info* info, size_t, void* data)
{
    auto* paths = static_cast<std::vector<std::string>*>(data);
    if (info->dlpi_name && info->dlpi_name[0] != '\0')
        paths->push_back(info->dlpi_name);
    // Zero tells dl_iterate_phdr to go on; another value would end the walk at this object.
    return 0;
}

bool isFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

int openPrivateFolder(const std::string& path, std::string* why)
{
    auto refuse = [why](const char* text) {
        if (why)
            *why = text;
        return -1;
    };
    // An existing entry is no failure here; whether it will do is decided below on the opened
    // descriptor.
    if (mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        return refuse(std::strerror(errno));
    // Open without following a link, then check what was opened.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved because the lstat below may overwrite errno. That call only finds out whether a
        // link caused the failure, to give a clearer reason.
        const int error = errno;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return refuse("a symbolic link, not followed");
        return refuse(std::strerror(error));
    }
    struct stat st {};
    const char* wrong = nullptr;
    // The checks run on the descriptor, so they concern the very folder that is handed back, even
    // if the path is renamed meanwhile. Ownership is tested before the mode is changed. The mask
    // 07777 takes in the set-id and sticky bits, so 01700 is reset to 0700 just as 0755 is. It
    // also repairs a new folder that the umask cut down, such as 0600 under umask 0100.
    if (fstat(fd, &st) != 0)
        wrong = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        wrong = std::strerror(ENOTDIR);
    else if (st.st_uid != geteuid())
        wrong = "owned by another user";
    else if ((st.st_mode & 07777) != kPrivateFolderMode && fchmod(fd, kPrivateFolderMode) != 0)
        wrong = std::strerror(errno);
    if (wrong) {
        close(fd);
        return refuse(wrong);
    }
    return fd;
}

bool ensurePrivateFolder(const std::string& path)
{
    const int fd = openPrivateFolder(path, nullptr);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::vector<std::string> loadedImagePaths()
{
    std::vector<std::string> paths;
    // The executable comes first with an empty name; give it its file.
    auto exe = executablePath();
    if (!exe.empty())
        paths.push_back(exe);
    dl_iterate_phdr(collectImage, &paths);
    return paths;
}

std::string imageFolderOf(const void* address)
{
    Dl_info info {};
    if (dladdr(address, &info) == 0 || !info.dli_fname || info.dli_fname[0] == '\0')
        return std::string();
    std::string file = info.dli_fname;
    // For the main executable the linker may report the name it was started by, which has no slash
    // when it was found through PATH; the /proc link gives the full path instead.
    if (file.find('/') == std::string::npos)
        file = executablePath();
    std::error_code ec;
    // Resolves links and relative parts, so the folder is that of the real file; on an error the
    // name is used as it stands.
    auto canonical = std::filesystem::weakly_canonical(file, ec);
    return folderOf(ec ? file : canonical.string());
}

std::string mainBundleResourcePath() { return folderOf(executablePath()); }

std::string mainBundleName()
{
    if (program_invocation_short_name && isFolderName(program_invocation_short_name))
        return program_invocation_short_name;
    auto exe = executablePath();
    auto slash = exe.find_last_of('/');
    std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    return isFolderName(name) ? name : std::string();
}

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // pw_dir points into the local buffer, so it has to be copied into the returned string before
    // the function ends.
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

std::string userTemporaryDirectory()
{
    std::string base = "/tmp";
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && tmpdir[0] == '/')
        base = tmpdir;
    // Trailing slashes go, but a lone "/" stays. For user id 1000, "/var/tmp//" gives
    // "/var/tmp/oskell-1000" and "/" gives "/oskell-1000".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string folder = (base == "/" ? "" : base) + "/oskell-" + std::to_string(geteuid());
    return ensurePrivateFolder(folder) ? folder : std::string();
}

} // namespace Korvane::Platform
