/*
 * Builds support archives from a logs folder in a temporary data home and reads their member names
 * and contents back. The fixture points XDG_DATA_HOME at that home before it asks for the log
 * path, then fills the folder with files that a full archive takes and with similar names that it
 * leaves out. The tests cover both kinds of archive, the turn-taking between processes through a
 * lock file, UTF-8 text and paths, and a data home that cannot be created.
 */
#include "Foundation/Converter.h"
#include "Foundation/FileTransferUtils.h"
#include "Foundation/MacLogger.h"
#include "Foundation/OskellLogUtils.h"
#include "Platform/SimHidBus.h"
#include "support/FileLocks.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Korvane::FileTransferUtils;
using Korvane::OskellLogUtils;

namespace {

struct SupportArchiveFixture : ::testing::Test {
    testsupport::TempDir home;
    testsupport::ScopedEnv xdg{"XDG_DATA_HOME", home.path()};
    // Members are initialised in the order of declaration: the path is asked for after xdg has set
    // the variable, so it lies in the temporary home.
    std::string logs = MacLogger::getLogPath();

    SupportArchiveFixture()
    {
        Korvane::Platform::SimHidBus::instance().reset();
        // A full archive leaves out Korvane_update.txt, other.txt, crashdump.dmp.old and the .lock
        // file, and also the folder made below, though its name begins like a log's.
        for (const char* name : {"Oskell.log.txt", "Oskell.log.1.zip", "Oskell.xml.2", "KorvaneDFU.log.txt",
                                 "Korvane_update.log", "Korvane_update.txt", "crashdump.dmp", "other.txt",
                                 "crashdump.dmp.old", "Oskell.log.txt.lock"})
            std::ofstream(logs + "/" + name) << name;
        fs::create_directories(logs + "/Oskell.log.folder");
        std::ofstream(logs + "/Oskell.log.folder/Oskell.log.inner") << "inner";
    }
    // A shared logger started during the test writes below this folder: its
    // stop line must land before the folder goes, or it makes it anew.
    ~SupportArchiveFixture() { MacLogger::releaseSharedInstance(); }

    std::vector<std::string> members(const std::string& archive)
    {
        std::vector<std::string> names;
        EXPECT_TRUE(FileTransferUtils::getFilesInArchive(names, archive));
        // Sorted by byte value, so expected lists must have capitals first: "UsbTopology.txt"
        // comes before "crashdump.dmp".
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(SupportArchiveFixture, NonFullHoldsTheSystemInformationAlone)
{
    const std::string archive = home.path() + "/support.zip";
    std::ofstream(archive) << "an older archive";
    OskellLogUtils::createLogArchive(Converter::ConvertUTF8ToWString(archive), L"system text", false);
    EXPECT_EQ(members(archive), std::vector<std::string>{"FullSystemInfo.txt"});
    EXPECT_FALSE(fs::exists(logs + "/UsbTopology.txt"));
}

// Processes sharing the logs folder make their archives in turn, so that
// none zips the system information another wrote there meanwhile.
TEST_F(SupportArchiveFixture, ProcessesSharingTheLogsFolderMakeTheirArchivesInTurn)
{
    const std::string archive = home.path() + "/support.zip";
    // Another process making its archive: its turn, held here.
    const int turn = ::open((logs + "/FullSystemInfo.txt.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(turn, 0);
    // An flock lock belongs to the open file description, so it also holds against a process that
    // opens the file anew.
    ASSERT_EQ(0, ::flock(turn, LOCK_EX));
    struct stat info {};
    ASSERT_EQ(0, ::fstat(turn, &info));
    const pid_t maker = ::fork();
    // The child inherits this descriptor. Unless it closes its copy, the parent's close would not
    // free the lock and the child would wait for itself; _exit then keeps it from running the
    // parent's test teardown.
    if (maker == 0) {
        ::close(turn);
        OskellLogUtils::createLogArchive(Converter::ConvertUTF8ToWString(archive), L"system text", false);
        ::_exit(0);
    }
    ASSERT_GT(maker, 0);
    int status = 0;
    bool ended = false;
    // Ends on either outcome: the child has finished, or it is seen blocked on the lock file's
    // inode. No fixed sleep has to guess how long that takes.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        // Once the child has been reaped, waitpid must not be asked for it again, so ended is
        // tested first.
        ended = ended || ::waitpid(maker, &status, WNOHANG) == maker;
        return ended || testsupport::someoneWaitsForLockOn(info.st_ino);
    }));
    EXPECT_FALSE(ended) << "the archive was made during the other's turn";
    EXPECT_FALSE(fs::exists(archive));
    ::close(turn);
    // After the lock is freed the child can finish; it is waited for here unless the loop above
    // has reaped it already.
    if (!ended) {
        ASSERT_EQ(maker, ::waitpid(maker, &status, 0));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(members(archive), std::vector<std::string>{"FullSystemInfo.txt"});
}

TEST_F(SupportArchiveFixture, FullTakesTheProductsLogFiles)
{
    const std::string archive = home.path() + "/support.zip";
    OskellLogUtils::createLogArchive(Converter::ConvertUTF8ToWString(archive), L"system text", true);
    EXPECT_EQ(members(archive),
              (std::vector<std::string>{"FullSystemInfo.txt", "KorvaneDFU.log.txt", "Korvane_update.log",
                                        "Oskell.log.1.zip", "Oskell.log.txt", "Oskell.xml.2", "UsbTopology.txt",
                                        "crashdump.dmp"}));
    std::string out;
    fs::create_directories(home.path() + "/x");
    ASSERT_TRUE(FileTransferUtils::getUnzippedFile("UsbTopology.txt", archive, home.path() + "/x", out, ""));
    // rfind with position 0 can match at the start alone, so a result of 0 means that the text
    // begins with this heading.
    EXPECT_EQ(FileTransferUtils::getFileContents(out).rfind("-------------------------\n -USB Topology", 0), 0u);
}

TEST_F(SupportArchiveFixture, TextAndPathAreUtf8)
{
    const std::string archive = home.path() + "/Süpport.zip";
    // The wide text is given by code points and compared below with UTF-8 bytes: the euro sign,
    // U+20AC, must come out as three bytes.
    OskellLogUtils::createLogArchive(Converter::ConvertUTF8ToWString(archive), L"Gr\u00f6\u00dfe \u20ac", false);
    ASSERT_TRUE(fs::exists(archive));
    std::string out;
    ASSERT_TRUE(FileTransferUtils::getUnzippedFile("FullSystemInfo.txt", archive, home.path(), out, ""));
    EXPECT_EQ(FileTransferUtils::getFileContents(out), "Größe €");
}

TEST(SupportArchiveNoUserFolder, WritesNothing)
{
    testsupport::TempDir dir;
    std::ofstream(dir.path() + "/file") << "x";
    // The data home lies below a regular file, so no folder can be created there.
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", dir.path() + "/file/data");
    // An empty base folder would turn the log path into "/logs". A machine that already has such a
    // folder cannot show the difference, so the check is then left out.
    const bool rootLogsBefore = fs::exists("/logs");
    // An older archive at the path does not survive to pass for a new one.
    std::ofstream(dir.path() + "/s.zip") << "an older archive";
    OskellLogUtils::createLogArchive(Converter::ConvertUTF8ToWString(dir.path() + "/s.zip"), L"text", true);
    EXPECT_FALSE(fs::exists(dir.path() + "/s.zip"));
    if (!rootLogsBefore) {
        EXPECT_FALSE(fs::exists("/logs"));
    }
}
