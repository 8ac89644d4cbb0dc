// The support archive: what a support request needs in one zip archive.
#pragma once

#include <string>

namespace Korvane {

class OskellLogUtils {
public:
    // Writes `systemInformation` to "FullSystemInfo.txt" in the logs folder
    // and zips it into `archivePath` (replacing any file there). A full
    // archive also takes "UsbTopology.txt" (written now) and the product's
    // log files of that folder. Reports nothing; without a user data folder
    // an older archive at the path is removed and nothing written. Paths
    // and text are written as UTF-8. Processes sharing the logs folder make
    // their archives in turn (the write lock of "FullSystemInfo.txt").
    static void createLogArchive(std::wstring archivePath, std::wstring systemInformation, bool full);
};

} // namespace Korvane
