// Plug-in ids and names, plug-in metadata and the interface module.
#include "SessionManager/SessionManager.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/Converter.h"
#include "Foundation/FileInfo.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"

#include <cctype>
#include <cwchar>
#include <filesystem>
#include <utility>

namespace Korvane {

namespace {

void info(const std::string& message, const char* function) { LogWriter_info(message.c_str(), function, "<>"); }
void error(const std::string& message, const char* function) { LogWriter_error(message.c_str(), function, "<>"); }

constexpr int kLoadNow = 2;

} // namespace

// The korvanePlugins() table is searched first, then the sessions, so a name present in both gives
// the table's id. The comparison is exact, case included. When nothing matches, pluginId keeps the
// caller's value and the result is SM_RESULT_FAIL, while GetPluginName answers SM_RESULT_NOT_FOUND
// in the same situation.
SMResult SessionManager::GetPluginId(int& pluginId, const std::wstring& name)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        for (const auto& [id, known] : korvanePlugins()) {
            if (known == name) {
                pluginId = id;
                return SM_RESULT_SUCCESS;
            }
        }
        std::lock_guard<RankedMutex> list(sessionListLock_);
        if (ISession* session = sessionNamed(name)) {
            pluginId = pluginIdOf(session);
            return SM_RESULT_SUCCESS;
        }
        return SM_RESULT_FAIL;
    });
}

// Three sources are asked in turn and the first hit wins: the korvanePlugins() table, the records
// in plugins_, then the sessions.
SMResult SessionManager::GetPluginName(int pluginId, std::wstring& name)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        const auto& table = korvanePlugins();
        if (auto row = table.find(pluginId); row != table.end()) {
            name = row->second;
            return SM_RESULT_SUCCESS;
        }
        {
            // The inner block ends this lock before sessionListLock_ is taken, so the two are not
            // held together here.
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            if (auto record = GetPlugin(pluginId)) {
                name = std::wstring(record->properties.name, wcsnlen(record->properties.name, 64));
                return SM_RESULT_SUCCESS;
            }
        }
        std::lock_guard<RankedMutex> list(sessionListLock_);
        if (ISession* session = sessionWithId(pluginId)) {
            name = pluginNameOf(session);
            return SM_RESULT_SUCCESS;
        }
        return SM_RESULT_NOT_FOUND;
    });
}

// Copies the name into the caller's buffer whole or not at all. The size counts wide characters
// including the terminator: a name of 5 characters needs a size of 6, and with 5 the call fails
// and leaves the buffer as it was.
SMResult SessionManager::GetPluginNameExternal(int pluginId, wchar_t* buffer, int size)
{
    if (!buffer || size < 1)
        return SM_RESULT_INVALID_ARGUMENT;
    std::wstring name;
    SMResult result = static_cast<ISessionManagerInt*>(this)->GetPluginName(pluginId, name);
    if (result != SM_RESULT_SUCCESS)
        return result;
    if (name.size() + 1 > static_cast<size_t>(size))
        return SM_RESULT_FAIL;
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    return SM_RESULT_SUCCESS;
}

// Cuts the source to what fits and terminates the result: with a size of 8, a source of 10
// characters keeps its first 7. A null destination or a size below 1 leaves everything untouched.
void SessionManager::copyString(char* destination, int size, const std::string& source, bool lowerCase)
{
    if (!destination || size < 1)
        return;
    const size_t length = std::min(source.size(), static_cast<size_t>(size - 1));
    for (size_t i = 0; i < length; ++i) {
        // std::tolower is undefined for negative values other than EOF, which a signed char above
        // 127 would give, hence the unsigned step.
        const unsigned char c = static_cast<unsigned char>(source[i]);
        destination[i] = static_cast<char>(lowerCase ? std::tolower(c) : c);
    }
    destination[length] = '\0';
}

SMResult SessionManager::GetPluginProperties(int pluginId, PluginMetadata& metadata)
{
    FUNCLOG;
    return xcptnet(SM_RESULT_FAIL, [&]() -> SMResult {
        std::shared_ptr<Plugin> snapshot;
        {
            std::lock_guard<RankedMutex> list(pluginListMutex_);
            auto record = GetPlugin(pluginId);
            if (!record)
                return SM_RESULT_NOT_FOUND;
            // This copies the record itself, not the pointer to it, so the fields read below
            // belong to one moment even if the plug-in changes state meanwhile.
            snapshot = std::make_shared<Plugin>(*record);
        }
        // Reading the version may open the library and the call test takes
        // the call manager's lock: both run on the copy, without our locks.
        LockCheck::callingOut("a library's version function", DeliveryScope::underMainLock());
        const std::string version = FileInfo::getFileVersion(snapshot->libraryPath.c_str(), snapshot->apiVersion.c_str());
        const bool inCall =
            IsPluginInCall(std::wstring(snapshot->properties.name, wcsnlen(snapshot->properties.name, 64)));
        metadata.known = true;
        metadata.state = snapshot->state;
        // Running is derived from the state alone: PLUGIN_ONLINE counts, whereas PLUGIN_LOADED or
        // PLUGIN_INITIALIZED gives false.
        metadata.running =
            snapshot->state == PLUGIN_ACTIVE || snapshot->state == PLUGIN_ONLINE || snapshot->state == PLUGIN_OFFLINE;
        copyString(metadata.libraryPath, sizeof metadata.libraryPath, snapshot->libraryPath, false);
        copyString(metadata.version, sizeof metadata.version, version, false);
        copyString(metadata.text, sizeof metadata.text, snapshot->text, true);
        metadata.inCall = inCall;
        metadata.propertyFlag1 = snapshot->propertyFlag1;
        metadata.propertyFlag2 = snapshot->propertyFlag2;
        metadata.id = pluginId;
        return SM_RESULT_SUCCESS;
    });
}

SMResult SessionManager::LoadLyncInterfaceModule()
{
    return underPluginOps("LoadLyncInterfaceModule", SM_RESULT_FAIL, [&] { return loadLyncLocked(); });
}

// Expects the plug-in operations mutex to be held, because libraryCall unlocks it around each call
// into the module and takes it back afterwards.
SMResult SessionManager::loadLyncLocked()
{
    namespace fs = std::filesystem;
    const char* function = "SMResult SessionManager::LoadLyncInterfaceModule()";
    if (closing_) {
        goneRefusal("LoadLyncInterfaceModule");
        return SM_RESULT_FAIL;
    }
    std::wstring wide;
    PathUtils::getOskellDllDirectory(wide);
    const std::string folder = Converter::PathToString(wide);
    std::error_code failure;
    if (folder.empty() || !fs::is_directory(folder, failure)) {
        error("Destination folder for Lync Interface not found!", function);
        return SM_RESULT_FAIL;
    }
    info("Lync interface destination folder is " + folder, function);
    // A second start keeps only the module found this time.
    exitLyncLocked();
    // Files are tried in directory order, which the standard leaves unspecified, until one exports
    // both functions. A library that lacks either is closed again before the next is tried.
    SharedLibrary* module = nullptr;
    InitLyncInterfaceFn init = nullptr;
    fs::directory_iterator it(folder, failure);
    for (; !failure && it != fs::directory_iterator(); it.increment(failure)) {
        std::error_code kind;
        // The extension test is case-sensitive, so a file ending in ".DLL" is passed over.
        if (!it->is_regular_file(kind) || it->path().extension().string() != ".dll")
            continue;
        const std::string file = it->path().string();
        libraryCall("the interface module's constructors", [&] { module = LoadSharedLibrary(file.c_str(), kLoadNow); });
        if (module) {
            init = reinterpret_cast<InitLyncInterfaceFn>(GetFunction(module, "InitLyncInterface"));
            if (init && GetFunction(module, "ExitLyncInterface"))
                break;
            libraryCall("the interface module's destructors", [&] { FreeSharedLibrary(module); });
        }
        // Cleared for each rejected file, so that after the loop a non-null module means the
        // search ended at the break.
        module = nullptr;
        init = nullptr;
    }
    if (!module)
        return SM_RESULT_FAIL;
    // Stored before Init runs. A module whose Init fails therefore stays here, and the next
    // exitLyncLocked calls its Exit and closes it.
    lyncModule_ = module;
    int result;
    libraryCall("the interface module's Init", [&] {
        try {
            result = init(this, this);
        } catch (...) {
            result = SM_RESULT_FAIL;
        }
    });
    if (result != 0) {
        info("Lync interface initialization failed!", function);
        return SM_RESULT_NOT_INITIALIZED;
    }
    info("Lync interface successfuly initialized!", function);
    return SM_RESULT_SUCCESS;
}

void SessionManager::ExitLyncInterfaceModule()
{
    underPluginOps("ExitLyncInterfaceModule", false, [&] {
        exitLyncLocked();
        return true;
    });
}

// Does nothing without a module, so it can be called repeatedly and before a first load. A failing
// or throwing Exit is only logged; the module is closed regardless.
void SessionManager::exitLyncLocked()
{
    const char* function = "void SessionManager::ExitLyncInterfaceModule()";
    if (!lyncModule_)
        return;
    if (auto exitModule = reinterpret_cast<ExitLyncInterfaceFn>(GetFunction(lyncModule_, "ExitLyncInterface"))) {
        int result;
        libraryCall("the interface module's Exit", [&] {
            try {
                result = exitModule();
            } catch (...) {
                result = SM_RESULT_FAIL;
            }
        });
        if (result != 0)
            info("Failed to exit Lync Interface Module, return code : " + std::to_string(result), function);
    }
    // The member is cleared before the close, so it does not name a library that is being unmapped
    // while the mutex is let go.
    SharedLibrary* module = std::exchange(lyncModule_, nullptr);
    libraryCall("the interface module's destructors", [&] { FreeSharedLibrary(module); });
}

} // namespace Korvane
