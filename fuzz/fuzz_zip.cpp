// Lists, extracts and checks arbitrary bytes as a zip archive. Extraction goes
// into a folder of its own below a private root; anything that appears in the
// root beside that folder was written outside it.
#include "Foundation/FileTransferUtils.h"
#include "Foundation/LogWriter.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Root {
    fs::path root;
    fs::path target;
    fs::path archive;
    Root()
    {
        std::string pattern = (fs::temp_directory_path() / "fuzz-zip-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        target = root / "inner" / "target";
        archive = root / "archive.zip";
        LogWriter_setLogLevel(static_cast<LogLevel>(0));
        // With a key the check reads every member.
        Korvane::FileTransferUtils::setArchiveKeyText(std::string(80, 'k'));
    }
    ~Root()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Root& root()
{
    static Root r;
    return r;
}

// True when the root holds nothing but the archive and "inner", and "inner"
// nothing but "target".
bool nothingOutside(const Root& r)
{
    for (const auto& e : fs::directory_iterator(r.root))
        if (e.path() != r.archive && e.path() != r.root / "inner")
            return false;
    for (const auto& e : fs::directory_iterator(r.root / "inner"))
        if (e.path() != r.target)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Root& r = root();
    std::error_code ec;
    fs::remove_all(r.root / "inner", ec);
    fs::create_directories(r.target / "sub");
    {
        std::ofstream out(r.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string archive = r.archive.string();
    std::vector<std::string> names;
    Korvane::FileTransferUtils::getFilesInArchive(names, archive);
    if (names.size() > 64)
        names.resize(64);
    for (const std::string& name : names) {
        std::string out;
        Korvane::FileTransferUtils::getUnzippedFile(name, archive, r.target.string(), out, "");
        Korvane::FileTransferUtils::getUnzippedFile(name, archive, r.target.string(), out, "secret");
    }
    Korvane::FileTransferUtils::verifyArchive(archive);
    if (!nothingOutside(r))
        std::abort();
    return 0;
}
