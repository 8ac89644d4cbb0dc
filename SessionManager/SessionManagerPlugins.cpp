// Plug-in libraries: loading, initialising, unloading, the exit sweep and
// the plug-ins' reported states.
#include "SessionManager/SessionManager.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/Converter.h"
#include "Foundation/FileInfo.h"
#include "Foundation/LogWriter.h"
#include "Foundation/ScopeExit.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>

namespace Korvane {

namespace {

constexpr const char* kLoadFunction = "bool SessionManager::LoadDynamicPlugin(const std::string &, int32_t, SharedLibrary *)";
constexpr const char* kModules = "SessionManager::LoadModules:";
constexpr int kLoadNow = 2;

void info(const std::string& message, const char* function) { LogWriter_info(message.c_str(), function, "<>"); }
void error(const std::string& message, const char* function) { LogWriter_error(message.c_str(), function, "<>"); }

// A text of the library, read no further than its field.
template <size_t N>
std::wstring fieldText(const wchar_t (&field)[N])
{
    return std::wstring(field, wcsnlen(field, N));
}

// Overwrites the last element, so text that fills the whole field loses its final character but
// can then be handed on as a plain terminated string.
template <size_t N>
void terminate(wchar_t (&field)[N])
{
    field[N - 1] = L'\0';
}

// Works only inside a catch handler: it rethrows the exception being handled to find its type.
// With none being handled, the bare throw would end the process.
std::string exceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs a call into the library; false, with an error line, when it threw.
template <class F>
bool outside(F call, const std::string& what, const std::string& path)
{
    try {
        call();
        return true;
    } catch (...) {
        error(std::string(kModules) + " " + what + " in library " + path + " threw exception " + exceptionText(),
              kLoadFunction);
        return false;
    }
}

// Libraries left open under a plug-in whose Init never came back, or closed
// from inside a callback; kept reachable for the life of the process.
std::vector<SharedLibrary*>& abandonedLibraries()
{
    // Allocated once and not deleted, so no static destructor takes the list away at process exit.
    // It has no lock of its own and relies on the plug-in operations mutex its users hold.
    static auto* libraries = new std::vector<SharedLibrary*>;
    return *libraries;
}

// How many library calls (libraryCall) the current thread is inside.
thread_local int tLibraryCalls = 0;

} // namespace

// Callers clear or drop the records that hold this handle first, since the library may be unmapped
// on return. With release set, the library's own releasePlugin runs before the close.
void SessionManager::closeLibraryLocked(SharedLibrary* library, bool release)
{
    if (!library)
        return;
    // Reached from inside a delivery, the unregistering in the plug-ins' Exit
    // waited for no call to them under way on another thread: such a call
    // may still run in the library, so it stays open.
    if (DeliveryScope::inside()) {
        error("Library closed from inside a callback: it stays open, a call into it may be under way",
              kLoadFunction);
        if (std::find(abandonedLibraries().begin(), abandonedLibraries().end(), library) == abandonedLibraries().end())
            abandonedLibraries().push_back(library);
        return;
    }
    // Left open by a sweep under an Init, and closed once that plug-in ended.
    std::vector<SharedLibrary*>& abandoned = abandonedLibraries();
    abandoned.erase(std::remove(abandoned.begin(), abandoned.end(), library), abandoned.end());
    if (release) {
        // The export is optional, and an exception from it is logged by outside, so the close
        // below still takes place.
        if (auto releasePlugin = reinterpret_cast<ReleasePluginFn>(GetFunction(library, "releasePlugin")))
            outside([&] { libraryCall("a library's releasePlugin", [&] { releasePlugin(); }); }, "releasePlugin", "");
    }
    libraryCall("a plug-in library's destructors", [&] { FreeSharedLibrary(library); });
}

// Takes the plug-in operations mutex for a new operation. A free mutex alone does not mean that no
// operation is under way, because libraryCall lets go of it in the middle of one, so the flag is
// checked too. After a wait the loop starts over, as another thread may have come in first.
void SessionManager::lockPluginOps()
{
    for (;;) {
        pluginOpsMutex_.lock();
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            if (!libraryCallUnderWay_)
                return;
        }
        // Must be let go before the wait: the thread inside libraryCall needs this mutex back
        // before it can clear the flag, and holding it here would block both threads for good.
        pluginOpsMutex_.unlock();
        std::unique_lock<RankedMutex> list(pluginListMutex_);
        libraryCallEnded_.wait(list, [this] { return !libraryCallUnderWay_; });
    }
}

// Runs foreign code without the operations mutex while still keeping other operations out, since
// lockPluginOps waits for the flag. The caller must hold the mutex on entry and has it again on
// return, also when the call throws. callUnlocked differs in that it sets no such flag, so other
// operations can run during an Init or Exit.
void SessionManager::libraryCall(const char* what, const std::function<void()>& call)
{
    {
        // Set while the mutex is still held, so no other operation finds the mutex free and the
        // flag not yet raised.
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        libraryCallUnderWay_ = true;
    }
    // The notices queued meanwhile go out when the operation lets go.
    pluginOpsMutex_.unlock();
    // Locks the mutex directly and not through lockPluginOps, which would wait for the very flag
    // this thread has set. The flag falls only once the mutex is back; the other way round, a
    // waiting operation could slip into the middle of this one.
    ScopeExit relock([this] {
        --tLibraryCalls;
        pluginOpsMutex_.lock();
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            libraryCallUnderWay_ = false;
        }
        libraryCallEnded_.notify_all();
    });
    // Counted per thread so that refusedInsidePlugin can turn away an operation which the library
    // starts from within this call. That operation would otherwise wait for the call it is part
    // of.
    ++tLibraryCalls;
    LockCheck::callingOut(what, false);
    call();
}

// The caller holds pluginListMutex_. The returned pointer keeps the record alive after the lock is
// gone, even when a sweep drops it from the list, but its changing fields still need the lock. An
// unknown id gives null.
std::shared_ptr<Plugin> SessionManager::GetPlugin(int pluginId)
{
    for (const auto& record : plugins_)
        if (record->properties.id == pluginId)
            return record;
    return nullptr;
}

bool SessionManager::IsPluginService(int pluginId)
{
    return pluginId == kServicePluginCom || pluginId == kServicePluginRest;
}

// Only the pointers are copied, so the records are the live ones and reading their changing fields
// still needs the mutex.
std::vector<std::shared_ptr<Plugin>> SessionManager::pluginsCopy()
{
    std::lock_guard<RankedMutex> list(pluginListMutex_);
    return plugins_;
}

// Appends to what the list already holds. Paths are compared as text, so two spellings of one file
// count as two libraries.
void SessionManager::GetPluginListInLibrary(std::list<std::shared_ptr<Plugin>>& out, const std::string& libraryPath)
{
    std::lock_guard<RankedMutex> list(pluginListMutex_);
    for (const auto& record : plugins_)
        if (record->libraryPath == libraryPath)
            out.push_back(record);
}

namespace {

void firePluginState(DeliveryList<ISessionManagerEventsExt>& subscribers, int32_t pluginId, PluginState state)
{
    const PluginEventArgs args{pluginId, state};
    subscribers.fire(&ISessionManagerEventsExt::onPluginStateChanged, args);
}

} // namespace

// Only queues the notice, which lets callers post it while they hold pluginListMutex_ and so keep
// notices in the order of the state changes. With started set, PLUGIN_STARTED and the new state go
// out one after the other from a single queued item.
void SessionManager::postPluginState(int32_t pluginId, PluginState state, bool started)
{
    pluginStates_.post([this, pluginId, state, started] {
        if (started)
            firePluginState(pluginEvents_, pluginId, PLUGIN_STARTED);
        firePluginState(pluginEvents_, pluginId, state);
    });
}

void SessionManager::announce(int32_t pluginId, PluginState state)
{
    postPluginState(pluginId, state);
    deliverPluginStates();
}

// On a thread that holds the operations mutex this does nothing and the notices stay queued. The
// PLUGIN_LOADED notice of a load walk, for example, waits until letGoOfPluginOps runs ahead of an
// Init or the operation ends.
void SessionManager::deliverPluginStates()
{
    // No subscriber runs under the plug-in operations mutex.
    if (pluginOpsMutex_.heldByCurrentThread())
        return;
    pluginStates_.deliver();
}

// An exception becomes SM_RESULT_FAIL, so the load walk handles a throwing Init in the same way as
// one that returns an error.
int SessionManager::callInit(IPlugin* plugin, const std::string& name, const char* function)
{
    LockCheck::callingOut("a plug-in's Init", false);
    try {
        return plugin->Init(this, this);
    } catch (...) {
        error("SessionManager::LoadModules plugin:" + name + " Init threw exception " + exceptionText(), function);
        return SM_RESULT_FAIL;
    }
}

namespace {

// How many plug-in Inits and Exits the current thread is inside.
thread_local int tInits = 0;
thread_local int tExits = 0;

} // namespace

int SessionManager::callInitUnlocked(const std::shared_ptr<Plugin>& record, IPlugin* plugin, const std::string& name,
                                     const char* function)
{
    return callUnlocked(record, &Plugin::initialising, tInits, [&] { return callInit(plugin, name, function); });
}

int SessionManager::callExitUnlocked(const std::shared_ptr<Plugin>& record, IPlugin* plugin, const std::string& name,
                                     const char* function)
{
    return callUnlocked(record, &Plugin::exiting, tExits, [&] { return callExit(plugin, name, function); });
}

// Marks the record, lets go of the operations mutex, makes the call and takes the mutex back.
// Other operations can run in between and recognise the plug-in as busy by its mark, so the caller
// must not rely on shared state it read earlier. The shared pointer keeps the record alive
// throughout.
template <class F>
int SessionManager::callUnlocked(const std::shared_ptr<Plugin>& record, bool Plugin::*mark, int& depth, F call)
{
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        (*record).*mark = true;
    }
    // The mark is already set at this point, so an operation that gets the mutex next cannot take
    // the plug-in for an idle one.
    letGoOfPluginOps();
    // The mutex is taken back before the mark is cleared. Otherwise another operation could see
    // the plug-in as neither busy nor initialised, before the caller has stored the outcome.
    // lockPluginOps is needed here because a different operation may be inside a library call by
    // now.
    ScopeExit relock([&] {
        --depth;
        lockPluginOps();
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        (*record).*mark = false;
        initEnded_.notify_all();
    });
    ++depth;
    return call();
}

// The unlock comes first, since deliverPluginStates sends nothing while this thread still holds
// the mutex.
void SessionManager::letGoOfPluginOps()
{
    pluginOpsMutex_.unlock();
    deliverPluginStates();
}

// Waits until no record is marked as being in Init or Exit, but no longer than kPluginInitWait. A
// thread that is itself inside one returns at once, as it would be waiting for its own call to
// finish.
void SessionManager::waitForInits()
{
    const char* function = "void SessionManager::ExitPlugins()";
    if (tInits > 0 || tExits > 0)
        return;
    std::unique_lock<RankedMutex> list(pluginListMutex_);
    auto initialising = [this] {
        return std::any_of(plugins_.begin(), plugins_.end(),
                           [](const auto& record) { return record->initialising || record->exiting; });
    };
    if (!initialising())
        return;
    info("Waiting for plugins still in Init", function);
    // The outcome of the wait is not reported, so plug-ins can still be busy afterwards.
    // exitPluginsLocked looks at the marks again for each record.
    TimeSeam::waitFor(initEnded_, list, kPluginInitWait, [&] { return !initialising(); });
}

// True means that the operation must not go ahead. The counters belong to the current thread, so a
// plug-in calling back from its own Init, Exit or library function is turned away, while an Init
// on another thread does not matter here.
bool SessionManager::refusedInsidePlugin(const char* operation)
{
    // Under the main lock the plug-in lock would be taken after it, while an
    // Exit leaving its session takes them the other way round.
    if (tInits == 0 && tExits == 0 && tLibraryCalls == 0 && !DeliveryScope::underMainLock())
        return reentered(pluginOpsMutex_, operation);
    refusal(operation);
    return true;
}

// An exception becomes SM_RESULT_FAIL, so an unload or a sweep carries on past a plug-in whose
// Exit throws.
int SessionManager::callExit(IPlugin* plugin, const std::string& name, const char* function)
{
    LockCheck::callingOut("a plug-in's Exit", false);
    try {
        return plugin->Exit();
    } catch (...) {
        error("Plugin: " + name + " Exit threw exception " + exceptionText(), function);
        return SM_RESULT_FAIL;
    }
}

void SessionManager::SetPluginPaths(std::vector<std::wstring> paths)
{
    std::lock_guard<RankedMutex> guard(pluginPathsLock_);
    pluginPaths_ = std::move(paths);
}

// Returns a copy, so loadPluginsLocked can walk the directories without holding this lock while
// plug-in code runs.
std::vector<std::wstring> SessionManager::GetPluginPaths()
{
    std::lock_guard<RankedMutex> guard(pluginPathsLock_);
    return pluginPaths_;
}

SMResult SessionManager::LoadPlugins()
{
    return underPluginOps("LoadPlugins", SM_RESULT_FAIL, [&] { return loadPluginsLocked(); });
}

SMResult SessionManager::loadPluginsLocked()
{
    const char* function = "SMResult SessionManager::LoadPlugins()";
    info("Loading oskell plugins", function);
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        // Records a sweep had to leave behind, because their Init or Exit was still running, do
        // not count as loaded plug-ins. An empty list passes as well. The marks are cleared next,
        // so a further LoadPlugins call that still finds these records is refused.
        if (std::any_of(plugins_.begin(), plugins_.end(), [](const auto& record) { return !record->keptBySweep; })) {
            error("We already loaded plugins. ", function);
            return SM_RESULT_FAIL;
        }
        for (const auto& record : plugins_)
            record->keptBySweep = false;
    }
    bool all = true;
    // The load stands before the && so that a failed directory does not keep the later ones from
    // being tried.
    for (const std::wstring& directory : GetPluginPaths())
        all = loadPluginsFromDirLocked(directory) && all;
    return all ? SM_RESULT_SUCCESS : SM_RESULT_FAIL;
}

bool SessionManager::LoadPluginsFromPluginDir(const std::wstring& directory)
{
    return underPluginOps("LoadPluginsFromPluginDir", false, [&] { return loadPluginsFromDirLocked(directory); });
}

// Looks at the directory itself and not at its subdirectories. A missing directory counts as
// success, so a configured path that does not exist does not make LoadPlugins fail.
bool SessionManager::loadPluginsFromDirLocked(const std::wstring& directory)
{
    namespace fs = std::filesystem;
    const char* function = "bool SessionManager::LoadPluginsFromPluginDir(const std::wstring &)";
    const std::string folder = Converter::PathToString(directory);
    std::error_code failure;
    if (!fs::is_directory(folder, failure)) {
        info("Plugin directory " + folder + " not found ", function);
        return true;
    }
    info("Using Plugins directory as " + folder, function);
    bool result = true;
    // With the error_code forms, a failure to open or advance does not throw. It ends the walk,
    // and the result then stands for the files handled so far.
    fs::directory_iterator it(folder, failure);
    for (; !failure && it != fs::directory_iterator(); it.increment(failure)) {
        const fs::directory_entry& entry = *it;
        std::error_code kind;
        if (!entry.is_regular_file(kind))
            continue;
        const std::string extension = entry.path().extension().string();
        if (extension != ".dll" && extension != ".so")
            continue;
        try {
            // An id of -1 asks for no plug-in in particular, and the null handle makes the callee
            // find or open the library.
            result = loadDynamicPluginLocked(entry.path().string(), -1, nullptr) && result;
        } catch (...) {
            std::ostringstream quoted;
            // The ampersand serves as the escape character: a file named a"b is logged as "a&"b".
            quoted << std::quoted(entry.path().filename().string(), '"', '&');
            error("SessionManager::LoadPluginsFromPluginDir: " + quoted.str() + " threw exception " + exceptionText(),
                  function);
            result = false;
        }
    }
    return result;
}

SMResult SessionManager::LoadLibfile(const std::string& path)
{
    FUNCLOG;
    return underPluginOps("LoadLibfile", SM_RESULT_FAIL, [&] {
        return loadDynamicPluginLocked(path, -1, nullptr) ? SM_RESULT_SUCCESS : SM_RESULT_FAIL;
    });
}

bool SessionManager::LoadDynamicPlugin(const std::string& path, int32_t requestedId, SharedLibrary* library)
{
    return underPluginOps("LoadDynamicPlugin", false,
                          [&] { return loadDynamicPluginLocked(path, requestedId, library); });
}

// Gets a handle, resolves the three exports, then walks the listed plug-ins: properties, object,
// record, Init. At the end it decides whether the library stays open. True does not promise a
// running plug-in: a library without the exports, or one whose plug-ins are not initialised on
// load, also gives true.
bool SessionManager::loadDynamicPluginLocked(const std::string& path, int32_t requestedId, SharedLibrary* library)
{
    if (closing_) {
        info(std::string(kModules) + " Library " + path + " is not loaded, the session manager is closing", kLoadFunction);
        goneRefusal("LoadDynamicPlugin");
        return false;
    }
    if (!library) {
        std::string version;
        // The version is read before the library is opened here, so an exception at this point
        // leaves no handle to clean up.
        if (!outside(
                [&] {
                    libraryCall("a library's version function",
                                [&] { version = FileInfo::getFileVersion(path.c_str(), "unknown"); });
                },
                "KVN_GetDllVersion", path))
            return false;
        info("Loading library " + path + " version: " + version, kLoadFunction);
        {
            // One handle per library, shared by its records: while they hold
            // it no second one is opened, so the one close unmaps the library.
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            for (const auto& record : plugins_)
                if (record->libraryPath == path && record->library && !library)
                    library = record->library;
        }
        if (!library)
            libraryCall("a plug-in library's constructors", [&] { library = LoadSharedLibrary(path.c_str(), kLoadNow); });
        if (!library) {
            error(std::string(kModules) + " Unable to load dynamic library " + path + ": " + SharedLibraryLoadError(),
                  kLoadFunction);
            return false;
        }
    }
    auto getCount = reinterpret_cast<GetPluginCountFn>(GetFunction(library, "getPluginCount"));
    auto getProperties = reinterpret_cast<GetPluginPropertiesFn>(GetFunction(library, "getPluginProperties"));
    auto getObject = reinterpret_cast<GetPluginFn>(GetFunction(library, "getPlugin"));
    // All three exports are needed. Returning true keeps an unrelated library in a plug-in
    // directory from turning the whole directory load into a failure.
    if (!getCount || !getProperties || !getObject) {
        info(std::string(kModules) + "In Library " + path +
                 ", getPluginCount, getPluginProperties and getPlugin is not implemented",
             kLoadFunction);
        libraryCall("a plug-in library's destructors", [&] { FreeSharedLibrary(library); });
        return true;
    }

    int count = 0;
    // A throwing count is treated as zero, so the walk is skipped and the code after it decides
    // about the library.
    if (!outside([&] { libraryCall("a library's getPluginCount", [&] { count = getCount(); }); }, "getPluginCount", path))
        count = 0;
    // A count beyond any real library is refused rather than walked.
    int walk = count;
    // Only walk is set to zero. The reported count stays as it was for the closing log line.
    if (count > kMaxPluginsPerLibrary) {
        error(std::string(kModules) + " Library " + path + " reports " + std::to_string(count) +
                  " plugins, more than " + std::to_string(kMaxPluginsPerLibrary),
              kLoadFunction);
        walk = 0;
    }

    int step = 0;
    std::set<int32_t> listed; // ids of this walk that got their record
    for (int index = 0; index < walk; ++index) {
        step = 0;
        // Zeroed for each entry, so fields the library leaves unset do not carry values over from
        // the entry before.
        PluginProperties properties{};
        if (!outside([&] { libraryCall("a library's getPluginProperties", [&] { getProperties(&properties, index); }); },
                     "getPluginProperties", path)) {
            step = SM_RESULT_FAIL;
            continue;
        }
        // Done before any use, because className goes back to the library as a bare pointer
        // further down and must end within its field.
        terminate(properties.name);
        terminate(properties.className);
        terminate(properties.text);
        const std::string name = Converter::ConvertToString(fieldText(properties.name));
        const std::string className = Converter::ConvertToString(fieldText(properties.className));
        const int32_t id = properties.id;
        // One record holds one object: a second plug-in of the same id in
        // this library would be initialised and never exited.
        if (listed.count(id)) {
            error("SessionManager::LoadModules plugin:" + name + " with Id: " + std::to_string(id) +
                      " is listed more than once in library " + path,
                  kLoadFunction);
            step = SM_RESULT_FAIL;
            continue;
        }
        // Loading a library again starts none of its plug-ins a second time:
        // the running object would be replaced and never exited.
        bool running = false;
        {
            // The path has to match too. A record of the same id from another library is not this
            // plug-in, and is reported further down as owned by that library.
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            std::shared_ptr<Plugin> record = GetPlugin(id);
            running = record && record->libraryPath == path && (record->initialised || record->initialising);
        }
        if (running) {
            info(std::string(kModules) + "A plugin with Id: " + std::to_string(id) + " is already running from library " +
                     path,
                 kLoadFunction);
            listed.insert(id);
            continue;
        }

        // Starts out null, so a library that returns without setting it is recognised as having
        // supplied no object.
        IPlugin* object = nullptr;
        if (!outside([&] { libraryCall("a library's getPlugin", [&] { getObject(properties.className, &object); }); },
                     "getPlugin", path)) {
            step = SM_RESULT_FAIL;
            continue;
        }
        if (!object) {
            error("SessionManager::LoadModules plugin:" + name + " getPlugin returned NULL in library " + path +
                      "for className " + className,
                  kLoadFunction);
            continue;
        }

        std::shared_ptr<Plugin> record;
        std::string owner;
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            // Looked up afresh, since the list lock was free while getPlugin ran. No record means
            // one is created, a record of this path is reused, and one of another path only yields
            // its owner for the error below.
            record = GetPlugin(id);
            if (record && record->libraryPath != path) {
                owner = record->libraryPath;
            } else {
                if (!record) {
                    record = std::make_shared<Plugin>(path, properties, object, library, kApiVersion, count,
                                                      Converter::ConvertToString(fieldText(properties.text)));
                    plugins_.push_back(record);
                }
                // A reused record may have lost its handle when the library was unloaded, so it is
                // given the current one.
                record->library = library;
            }
        }
        if (!owner.empty()) {
            // Two libraries must not share one record: the record's object
            // and library would come from different files.
            error("SessionManager::LoadModules plugin:" + name + " with Id: " + std::to_string(id) +
                      " in library " + path + " is already loaded from library " + owner,
                  kLoadFunction);
            step = SM_RESULT_FAIL;
            continue;
        }
        listed.insert(id);
        announce(id, PLUGIN_LOADED);

        // A plug-in left out here keeps its record and can be asked for later. With a requested id
        // of 7, an entry with id 5 is recorded but not started; with -1, every entry marked
        // initOnLoad goes on.
        if (!properties.initOnLoad || (requestedId != -1 && requestedId != id)) {
            info(std::string(kModules) + "A plugin with Id: " + std::to_string(id) +
                     " is not initialize in library: " + path,
                 kLoadFunction);
            continue;
        }

        // Asked again because the operations mutex was let go several times since the check at the
        // top, and closing may have begun meanwhile.
        if (closing_) {
            info(std::string(kModules) + "A plugin with Id: " + std::to_string(id) +
                     " is not initialize in library: " + path + ", the session manager is closing",
                 kLoadFunction);
            continue;
        }
        // Other operations, including a sweep, can run during this call, which is why shutDown_ is
        // tested straight after it.
        const int initResult = callInitUnlocked(record, object, name, kLoadFunction);
        if (shutDown_) {
            // The sweep passed it by and no one is told any more; its library
            // stays open, as other plug-in code may still run in it.
            error("Plugin: " + name + " returned from Init after the session manager went, calling Exit", kLoadFunction);
            callExitUnlocked(record, object, name, kLoadFunction);
            return false;
        }
        if (initResult == 0) {
            {
                // Each state is kept and its notice posted in one step, so a
                // report the plug-in makes meanwhile is heard in its place.
                std::lock_guard<RankedMutex> list(pluginListMutex_);
                record->state = PLUGIN_INITIALIZED;
                postPluginState(id, PLUGIN_INITIALIZED);
                // Such a plug-in gets two notices in order, PLUGIN_INITIALIZED and then
                // PLUGIN_ACTIVE, and ends in the second state.
                if (properties.activeAfterInit) {
                    record->state = PLUGIN_ACTIVE;
                    record->properties.activeAfterInit = true;
                    postPluginState(id, PLUGIN_ACTIVE);
                }
                record->plugin = object;
                record->initialised = true;
                record->propertyFlag1 = properties.propertyFlag1;
                record->propertyFlag2 = properties.propertyFlag2;
            }
            deliverPluginStates();
            info("SessionManager::LoadModules Loaded plugin (" + name + ", " +
                     (properties.activeAfterInit ? "1" : "0") + ")",
                 kLoadFunction);
        } else {
            error("SessionManager::LoadModules plugin:" + name + " Init from library " + path + "for className " +
                      className + "returned error. Calling Exit",
                  kLoadFunction);
            // A plug-in gets its Exit even after a failed Init. The record stays without an object
            // and is not marked initialised, so a later LoadPlugin can try again.
            callExitUnlocked(record, object, name, kLoadFunction);
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            record->plugin = nullptr;
            step = initResult;
        }
    }

    bool referenced = false;
    bool inUse = false; // a plug-in of it runs or is in Init
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        // The handle is compared rather than the path, so this finds the records that would be
        // left with a dangling handle if the library were closed now.
        for (const auto& record : plugins_) {
            if (record->library != library)
                continue;
            referenced = true;
            inUse = inUse || record->initialised || record->initialising;
        }
    }
    if (walk >= 1 && step == 0) {
        // A library none of whose plug-ins got a record could never be closed later.
        if (!referenced) {
            info("Unloading library " + path, kLoadFunction);
            libraryCall("a plug-in library's destructors", [&] { FreeSharedLibrary(library); });
        }
        return true;
    }
    // The load is reported as failed but the library stays open, because closing it would unmap
    // code that a running plug-in still executes.
    if (inUse)
        return false;
    error("SessionManager::LoadModules error: Unloading Library " + path + ", plugin count: " + std::to_string(count),
          kLoadFunction);
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        // Handle and object are cleared before the close, so no record points into an unmapped
        // library. The path remains, which lets LoadPlugin open the file again.
        for (const auto& record : plugins_) {
            if (record->library != library)
                continue;
            record->library = nullptr;
            record->plugin = nullptr;
            record->initialised = false;
        }
    }
    libraryCall("a plug-in library's destructors", [&] { FreeSharedLibrary(library); });
    return false;
}

// Serves only plug-ins that already have a record; an unknown id is not searched for on disk. A
// running plug-in counts as success. After an unload the stored handle is null, and the library is
// then opened again from its path.
SMResult SessionManager::LoadPlugin(int pluginId)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&] { return underPluginOps("LoadPlugin", SM_RESULT_FAIL, [&]() -> SMResult {
        std::string path;
        SharedLibrary* library;
        std::string name;
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            auto record = GetPlugin(pluginId);
            if (!record)
                return SM_RESULT_NOT_FOUND;
            if (record->initialised)
                return SM_RESULT_SUCCESS;
            // Refused rather than waited for, since the running Init or Exit may itself depend on
            // the calling thread.
            if (record->initialising || record->exiting) {
                error("Loading plugin with id " + std::to_string(pluginId) + " refused: its " +
                          (record->initialising ? "Init" : "Exit") + " is still running",
                      "virtual SMResult SessionManager::LoadPlugin(int32_t)");
                return SM_RESULT_FAIL;
            }
            path = record->libraryPath;
            library = record->library;
            name = Converter::ConvertToString(fieldText(record->properties.name));
        }
        info("Loading plugin " + name, "virtual SMResult SessionManager::LoadPlugin(int32_t)");
        return loadDynamicPluginLocked(path, pluginId, library) ? SM_RESULT_SUCCESS : SM_RESULT_FAIL;
    }); });
}

SMResult SessionManager::UnloadPlugin(int pluginId)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&] {
        return underPluginOps("UnloadPlugin", SM_RESULT_FAIL, [&] { return unloadPluginLocked(pluginId); });
    });
}

// Exits one plug-in, then closes its library if no other plug-in of that file is running or busy.
// The record outlives the unload, so the same id can be loaded again through LoadPlugin.
SMResult SessionManager::unloadPluginLocked(int pluginId)
{
    const char* function = "virtual SMResult SessionManager::UnloadPlugin(int32_t)";
    // Service plug-ins are reported as unloaded but keep running, so success does not prove that
    // the plug-in is gone.
    if (IsPluginService(pluginId)) {
        info("UnloadPlugin. Plugin with id " + std::to_string(pluginId) +
                 " is service plugin and won't be unlaoded. Return SUCCESS.",
             function);
        return SM_RESULT_SUCCESS;
    }
    std::shared_ptr<Plugin> record;
    std::wstring wideName;
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        record = GetPlugin(pluginId);
        if (!record)
            return SM_RESULT_NOT_FOUND;
        // Copied out so that IsPluginInCall, which goes to the call manager, runs after the list
        // lock is released.
        wideName = fieldText(record->properties.name);
    }
    const std::string name = Converter::ConvertToString(wideName);
    if (IsPluginInCall(wideName)) {
        error("Unloading plugin with id" + name + " failed because plugin is inCall", function);
        return SM_RESULT_FAIL;
    }
    IPlugin* object;
    std::string path;
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        if (record->initialising) {
            error("Unloading plugin " + name + " refused: its Init is still running", function);
            return SM_RESULT_FAIL;
        }
        // Another operation is unloading it: not waited for, as that Exit
        // may wait for this thread.
        if (record->exiting) {
            info("Unloading plugin " + name + ": its Exit is already running", function);
            return SM_RESULT_SUCCESS;
        }
        // A plug-in that never started or is already unloaded has nothing to exit, so a repeated
        // unload succeeds without a second Exit or notice.
        if (!record->initialised)
            return SM_RESULT_SUCCESS;
        object = record->plugin;
        path = record->libraryPath;
    }
    info("UnLoading plugin " + name, function);
    if (object)
        callExitUnlocked(record, object, name, function);
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        record->plugin = nullptr;
        record->initialised = false;
        // State and notice change under one hold of the list lock, so a report from another thread
        // cannot put its notice between the two.
        record->state = PLUGIN_UNLOADED;
        postPluginState(pluginId, PLUGIN_UNLOADED);
    }
    deliverPluginStates();

    std::list<std::shared_ptr<Plugin>> sameLibrary;
    GetPluginListInLibrary(sameLibrary, path);
    SharedLibrary* library = nullptr;
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        // With two plug-ins from one file, unloading the first returns here because the second is
        // still initialised. Unloading the second finds none left and goes on to close the
        // library.
        for (const auto& other : sameLibrary)
            if (other->initialised || other->initialising || other->exiting)
                return SM_RESULT_SUCCESS;
        library = record->library;
        // The handle was saved just above. All records of the file drop it before the close, so
        // none is left pointing at an unmapped library.
        for (const auto& other : sameLibrary) {
            other->initialised = false;
            other->library = nullptr;
            other->plugin = nullptr;
        }
    }
    if (library) {
        info("Unloading library " + path, function);
        closeLibraryLocked(library, true);
    }
    return SM_RESULT_SUCCESS;
}

void SessionManager::ExitPlugins()
{
    underPluginOps("ExitPlugins", false, [&] {
        exitPluginsLocked();
        return true;
    });
}

// Works in two stages: first every idle plug-in is exited, then the records go and the libraries
// are closed. Closing a library inside the first loop could unmap the code of another plug-in from
// the same file before its Exit.
void SessionManager::exitPluginsLocked()
{
    const char* function = "void SessionManager::ExitPlugins()";
    // The Exits run with the plug-in operations mutex let go: no operation
    // starts meanwhile, and the records go when every Exit is done, so a
    // plug-in's Exit may still look itself up.
    sweeping_ = true;
    ScopeExit swept([this] { sweeping_ = false; });
    // A copy is walked because the operations mutex is let go around each Exit, and the list lock
    // cannot be held while plug-in code runs.
    const std::vector<std::shared_ptr<Plugin>> records = pluginsCopy();
    std::vector<SharedLibrary*> libraries;
    std::vector<SharedLibrary*> inUse; // libraries of plug-ins still in Init
    for (const auto& record : records) {
        IPlugin* object;
        SharedLibrary* library;
        std::string name;
        bool initialising;
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            // A record may hold the object of a plug-in never started (not
            // started on load, or listed again by a walk after a sweep): it
            // gets no Exit.
            object = record->initialised ? record->plugin : nullptr;
            library = record->library;
            // An Exit under way (an unload) is treated like an Init: the
            // unloader ends it and closes the library.
            initialising = record->initialising || record->exiting;
            // Tells loadPluginsLocked that this record is a leftover of the sweep and need not
            // block a fresh load.
            record->keptBySweep = initialising;
            name = Converter::ConvertToString(fieldText(record->properties.name));
        }
        if (initialising) {
            // Its Exit must not run beside its Init, nor its library close under it.
            error("Plugin: " + name + " is still in Init, not exited; its library stays open", function);
            if (library)
                inUse.push_back(library);
            continue;
        }
        if (object) {
            info("Exiting plugin: " + name, function);
            const int result = callExitUnlocked(record, object, name, function);
            if (result != 0)
                info("Failed to exit plugin: " + name + "Return code : " + std::to_string(result), function);
        } else {
            info("Plugin: " + name + " was already unloaded/exited", function);
        }
        // Several plug-ins may share one handle, which must be closed once only, so duplicates are
        // left out.
        if (library && std::find(libraries.begin(), libraries.end(), library) == libraries.end())
            libraries.push_back(library);
    }
    {
        std::lock_guard<RankedMutex> list(pluginListMutex_);
        // Busy records stay in the list, so that the thread inside their Init or Exit can finish
        // with them and LoadPlugin still sees the marks.
        plugins_.erase(std::remove_if(plugins_.begin(), plugins_.end(),
                                      [](const auto& record) { return !record->initialising && !record->exiting; }),
                       plugins_.end());
    }
    // A library can be in both lists when one of its plug-ins was exited and another is still
    // busy. It then stays open and is remembered as abandoned below.
    for (SharedLibrary* library : libraries)
        if (std::find(inUse.begin(), inUse.end(), library) == inUse.end())
            closeLibraryLocked(library, true);
    for (SharedLibrary* library : inUse)
        if (std::find(abandonedLibraries().begin(), abandonedLibraries().end(), library) == abandonedLibraries().end())
            abandonedLibraries().push_back(library);
}

// Takes a state report for a plug-in with a record or, failing that, for a session of that id.
// Notices are queued under the lock and sent after it is released, so a subscriber can call back
// into the session manager without meeting these locks.
SMResult SessionManager::setPluginStatus(int pluginId, PluginState state)
{
    FUNCLOG;
    // Its notices may ask for a shut-down, which then runs as they return.
    Hold hold(this);
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        const char* function = "virtual SMResult SessionManager::setPluginStatus(int32_t, ePluginState)";
        if (exiting_) {
            error("Sessionmanager: setPluginStatus called during exit, plugin id " + std::to_string(pluginId), function);
            return SM_RESULT_FAIL;
        }
        if (pluginId < 1) {
            error("Sessionmanager: setPluginStatus Invalid id " + std::to_string(pluginId), function);
            return SM_RESULT_INVALID_ARGUMENT;
        }
        bool found;
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            auto record = GetPlugin(pluginId);
            found = record != nullptr;
            if (record) {
                // A repeated report succeeds without a new notice, so subscribers hear of changes
                // only.
                if (record->state == state) {
                    info("Sessionmanager: setPluginStatus. This plugin already reported this state " +
                             std::to_string(state),
                         function);
                    return SM_RESULT_SUCCESS;
                }
                // Decides whether PLUGIN_STARTED is announced first. Going from PLUGIN_INITIALIZED
                // to PLUGIN_ACTIVE sends both notices; going from PLUGIN_STARTED to PLUGIN_ACTIVE
                // sends just the second.
                const bool previousNotStarted = record->state != PLUGIN_STARTED;
                record->state = state;
                record->properties.activeAfterInit = state == PLUGIN_ACTIVE;
                postPluginStatus(pluginId, state, state == PLUGIN_ACTIVE && previousNotStarted);
            }
        }
        if (!found) {
            // Reached after the list lock is released, so the two locks are not nested. A session
            // has no stored state to compare with here, so repeated reports are not filtered and
            // each PLUGIN_ACTIVE is preceded by PLUGIN_STARTED.
            std::lock_guard<RankedMutex> list(sessionListLock_);
            if (!sessionWithId(pluginId)) {
                error("Sessionmanager: setPluginStatus Unable to find plugin with id " + std::to_string(pluginId),
                      function);
                return SM_RESULT_NOT_FOUND;
            }
            postPluginStatus(pluginId, state, state == PLUGIN_ACTIVE);
        }
        deliverPluginStates();
        return SM_RESULT_SUCCESS;
    });
}

// Queues the notice and, for PLUGIN_ACTIVE and PLUGIN_INACTIVE only, a second item that tells the
// call manager.
void SessionManager::postPluginStatus(int32_t pluginId, PluginState state, bool started)
{
    postPluginState(pluginId, state, started);
    if (state != PLUGIN_ACTIVE && state != PLUGIN_INACTIVE)
        return;
    // After the notice, in the same order as the notices.
    pluginStates_.post([this, pluginId, state] {
        // The call manager is fetched when the item is delivered, not when it is queued, since it
        // may have gone in between. The local pointer keeps it alive during the call.
        if (const std::shared_ptr<CallManager> manager = calls())
            manager->pluginActive(pluginId, state == PLUGIN_ACTIVE);
    });
}

// Compares the source name of each current call with the given name, ignoring case. If the call
// state or the call list cannot be had, the answer is false, so an unload is not held back by it.
bool SessionManager::IsPluginInCall(const std::wstring& pluginName)
{
    // No session-manager lock: the call manager takes its main lock here,
    // and callers of MakeCall hold that lock while they wait for ours.
    ICallManagerState* state = nullptr;
    if (static_cast<ISessionManager*>(this)->getCallManagerState(&state) != SM_RESULT_SUCCESS || !state)
        return false;
    // The deleter hands the state back through Release on every way out of the function, including
    // the early returns in the loop.
    std::unique_ptr<ICallManagerState, void (*)(ICallManagerState*)> owned(state,
                                                                            [](ICallManagerState* s) { s->Release(); });
    ICallInfoGroup* calls = nullptr;
    if (!state->getCalls(&calls) || !calls)
        return false;
    for (unsigned int i = 0; i < calls->numCalls(); ++i) {
        ICallInfo* call = calls->getCall(i);
        if (!call)
            continue;
        // An empty name asks whether there is any call at all, so the first call found settles it.
        if (pluginName.empty())
            return true;
        // Zeroed for each call and read no further than its length, so neither an earlier name nor
        // a missing terminator can spoil the comparison.
        wchar_t source[kPluginNameBuffer] = {};
        if (!call->getSource(source, kPluginNameBuffer))
            continue;
        if (sameIgnoringCase(std::wstring(source, wcsnlen(source, kPluginNameBuffer)), pluginName))
            return true;
    }
    return false;
}

} // namespace Korvane
