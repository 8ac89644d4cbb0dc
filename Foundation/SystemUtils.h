// Operating-system helpers for host applications: product updates from a
// disk image, a small persistent per-user key store, and portable wrappers
// for child processes and unnamed (counting) events with polling waits.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::SystemUtils {

// Both values select the user's defaults store; any other value is refused.
enum RegType : int {
    RegType_User = 0,
    RegType_Machine = 1,
};

// Every object handed out is given back with its Release().
class SystemObject {
public:
    // The object itself; waits tell processes from events by it.
    virtual void* GetNativeHandle() = 0;
    virtual void Release() = 0;

    // Not available here: null, after a warning.
    static SystemObject* CreateFromStdThread(std::thread&& thread);

protected:
    virtual ~SystemObject() = default;
};

class UnnamedEvent : public SystemObject {
public:
    // Signals the event once (counted); any thread.
    virtual void Set() = 0;
    // Waits for one signal, at most `ms` milliseconds (for ever when 0).
    // False when signalled, true when the time ran out.
    virtual bool Wait(unsigned ms) = 0;

    // A new event, not signalled.
    static UnnamedEvent* CreateSystemEvent();
};

class Process : public SystemObject {
public:
    virtual bool IsRunning() = 0;
    // The exit status (the signal number for a process ended by a signal);
    // 0 while it runs or without a process.
    virtual int GetExitCode() = 0;

    // Starts the program at `path` with `arguments` passed as a list (no
    // shell). Null when it cannot be started.
    static Process* StartNewProcess(const std::string& path, const std::vector<std::string>& arguments);
    // Not available here: null, after a warning.
    static Process* OpenProcess(uint32_t pid);
};

class MacPlatformUnnamedEvent : public UnnamedEvent {
public:
    MacPlatformUnnamedEvent();
    ~MacPlatformUnnamedEvent() override;
    void* GetNativeHandle() override;
    void Release() override;
    void Set() override;
    bool Wait(unsigned ms) override;

private:
    struct Semaphore;
    Semaphore* semaphore_;
};

// Owns a started child. Releasing it does not end the child.
class MacPlatformProcess : public Process {
public:
    explicit MacPlatformProcess(int pid);
    ~MacPlatformProcess() override;
    void* GetNativeHandle() override;
    void Release() override;
    bool IsRunning() override;
    int GetExitCode() override;

private:
    struct Task;
    Task* task_;
};

// Attaches the disk image with "/usr/bin/hdiutil". 0 when the tool ran and
// succeeded, -1 (with an error line) when it could not start or failed.
int mountDMG(const std::string& path);
// The disk-image tool mountDMG runs ("/usr/bin/hdiutil"); tests point it
// at another program.
void setDiskImageTool(const std::string& path);
// Open the product installer from the attached image and end the host. No
// such installer exists here: both log their error line and return -1.
int launchInstallerAndExit();
int silentLaunchInstallerAndExit();
// mountDMG, then the matching launcher; the mount's result when it failed.
int startInstallAndExitWithDMG(const std::string& path);
int startSilentInstallAndExitWithDMG(const std::string& path);

// The key store: string values by key, written to disk at once. False for an
// empty key, a refused store or a failed write; outputs stay unchanged then.
bool SetRegValueForKey(RegType type, std::wstring& key, std::wstring& value);
// False when nothing, or no string, is stored under the key.
bool GetRegValueForKey(RegType type, std::wstring& key, std::wstring& value);
bool RemoveRegValueForKey(RegType type, std::wstring& key);

// Polls the two objects until one has ended (a process) or is signalled (an
// event): 1 for a process, 2 for an event, 0 after the time-out, -1 for a
// null object. Each look at an event may block up to 100 ms; passes are a
// second apart (seam time).
int WaitForFirstOrSecond(SystemObject* first, SystemObject* second, uint64_t timeoutMs);
// Polls `count` objects until all have ended: 1, or 0 after the time-out
// (one pass at least), -1 for null objects.
int WaitForAll(SystemObject** objects, unsigned count, uint64_t timeoutMs);

} // namespace Korvane::SystemUtils
