/*
 * Supplies snapshots of process ids and names through a replaceable process-wide list. Callers get
 * the list from processList, which makes the /proc reader when none is set, and then ask it for a
 * snapshot. The scripted list answers from a map that tests edit, under the same mutex that guards
 * its count of snapshots.
 */
#include "Platform/ProcessList.h"

#include "Platform/ProcessWide.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace Korvane::Platform {

namespace {

ProcessWide<IProcessList>& current()
{
    static ProcessWide<IProcessList> instance;
    return instance;
}

bool isPid(const std::string& text)
{
    // Ten digits are enough for the largest 32-bit id, 4294967295, and the limit keeps long digit
    // strings away from std::stoul.
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::shared_ptr<IProcessList> processList()
{
    return current().get([] { return std::make_shared<LinuxProcessList>(); });
}

void setProcessList(std::shared_ptr<IProcessList> list)
{
    current().set(std::move(list));
}

ProcessSnapshot LinuxProcessList::snapshot()
{
    ProcessSnapshot processes;
    std::error_code error;
    // The error_code forms end the scan on a failure instead of throwing, and what was read so far
    // is returned.
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (!isPid(entry))
            continue;
        unsigned long pid = std::stoul(entry);
        // Ten digits can still exceed 32 bits, as 9999999999 does; the cast below would turn that
        // into some other id.
        if (pid > 0xFFFFFFFFul)
            continue;
        // Arguments in cmdline are separated by NUL bytes, so reading up to the first one gives
        // argv[0] with its blanks intact.
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        std::string argv0;
        // A process that ended meanwhile reads as empty.
        if (!in || !std::getline(in, argv0, '\0') || argv0.empty())
            continue;
        auto slash = argv0.find_last_of('/');
        // "/usr/bin/foo" becomes "foo". A path ending in a slash leaves an empty name and is
        // skipped.
        std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
        if (!name.empty())
            processes.emplace(static_cast<unsigned int>(pid), name);
    }
    return processes;
}

ProcessSnapshot ScriptedProcessList::snapshot()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Counted under the lock that also covers the copy, so whoever sees the new count knows that
    // the copy has been made.
    ++taken_;
    return processes_;
}

void ScriptedProcessList::set(ProcessSnapshot processes)
{
    std::lock_guard<std::mutex> guard(lock_);
    processes_ = std::move(processes);
}

void ScriptedProcessList::start(unsigned int pid, const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    processes_[pid] = name;
}

void ScriptedProcessList::end(unsigned int pid)
{
    std::lock_guard<std::mutex> guard(lock_);
    processes_.erase(pid);
}

size_t ScriptedProcessList::snapshotsTaken() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return taken_;
}

} // namespace Korvane::Platform
