/*
 * Covers loading shared libraries by path or by name, and reading versions from libraries and app
 * bundles, with probe libraries whose paths come from macros. LoadSharedLibrary turns a .dll name
 * into .so and accepts absolute paths only, the raw form leaves the name alone, and the
 * search-path form accepts bare names only. Two tests change the process's working folder to show
 * that it is not searched, and put it back afterwards. The version tests expect the caller's
 * fallback when no version is found.
 */
#include "Foundation/FileInfo.h"
#include "Foundation/SharedLibrary.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

constexpr int kBindNow = 2;
using VersionFunction = const char* (*)();

// Cuts three characters without looking, so the path must end in ".so": "/a/p.so" with ".dll"
// gives "/a/p.dll".
std::string withSuffix(const std::string& path, const std::string& suffix)
{
    return path.substr(0, path.size() - 3) + suffix; // replaces ".so"
}

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Writes only the property list, at the place where a bundle keeps it. An empty version leaves the
// key present with an empty string.
void makeBundle(const fs::path& bundle, const std::string& version)
{
    writeFile(bundle / "Contents" / "Info.plist",
              "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleName</key>\n\t<string>Host</string>\n"
              "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n</dict>\n</plist>\n");
}

} // namespace

TEST(SharedLibrary, MangleTable)
{
    // The first lower-case ".dll" and everything after it give way to ".so", wherever it stands:
    // "a.dllb/c.dll" becomes "a.so". Without the dot, or in capitals, nothing changes.
    const std::pair<const char*, const char*> cases[] = {
        {"Plugin.dll", "Plugin.so"},       {"Plugin.DLL", "Plugin.DLL"}, {"a.dl", "a.dl"},
        {"dll", "dll"},                    {".dll", ".so"},             {"x.dll.bak", "x.so"},
        {"a.dllb/c.dll", "a.so"},          {"lib.so", "lib.so"},        {"noext", "noext"},
        {"", ""},                          {"/opt/k/Base.dll", "/opt/k/Base.so"},
    };
    for (const auto& [name, mangled] : cases)
        EXPECT_EQ(MangleSharedLibraryFileName(name), mangled) << name;
}

TEST(SharedLibrary, LoadsLooksUpAndFrees)
{
    SharedLibrary* library = LoadSharedLibrary(KVN_VERSION_PROBE, kBindNow);
    ASSERT_NE(library, nullptr);
    auto version = reinterpret_cast<VersionFunction>(GetFunction(library, "KVN_GetDllVersion"));
    ASSERT_NE(version, nullptr);
    // The text comes from the library, so it has to be read before the library is freed.
    EXPECT_STREQ(version(), "3.14.15");
    EXPECT_EQ(GetFunction(library, "KVN_NoSuchSymbol"), nullptr);
    EXPECT_EQ(FreeSharedLibrary(library), 0);
}

TEST(SharedLibrary, DllNameOpensTheSoFile)
{
    SharedLibrary* library = LoadSharedLibrary(withSuffix(KVN_VERSION_PROBE, ".dll").c_str(), kBindNow);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetFunction(library, "KVN_GetDllVersion"), nullptr);
    FreeSharedLibrary(library);
    // The raw form takes the name as it is.
    EXPECT_EQ(LoadSharedLibraryRaw(withSuffix(KVN_VERSION_PROBE, ".dll").c_str(), kBindNow), nullptr);
}

TEST(SharedLibrary, OpensAbsolutePathsOnly)
{
    fs::path probe(KVN_VERSION_PROBE);
    // The working folder belongs to the whole process, so it is saved here and restored for the
    // tests that follow.
    fs::path previous = fs::current_path();
    fs::current_path(probe.parent_path());
    // Present in the working folder and in the loader's search path, refused all the same.
    EXPECT_EQ(LoadSharedLibrary(probe.filename().c_str(), kBindNow), nullptr);
    EXPECT_EQ(LoadSharedLibrary(("./" + probe.filename().string()).c_str(), kBindNow), nullptr);
    EXPECT_EQ(LoadSharedLibrary("libc.so.6", kBindNow), nullptr);
    EXPECT_EQ(LoadSharedLibrary(nullptr, kBindNow), nullptr);
    fs::current_path(previous);
    // An absolute path passes the form check, so this null comes from the failed load.
    EXPECT_EQ(LoadSharedLibrary("/no/such/library.so", kBindNow), nullptr);
}

TEST(SharedLibrary, BareNamesGoThroughTheLoadersSearchButNeverTheWorkingFolder)
{
    SharedLibrary* libc = LoadSharedLibraryFromSearchPath("libc.so.6", kBindNow);
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(GetFunction(libc, "strlen"), nullptr);
    FreeSharedLibrary(libc);

    fs::path probe(KVN_VERSION_PROBE);
    fs::path previous = fs::current_path();
    fs::current_path(probe.parent_path());
    EXPECT_EQ(LoadSharedLibraryFromSearchPath(probe.filename().c_str(), kBindNow), nullptr);
    EXPECT_EQ(LoadSharedLibraryFromSearchPath(("./" + probe.filename().string()).c_str(), kBindNow), nullptr);
    // Even the full path of a loadable library is refused here: this form takes bare names, the
    // opposite of LoadSharedLibrary.
    EXPECT_EQ(LoadSharedLibraryFromSearchPath(KVN_VERSION_PROBE, kBindNow), nullptr);
    EXPECT_EQ(LoadSharedLibraryFromSearchPath(nullptr, kBindNow), nullptr);
    // A search path with an empty or relative entry would reach the working folder.
    for (const char* path : {"/usr/lib:", ":/usr/lib", "/usr/lib::/lib", "lib"}) {
        // The loader reads this variable when the program starts, so setting it now does not alter
        // its search. The null has to come from the function's own check of the value, since libc
        // was found above.
        testsupport::ScopedEnv env("LD_LIBRARY_PATH", path);
        EXPECT_EQ(LoadSharedLibraryFromSearchPath("libc.so.6", kBindNow), nullptr) << path;
    }
    fs::current_path(previous);
}

TEST(FileInfo, LibraryVersions)
{
    EXPECT_EQ(Korvane::FileInfo::getFileVersion(KVN_VERSION_PROBE, "0.0"), "3.14.15");
    // A library without a version gives the caller's fallback.
    EXPECT_EQ(Korvane::FileInfo::getFileVersion(KVN_PLAIN_PROBE, "0.0"), "0.0");
    // Standardised first: a detour through ".." names the same file.
    fs::path probe(KVN_VERSION_PROBE);
    // Turns /a/b/p.so into /a/b/../b/p.so.
    std::string detour = (probe.parent_path() / ".." / probe.parent_path().filename() / probe.filename()).string();
    EXPECT_EQ(Korvane::FileInfo::getFileVersion(detour.c_str(), "0.0"), "3.14.15");
}

TEST(FileInfo, BundleVersionsAndFallbacks)
{
    TempDir dir;
    makeBundle(fs::path(dir.path()) / "Host.app", "5.2.1");
    makeBundle(fs::path(dir.path()) / "Upper.APP", "7.0");
    makeBundle(fs::path(dir.path()) / "Empty.app", "");
    fs::create_directories(fs::path(dir.path()) / "Bare.app");
    writeFile(fs::path(dir.path()) / "notes.txt", "text");
    writeFile(fs::path(dir.path()) / "fake.so", "not a library");

    // A trailing slash and a capital .APP are accepted, unlike the capital .DLL above. An empty
    // version counts as none, and a text file named .so fails quietly with the fallback.
    const std::pair<std::string, std::string> cases[] = {
        {dir.path() + "/Host.app", "5.2.1"},
        {dir.path() + "/Host.app/", "5.2.1"},
        {dir.path() + "/Upper.APP", "7.0"},
        {dir.path() + "/Empty.app", "fb"},
        {dir.path() + "/Bare.app", "fb"},
        {dir.path() + "/notes.txt", "fb"},
        {dir.path() + "/fake.so", "fb"},
        {dir.path() + "/Missing.app", "fb"},
        {"", "fb"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Korvane::FileInfo::getFileVersion(path.c_str(), "fb"), expected) << path;
    // Null is tested outside the table, because a std::string can't be built from it.
    EXPECT_EQ(Korvane::FileInfo::getFileVersion(nullptr, "fb"), "fb");
    EXPECT_EQ(Korvane::FileInfo::getFileVersion(nullptr, ""), "");
}
