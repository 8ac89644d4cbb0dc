/*
 * Supplies waitable events, child processes, disk image mounting and a small key store on top of
 * the platform layer. Events are counting semaphores and processes are polled child ids; both
 * return themselves as a SystemObject from GetNativeHandle(), by which the wait functions tell
 * them apart. Those functions look at their objects in passes with a sleep between, until enough
 * have ended or the timeout has gone by. The install helpers mount an image first and go on when
 * that succeeds, and the key store calls check key and type before turning to UserDefaults.
 */
#include "Foundation/SystemUtils.h"

#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"
#include "Foundation/UserDefaults.h"
#include "Platform/ChildProcess.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace Korvane::SystemUtils {

namespace {

const char* const kDiskImageTool = "/usr/bin/hdiutil";

std::mutex& toolLock()
{
    static std::mutex lock;
    return lock;
}

// Shared by all threads: hold toolLock() while using the reference.
std::string& diskImageTool()
{
    static std::string tool = kDiskImageTool;
    return tool;
}
// Must stay above zero: Wait(0) blocks without limit, so ended() would hang on an event nobody
// sets.
constexpr std::chrono::milliseconds kEventLook{100};
constexpr std::chrono::seconds kPassInterval{1};

// The two accepted types share one store, as the type is not passed on: a value set for the user
// is also read for the machine.
bool isRefused(RegType type) { return type != RegType_User && type != RegType_Machine; }

enum class Kind { Process, Event, Other };

Kind kindOf(SystemObject* object)
{
    if (!object)
        return Kind::Other;
    // The handle is a void pointer made from a SystemObject pointer, and must be cast back to that
    // same type before dynamic_cast can find the real class.
    auto* native = static_cast<SystemObject*>(object->GetNativeHandle());
    if (dynamic_cast<Process*>(native))
        return Kind::Process;
    if (dynamic_cast<UnnamedEvent*>(native))
        return Kind::Event;
    return Kind::Other;
}

// Whether the object has ended or is signalled now; the kind it ended as.
std::optional<Kind> ended(SystemObject* object)
{
    switch (kindOf(object)) {
    case Kind::Process:
        if (!static_cast<Process*>(object)->IsRunning())
            return Kind::Process;
        break;
    case Kind::Event:
        // Wait() returns false when signalled, and that look uses up one signal.
        if (!static_cast<UnnamedEvent*>(object)->Wait(kEventLook.count()))
            return Kind::Event;
        break;
    case Kind::Other:
        break;
    }
    return std::nullopt;
}

bool timedOut(TimeSeam::TimePoint start, uint64_t timeoutMs)
{
    // Callers check this after a pass, so a timeout of 0 still looks at the objects once.
    return TimeSeam::now() - start > std::chrono::milliseconds(timeoutMs);
}

} // namespace

// --- events -----------------------------------------------------------------

struct MacPlatformUnnamedEvent::Semaphore {
    std::mutex lock;
    std::condition_variable signalled;
    unsigned count = 0;
};

MacPlatformUnnamedEvent::MacPlatformUnnamedEvent() : semaphore_(new Semaphore) {}
MacPlatformUnnamedEvent::~MacPlatformUnnamedEvent() { delete semaphore_; }
void* MacPlatformUnnamedEvent::GetNativeHandle() { return static_cast<SystemObject*>(this); }
void MacPlatformUnnamedEvent::Release() { delete this; }

void MacPlatformUnnamedEvent::Set()
{
    if (!semaphore_)
        return;
    {
        std::lock_guard<std::mutex> guard(semaphore_->lock);
        ++semaphore_->count;
    }
    semaphore_->signalled.notify_one();
}

// Returns false once a signal is taken and true on timeout; 0 milliseconds means no time limit.
bool MacPlatformUnnamedEvent::Wait(unsigned ms)
{
    if (!semaphore_)
        return false;
    std::unique_lock<std::mutex> lock(semaphore_->lock);
    auto available = [this] { return semaphore_->count > 0; };
    if (ms == 0)
        semaphore_->signalled.wait(lock, available);
    else if (!TimeSeam::waitFor(semaphore_->signalled, lock, std::chrono::milliseconds(ms), available))
        return true;
    // The lock is still held and count is above zero here, so it cannot wrap.
    --semaphore_->count;
    return false;
}

UnnamedEvent* UnnamedEvent::CreateSystemEvent() { return new MacPlatformUnnamedEvent; }

// --- processes --------------------------------------------------------------

struct MacPlatformProcess::Task {
    int pid;
    std::mutex lock;
    std::optional<Platform::ChildStatus> status;

    bool finished()
    {
        std::lock_guard<std::mutex> guard(lock);
        // The first status is kept, so later calls answer without polling the pid again.
        if (!status)
            status = Platform::pollChild(pid);
        return status.has_value();
    }
};

MacPlatformProcess::MacPlatformProcess(int pid) : task_(new Task{pid, {}, {}}) {}

MacPlatformProcess::~MacPlatformProcess()
{
    // Deleting the object does not wait for the child: one still running is handed to
    // reapWhenEnded(), since nothing here will poll its pid again.
    if (task_ && !task_->finished())
        Platform::reapWhenEnded(task_->pid);
    delete task_;
}

void* MacPlatformProcess::GetNativeHandle() { return static_cast<SystemObject*>(this); }
void MacPlatformProcess::Release() { delete this; }
bool MacPlatformProcess::IsRunning() { return task_ && !task_->finished(); }

int MacPlatformProcess::GetExitCode()
{
    // A running process also gives 0, so check IsRunning() first to tell it from success.
    if (!task_ || !task_->finished())
        return 0;
    return task_->status->code;
}

Process* Process::StartNewProcess(const std::string& path, const std::vector<std::string>& arguments)
{
    int pid = Platform::spawnChild(path, arguments);
    if (pid < 0)
        return nullptr;
    return new MacPlatformProcess(pid);
}

Process* Process::OpenProcess(uint32_t)
{
    LogWriter_warn("Process::OpenProcess NOT IMPLEMENTED FOR MAC", __PRETTY_FUNCTION__, "<>");
    return nullptr;
}

SystemObject* SystemObject::CreateFromStdThread(std::thread&&)
{
    LogWriter_warn("SystemObject::CreateFromNativeHandle NOT IMPLEMENTED FOR MAC", __PRETTY_FUNCTION__, "<>");
    return nullptr;
}

// --- waits ------------------------------------------------------------------

int WaitForFirstOrSecond(SystemObject* first, SystemObject* second, uint64_t timeoutMs)
{
    if (!first || !second)
        return -1;
    auto start = TimeSeam::now();
    for (;;) {
        for (SystemObject* object : {first, second}) {
            if (auto kind = ended(object))
                return *kind == Kind::Process ? 1 : 2;
        }
        if (timedOut(start, timeoutMs))
            return 0;
        // The timeout is noticed between sleeps: with two running processes and 1500 ms, passes
        // come at about 0, 1 and 2 s, and the last returns 0.
        TimeSeam::sleepFor(kPassInterval);
    }
}

int WaitForAll(SystemObject** objects, unsigned count, uint64_t timeoutMs)
{
    if (!objects)
        return -1;
    // Remembers what has ended, because looking at an event again would need a second signal.
    std::vector<bool> finished(count, false);
    auto start = TimeSeam::now();
    for (;;) {
        bool all = true;
        for (unsigned i = 0; i < count; ++i) {
            if (!finished[i])
                finished[i] = ended(objects[i]).has_value();
            // With a count of 0 this stays true and the wait succeeds at once.
            all = all && finished[i];
        }
        if (all)
            return 1;
        if (timedOut(start, timeoutMs))
            return 0;
        TimeSeam::sleepFor(kPassInterval);
    }
}

// --- product update ---------------------------------------------------------

void setDiskImageTool(const std::string& path)
{
    std::lock_guard<std::mutex> guard(toolLock());
    diskImageTool() = path;
}

int mountDMG(const std::string& path)
{
    std::string tool;
    {
        // The path is copied so that the lock is not held while the tool runs.
        std::lock_guard<std::mutex> guard(toolLock());
        tool = diskImageTool();
    }
    int pid = Platform::spawnChild(tool, {"attach", path});
    // A tool that failed has attached nothing: report it like one that could
    // not start, so the install helpers do not go on.
    bool attached = false;
    if (pid >= 0) {
        Platform::ChildStatus status = Platform::waitChild(pid);
        attached = status.exited && status.code == 0;
    }
    if (!attached) {
        std::string message = "dmg attach error at path: " + path;
        LogWriter_error(message.c_str(), __PRETTY_FUNCTION__, "<>");
        return -1;
    }
    return 0;
}

int launchInstallerAndExit()
{
    LogWriter_error("can't terminate himself", __PRETTY_FUNCTION__, "<>");
    return -1;
}

int silentLaunchInstallerAndExit()
{
    LogWriter_error("launch installer in silent mode error", __PRETTY_FUNCTION__, "<>");
    return -1;
}

int startInstallAndExitWithDMG(const std::string& path)
{
    int mounted = mountDMG(path);
    return mounted == 0 ? launchInstallerAndExit() : mounted;
}

int startSilentInstallAndExitWithDMG(const std::string& path)
{
    int mounted = mountDMG(path);
    return mounted == 0 ? silentLaunchInstallerAndExit() : mounted;
}

// --- key store --------------------------------------------------------------

bool SetRegValueForKey(RegType type, std::wstring& key, std::wstring& value)
{
    if (key.empty() || isRefused(type))
        return false;
    return UserDefaults::setString(key, value);
}

bool GetRegValueForKey(RegType type, std::wstring& key, std::wstring& value)
{
    if (key.empty() || isRefused(type))
        return false;
    auto stored = UserDefaults::getString(key);
    if (!stored)
        return false;
    value = *stored;
    return true;
}

bool RemoveRegValueForKey(RegType type, std::wstring& key)
{
    if (key.empty() || isRefused(type))
        return false;
    return UserDefaults::remove(key);
}

} // namespace Korvane::SystemUtils
