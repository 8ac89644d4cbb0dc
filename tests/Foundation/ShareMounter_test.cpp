/*
 * Exercises mounting, unmounting and downloading on simulated shares, each an smb URL backed by a
 * temporary folder. A mount takes the URL in a string and on success overwrites it with the local
 * path, which is also the key in that mounter's map of what it holds. The simulated shares are
 * common to all mounters, so one mounter meets another's mounts, and the fixture clears them
 * around each test. A download mounts the share, copies the file and has to leave the share
 * unmounted.
 */
#include "Foundation/FileTransferUtils.h"
#include "Foundation/ShareMounter.h"
#include "Platform/NetworkShares.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using Download = Korvane::FileTransferUtils::Download;
using testsupport::LogCapture;

namespace {

class Shares : public ::testing::Test {
protected:
    void SetUp() override
    {
        Korvane::Platform::clearSimulatedShares();
        // The folders come first because an output stream does not create missing parents.
        fs::create_directories(share() + "/dir");
        fs::create_directories(other());
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test reads it.
        std::ofstream(share() + "/dir/f.txt") << "from the share";
    }
    void TearDown() override { Korvane::Platform::clearSimulatedShares(); }

    std::string share() const { return dir_.path() + "/share"; }
    std::string other() const { return dir_.path() + "/other"; }
    // Kept out of SetUp so that tests can also meet shares whose folders exist but whose URLs are
    // not known.
    void offerShares()
    {
        Korvane::Platform::addSimulatedShare("smb://srv/share", share());
        Korvane::Platform::addSimulatedShare("smb://srv/other", other());
    }

    testsupport::TempDir dir_;
};

TEST(ShareUrl, UncPathBecomesSmbUrl)
{
    struct Case {
        const char* path;
        const char* url;
    } cases[] = {
        {R"(\\srv\sh\dir\f.txt)", "smb://srv/sh/dir/f.txt"},
        {R"(\\srv\sh)", "smb://srv/sh"},
        {"plain/path/f.txt", "plain/path/f.txt"},
        {"", ""},
    };
    MacShareMounter mounter;
    for (const auto& c : cases) {
        std::string text = c.path;
        mounter.adjustShareUrl(text);
        EXPECT_EQ(text, c.url) << c.path;
    }
}

TEST_F(Shares, MountResults)
{
    LogCapture log;
    std::unique_ptr<IShareMounter> mounter(createShareMounter());
    mounter->init();

    std::string unknown = "smb://srv/share";
    // A failed mount must leave the string alone, so the caller still has the URL and not a
    // half-made path.
    EXPECT_EQ(mounter->mount(unknown), Korvane::Platform::kShareNotFound);
    EXPECT_EQ(unknown, "smb://srv/share");
    EXPECT_TRUE(log.contains("mount -  Network share mount error: 2"));

    // Loops by value because mount takes a string it may write to.
    for (std::string bad : {"", "no url at all"}) {
        EXPECT_EQ(mounter->mount(bad), -1) << bad;
    }
    EXPECT_EQ(log.matching("mount -  Invalid url parameter").size(), 2u);

    offerShares();
    std::string url = "smb://srv/share";
    ASSERT_EQ(mounter->mount(url), 0);
    EXPECT_EQ(url, share());

    MacShareMounter second;
    std::string again = "smb://srv/share";
    EXPECT_EQ(second.mount(again), 17);
    EXPECT_EQ(again, "smb://srv/share");
    // The refused mount leaves no entry, so this mounter would not try to unmount the other's
    // share on exit.
    EXPECT_TRUE(second.mountPoints().empty());
    EXPECT_TRUE(log.contains("mount -  Network share already mounted!"));

    // Nothing is mounted there: the error is logged.
    EXPECT_EQ(second.unmount(other()), -1);
    EXPECT_TRUE(log.contains("unmount -  Unmounting volume error: -1"));

    // Mounted by another mounter: unmounts, with a warning.
    EXPECT_EQ(second.unmount(share()), 0);
    EXPECT_TRUE(log.contains("unmount -  mounted volume not in the map!"));

    // The first mounter's unmount now fails, and it keeps its entry, also
    // through exit.
    const auto& held = static_cast<MacShareMounter*>(mounter.get())->mountPoints();
    // An entry goes only with a successful unmount, and this share is already gone. `held` refers
    // to the live map, so the counts show the state after each call.
    EXPECT_EQ(mounter->unmount(share()), -1);
    EXPECT_EQ(held.count(share()), 1u);
    mounter->exit();
    EXPECT_EQ(held.count(share()), 1u);
}

TEST_F(Shares, PathsThatClimbOutOfTheShareAreRefused)
{
    offerShares();
    // Placed beside the share's folder, where the climbing paths really lead, so a failed download
    // is due to the refusal and not to a missing file.
    std::ofstream(dir_.path() + "/secret.txt") << "outside";
    const std::string destination = dir_.path() + "/copy.txt";
    LogCapture log;
    // Climbs directly from the root, after first going down a folder, and with forward slashes
    // mixed in.
    for (const char* source : {R"(\\srv\share\..\secret.txt)", R"(\\srv\share\dir\..\..\secret.txt)",
                               R"(\\srv\share/../secret.txt)"}) {
        EXPECT_EQ(Download().DownloadFile(source, destination), Download::kFailed) << source;
        EXPECT_FALSE(fs::exists(destination)) << source;
    }
    EXPECT_EQ(log.matching("refused a share path with a \"..\" component").size(), 3u);
    MacShareMounter mounter;
    // One step down and two up would end above the share's root.
    std::string url = "smb://srv/share/dir/../..";
    EXPECT_EQ(mounter.mount(url), Korvane::Platform::kShareNotFound);
    EXPECT_TRUE(mounter.mountPoints().empty());
    // A name that only starts with two dots stays inside.
    std::ofstream(share() + "/dir/..f.txt") << "inside";
    // The check must compare whole components: "..f.txt" is an ordinary name, although it begins
    // like a climb.
    EXPECT_EQ(Download().DownloadFile(R"(\\srv\share\dir\..f.txt)", destination), Download::kWritten);
}

TEST_F(Shares, ExitUnmountsEverythingHeld)
{
    offerShares();
    MacShareMounter mounter;
    std::string first = "smb://srv/share/dir";
    std::string second = "smb://srv/other";
    ASSERT_EQ(mounter.mount(first), 0);
    ASSERT_EQ(mounter.mount(second), 0);
    // Mounting a folder below the share's root gives the path of that folder, not of the root.
    EXPECT_EQ(first, share() + "/dir");
    EXPECT_EQ(mounter.mountPoints().size(), 2u);
    EXPECT_EQ(mounter.mountPoints().at(first), "smb://srv/share/dir");

    mounter.exit();
    EXPECT_TRUE(mounter.mountPoints().empty());
    // Both can be mounted again.
    std::string url = "smb://srv/share";
    EXPECT_EQ(mounter.mount(url), 0);
    mounter.exit();
}

TEST_F(Shares, DownloadCopiesFromTheShareAndUnmounts)
{
    offerShares();
    const std::string destination = dir_.path() + "/copy.txt";
    EXPECT_EQ(Download().DownloadFile(R"(\\srv\share\dir\f.txt)", destination), Download::kWritten);
    std::ifstream in(destination);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "from the share");

    MacShareMounter check;
    std::string url = "smb://srv/share";
    // A share that is still mounted refuses a second mount, so 0 here shows that the download
    // released it.
    EXPECT_EQ(check.mount(url), 0) << "the download left the share mounted";
    check.exit();

    // Here the share mounts and only the file is missing, which has to give the same result as a
    // failed mount.
    EXPECT_EQ(Download().DownloadFile(R"(\\srv\share\dir\missing.txt)", destination), Download::kFailed);
}

TEST_F(Shares, DownloadWithoutTheShareFailsWithItsLogLine)
{
    LogCapture log;
    const std::string destination = dir_.path() + "/copy.txt";
    // The shares are not offered in this test, so the download fails at the mount even though the
    // file exists on disk.
    EXPECT_EQ(Download().DownloadFile(R"(\\srv\share\dir\f.txt)", destination), Download::kFailed);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(log.contains("Network share mount error: 2"));
}

} // namespace
