// The session manager's record of one plug-in, and the well-known plug-in
// ids with their display names.
#pragma once

#include "Foundation/SharedLibrary.h"
#include "SessionManager/IPlugin.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace Korvane {

// Records are held by shared pointers in the session manager's list and
// changed only under its plug-in list mutex. The library handle is shared
// by every record of one library: a load while they hold it opens no
// second one, and it is closed once none of them runs.
class Plugin {
public:
    Plugin(std::string libraryPath, const PluginProperties& properties, IPlugin* plugin, SharedLibrary* library,
           std::string apiVersion, int32_t pluginCount, std::string text)
        : apiVersion(std::move(apiVersion)), libraryPath(std::move(libraryPath)), text(std::move(text)),
          properties(properties), plugin(plugin), library(library), pluginCount(pluginCount)
    {
    }
    virtual ~Plugin() = default;

    std::string apiVersion;
    std::string libraryPath;
    std::string text;
    // Its activeAfterInit byte is the record's active flag.
    PluginProperties properties;
    IPlugin* plugin;
    SharedLibrary* library;
    int32_t state = PLUGIN_NONE;
    int32_t pluginCount;
    // Its Init succeeded: unloading and the exit sweep exit only such a
    // record's object (a record may hold one never started); a failed Init
    // gets its Exit at once.
    bool initialised = false;
    // Its Init is running, with no lock of the session manager held.
    bool initialising = false;
    // Its Exit is running, with no lock of the session manager held: no
    // operation starts or exits it meanwhile.
    bool exiting = false;
    // An exit sweep met its Init under way and kept the record; loading the
    // plug-in folders again does not take it for a loaded plug-in.
    bool keptBySweep = false;
    uint8_t propertyFlag1 = 0;
    uint8_t propertyFlag2 = 0;
};

// The ids of the well-known plug-ins and their display names, ascending by id.
const std::map<int, std::wstring>& korvanePlugins();

class PluginId {
public:
    // Process-wide, from 8600 in steps of 100; never reset.
    static int32_t generateId();

private:
    static std::atomic<int32_t> counter_;
};

} // namespace Korvane
