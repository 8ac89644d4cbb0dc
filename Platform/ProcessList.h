// The running processes, by id, for the process watcher.
//
// A process's name is the base name of its argv[0] (so names may hold blanks
// and be longer than the 15 characters the kernel keeps), as the bytes the
// process gave. Processes without an argv[0] (kernel threads) are left out.
// Any thread may take a snapshot; nothing is cached.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Korvane::Platform {

using ProcessSnapshot = std::map<unsigned int, std::string>;

class IProcessList {
public:
    virtual ~IProcessList() = default;
    virtual ProcessSnapshot snapshot() = 0;
};

// The list in use: the Linux backend unless a test set another.
std::shared_ptr<IProcessList> processList();
// Null restores the Linux backend.
void setProcessList(std::shared_ptr<IProcessList> list);

// Reads /proc/<pid>/cmdline of every process.
class LinuxProcessList : public IProcessList {
public:
    ProcessSnapshot snapshot() override;
};

// A list that tests set; counts the snapshots taken, so a test can await a scan.
class ScriptedProcessList : public IProcessList {
public:
    ProcessSnapshot snapshot() override;

    void set(ProcessSnapshot processes);
    void start(unsigned int pid, const std::string& name);
    void end(unsigned int pid);
    size_t snapshotsTaken() const;

private:
    mutable std::mutex lock_;
    ProcessSnapshot processes_;
    size_t taken_ = 0;
};

} // namespace Korvane::Platform
