/*
 * Two threads rewrite one software-lock file 200 times each, one with a single id and one with
 * every id, while a third keeps reading it. The reader accepts just these two sets, so a cut or
 * merged file counts as bad.
 */
#include "Settings/SoftwareLocks.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

using Korvane::SoftwareLocks::read;
using Korvane::SoftwareLocks::ReadResult;
using Korvane::SoftwareLocks::write;

TEST(SoftwareLocksThreads, ConcurrentWritersNeverLeaveAMixedOrCutFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/device2EA.config";
    std::set<NDevSettingId> few{DS_ringTonePstn};
    std::set<NDevSettingId> many;
    for (int i = 0; i < kDevSettingCount; ++i)
        many.insert(static_cast<NDevSettingId>(i));
    // The file must exist before the reader starts, as a missing one would count as bad.
    ASSERT_TRUE(write(path, few));

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done) {
            std::set<NDevSettingId> seen;
            if (read(path, seen) != ReadResult::Read || (seen != few && seen != many))
                ++bad;
        }
    });
    auto writer = [&](const std::set<NDevSettingId>& locks) {
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(write(path, locks));
    };
    // std::thread copies its arguments, so each writer works on a set of its own.
    std::thread a(writer, few);
    std::thread b(writer, many);
    a.join();
    b.join();
    done = true;
    reader.join();
    EXPECT_EQ(0, bad.load());
    // No temporary file is left behind, only the file the writers lock.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files.insert(entry.path().filename().string());
    EXPECT_EQ((std::set<std::string>{"device2EA.config", "device2EA.config.lock"}), files);
}
