// The installed-devices file reader on arbitrary file contents.
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "DeviceManager/DeviceManager/Serializer.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps parallel fuzzing processes from sharing a file; the static path is
    // reused, so each input overwrites the last.
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("fuzz_installed_devices." + std::to_string(getpid()) + ".xml"))
            .string();
    {
        // The inner block closes the stream, so the contents are flushed before the reader opens
        // the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    InstalledDevices devices;
    Korvane::Serializer<InstalledDevices, false>(std::wstring(path.begin(), path.end())).Deserialize(devices);
    for (const auto& entry : devices.devices)
        if (entry)
            InstalledDeviceHexValue(entry->ProductId);
    return 0;
}
