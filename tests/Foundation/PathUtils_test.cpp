/*
 * Checks the paths worked out for resources, plug-ins, user data and temporary files, and the
 * helpers that escape, split and parse path text. The fixture directs HOME, XDG_DATA_HOME and
 * TMPDIR into a temporary folder, and each test then picks a layout through the resource setter,
 * the OSKELL_RESOURCE_DIR variable or neither. The setter wins over the variable, and without both
 * the folder of the running executable counts. Since the setter's value and the environment belong
 * to the whole process, the fixture must undo the setter after each test.
 */
#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

namespace fs = std::filesystem;
using Korvane::PathUtils;
using testsupport::ScopedEnv;

namespace {

std::string N(const std::wstring& s) { return Converter::PathToString(s); }

std::string hostContentsFolder()
{
    // Drops the file name and one more folder: an executable at /b/bin/tests gives /b.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().lexically_normal().string();
}

class PathUtilsTest : public ::testing::Test {
protected:
    // root_ is copied from dir_, so dir_ has to be declared before it; the variables below are
    // then built from root_.
    PathUtilsTest() : root_(dir_.path())
    {
        home_.emplace("HOME", root_ + "/home");
        xdg_.emplace("XDG_DATA_HOME", root_ + "/data");
        tmpdir_.emplace("TMPDIR", root_ + "/tmp");
        resources_.emplace("OSKELL_RESOURCE_DIR", std::nullopt);
        fs::create_directories(root_ + "/home");
        fs::create_directories(root_ + "/tmp");
    }
    // The setter is static, so its value would outlive the fixture and decide the paths in later
    // tests.
    ~PathUtilsTest() override { PathUtils::setResourceDirectory(""); }

    testsupport::TempDir dir_;
    std::string root_;
    std::optional<ScopedEnv> home_, xdg_, tmpdir_, resources_;
};

} // namespace

TEST_F(PathUtilsTest, SdkFrameworkLayout)
{
    // Neither the framework nor its Resources folder is created, so the results follow from the
    // path text. The "SDK" at the end of the framework's name is what sets this layout apart from
    // the one in the next test.
    const std::string framework = root_ + "/Host.app/Oskell3GSDK.framework";
    const std::string resources = framework + "/Resources";
    // Given with a slash at the end. Of the results below, the property file directory ends in a
    // slash, while the common data directory, for the same folder, does not.
    PathUtils::setResourceDirectory(resources + "/");

    EXPECT_EQ(N(PathUtils::getInstalledDevicesFileName()), resources + "/KorvaneDevicesSDK.xml");
    std::wstring dll = L"keep";
    EXPECT_EQ(PathUtils::getOskellDllDirectory(dll), 0);
    EXPECT_EQ(N(dll), resources);
    EXPECT_EQ(N(OskellFrameworkUtil::instance().getCurrentPath()), framework);
    EXPECT_EQ(N(PathUtils::getPluginDirectory()), framework);
    EXPECT_EQ(N(PathUtils::getDevicePluginDirectory()), framework + "/DevicePlugins");
    EXPECT_EQ(N(PathUtils::getCsrHidDfuLibraryPath()), framework + "/DevicePlugins/CsrHidDfu.so");
    EXPECT_EQ(N(PathUtils::getSoftphonePluginDirectory()), framework + "/SoftphonePlugins");
    // The call appends to the list: the entry already there stays, and the new one lands at index
    // 1.
    std::vector<std::wstring> list = {L"first"};
    EXPECT_EQ(PathUtils::getSoftphonePluginDirectoryList(list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(N(list[1]), framework + "/SoftphonePlugins");

    std::wstring install;
    EXPECT_EQ(PathUtils::getOskellInstallDirectory(install), 0);
    // The install directory is the folder that holds Host.app, while the host path is Host.app
    // itself.
    EXPECT_EQ(N(install), root_);
    std::string text;
    EXPECT_EQ(PathUtils::getOskellHostPath(text), 0);
    EXPECT_EQ(text, root_ + "/Host.app");
    EXPECT_EQ(PathUtils::getOskellPropFileDirectory(text), 0);
    EXPECT_EQ(text, resources + "/");
    EXPECT_EQ(PathUtils::getCommonAppDataDirectory(text), 0);
    EXPECT_EQ(text, resources);
    EXPECT_EQ(PathUtils::getTrustedCertFile(), resources + "/ca-bundle.crt");
    EXPECT_EQ(N(PathUtils::getDefaultConfigFilePath()), resources + "/Oskell.config");
}

TEST_F(PathUtilsTest, RuntimeFrameworkFromEnvironmentAndSetterPrecedence)
{
    const std::string resources = root_ + "/lib/Oskell3G.framework/Resources";
    ScopedEnv env("OSKELL_RESOURCE_DIR", resources);

    EXPECT_EQ(N(PathUtils::getInstalledDevicesFileName()), resources + "/KorvaneDevices.xml");
    std::wstring dll = L"keep";
    EXPECT_EQ(PathUtils::getOskellDllDirectory(dll), 0);
    // Outside the SDK layout the call still returns 0 but leaves the string as it was, so a 0
    // alone does not tell a caller that a directory was filled in.
    EXPECT_EQ(dll, L"keep");
    // Plug-in folders lie in the host's contents folder.
    const std::string host = hostContentsFolder();
    EXPECT_EQ(N(PathUtils::getPluginDirectory()), host);
    EXPECT_EQ(N(PathUtils::getDevicePluginDirectory()), host + "/DevicePlugins");
    EXPECT_EQ(N(PathUtils::getSoftphonePluginDirectory()), host + "/SoftphonePlugins");
    std::string languages;
    EXPECT_EQ(PathUtils::getOskellLanguagesDirectory(languages), 0);
    EXPECT_EQ(languages, fs::read_symlink("/proc/self/exe").parent_path().string());

    PathUtils::setResourceDirectory(root_ + "/other/Resources");
    // The setter takes precedence while the variable is still set; once the setter is cleared
    // below, the variable counts again.
    EXPECT_EQ(N(PathUtils::getDefaultConfigFilePath()), root_ + "/other/Resources/Oskell.config");
    PathUtils::setResourceDirectory("");
    EXPECT_EQ(N(PathUtils::getDefaultConfigFilePath()), resources + "/Oskell.config");
}

TEST_F(PathUtilsTest, ResourceLookup)
{
    const std::string resources = root_ + "/Oskell3G.framework/Resources";
    // A folder with a resource's name, to show that existing is not enough and that the lookup
    // wants a regular file.
    fs::create_directories(resources + "/folder.raw");
    std::ofstream(resources + "/ring.raw") << "x";
    PathUtils::setResourceDirectory(resources);

    EXPECT_EQ(N(PathUtils::getPathForResourceWithName("ring.raw")), resources + "/ring.raw");
    // Absent (or not a regular file): the host-side path, untested.
    EXPECT_EQ(N(PathUtils::getPathForResourceWithName("missing.raw")), hostContentsFolder() + "/Resources/missing.raw");
    EXPECT_EQ(N(PathUtils::getPathForResourceWithName("folder.raw")), hostContentsFolder() + "/Resources/folder.raw");
}

TEST_F(PathUtilsTest, UserFolderFromXdgOrHome)
{
    // glibc's short name of the running program; it is the last part of the user folder, so
    // programs with different names get separate folders.
    const std::string name = program_invocation_short_name;
    std::string out;
    EXPECT_EQ(PathUtils::getUserAppDataDirectory(out), 0);
    const std::string user = root_ + "/data/Korvane/" + name;
    EXPECT_EQ(out, user);
    // Asking for the user folder creates it. The three getters below merely name paths in its
    // "Korvane" subfolder, which is still absent afterwards, so a writer has to create it first.
    EXPECT_TRUE(fs::is_directory(user));
    EXPECT_EQ(N(PathUtils::getUserConfigFilePath()), user + "/Korvane/OskellUser.config");
    EXPECT_EQ(N(PathUtils::getDeviceConfigPath()), user + "/Korvane");
    EXPECT_EQ(N(PathUtils::getNotificationsScheduleFilePath()), user + "/Korvane/NotificationsSchedule.json");
    EXPECT_FALSE(fs::exists(user + "/Korvane"));

    // A missing XDG_DATA_HOME and a relative one are treated alike: both fall back to .local/share
    // below HOME.
    for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/data")}) {
        ScopedEnv unset("XDG_DATA_HOME", xdg);
        EXPECT_EQ(PathUtils::getUserAppDataDirectory(out), 0);
        EXPECT_EQ(out, root_ + "/home/.local/share/Korvane/" + name);
    }
}

TEST_F(PathUtilsTest, ProcessNamesThatNameNoFolderAreNotUsed)
{
    const std::string exeName = fs::read_symlink("/proc/self/exe").filename().string();
    char* const original = program_invocation_short_name;
    // Used as a folder name, "" and "." would give the shared Korvane folder itself and ".." its
    // parent, so the executable's file name is taken instead.
    for (const char* name : {"", ".", ".."}) {
        // The global is a plain char*, so it needs a writable buffer. This one dies at the end of
        // each round, which is why the original pointer is put back after the loop.
        std::string stand = name;
        program_invocation_short_name = stand.data();
        std::string out;
        EXPECT_EQ(PathUtils::getUserAppDataDirectory(out), 0) << '"' << name << '"';
        EXPECT_EQ(out, root_ + "/data/Korvane/" + exeName) << '"' << name << '"';
    }
    // Reached even when a check in the loop fails, because EXPECT, unlike ASSERT, does not leave
    // the test.
    program_invocation_short_name = original;
}

TEST_F(PathUtilsTest, UserFolderUnavailable)
{
    // A regular file in the place of the data home makes creating folders below it fail, whatever
    // rights the user has.
    std::ofstream(root_ + "/blocker") << "file";
    ScopedEnv xdg("XDG_DATA_HOME", root_ + "/blocker");
    std::string out = "unchanged";
    // On failure the status is 1 and the output keeps its old value; the getters that build on the
    // user folder return an empty path.
    EXPECT_EQ(PathUtils::getUserAppDataDirectory(out), 1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(PathUtils::getUserConfigFilePath(), L"");
    EXPECT_EQ(PathUtils::getDeviceConfigPath(), L"");
    EXPECT_EQ(PathUtils::getNotificationsScheduleFilePath(), L"");
}

TEST_F(PathUtilsTest, PrivateTemporaryFolder)
{
    // The user id is part of the name, so users who share one TMPDIR do not meet in the same
    // folder.
    const std::string expected = root_ + "/tmp/oskell-" + std::to_string(geteuid());
    std::string out;
    ASSERT_TRUE(PathUtils::getTemporaryPath(out));
    EXPECT_EQ(out, expected);
    struct stat st {};
    // lstat does not follow links, so S_ISDIR holds for a real folder and not for a link to one.
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the set-id and sticky bits too, so the mode must be 0700 with none of
    // these added.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A folder of ours opened up to others is narrowed again.
    chmod(expected.c_str(), 0777);
    ASSERT_TRUE(PathUtils::getTemporaryPath(out));
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::string file;
    ASSERT_TRUE(PathUtils::getTemporaryFile(file));
    EXPECT_TRUE(std::regex_match(file, std::regex(expected + "/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.tmp"))) << file;
    // The call hands out a name and creates no file; the caller has to create it.
    EXPECT_FALSE(fs::exists(file));
    std::string second;
    ASSERT_TRUE(PathUtils::getTemporaryFile(second));
    EXPECT_NE(file, second);
}

TEST_F(PathUtilsTest, TemporaryFolderRefusesWhatIsNotOurFolder)
{
    const std::string name = "/oskell-" + std::to_string(geteuid());
    // A link planted at the name, and a plain file there.
    fs::create_directories(root_ + "/elsewhere");
    fs::create_directories(root_ + "/linked");
    // The link leads to an existing folder of the same user, so a check that followed links would
    // accept it. It has to be refused for being a link.
    fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/linked" + name);
    fs::create_directories(root_ + "/filed");
    std::ofstream(root_ + "/filed" + name) << "x";
    for (const char* base : {"/linked", "/filed"}) {
        SCOPED_TRACE(base);
        ScopedEnv tmp("TMPDIR", root_ + base);
        std::string out = "unchanged";
        EXPECT_FALSE(PathUtils::getTemporaryPath(out));
        // After a refusal the output still holds the old text, so a caller must look at the result
        // before using the path.
        EXPECT_EQ(out, "unchanged");
        EXPECT_FALSE(PathUtils::getTemporaryFile(out));
    }
}

TEST_F(PathUtilsTest, FileSizes)
{
    std::ofstream(root_ + "/five") << "12345";
    EXPECT_EQ(PathUtils::getFileSize(root_ + "/five"), 5u);
    // Folders, missing files and an empty path all give 0, so a size of 0 does not prove that an
    // empty file is there.
    EXPECT_EQ(PathUtils::getFileSize(root_ + "/home"), 0u);
    EXPECT_EQ(PathUtils::getFileSize(root_ + "/missing"), 0u);
    EXPECT_EQ(PathUtils::getFileSize(""), 0u);
}

TEST(PathUtils, ShortPathEscapes)
{
    // Escaping goes byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9. A percent sign is
    // escaped as well, so a path that went through twice would change again, from %20 to %2520.
    EXPECT_EQ(PathUtils::getShortPath("/Users/a b/caf\xC3\xA9%\"<>{}|\\^`.txt"),
              "/Users/a%20b/caf%C3%A9%25%22%3C%3E%7B%7D%7C%5C%5E%60.txt");
    // Characters with a meaning in URLs, such as ?, #, & and =, pass through unchanged.
    EXPECT_EQ(PathUtils::getShortPath("/a-b_c.d~e/f?g=h&i#j"), "/a-b_c.d~e/f?g=h&i#j");
}

TEST(PathUtils, PathFilename)
{
    struct Case {
        std::string path;
        std::string name;
    };
    // A path that ends in a slash gives ".", an empty one gives "". The name of 1100 characters is
    // cut to 1023, which with the terminator fills the 1024 bytes of the buffer.
    const Case cases[] = {
        {"/a/b/file.txt", "file.txt"},
        {"/a/b/", "."},
        {"file", "file"},
        {"", ""},
        {"/a/" + std::string(1100, 'n'), std::string(1023, 'n')},
    };
    for (const auto& c : cases) {
        char out[1024];
        // Filled with a visible character, so the zero that ends the name must come from the call.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(PathUtils::getPathFilename(out, c.path), 0);
        EXPECT_EQ(std::string(out), c.name) << c.path;
    }
}

TEST(PathUtils, VidPidFromDevicePath)
{
    struct Case {
        const wchar_t* path;
        bool found;
        unsigned short vid;
        unsigned short pid;
    };
    // Digits are lower-case hex and the low 16 bits are kept, so 12345 gives 0x2345. Another
    // character ends the number: "02Ea" gives 0x02, while in "3A5C" the A stands where "_pid_" has
    // to follow, so nothing is found. A pair without digits is passed over and the search goes on,
    // as "vid__pid_1 vid_7_pid_8" shows with 7 and 8.
    const Case cases[] = {
        {L"HID_Device:vid_3a5c_pid_02ea_lid_14100000_mi_00_mo_00_mf_00_pu_05_pup_0b", true, 0x3A5C, 0x02EA},
        {L"vid_1_pid_2 vid_3_pid_4", true, 1, 2},
        {L"vid_12345_pid_abcde", true, 0x2345, 0xBCDE},
        {L"vid_3A5C_pid_02ea", false, 0, 0},
        {L"vid_3a5c_pid_02Ea", true, 0x3A5C, 0x02},
        {L"vid_3a5c_pid_E", false, 0, 0},
        {L"vid__pid_1 vid_7_pid_8", true, 7, 8},
        {L"vid_1_pid_", false, 0, 0},
        {L"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting from 99 shows that a failed search sets both outputs to 0 and does not leave
        // them alone.
        unsigned short vid = 99;
        unsigned short pid = 99;
        EXPECT_EQ(Korvane::get_vid_pid_from_device_path(c.path, vid, pid), c.found) << N(c.path);
        EXPECT_EQ(vid, c.vid) << N(c.path);
        EXPECT_EQ(pid, c.pid) << N(c.path);
    }
    // A very long digit run keeps its low 16 bits.
    unsigned short vid = 0;
    unsigned short pid = 0;
    EXPECT_TRUE(Korvane::get_vid_pid_from_device_path(L"vid_" + std::wstring(5000, L'f') + L"1_pid_2", vid, pid));
    // The last four digits of the run are f, f, f and 1.
    EXPECT_EQ(vid, 0xFFF1);
}

TEST_F(PathUtilsTest, WithoutFrameworkResourcesLieBesideTheRuntimeCode)
{
    // The tests link the runtime into their executable, outside any framework folder.
    const std::string beside = fs::read_symlink("/proc/self/exe").parent_path().string();
    // The fixture leaves both the setter and the variable without a value, so the path comes from
    // the discovery.
    EXPECT_EQ(N(OskellFrameworkUtil::instance().discoveredFrameworkPath()), beside);
    EXPECT_FALSE(OskellFrameworkUtil::instance().discoveredSdkMode());
    std::string common;
    EXPECT_EQ(PathUtils::getCommonAppDataDirectory(common), 0);
    EXPECT_EQ(common, beside + "/Resources");
    EXPECT_EQ(N(PathUtils::getInstalledDevicesFileName()), beside + "/Resources/KorvaneDevices.xml");
}
