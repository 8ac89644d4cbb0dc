/*
 * Checks the asynchronous requests of device handles: a getter returns a future, the device's
 * answer completes the futures waiting for it, a request that cannot be sent settles its future at
 * once, and destroying the handle breaks those still open. The first tests use simulated devices,
 * reading what was written with requests() and replying with answer(). The last one wraps
 * ConnectedHeadset, a fake whose settings record the requests and whose answerLocks() replies
 * through the callback the handle registered.
 */
#include "HandlesFixture.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "support/LogCapture.h"

using namespace handlestest;

namespace {

// An upper limit, not a delay: answers travel over the simulated bus and arrive later. Futures
// that must settle inside the call itself are checked without it.
constexpr auto kAnswerWait = std::chrono::seconds(5);

} // namespace

TEST_F(Handles, PasswordAnswersCompleteEveryPendingRequestCutAtTheFirstZero)
{
    testsupport::LogCapture log;
    auto handle = handleOf(kPipeDevice);
    std::future<std::string> one = handle->GetPassword();
    std::future<std::string> two = handle->GetPassword();
    // Both calls write a request of their own, although the single answer below completes the two
    // futures together.
    ASSERT_EQ(2u, requests(pipe).size());
    EXPECT_EQ(0x11, requests(pipe)[0][1]);
    EXPECT_FALSE(ready(one));
    answer(pipe, passwordAnswer("k3yZ"));
    ASSERT_TRUE(ready(one, kAnswerWait));
    ASSERT_TRUE(ready(two, kAnswerWait));
    EXPECT_EQ("k3yZ", one.get());
    EXPECT_EQ("k3yZ", two.get());

    // Thirty bytes without a zero, and an empty field.
    std::future<std::string> full = handle->GetPassword();
    // The text fills the field and leaves no room for a terminating zero, so its end has to come
    // from the field's length.
    answer(pipe, passwordAnswer(std::string(30, 'q')));
    ASSERT_TRUE(ready(full, kAnswerWait));
    EXPECT_EQ(std::string(30, 'q'), full.get());
    // An empty answer is a valid result and gives an empty string, unlike a failed request, which
    // throws.
    std::future<std::string> none = handle->GetPassword();
    answer(pipe, passwordAnswer(""));
    ASSERT_TRUE(ready(none, kAnswerWait));
    EXPECT_EQ("", none.get());

    // Setting one sends its bytes; no line shows them.
    ASSERT_EQ(DM_RESULT_SUCCESS, handle->SetPassword("s3cr"));
    const std::vector<uint8_t> set = requests(pipe).back();
    // Report id, command 0x10, the length 4, then the four characters. The rest of the report is
    // not compared.
    EXPECT_EQ((std::vector<uint8_t>{kPipeReport, 0x10, 4, 's', '3', 'c', 'r'}),
              std::vector<uint8_t>(set.begin(), set.begin() + 7));
    // The log is searched for the plain text and for spaced hex in either case: "k3yZ" is 6b 33 79
    // 5a. The bytes of "s3cr" contain no hex letters, so both of its spellings look the same.
    for (const char* secret : {"k3yZ", "6b 33 79 5a", "6B 33 79 5A", "s3cr", "73 33 63 72", "73 33 63 72"})
        EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(Handles, APasswordThatCannotBeReadIsNoEmptyPassword)
{
    auto handle = handleOf(kPipeDevice);
    // One output transfer will fail, which hits the request GetPassword is about to send. No
    // answer can follow, so the future has to be settled by the time the call returns.
    simOf(pipe).failNext(1, Korvane::Platform::io::kError, Korvane::Platform::SimTransferFilter::Output);
    std::future<std::string> password = handle->GetPassword();
    ASSERT_TRUE(ready(password));
    EXPECT_THROW(password.get(), DevMgrExc);
}

TEST_F(Handles, FirstGenerationLocksAreTheUnionOfTheAnswer)
{
    auto handle = handleOf(kPipeDevice);
    std::future<unsigned int> one = handle->HID1_GetFeatureLock();
    std::future<unsigned int> two = handle->HID1_GetFeatureLock();
    // Sent last, so the command byte 0x16 checked next belongs to this second-generation request.
    std::future<std::set<unsigned int>> hid2Request = handle->HID2_GetFeatureLock();
    EXPECT_EQ(0x16, requests(pipe).back()[1]);
    // One answer completes both first-generation futures with 0x0101 and leaves the
    // second-generation one open, since the two kinds wait separately.
    answer(pipe, lockAnswer(0x0101));
    ASSERT_TRUE(ready(one, kAnswerWait));
    ASSERT_TRUE(ready(two, kAnswerWait));
    EXPECT_EQ(0x0101u, one.get());
    EXPECT_EQ(0x0101u, two.get());
    EXPECT_FALSE(ready(hid2Request)); // waits for an answer of its own generation

    ASSERT_EQ(DM_RESULT_SUCCESS, handle->HID1_SetFeatureLock(0x20001));
    const std::vector<uint8_t> set = requests(pipe).back();
    // The mask goes out as four bytes, lowest first: 0x00020001 becomes 01 00 02 00, and the third
    // byte of the report is that length.
    EXPECT_EQ((std::vector<uint8_t>{kPipeReport, 0x15, 4, 0x01, 0x00, 0x02, 0x00}),
              std::vector<uint8_t>(set.begin(), set.begin() + 7));

    simOf(pipe).failNext(1, Korvane::Platform::io::kError, Korvane::Platform::SimTransferFilter::Output);
    std::future<unsigned int> failed = handle->HID1_GetFeatureLock();
    ASSERT_TRUE(ready(failed));
    // A failed lock request settles with 0 instead of throwing as the password request does.
    EXPECT_EQ(0u, failed.get());
}

TEST_F(Handles, SecondGenerationLocksAreSettingIds)
{
    auto handle = handleOf(kHid2Device);
    // The mirror image of the first-generation test: this request stays open when a
    // second-generation device answers.
    std::future<unsigned int> hid1Request = handle->HID1_GetFeatureLock();
    std::future<std::set<unsigned int>> locks = handle->HID2_GetFeatureLock();
    answer(hid2, lockAnswer(0x0400)); // the word 0x0400 is the code of setting 17
    ASSERT_TRUE(ready(locks, kAnswerWait));
    EXPECT_EQ(std::set<unsigned int>{17}, locks.get());
    EXPECT_FALSE(ready(hid1Request));

    std::set<unsigned int> ids = {6, 7, 17};
    ASSERT_EQ(DM_RESULT_SUCCESS, handle->HID2_SetFeatureLock(ids));
    const std::vector<uint8_t> set = requests(hid2).back();
    // Three ids need two words, because 6 and 7 share the code 0x0F1A. Words go out low byte
    // first, so 0x0400 for id 17 becomes 00 04 and 0x0F1A becomes 1A 0F, four bytes in all.
    EXPECT_EQ((std::vector<uint8_t>{kPipeReport, 0x15, 4, 0x00, 0x04, 0x1A, 0x0F}),
              std::vector<uint8_t>(set.begin(), set.begin() + 7));

    simOf(hid2).failNext(1, Korvane::Platform::io::kError, Korvane::Platform::SimTransferFilter::Output);
    std::future<std::set<unsigned int>> failed = handle->HID2_GetFeatureLock();
    ASSERT_TRUE(ready(failed));
    // Failure is a set holding the one marker value, so a caller can tell it from an empty set,
    // which means that no setting is locked.
    EXPECT_EQ(std::set<unsigned int>{kLockSetNotRead}, failed.get());
}

TEST_F(Handles, DestroyingAHandleBreaksItsRequestsAndReleasesItsDevice)
{
    auto handle = handleOf(kPipeDevice);
    std::future<std::string> password = handle->GetPassword();
    std::future<unsigned int> locks = handle->HID1_GetFeatureLock();
    EXPECT_EQ(1, liveDevices(pipe));
    // Drops the handle with two requests unanswered. The device it held must be closed by the time
    // reset() returns, hence the count without a wait.
    handle.reset();
    EXPECT_EQ(0, liveDevices(pipe));
    // The futures have different result types; wrapping their get() calls in std::function lets
    // one loop check both.
    for (auto get : {std::function<void()>([&] { password.get(); }), std::function<void()>([&] { locks.get(); })}) {
        try {
            get();
            // Reached when get() returns a value. Without this line a request that was completed
            // instead of broken would pass unnoticed.
            ADD_FAILURE() << "no broken promise";
        } catch (const std::future_error& error) {
            EXPECT_EQ(std::future_errc::broken_promise, error.code());
        }
    }
}

TEST_F(Handles, ConstructorsFindDevicesThroughTheManager)
{
    OwnedDeviceDecorator byPath(pipe);
    EXPECT_EQ(pipe, byPath.getDevicePath());
    // An unknown path and an unknown product id must fail alike: same code and same text, which
    // speaks of the PID even when a path was given.
    for (auto make : {std::function<void()>([] { OwnedDeviceDecorator missing(std::wstring(L"HID_Device:none")); }),
                      std::function<void()>([] { OwnedDeviceDecorator missing(static_cast<eProductID>(0x0999)); })}) {
        try {
            make();
            ADD_FAILURE() << "no exception";
        } catch (const DevMgrExc& error) {
            EXPECT_EQ(DM_RESULT_FAIL, error.code());
            EXPECT_STREQ("OwnedDeviceDecorator constructor: Failed to get device for PID", error.what());
        }
    }
}

// ---- Connected devices ----------------------------------------------------------------

namespace {

// The settings of a connected device, made outside the library: only the
// custom data requests do anything.
class ConnectedSettings final : public IConnectedDeviceSettings {
public:
// These macros override the interface's many pure virtual functions, without which the class could
// not be instantiated. Parameters stay unnamed because the bodies ignore them.
#define NOT_HERE(name, ...) \
    DMResult name(__VA_ARGS__) override { return DM_RESULT_NOT_SUPPORTED; }
#define NOT_HERE_CONST(name, ...) \
    DMResult name(__VA_ARGS__) const override { return DM_RESULT_NOT_SUPPORTED; }
    // Leaves a mark and frees nothing, since the test keeps this object on its stack.
    void Release() override { released = true; }
    NOT_HERE(reserved0)
    NOT_HERE(getWearingSensorEnabled, bool&) NOT_HERE(setWearingSensorEnabled, bool)
    NOT_HERE_CONST(getAnswerOnDon, bool&) NOT_HERE(setAnswerOnDon, bool)
    NOT_HERE_CONST(getAutoPause, SensorControl&) NOT_HERE(setAutoPause, SensorControl)
    NOT_HERE_CONST(getLockHookswitch, SensorControl&) NOT_HERE(setLockHookswitch, SensorControl)
    NOT_HERE(getMuteOffVoicePrompt, bool&) NOT_HERE(setMuteOffVoicePrompt, bool)
    NOT_HERE(getMutePromptInterval, unsigned short&) NOT_HERE(setMutePromptInterval, unsigned short)
    NOT_HERE(getCallerNameAnnouncement, bool&) NOT_HERE(setCallerNameAnnouncement, bool)
    NOT_HERE_CONST(getA2DPEnabled, bool&) NOT_HERE(setA2DPEnabled, bool)
    NOT_HERE_CONST(getPSTNBandwidth, AudioBandwidth&) NOT_HERE(setPSTNBandwidth, AudioBandwidth)
    NOT_HERE_CONST(getMobileBandwidth, AudioBandwidth&) NOT_HERE(setMobileBandwidth, AudioBandwidth)
    NOT_HERE_CONST(getVOIPBandwidth, AudioBandwidth&) NOT_HERE(setVOIPBandwidth, AudioBandwidth)
    NOT_HERE_CONST(getVOIPRing, eDeviceRingTone&) NOT_HERE(setVOIPRing, eDeviceRingTone)
    NOT_HERE_CONST(getVOIPRingVolume, VolumeLevel&) NOT_HERE(setVOIPRingVolume, VolumeLevel)
    NOT_HERE_CONST(getMobileRing, eDeviceRingTone&) NOT_HERE(setMobileRing, eDeviceRingTone)
    NOT_HERE_CONST(getMobileRingVolume, VolumeLevel&) NOT_HERE(setMobileRingVolume, VolumeLevel)
    NOT_HERE(reserved1) NOT_HERE(reserved2) NOT_HERE(reserved3) NOT_HERE(reserved4)
    NOT_HERE_CONST(getActiveCallRing, ActiveCallRing&) NOT_HERE(setActiveCallRing, ActiveCallRing)
    NOT_HERE_CONST(getDialTone, bool&) NOT_HERE(setDialTone, bool)
    NOT_HERE(reserved5) NOT_HERE(reserved6)
    NOT_HERE_CONST(getMuteToneVolume, VolumeLevel&) NOT_HERE(setMuteToneVolume, VolumeLevel)
    NOT_HERE(getLanguage, unsigned short&) NOT_HERE(reserved7)
    NOT_HERE(setAutoMuteCall, bool) NOT_HERE_CONST(getAutoMuteCall, bool&)
    NOT_HERE(setMuteAlert, MuteAlertValues) NOT_HERE_CONST(getMuteAlert, MuteAlertValues&)
    NOT_HERE(setOLIFeature, bool) NOT_HERE_CONST(getOLIFeature, bool&)
    NOT_HERE_CONST(getAudioLimit, AudioLimit&) NOT_HERE(setAudioLimit, AudioLimit)
    NOT_HERE_CONST(getTWAPeriod, TWAPeriod&) NOT_HERE(setTWAPeriod, TWAPeriod)
    NOT_HERE_CONST(getG616Enabled, bool&) NOT_HERE(setG616Enabled, bool)
    NOT_HERE_CONST(getExtendedRangeModeEnabled, bool&) NOT_HERE(setExtendedRangeModeEnabled, bool)
    NOT_HERE(reserved8) NOT_HERE(reserved9)
    NOT_HERE(getBatteryInfo, BTBatteryStatus&, int&, BTChargingStatus&) NOT_HERE(getBatteryLevel, BatteryLevel&)
#undef NOT_HERE
#undef NOT_HERE_CONST
    DMResult getData(CustomData kind) override
    {
        // Records the kind and returns at once. The data itself comes later through the callback,
        // when the test calls answerLocks().
        asked.push_back(kind);
        return dataResult;
    }
    DMResult setData(CustomData kind, const uint8_t* data, int32_t length) override
    {
        // Copies the bytes, because the buffer belongs to the caller and the test looks at them
        // after the call.
        sent.emplace_back(kind, std::vector<uint8_t>(data, data + length));
        return DM_RESULT_SUCCESS;
    }

    std::vector<CustomData> asked;
    std::vector<std::pair<CustomData, std::vector<uint8_t>>> sent;
    // A test sets this to a failure code to have the next data requests refused.
    DMResult dataResult = DM_RESULT_SUCCESS;
    bool released = false;
};

// An address made on the heap for one getAddress() call: Release() deletes it, so whoever asked
// for it must release it once. The origin device is borrowed and may be null.
class OriginAddress final : public IConnectedDeviceAddress {
public:
    explicit OriginAddress(IDevice* origin) : origin_(origin) {}
    void Release() override { delete this; }
    bool equals(IConnectedDeviceExternalAddress*) override { return false; }
    bool contains(IConnectedDeviceAddress*) override { return false; }
    IConnectedDeviceAddress* clone() override { return new OriginAddress(origin_); }
    bool needsDeliveryDelay() override { return false; }
    IDevice* getOriginDevice() override { return origin_; }

private:
    IDevice* origin_;
};

// The connected device the handle under test talks to. Settings, callback and origin are borrowed
// pointers that the test sets and keeps alive; a null settings pointer plays a device without
// settings.
class ConnectedHeadset final : public IConnectedDevice {
public:
    void Release() override {}
    uint16_t getProductID() override { return productId; }
    DMResult getSerialNumber(uint8_t* buffer, int32_t length) override
    {
        // No serial number set counts as a failed read, which the handle turns into an empty
        // string.
        if (serial.empty())
            return DM_RESULT_FAIL;
        // Copies no more than the caller's length, so a longer serial number is cut instead of
        // running past the buffer.
        std::copy_n(serial.begin(), std::min<size_t>(serial.size(), static_cast<size_t>(length)), buffer);
        return DM_RESULT_SUCCESS;
    }
    DMResult getConnectionType(wchar_t*, int32_t) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getConnectedDeviceSettings(IConnectedDeviceSettings** out) override
    {
        *out = settings;
        return settings ? DM_RESULT_SUCCESS : DM_RESULT_NOT_SUPPORTED;
    }
    DMResult registerCallback(IConnectedDeviceCallback* c) override
    {
        callback = c;
        return DM_RESULT_SUCCESS;
    }
    DMResult unregisterCallback(IConnectedDeviceCallback* c) override
    {
        // A subscriber can clear just its own registration; one that has been replaced since
        // leaves the newer callback in place.
        if (callback == c)
            callback = nullptr;
        return DM_RESULT_SUCCESS;
    }
    IConnectedDeviceAddress* getAddress() override { return new OriginAddress(origin); }

    // A lock answer as the device would deliver it.
    void answerLocks(std::vector<FeatureLock> codes)
    {
        // Value-initialised, so the lock slots behind the given codes stay zero. The caller must
        // not pass more codes than featureLocks has room for, as the copy does not check.
        BaseEventArgs args{};
        args.baseEventType = BASE_EVENT_TYPE_FEATURE_LOCK;
        std::copy(codes.begin(), codes.end(), args.featureLocks);
        if (callback)
            callback->onBaseEventReceived(args);
    }

    uint16_t productId = 0x0300;
    std::vector<uint8_t> serial;
    ConnectedSettings* settings = nullptr;
    IConnectedDeviceCallback* callback = nullptr;
    IDevice* origin = nullptr;
};

} // namespace

TEST_F(Handles, ConnectedDeviceLocksSerialNumberAndOrigin)
{
    // Both fakes are declared before the handle and so outlive it, which matters because a
    // handle's destructor still unregisters its callback from the headset.
    ConnectedSettings settings;
    ConnectedHeadset headset;
    ConnectedDeviceDecorator handle(&headset);
    // Without settings there is nobody to ask, so the future is settled at once with the not-read
    // marker, and setting locks is refused.
    std::future<std::set<unsigned int>> none = handle.GetFeatureLock();
    ASSERT_TRUE(ready(none));
    EXPECT_EQ(std::set<unsigned int>{kLockSetNotRead}, none.get());
    std::set<unsigned int> ids = {3};
    EXPECT_EQ(DM_RESULT_NOT_SUPPORTED, handle.SetFeatureLock(ids));

    headset.settings = &settings;
    for (uint16_t product : {uint16_t{0x0300}, uint16_t{295}}) {
        headset.productId = product;
        std::future<std::set<unsigned int>> locks = handle.GetFeatureLock();
        EXPECT_EQ(CUSTOM_DATA_FEATURE_LOCK, settings.asked.back());
        EXPECT_FALSE(ready(locks));
        headset.answerLocks({0x0F21, 0x0F1F, 0x0F17, 0x0F1A}); // ids 0, 1, 3, 6 and 7
        ASSERT_TRUE(ready(locks));
        // The same four codes are read differently by product: 0x0300 yields five ids, as one code
        // can stand for two of them, while product 295 yields 1 and 7.
        const std::set<unsigned int> expected =
            product == 295 ? std::set<unsigned int>{1, 7} : std::set<unsigned int>{0, 1, 3, 6, 7};
        EXPECT_EQ(expected, locks.get());
    }
    ASSERT_EQ(DM_RESULT_SUCCESS, handle.SetFeatureLock(ids));
    // Id 3 has the code 0x0F17, sent low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0x17, 0x0F}), settings.sent.back().second);
    settings.dataResult = DM_RESULT_FAIL;
    std::future<std::set<unsigned int>> failed = handle.GetFeatureLock();
    ASSERT_TRUE(ready(failed));
    EXPECT_EQ(std::set<unsigned int>{kLockSetNotRead}, failed.get());

    EXPECT_EQ(L"", handle.getSerialNumber());
    // Twenty bytes go in and sixteen come out as 32 hex digits, so 0x10 to 0x13 are missing from
    // the text.
    for (uint8_t b = 0; b < 20; ++b)
        headset.serial.push_back(b);
    EXPECT_EQ(L"000102030405060708090a0b0c0d0e0f", handle.getSerialNumber());

    // No origin is set yet, and the handle answers with an empty path.
    EXPECT_EQ(L"", handle.getOriginDevicePath());
    Owned origin(build(pipe));
    headset.origin = origin.device;
    EXPECT_EQ(pipe, handle.getOriginDevicePath());

    settings.dataResult = DM_RESULT_SUCCESS;
    // Declared outside the block so that the future outlives the handle it came from and can
    // report the broken promise.
    std::future<std::set<unsigned int>> broken;
    {
        ConnectedDeviceDecorator gone(&headset);
        broken = gone.GetFeatureLock();
    }
    EXPECT_EQ(nullptr, headset.callback); // unsubscribed
    EXPECT_THROW(broken.get(), std::future_error);
}
