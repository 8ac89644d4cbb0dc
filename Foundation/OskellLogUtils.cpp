#include "Foundation/OskellLogUtils.h"

#include "Foundation/Converter.h"
#include "Foundation/FileReplace.h"
#include "Foundation/FileTransferUtils.h"
#include "Foundation/MacLogger.h"
#include "Foundation/USBToplogyUtils.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace Korvane {

namespace {

const char kSystemInfoFile[] = "FullSystemInfo.txt";
const char kTopologyFile[] = "UsbTopology.txt";

// Whole-name patterns of the files a full archive takes, in the order tried.
const std::vector<std::regex>& memberPatterns()
{
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> list;
        for (const char* p : {"Oskell.log.*", "Oskell.xml.*", "KorvaneDFU.log.*", "Korvane_.*\\.log", "crashdump.dmp",
                              "UsbTopology.txt", "FullSystemInfo.txt"})
            list.emplace_back(p);
        return list;
    }();
    return patterns;
}

bool isMember(const std::string& name)
{
    // The write locks beside the log files are no logs of their own.
    constexpr std::string_view lockSuffix = ".lock";
    if (name.ends_with(lockSuffix))
        return false;
    for (const std::regex& pattern : memberPatterns())
        if (std::regex_match(name, pattern))
            return true;
    return false;
}

} // namespace

void OskellLogUtils::createLogArchive(std::wstring archivePath, std::wstring systemInformation, bool full)
{
    const std::string archive = Converter::PathToString(archivePath);
    const std::string logs = MacLogger::getLogPath();
    // Processes sharing the logs folder make their archives in turn, so that
    // each holds the system information it wrote there.
    std::optional<FileWriteLock> turn;
    if (!logs.empty())
        turn.emplace(logs + "/" + kSystemInfoFile);
    std::error_code ec;
    // An older archive at the path goes first, so that one left there is
    // never taken for the new one.
    fs::remove(archive, ec);
    // Without a user data folder there is no logs folder to take files from,
    // and nothing is written in its place at the root.
    if (logs.empty())
        return;
    const std::string systemInfoPath = logs + "/" + kSystemInfoFile;
    fs::remove(systemInfoPath, ec);

    if (full) {
        std::ofstream topology(logs + "/" + kTopologyFile, std::ios::binary | std::ios::trunc);
        if (topology)
            USBToplogyUtils::writeUSBTopologyToFile(topology);
    }
    {
        std::ofstream info(systemInfoPath, std::ios::binary | std::ios::trunc);
        info << Converter::ConvertToUTF8String(systemInformation);
    }

    std::vector<std::string> members;
    if (!full) {
        members.push_back(systemInfoPath);
    } else {
        for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
            if (it->is_regular_file(statusError) && isMember(it->path().filename().string()))
                members.push_back(it->path().string());
        }
    }
    FileTransferUtils::zipFiles(members, archive);
}

} // namespace Korvane
