/*
 * Checks how dialed keys travel from a key source to the receivers registered for a device path.
 * The handler is used through static calls, so its registrations outlive a test; each test has its
 * own path and removes its receivers, which are local objects, before they go away. The last test
 * replaces the stub source with a BaseHostCommand on a simulated headset.
 */
#include "DeviceManager/DeviceManager/DialKeyHandler.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "HostCommandFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hcfixture;

namespace {

struct Receiver : IDialedKeyReceiver {
    void DialedKeyArrival(const unsigned int& key) override { keys.push_back(key); }
    std::vector<unsigned int> keys;
};

// Answers a fixed key with a fixed result; the rest of the interface is unused.
struct KeySource : IHostCommandInternal {
    bool isExclusive() const override { return false; }
    bool checkCallActive() override { return false; }
    bool getMuteState() const override { return false; }
    void setMuteState(bool) override {}
    DMResult getBaseVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_FAIL; }
    void setBaseVersion(const wchar_t*) override {}
    DMResult getRemoteVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_FAIL; }
    void setRemoteVersion(const wchar_t*) override {}
    DMResult getPICVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_FAIL; }
    void setPICVersion(const wchar_t*) override {}
    DMResult getBTFWVersion(wchar_t*, uint32_t&) const override { return DM_RESULT_FAIL; }
    void setBTFWVersion(const wchar_t*) override {}
    void setHeadsetID(HeadsetType) override {}
    uint32_t getFeatureSupported() const override { return 0; }
    void setFeatureSupported(uint32_t) override {}
    void setCallerId(const wchar_t*) override {}
    void setProductId(int32_t) override {}
    void setVersionNumber(int32_t) override {}
    // The key is handed out even with a failing result, so the handler has to go by the result and
    // not by the value.
    DMResult retrieveDialedKey(uint32_t& k) override
    {
        k = key;
        return result;
    }
    uint32_t key = 0;
    DMResult result = DM_RESULT_SUCCESS;
};

TEST(DialKeyHandler, RegistrationAnswers)
{
    Receiver a;
    const std::wstring path = L"dial-registration";
    // A path without an entry answers FAIL, while a known path without this receiver answers
    // NOT_FOUND.
    EXPECT_EQ(DialKeyHandler::UnRegister(L"dial-never-registered", &a), DM_RESULT_FAIL);
    EXPECT_EQ(DialKeyHandler::Register(path, &a), DM_RESULT_SUCCESS);
    EXPECT_EQ(DialKeyHandler::Register(path, &a), DM_RESULT_FAIL);
    EXPECT_EQ(DialKeyHandler::Register(path, nullptr), DM_RESULT_ILLEGAL_ARGUMENT);
    Receiver stranger;
    EXPECT_EQ(DialKeyHandler::UnRegister(path, &stranger), DM_RESULT_NOT_FOUND);
    EXPECT_EQ(DialKeyHandler::UnRegister(path, &a), DM_RESULT_SUCCESS);
    // The entry stays: unregistering again finds it.
    EXPECT_EQ(DialKeyHandler::UnRegister(path, &a), DM_RESULT_NOT_FOUND);
}

TEST(DialKeyHandler, DeliversKeysButNotTheNoKeyValueOrAFailedRead)
{
    const std::wstring path = L"dial-delivery";
    Receiver a, b;
    ASSERT_EQ(DialKeyHandler::Register(path, &a), DM_RESULT_SUCCESS);
    // The repeated registration must not double the deliveries: each key is expected once in
    // a.keys.
    DialKeyHandler::Register(path, &a);
    ASSERT_EQ(DialKeyHandler::Register(path, &b), DM_RESULT_SUCCESS);
    struct Case {
        uint32_t key;
        DMResult result;
    };
    // Key 0 counts as a key. 255 is dropped although its read succeeds, and 7 because its read
    // fails, so the four arrivals leave 0 and 9.
    for (Case c : {Case{0, DM_RESULT_SUCCESS}, Case{255, DM_RESULT_SUCCESS}, Case{7, DM_RESULT_FAIL},
                   Case{9, DM_RESULT_SUCCESS}}) {
        KeySource source;
        source.key = c.key;
        source.result = c.result;
        DialKeyHandler::DialedKeyArrival(path, &source);
    }
    // With a null source, this holds only if the unknown path is dropped before the source is
    // used.
    DialKeyHandler::DialedKeyArrival(L"dial-unknown-path", nullptr);
    EXPECT_EQ(a.keys, (std::vector<unsigned int>{0, 9}));
    EXPECT_EQ(b.keys, (std::vector<unsigned int>{0, 9}));
    DialKeyHandler::UnRegister(path, &a);
    DialKeyHandler::UnRegister(path, &b);
}

// The key comes from feature value 0x9B of the device, through the host command.
TEST(DialKeyHandler, KeyReadFromTheHostCommand)
{
    // Declared outside the block because it serves two headsets in turn.
    std::unique_ptr<BaseHostCommand, IDisposableDeleter> command;
    {
        Headset headset;
        command.reset(new BaseHostCommand(headset.device));
        ASSERT_EQ(command->SendDTMFKey(5), DM_RESULT_SUCCESS);
        const std::wstring path = headset.path;
        Receiver r;
        ASSERT_EQ(DialKeyHandler::Register(path, &r), DM_RESULT_SUCCESS);
        DialKeyHandler::DialedKeyArrival(path, command.get());
        EXPECT_EQ(r.keys, (std::vector<unsigned int>{5}));
        DialKeyHandler::UnRegister(path, &r);
        // Needed before the brace: the headset would otherwise be destroyed while the command
        // still refers to it.
        command.reset();
    }

    // A device without the usage answers 5 and nothing is written.
    sim::DescriptorBuilder b;
    b.usagePage(kVendorPage).usage(0x01).collection(sim::kApplication);
    // One output bit with usage 0x9E and seven bits of padding fill the byte of report 2; usage
    // 0x9B is left out.
    b.reportId(2).logical(0, 1).reportSize(1).reportCount(1).usage(0x9E).output(kVar).outputPadding(7);
    b.endCollection();
    Headset plain(b.bytes());
    command.reset(new BaseHostCommand(plain.device));
    // Capture starts after the command is built, so entries from its construction are not
    // searched.
    testsupport::LogCapture log;
    EXPECT_EQ(command->SendDTMFKey(5), DM_RESULT_NOT_SUPPORTED);
    // The key write logs no entry of its own, only the command does.
    EXPECT_TRUE(log.contains("SendDTMFKey"));
    EXPECT_FALSE(log.contains("setDialedKey"));
    // Preset to a nonzero value to show that a failed read still writes 0.
    uint32_t key = 9;
    EXPECT_EQ(command->retrieveDialedKey(key), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(plain.sim.writes().empty());
    // The command's usage objects refer to the headset's attributes.
    command.reset();
}

} // namespace
