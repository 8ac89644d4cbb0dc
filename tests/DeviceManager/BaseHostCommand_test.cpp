/*
 * Runs a BaseHostCommand against a simulated headset and checks the reports it writes, the feature
 * values it changes and the results it returns. The fixture builds a headset from a report
 * descriptor and a command on top of it, and a test can replace both with make() to get a device
 * with fewer usages or another product id. Bits are located through the parsed descriptor instead
 * of fixed offsets, so the checks follow the layout in use. Delays run on seam time, which a test
 * can speed up. Transfers add up until clear() is called, so counts refer to the last clearing.
 */
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include "HostCommandFixture.h"
#include "Foundation/Converter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace hcfixture;
using Korvane::Platform::SimTransferFilter;
namespace io = Korvane::Platform::io;
namespace ts = Korvane::TimeSeam;

namespace {

// A descriptor with the given vendor usages: one-bit output usages in report
// 2, one-bit feature usages in report 5, one value feature (of `arrayBytes`
// bytes) 0x09 in report 7 when asked for.
std::vector<uint8_t> smallDescriptor(std::vector<uint32_t> outputs, std::vector<uint32_t> features,
                                     uint32_t arrayBytes = 0)
{
    // An empty list leaves its report out of the descriptor altogether, which is how a test gets a
    // device that lacks a kind of usage.
    sim::DescriptorBuilder b;
    b.usagePage(kVendorPage).usage(0x01).collection(sim::kApplication);
    if (!outputs.empty()) {
        b.reportId(2).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(outputs.size()));
        for (uint32_t u : outputs)
            b.usage(u);
        // Padding brings the report to whole bytes: one usage is followed by 7 bits, three by 5. A
        // multiple of eight gets one further full byte.
        b.output(kVar).outputPadding(8 - static_cast<uint32_t>(outputs.size() % 8));
    }
    if (!features.empty()) {
        b.reportId(5).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(features.size()));
        for (uint32_t u : features)
            b.usage(u);
        b.feature(kVar).featurePadding(8 - static_cast<uint32_t>(features.size() % 8));
    }
    // The value is a single usage that covers all the bytes. With 3 bytes the feature report is 4
    // long, the id 7 included.
    if (arrayBytes)
        b.reportId(7).logical(0, 255).reportSize(8).reportCount(arrayBytes).usage(0x09).feature(kVar);
    b.endCollection();
    return b.bytes();
}

// Owns a headset and a command that works on its device. The command must never outlive the
// headset, which fixes both the order in make() and the order of the members.
class HostCommandTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }

    void make(const std::vector<uint8_t>& descriptor = fixtureHeadsetDescriptor(), uint16_t pid = 0x0110)
    {
        // The old command goes first because it still refers to the old headset's device. Only
        // then can the headset be replaced and a new command built on it.
        command.reset();
        headset.reset();
        headset = std::make_unique<Headset>(descriptor, pid);
        command.reset(new BaseHostCommand(headset->device));
    }

    // Whether a one-bit usage is set in a report of the given kind.
    bool bit(const std::vector<uint8_t>& report, uint16_t usage, uint8_t kind = kHidOutput) const
    {
        uint32_t offset = 0, bits = 0;
        // An empty report and a usage that the report does not declare both count as not set. A
        // check for false therefore says nothing about whether the field exists, which is why the
        // tests pair it with a check for true elsewhere.
        if (report.empty() ||
            !headset->parser.getUsageOffsetAndSize(kVendorPage, static_cast<uint8_t>(usage), report[0],
                                                                  kind, offset, bits))
            return false;
        return readBits(report.data(), report.size(), offset, bits) != 0;
    }
    uint32_t featureValue(uint8_t id, uint16_t usage) const
    {
        // Reads what the simulated device holds now, not what was sent last, so it shows the
        // effect of a write on the device.
        std::vector<uint8_t> report = headset->feature(id);
        uint32_t offset = 0, bits = 0;
        headset->parser.getUsageOffsetAndSize(kVendorPage, static_cast<uint8_t>(usage), id, kHidFeature,
                                                            offset, bits);
        return readBits(report.data(), report.size(), offset, bits);
    }
    void setFeatureBits(uint8_t id, std::initializer_list<std::pair<uint16_t, uint32_t>> fields)
    {
        // Starts from the current report, so fields that are not named keep their values. Several
        // calls can build up one state.
        std::vector<uint8_t> report = headset->feature(id);
        for (auto [usage, value] : fields) {
            uint32_t offset = 0, bits = 0;
            headset->parser.getUsageOffsetAndSize(kVendorPage, static_cast<uint8_t>(usage), id,
                                                                kHidFeature, offset, bits);
            writeBits(report.data(), report.size(), offset, bits, value);
        }
        headset->sim.setFeature(id, report);
    }
    std::vector<std::vector<uint8_t>> outputs() const { return headset->outputs(); }
    void clear() const { headset->sim.clearTransfers(); }

    std::unique_ptr<Headset> headset;
    // Declared after the headset so that it is destroyed before it. The deleter is there because
    // the command is disposed of through its interface.
    std::unique_ptr<BaseHostCommand, IDisposableDeleter> command;
};

TEST_F(HostCommandTest, SignOnWritesItsSequenceAndTheBitsTravelWithLaterReports)
{
    ts::ScopedSpeed fast(20);
    ASSERT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
    auto out = outputs();
    // The four reports are the sign-on bits, the Pellor request and the two halves of the version
    // request pulse, in this order.
    ASSERT_EQ(out.size(), 4u);
    // The sign-on report: both bits in report 2, written once.
    EXPECT_EQ(out[0][0], kCallOutput);
    EXPECT_TRUE(bit(out[0], 0x8D));
    EXPECT_TRUE(bit(out[0], 0x8F));
    // The Pellor version request: report id, '4', zeros, the output report size long.
    // The HID layer hands on the report's own length (four bytes of fields).
    EXPECT_EQ(out[1], (std::vector<uint8_t>{kCallOutput, '4', 0, 0, 0}));
    // The version request pulse keeps the sign-on bits.
    for (int i : {2, 3}) {
        EXPECT_TRUE(bit(out[i], 0x8D) && bit(out[i], 0x8F)) << i;
        // The pulse sets 0xF2 in the third report and clears it in the fourth, while both sign-on
        // bits stay on in the two of them.
        EXPECT_EQ(bit(out[i], 0xF2), i == 2);
    }
    auto times = headset->transferTimes();
    ASSERT_EQ(times.size(), 4u);
    // The gap checked here lies between the Pellor request and the first half of the version
    // pulse, so those two must not go out back to back.
    EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(100));
    EXPECT_TRUE(command->isExclusive());

    clear();
    ASSERT_EQ(command->setRing(true), DM_RESULT_SUCCESS);
    out = outputs();
    ASSERT_EQ(out.size(), 1u);
    // Ring is one report with three bits. The sign-on bits come from the shared buffer, and a
    // write that lost them would sign the host off by accident.
    EXPECT_TRUE(bit(out[0], 0x9E) && bit(out[0], 0x8D) && bit(out[0], 0x8F));

    clear();
    ASSERT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
    out = outputs();
    ASSERT_EQ(out.size(), 1u);
    // Signing off clears its own two bits and nothing else. The ring set before is still on in the
    // same report.
    EXPECT_FALSE(bit(out[0], 0x8D) || bit(out[0], 0x8F));
    EXPECT_TRUE(bit(out[0], 0x9E));
    // The buffers went with the sign-off.
    EXPECT_EQ(command->setRing(false), DM_RESULT_FAIL);
}

TEST_F(HostCommandTest, RegistrationTypes)
{
    ts::ScopedSpeed fast(100);
    struct Case {
        // Steps run one after another on one command, and just the result of the last step is
        // compared. This allows cases such as attaching after a detach, which must fail.
        std::vector<RegistrationType> steps;
        DMResult last;
        bool exclusive;
    };
    // Exclusive is the result of REGISTRATION_EXSIGNCM alone. The other sign-ons succeed without
    // it, and the unknown type 4 is refused.
    const Case cases[] = {
        {{static_cast<RegistrationType>(4)}, DM_RESULT_FAIL, false},
        {{REGISTRATION_EXSIGN}, DM_RESULT_SUCCESS, false},
        {{REGISTRATION_SIGNON}, DM_RESULT_SUCCESS, false},
        {{REGISTRATION_EXSIGNCM}, DM_RESULT_SUCCESS, true},
        {{REGISTRATION_DETACH}, DM_RESULT_SUCCESS, false},
        {{REGISTRATION_DETACH, REGISTRATION_ATTACH}, DM_RESULT_FAIL, false},
        {{REGISTRATION_EXSIGN, REGISTRATION_DETACH_SIGNOFF}, DM_RESULT_SUCCESS, false},
    };
    for (const Case& c : cases) {
        // A new headset and command for each case, since a registration left over from the
        // previous one would change the outcome.
        make();
        DMResult r = DM_RESULT_FAIL;
        for (RegistrationType t : c.steps)
            r = command->registerCommand(t);
        EXPECT_EQ(r, c.last) << c.steps.back();
        EXPECT_EQ(command->isExclusive(), c.exclusive) << c.steps.back();
    }
}

TEST_F(HostCommandTest, OutputBuffersPerReportIdAndTheirErrors)
{
    // 0x98 lives in report 0x85 and goes out through that report's own buffer.
    ASSERT_EQ(command->corruptDevice(), DM_RESULT_SUCCESS);
    auto out = outputs();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0][0], kMOCOutput);
    EXPECT_TRUE(bit(out[0], 0x98));
    for (int id : {kCallOutput, kMOCOutput, kPipeOutput})
        EXPECT_NE(command->getDeviceUsageForReportId(id), nullptr) << id;
    // An id without an output report has no buffer and answers null, so a caller has to check the
    // pointer.
    EXPECT_EQ(command->getDeviceUsageForReportId(9), nullptr);

    EXPECT_EQ(command->setOutputUsages({}, true), DM_RESULT_ILLEGAL_ARGUMENT);
    // One unknown usage is enough to refuse the whole set, although 0x9E exists on this device.
    EXPECT_EQ(command->setOutputUsages({0x77, 0x9E}, true), DM_RESULT_NOT_SUPPORTED);
    // A second set of buffers: writes still go through the first one.
    command->initOutputReportBuffers();
    clear();
    ASSERT_EQ(command->setOutputUsages({0x8D, 0x8F}, true), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->Flash(), DM_RESULT_SUCCESS);
    out = outputs();
    // One report belongs to setOutputUsages and two to the flash pulse. The bit 0x8D set by the
    // first call is still there in both halves, so the calls work on the same buffer.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(bit(out[1], 0xD9) && bit(out[1], 0x8D));
    EXPECT_FALSE(bit(out[2], 0xD9));
    EXPECT_TRUE(bit(out[2], 0x8D));
    command->cleanupOutputReportUsages();
    // The usage is known to the device but its buffer is gone, so the answer is fail and not the
    // not supported that an unknown usage gets.
    EXPECT_EQ(command->setOutputUsages({0x9E}, true), DM_RESULT_FAIL);
}

// Every report helper logs its entry and exit.
TEST_F(HostCommandTest, ReportHelpersLogEntryAndExit)
{
    // Capturing starts after SetUp has built the command, so calls made during construction do not
    // count. One call of each helper then has to give exactly two lines.
    testsupport::LogCapture log;
    command->getOutputReportSize();
    command->hasInputUsage(0x3F);
    command->getDeviceUsageForReportId(kCallOutput);
    for (const char* helper : {"getOutputReportSize", "hasInputUsage", "getDeviceUsageForReportId"})
        EXPECT_EQ(log.matching(helper).size(), 2u) << helper;
}

TEST_F(HostCommandTest, FeatureWritesReadModifyWriteAndWaitTheDelay)
{
    // Two neighbours in the same report are switched on first. They show whether the hook write
    // keeps the bits it was not asked to change.
    setFeatureBits(kStateFeature, {{0x18, 1}, {0xF8, 1}});
    // The delay is 50 ms of seam time, about 5 ms of real time at the speed set below. The start
    // is taken from the same clock, so the comparison holds at any speed.
    headset->attributes->SetDelayTime(50);
    ts::ScopedSpeed fast(10);
    auto start = ts::now();
    ASSERT_EQ(command->setMOCHook(true), DM_RESULT_SUCCESS);
    EXPECT_GE(ts::now() - start, std::chrono::milliseconds(50));
    // The rest of the report stays as the device gave it.
    EXPECT_EQ(featureValue(kStateFeature, 0x17), 1u);
    EXPECT_EQ(featureValue(kStateFeature, 0x18), 1u);
    EXPECT_EQ(featureValue(kStateFeature, 0xF8), 1u);
    ASSERT_EQ(command->setRing(true), DM_RESULT_SUCCESS);

    // The flag starts as true so that an unwanted write would be visible: an unsupported usage has
    // to leave it as it was.
    bool flag = true;
    EXPECT_EQ(command->getFeatureUsage(0x77, flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
    // Every usage object goes back (the sanitizer build checks for leaks).
}

TEST_F(HostCommandTest, AudioMuteHookAndSignals)
{
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    AudioState state = AUDIO_STATE_UNKNOWN;
    ASSERT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureValue(kStateFeature, 0xA1), 1u);
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOON);
    ASSERT_EQ(command->setAudioState(AUDIO_STATE_MONOOFF), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOOFF);

    // Headset mute goes to the output usage when the device has one.
    ASSERT_EQ(command->SetHeadsetMute(true), DM_RESULT_SUCCESS);
    ASSERT_EQ(outputs().size(), 1u);
    EXPECT_TRUE(bit(outputs()[0], 0xB5));
    // The mute is written to an output report but read back from a feature. The simulated headset
    // does not connect the two, so the feature is set by hand before the read.
    setFeatureBits(kStateFeature, {{0xB5, 1}});
    bool muted = false;
    EXPECT_EQ(command->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);
    // A failed read is not passed on as an error. The call succeeds and answers not muted,
    // although the previous answer was true.
    headset->sim.failNext(1, io::kError, SimTransferFilter::FeatureRead);
    EXPECT_EQ(command->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_FALSE(muted);

    // Hook with the MOC device hook enabled: the hook state is written, no pulse.
    setFeatureBits(kStateFeature, {{0xDE, 1}});
    clear();
    // The result is not supported, yet the call has an effect: 0x17 is written to the feature
    // report. The result alone does not tell whether anything happened.
    EXPECT_EQ(command->Hook(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(featureValue(kStateFeature, 0x17), 1u);
    EXPECT_TRUE(outputs().empty());
    ASSERT_EQ(command->ForceHook(false), DM_RESULT_SUCCESS);
    auto out = outputs();
    // ForceHook sends the pulse in spite of the enabled device hook and also writes the hook
    // state, here back to 0.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(bit(out[0], 0xD2));
    EXPECT_FALSE(bit(out[1], 0xD2));
    EXPECT_EQ(featureValue(kStateFeature, 0x17), 0u);

    // A pulse stops after a failed first write.
    clear();
    headset->sim.failNext(1, io::kError, SimTransferFilter::Output);
    EXPECT_EQ(command->Reject(), DM_RESULT_FAIL);
    // The failed write is listed among the outputs as well, so one entry means that the second
    // half of the pulse was not attempted. The next command works again, because just one transfer
    // was made to fail.
    EXPECT_EQ(outputs().size(), 1u);
    EXPECT_EQ(command->CallRedial(), DM_RESULT_SUCCESS);

    // A corded device without those usages.
    make(smallDescriptor({0x9E}, {0x17}));
    clear();
    // Without the usage 0xA1 the link is taken to be on. The answer needs no transfer, which the
    // empty list confirms.
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOON);
    EXPECT_TRUE(headset->sim.transfers().empty());
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_NOT_SUPPORTED);
    // The two pulses answer a missing usage differently: Reject fails, while CallRedial says not
    // supported.
    EXPECT_EQ(command->Reject(), DM_RESULT_FAIL);
    EXPECT_EQ(command->CallRedial(), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->SetHeadsetMute(true), DM_RESULT_NOT_SUPPORTED);
    // With no mute usage to read, getMute answers from the state that was handed in here.
    command->setMuteState(true);
    EXPECT_EQ(command->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_TRUE(muted);

    // Wireless through an output usage only: the audio link counts as enabled.
    make(smallDescriptor({0xA1}, {0x17}));
    // An output usage cannot be read back, so the answer here is on without a write having been
    // made before.
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOON);
}

TEST_F(HostCommandTest, VoipCallFlagAndCallerId)
{
    testsupport::LogCapture log;
    ASSERT_EQ(command->setVOIPCallActive(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(bit(outputs().back(), 0xDC));
    // The flag is kept by the command itself and set together with the report, so checkCallActive
    // answers true right after the call.
    EXPECT_TRUE(command->checkCallActive());
    EXPECT_TRUE(log.contains("setVOIPCallActive value=1"));
    EXPECT_TRUE(log.contains("m_voipCallActive=1"));
    command->setCallerId(L"Ada");
    // Null is ignored and does not clear the text, so "Ada" is still there afterwards.
    command->setCallerId(nullptr);
    EXPECT_EQ(command->getCallerIdText(), L"Ada");
    bool active = true;
    // The out parameter starts as true and comes back false although the line type is not
    // supported. A caller that ignores the result sees an inactive line.
    EXPECT_EQ(command->isLineActive(LINE_TYPE_PSTN, active), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(active);
}

TEST_F(HostCommandTest, VersionTextsAndTheirBuffers)
{
    wchar_t buffer[16];
    // The size counts the terminator: "215" fits into 4 characters and not into 3.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, buffer, 4), DM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"215");
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, buffer, 3), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, nullptr, 3), DM_RESULT_ILLEGAL_ARGUMENT);
    // No firmware bytes: the base version is the USB one.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"215");
    // Not reported and not supported are different answers. The wireless device has a remote part
    // that has not told its version yet, while the tuning version is not offered here at all.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_REMOTE, buffer, 16), DM_RESULT_NOT_REPORTED);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_TUNING, buffer, 16), DM_RESULT_NOT_SUPPORTED);

    command->setRemoteVersion(L"1.2.3");
    // "1.2.3" has five characters and needs six with the terminator, so 5 is one short.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_REMOTE, buffer, 5), DM_RESULT_BUFFER_TOO_SMALL);
    // The buffer is filled with x to show that everything behind the text is zeroed, up to the
    // last of the 16 characters.
    std::wmemset(buffer, L'x', 16);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_REMOTE, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"1.2.3");
    EXPECT_EQ(buffer[15], L'\0');

    command->setBaseVersion(L"4.5");
    uint32_t length = 3;
    // This getter answers a short buffer with an illegal argument and leaves the length alone,
    // unlike getVersion, which says that the buffer is too small. "4.5" needs 4.
    EXPECT_EQ(command->getBaseVersion(buffer, length), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(length, 3u);
    length = 4;
    EXPECT_EQ(command->getBaseVersion(buffer, length), DM_RESULT_SUCCESS);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(command->getBaseVersion(nullptr, length), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->getPICVersion(buffer, length), DM_RESULT_NOT_REPORTED);

    // A version request forgets what the device reported.
    ASSERT_EQ(command->sendVersionRequest(), DM_RESULT_SUCCESS);
    // The length is valid for this call, so the result comes from the forgotten version and not
    // from the buffer check.
    EXPECT_EQ(command->getRemoteVersion(buffer, length), DM_RESULT_NOT_REPORTED);

    // A corded device has no remote part.
    make(smallDescriptor({0x9E}, {0x17}));
    EXPECT_EQ(command->getVersion(VERSION_TYPE_REMOTE, buffer, 16), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BLUETOOTH, buffer, 16), DM_RESULT_NOT_SUPPORTED);
}

TEST_F(HostCommandTest, FirmwareVersionBytesAndShortArrays)
{
    make(smallDescriptor({0x9E}, {0xA1}, 3));
    // Byte 0 is the report id. The remaining bytes are read as hex digits, 1 2 3 0 4 5: the first
    // three make the base version "1.2.3" and the last three the remote version "0.4.5".
    headset->sim.setFeature(7, {7, 0x12, 0x30, 0x45});
    wchar_t buffer[16];
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"1.2.3");
    // Five characters would hold the text but not its terminator, so the call is refused here as
    // well.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, buffer, 5), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(command->getFirmwareVersion(VERSION_TYPE_REMOTE), L"0.4.5");

    // One byte only: no text from bytes past the array, so the USB version answers.
    make(smallDescriptor({0x9E}, {0xA1}, 1));
    // A single byte has two digits and a version needs three. Both parts stay empty, and the base
    // version falls back to the text that the USB version gives.
    headset->sim.setFeature(7, {7, 0x12});
    EXPECT_EQ(command->getFirmwareVersion(VERSION_TYPE_BASE), L"");
    EXPECT_EQ(command->getFirmwareVersion(VERSION_TYPE_REMOTE), L"");
    EXPECT_EQ(command->getVersion(VERSION_TYPE_BASE, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_STREQ(buffer, L"215");
}

TEST_F(HostCommandTest, FeatureSupportAndDeviceKinds)
{
    EXPECT_FALSE(command->isSupported(FEATURE_TYPE_ANTI_STARTLE));
    // The mask switches on all five features in the first list. The second list has to stay off,
    // because the mask has no influence on those features for this device.
    command->setFeatureSupported(0xF);
    for (FeatureType f : {FEATURE_TYPE_ANTI_STARTLE, FEATURE_TYPE_G616, FEATURE_TYPE_AUDIO_LIMITING,
                          FEATURE_TYPE_TWA_PERIOD, FEATURE_TYPE_DFU})
        EXPECT_TRUE(command->isSupported(f)) << f;
    for (FeatureType f : {FEATURE_TYPE_CORDED, FEATURE_TYPE_DONGLE, FEATURE_TYPE_BT_HEADSET,
                          FEATURE_TYPE_BATTERY_LEVEL, FEATURE_TYPE_AUTO_ANSWER, FEATURE_TYPE_DISPLAY_DEVICE,
                          FEATURE_TYPE_HID2_FEATURE_LOCK, FEATURE_TYPE_PERIPHERAL_DEVICE,
                          FEATURE_TYPE_MULTIPLE_INTERFACE_SUPPORT, FEATURE_TYPE_OC_MUTE_LOCAL})
        EXPECT_FALSE(command->isSupported(f)) << f;
    ASSERT_EQ(command->sendVersionRequest(), DM_RESULT_SUCCESS);
    // The version request drops the reported features together with the versions, so support reads
    // as false until it is set again.
    EXPECT_FALSE(command->isSupported(FEATURE_TYPE_ANTI_STARTLE));

    struct Kind {
        uint16_t pid;
        FeatureType feature;
        bool expected;
    };
    // The descriptor is the same in all rows, so the product id alone makes the difference. An id
    // can make a device corded even though it has the wireless usage 0xA1.
    const Kind kinds[] = {
        {0xAA1B, FEATURE_TYPE_CORDED, true},   // corded by product id despite 0xA1
        {0xAA16, FEATURE_TYPE_CORDED, false},  // decided by the usage test
        {0xAB11, FEATURE_TYPE_DONGLE, true},
        {0x0113, FEATURE_TYPE_BT_HEADSET, true},
        {0x0112, FEATURE_TYPE_BT_HEADSET, false},
    };
    for (const Kind& k : kinds) {
        make(fixtureHeadsetDescriptor(), k.pid);
        EXPECT_EQ(command->isSupported(k.feature), k.expected) << std::hex << k.pid;
    }

    // The headset type: reported, not yet reported, reported as 255.
    HeadsetType type = HEADSET_TYPE_UNKNOWN;
    EXPECT_EQ(command->getHeadsetType(type), DM_RESULT_NOT_REPORTED);
    command->setHeadsetID(HEADSET_TYPE_BOSKEL_LITE_480ROM);
    EXPECT_EQ(command->getHeadsetType(type), DM_RESULT_SUCCESS);
    EXPECT_EQ(type, HEADSET_TYPE_BOSKEL_LITE_480ROM);
    // The value 255 counts as no report, but it is still handed out. A caller has to look at the
    // result before using the type.
    command->setHeadsetID(static_cast<HeadsetType>(255));
    EXPECT_EQ(command->getHeadsetType(type), DM_RESULT_NOT_REPORTED);
    EXPECT_EQ(static_cast<int>(type), 255);
}

TEST_F(HostCommandTest, SimpleReaders)
{
    // The fields share one report and are set together. The conference count of 2 below is the
    // plain value of 0x81, while the battery value is translated into a level.
    setFeatureBits(kValueFeature, {{0x80, 3}, {0xA5, 9}, {0x81, 2}});
    BatteryLevel level = BATTERY_LEVEL_FULL;
    EXPECT_EQ(command->getBatteryLevel(level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, BATTERY_LEVEL_HIGH);
    AudioLinkState link = AUDIO_LINK_STATE_LOST;
    EXPECT_EQ(command->getAudioLinkState(link), DM_RESULT_FAIL);
    uint32_t count = 0;
    EXPECT_EQ(command->getHeadsetsInConference(count), DM_RESULT_SUCCESS);
    EXPECT_EQ(count, 2u);
    AudioLocation location = AUDIO_LOCATION_HANDSET;
    EXPECT_EQ(command->getAudioLocation(location), DM_RESULT_NOT_SUPPORTED);

    struct Docked {
        uint8_t value;
        bool docked;
    };
    // The third byte of the input report carries the docking value. Just 1 means undocked, and
    // both 0 and 2 count as docked.
    for (Docked d : {Docked{0, true}, Docked{1, false}, Docked{2, true}}) {
        headset->input({kStateInput, 0, d.value, 0});
        // Starting from the opposite of the expected answer shows that the call has really written
        // the result.
        bool docked = !d.docked;
        EXPECT_EQ(command->isHeadsetDocked(docked), DM_RESULT_SUCCESS);
        EXPECT_EQ(docked, d.docked) << int(d.value);
    }

    struct Worn {
        uint8_t value;
        HeadsetState state;
    };
    // The fourth byte carries the wearing value: 1 is on, 2 is off and the remaining value tested,
    // 3, is unknown. The read succeeds in that case too.
    for (Worn w : {Worn{1, HEADSET_STATE_DON}, Worn{2, HEADSET_STATE_DOFF}, Worn{3, HEADSET_STATE_UNKNOWN}}) {
        headset->input({kStateInput, 0, 0, w.value});
        HeadsetState state = HEADSET_STATE_PROXIMITY;
        EXPECT_EQ(command->getHeadsetState(state), DM_RESULT_SUCCESS);
        EXPECT_EQ(state, w.state);
    }
    BTBatteryStatus status = BT_BATTERY_STATUS_FULL;
    // The two pointers that are not wanted may be null. The status is reset to unknown even though
    // the device does not support the query.
    EXPECT_EQ(command->getBatteryInfo(&status, nullptr, nullptr), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(status, BT_BATTERY_STATUS_UNKNOWN);
}

TEST_F(HostCommandTest, SerialNumbers)
{
    testsupport::LogCapture log;
    uint8_t buffer[16] = {};
    EXPECT_EQ(command->getSerialNumber(DEVICE_TYPE_HEADSET, buffer, 16), DM_RESULT_NOT_REPORTED);
    EXPECT_TRUE(log.contains("Serial number not received."));
    // A serial number is 16 bytes long. Asking for 17 fails outright, before the question of
    // whether a number was received comes up.
    EXPECT_EQ(command->getSerialNumber(DEVICE_TYPE_HEADSET, buffer, 17), DM_RESULT_FAIL);
    // With a null buffer the call answers success although no number has been received yet. That
    // success does not mean that a number is present.
    EXPECT_EQ(command->getSerialNumber(DEVICE_TYPE_HEADSET, nullptr, 16), DM_RESULT_SUCCESS);

    uint8_t number[16];
    for (int i = 0; i < 16; ++i)
        number[i] = static_cast<uint8_t>(0xA0 + i);
    command->persistSerialNumber(DEVICE_TYPE_HEADSET, number);
    // A null number is ignored, so the base still counts as not reported when it is asked for
    // below.
    command->persistSerialNumber(DEVICE_TYPE_BASE, nullptr);
    EXPECT_EQ(command->getSerialNumber(DEVICE_TYPE_HEADSET, buffer, 16), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer, number, 16), 0);
    // A buffer smaller than the 16 bytes is refused as too small, and the log names both sizes.
    EXPECT_EQ(command->getSerialNumber(DEVICE_TYPE_HEADSET, buffer, 8), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.contains("Buffer too small. Return value: 16 User buffer: 8"));
    EXPECT_EQ(command->getSerialNumber(DEVICE_TYPE_BASE, buffer, 16), DM_RESULT_NOT_REPORTED);

    // At most the output report size minus 2 (here 6) bytes fit.
    EXPECT_EQ(command->setSerialNumber(DEVICE_TYPE_BASE, number, 16), DM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("Buffer too large to fit into report. Max allowed is 6"));
    // An empty number is refused just like one that is too long, so the accepted range here is 1
    // to 6 bytes.
    EXPECT_EQ(command->setSerialNumber(DEVICE_TYPE_BASE, number, 0), DM_RESULT_FAIL);
    EXPECT_EQ(command->setData(CUSTOM_DATA_BASE_SERIAL_NUMBER, nullptr, 5), DM_RESULT_ILLEGAL_ARGUMENT);
    clear();
    ASSERT_EQ(command->setData(CUSTOM_DATA_HEADSET_SERIAL_NUMBER, number, 6), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->setData(CUSTOM_DATA_BASE_SERIAL_NUMBER, number, 1), DM_RESULT_SUCCESS);
    // An unknown device type is not refused. The request goes out with 0 where the letter of a
    // known type would stand.
    ASSERT_EQ(command->requestSerialNumber(static_cast<SerNumDevType>(3)), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->sendSerialNumberReq(DEVICE_TYPE_BASE), DM_RESULT_SUCCESS);
    auto out = outputs();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], (std::vector<uint8_t>{kPipeOutput, 'S', 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    // The base uses the letter Q and the headset S. Just one byte was given, and the rest is zero,
    // so nothing of the longer number sent before is left in the report.
    EXPECT_EQ(out[1], (std::vector<uint8_t>{kPipeOutput, 'Q', 0xA0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[2], (std::vector<uint8_t>{kPipeOutput, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[3], (std::vector<uint8_t>{kPipeOutput, 'P', 0, 0, 0, 0, 0, 0}));
}

TEST_F(HostCommandTest, MOCStatesIgnoreAFailedRead)
{
    setFeatureBits(kStateFeature, {{0x09, 1}, {0x2A, 1}, {0x18, 1}});
    // The states add up as bits: 0x2A gives 16, 0x18 the ring gives 4 and 0x09 the mute gives 1,
    // together 21.
    EXPECT_EQ(command->getMOCStates(), 16u | 4u | 1u);
    // The on-line read comes first; the ring read after it fails.
    bool armed = true;
    // The responder runs during the first transfer and orders a failure for the next feature read.
    // Clearing armed keeps it to that one failure, so the later reads work.
    headset->sim.setResponder([&](const SimTransfer&) {
        if (armed)
            headset->sim.failNext(1, io::kError, SimTransferFilter::FeatureRead);
        armed = false;
    });
    // Just the ring's 4 is missing from the 21. A failed read counts as not set and does not spoil
    // the states read before or after it.
    EXPECT_EQ(command->getMOCStates(), 17u);
    // The responder refers to a local variable, so it is removed as soon as its work is done.
    headset->sim.setResponder(nullptr);
    EXPECT_TRUE(command->getMOCMute());
    EXPECT_FALSE(command->getMOCHookDropped());
    EXPECT_EQ(command->setMOCHookPending(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setMOCHold(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(command->getMOCHold());
    // Two bits of the first data byte are set. They make two of the three readers below true and
    // leave the third one false.
    headset->input({kStateInput, 0x01 | 0x04, 0, 0});
    EXPECT_TRUE(command->isLyncRunning());
    EXPECT_FALSE(command->getISONull());
    EXPECT_TRUE(command->getISOData());
}

// OC mute local is the one-bit input usage 0xDB at 1; 0xDB declared only as an
// input value does not count.
TEST_F(HostCommandTest, OCMuteLocalIsTheOneBitInputUsage)
{
    struct Case {
        bool oneBit;
        uint8_t reported;
        bool local;
    };
    // The last row reports the same byte as the first, and just the declaration differs. A value
    // field of 8 bits must not be taken for the one-bit usage.
    const Case cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}};
    for (const Case& c : cases) {
        sim::DescriptorBuilder b;
        b.usagePage(kVendorPage).usage(0x01).collection(sim::kApplication);
        b.reportId(2).logical(0, 1).reportSize(1).reportCount(1).usage(0x9E).output(kVar).outputPadding(7);
        if (c.oneBit)
            b.reportId(4).logical(0, 1).reportSize(1).reportCount(1).usage(0xDB).input(kVar).inputPadding(7);
        else
            b.reportId(4).logical(0, 255).reportSize(8).reportCount(1).usage(0xDB).input(kVar);
        b.endCollection();
        // The descriptor is different for each case, so the device has to be rebuilt before the
        // input report is sent.
        make(b.bytes());
        headset->input({4, c.reported});
        EXPECT_EQ(command->isOCMuteLocal(), c.local) << c.oneBit << " " << int(c.reported);
        EXPECT_EQ(command->isSupported(FEATURE_TYPE_OC_MUTE_LOCAL), c.local) << c.oneBit << " " << int(c.reported);
    }
}

TEST_F(HostCommandTest, MOCMuteDebounceOnTheSteadyClock)
{
    // Within a second of construction: ignored.
    EXPECT_EQ(command->setMOCMute(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(headset->sim.writes().empty());
    {
        // At this speed 1500 ms of seam time pass in about 1.5 ms. The braces end the fast phase
        // before the next mute, otherwise the second that counts as "at once" would be over almost
        // immediately.
        ts::ScopedSpeed fast(1000);
        ts::sleepFor(std::chrono::milliseconds(1500));
    }
    ASSERT_EQ(command->setMOCMute(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureValue(kStateFeature, 0x09), 1u);
    auto out = outputs();
    // An accepted change writes the feature and also sends a pulse on 0xDA, set in the first
    // report and cleared in the second.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(bit(out[0], 0xDA));
    EXPECT_FALSE(bit(out[1], 0xDA));
    // At once again: ignored.
    clear();
    EXPECT_EQ(command->setMOCMute(false), DM_RESULT_SUCCESS);
    EXPECT_TRUE(headset->sim.writes().empty());
    // The call answered success, but the device still holds the old value. Success here does not
    // mean that the mute was applied.
    EXPECT_EQ(featureValue(kStateFeature, 0x09), 1u);
    // An unchanged state after the second writes nothing but still counts as a change.
    {
        ts::ScopedSpeed fast(1000);
        ts::sleepFor(std::chrono::milliseconds(1500));
    }
    EXPECT_EQ(command->setMOCMute(true), DM_RESULT_SUCCESS);
    // The true before it wrote nothing because the device was already muted, yet it started a new
    // second. The false therefore falls inside that second and is ignored.
    EXPECT_EQ(command->setMOCMute(false), DM_RESULT_SUCCESS);
    EXPECT_TRUE(headset->sim.writes().empty());
}

TEST_F(HostCommandTest, PasswordAndFeatureLockRequestLayouts)
{
    testsupport::LogCapture log;
    const uint8_t secret[] = {'h', 'u', 'n', 't', 'r'};
    clear();
    ASSERT_EQ(command->setData(CUSTOM_DATA_PASSWORD, secret, 5), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->getData(CUSTOM_DATA_PASSWORD), DM_RESULT_SUCCESS);
    ASSERT_EQ(command->getData(CUSTOM_DATA_FEATURE_LOCK), DM_RESULT_SUCCESS);
    const uint8_t lock[] = {0x01, 0x02};
    ASSERT_EQ(command->setData(CUSTOM_DATA_FEATURE_LOCK, lock, 2), DM_RESULT_SUCCESS);
    auto out = outputs();
    ASSERT_EQ(out.size(), 4u);
    // Byte 0 is the input report id of the pipe usage, not the output one.
    EXPECT_EQ(out[0], (std::vector<uint8_t>{kPipeInput, 0x10, 5, 'h', 'u', 'n', 't', 'r'}));
    EXPECT_EQ(out[1], (std::vector<uint8_t>{kPipeInput, 0x11, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[2], (std::vector<uint8_t>{kPipeInput, 0x16, 0, 0, 0, 0, 0, 0}));
    // The feature lock uses the layout of the password: id, request code, length and data, then
    // zeros. The two read requests above have a length of 0.
    EXPECT_EQ(out[3], (std::vector<uint8_t>{kPipeInput, 0x15, 2, 1, 2, 0, 0, 0}));

    const uint8_t tooLong[] = {1, 2, 3, 4, 5, 6};
    // Id, request code and length take 3 of the report's 8 bytes, so 5 remain and a password of 6
    // is too long.
    EXPECT_EQ(command->setPassword(tooLong, 6), DM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("Password buffer too large. Max allowed is 5"));
    EXPECT_EQ(command->setPassword(nullptr, 3), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->setFeatureLock(lock, 0), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->getData(CUSTOM_DATA_RAW_DATA_WRITE), DM_RESULT_FAIL);
    // Still the four reports from above: the refused calls have written nothing.
    EXPECT_EQ(outputs().size(), 4u);
    // The password never shows in a log line.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("huntr"), std::string::npos) << line;
}

TEST_F(HostCommandTest, RawAndPipeWrites)
{
    testsupport::LogCapture log;
    const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    // Pipe data gets the report id put in front, so 7 of the 8 bytes are free for it. Raw data
    // brings its own id and may use all 8, which is why the next check needs 9 bytes to be
    // refused.
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_HID_PIPE_DATA, eight.data(), 8), DM_RESULT_BUFFER_TOO_SMALL);
    EXPECT_TRUE(log.contains("Data buffer too large. Max allowed is 7"));
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_WRITE, eight.data(), 9), DM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("DataBuffer too large: 8"));
    // Null data and a length of 0 are refused for each of these kinds before anything is sent.
    for (CustomData kind : {CUSTOM_DATA_RAW_DATA_WRITE, CUSTOM_DATA_RAW_HID_PIPE_DATA, CUSTOM_DATA_RAW_DATA_READ}) {
        EXPECT_EQ(command->setData(kind, nullptr, 4), DM_RESULT_ILLEGAL_ARGUMENT) << kind;
        EXPECT_EQ(command->setData(kind, eight.data(), 0), DM_RESULT_ILLEGAL_ARGUMENT) << kind;
    }
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_OUTPUT_REPORT, eight.data(), 4), DM_RESULT_FAIL);
    EXPECT_EQ(command->setData(CUSTOM_DATA_PULSE, eight.data(), 4), DM_RESULT_FAIL);
    EXPECT_TRUE(outputs().empty());

    ASSERT_EQ(command->setData(CUSTOM_DATA_RAW_HID_PIPE_DATA, eight.data(), 7), DM_RESULT_SUCCESS);
    const uint8_t raw[] = {kCallOutput, 0x10, 0x20};
    ASSERT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_WRITE, raw, 3), DM_RESULT_SUCCESS);
    auto out = outputs();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (std::vector<uint8_t>{kPipeOutput, 1, 2, 3, 4, 5, 6, 7}));
    // The first raw byte chooses the report. The data is filled up with zeros, and five bytes
    // arrive because this report has an id and four bytes of fields.
    EXPECT_EQ(out[1], (std::vector<uint8_t>{kCallOutput, 0x10, 0x20, 0, 0}));

    // A read request consists of a report id and the number of bytes wanted. A count of 0 is
    // logged as invalid, but the call still answers success.
    const uint8_t emptyRead[] = {5, 0};
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_READ, emptyRead, 2), DM_RESULT_SUCCESS);
    EXPECT_TRUE(log.contains("Invalid Buffer Length: 0"));
    const uint8_t read[] = {kStateInput, 4};
    clear();
    EXPECT_EQ(command->setData(CUSTOM_DATA_RAW_DATA_READ, read, 2), DM_RESULT_SUCCESS);
    // An input report is read from what the device last sent of that id.
    EXPECT_TRUE(log.contains("hidal:hidal_get_input_report: Direct getting input report buffer from device -> 13"));
    EXPECT_TRUE(headset->sim.transfers().empty());
    // One byte holds just the id and no count, so this request is refused, unlike the one with a
    // count of 0.
    EXPECT_EQ(command->readRawData(read, 1), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(log.contains("Data buffer length not provided: 1"));

    ASSERT_EQ(command->setHIDPipeModeBase(HID_PIPE_MODE_TEXT), DM_RESULT_SUCCESS);
    uint32_t offset = 0, bits = 0;
    // The mode is a field of several bits, so its place is looked up first. Text mode is written
    // as 5.
    headset->parser.getUsageOffsetAndSize(kVendorPage, 0x31, kCallOutput, kHidOutput, offset, bits);
    EXPECT_EQ(readBits(outputs().back().data(), outputs().back().size(), offset, bits), 5u);
    ASSERT_EQ(command->setEnableHIDPipeAckBase(true), DM_RESULT_SUCCESS);
    bool ack = false;
    EXPECT_EQ(command->getEnableHIDPipeAckBase(ack), DM_RESULT_SUCCESS);
    EXPECT_TRUE(ack);
}

TEST_F(HostCommandTest, MobileNumbers)
{
    struct Case {
        std::wstring number;
        bool valid;
    };
    // The long numbers check that the length of the text does not break the test of its
    // characters. A plus sign is accepted at the front alone, and the bad character at the very
    // end must still be found.
    const std::wstring digits(30000, L'5');
    // A single character is refused even if it is a digit, while the signs # and * are allowed
    // within a number.
    const Case cases[] = {{L"+12345", true}, {L"#31#", true},        {L"*#06", true},          {L"12a", false},
                          {L"+", false},     {L"1", false},          {L"", false},             {L"1+2", false},
                          {digits, true},    {L"+" + digits, true},  {digits + L"x", false}, {L"++" + digits, false}};
    for (const Case& c : cases)
        EXPECT_EQ(command->isMobileNumberValid(c.number), c.valid) << c.number.size();
}

TEST_F(HostCommandTest, StandSensorPhoneLineAndSettingsTheDeviceLacks)
{
    ASSERT_EQ(command->setTiltoraEnabled(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureValue(kStateFeature, 0xA3), 1u);
    bool on = false;
    EXPECT_EQ(command->getTiltoraEnabled(on), DM_RESULT_SUCCESS);
    EXPECT_TRUE(on);

    testsupport::LogCapture log;
    // The line type 3 is refused, but 7 is accepted and stored as it is. The numbers are not
    // simply limited to a highest value.
    EXPECT_EQ(command->setPhoneLine(static_cast<LineType>(3)), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(log.contains("Unknown value is not supported for phone line"));
    ASSERT_EQ(command->setPhoneLine(static_cast<LineType>(7)), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureValue(kValueFeature, 0xC3), 7u);
    LineType line = LINE_TYPE_PSTN;
    EXPECT_EQ(command->getPhoneLine(line), DM_RESULT_SUCCESS);
    EXPECT_EQ(static_cast<int>(line), 7);

    eDeviceRingTone tone = DEVICE_RING_TONE_TYPE_3;
    EXPECT_EQ(command->getVOIPRing(tone), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(tone, DEVICE_RING_TONE_TYPE_1); // cleared before the read
    // Settings without a usage on this device answer not supported, no matter which value is
    // passed.
    EXPECT_EQ(command->setMuteTone(MUTE_TONE_SINGLE_TONE), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setVoicePrompt(SENSOR_CONTROL_ENABLED), DM_RESULT_NOT_SUPPORTED);

    make(smallDescriptor({0x9E}, {0x17}));
    EXPECT_EQ(command->getPhoneLine(line), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getTiltoraEnabled(on), DM_RESULT_NOT_SUPPORTED);
}

TEST_F(HostCommandTest, QueryObject)
{
    IHostCommandQuery* query = command->getQuery();
    IHostCommand* self = nullptr;
    ASSERT_TRUE(query->query(&self));
    // The cast turns the command into the interface type, so that both sides of the comparison
    // point at the same part of the object.
    EXPECT_EQ(self, static_cast<IHostCommand*>(command.get()));
    IDeviceSettings* settings = nullptr;
    EXPECT_TRUE(query->query(&settings));
    IMOCCommand* moc = nullptr;
    EXPECT_TRUE(query->query(&moc));
    IDeviceExtendedInfo dummy;
    // The pointer starts at a real object to show that a failed query sets it to null instead of
    // leaving the old value in place.
    IDeviceExtendedInfo* info = &dummy;
    EXPECT_FALSE(query->query(&info));
    EXPECT_EQ(info, nullptr);
    IDeviceSettingsExt* ext = nullptr;
    EXPECT_FALSE(query->query(&ext));
    IDisplayDeviceCommand* display = nullptr;
    EXPECT_FALSE(query->query(&display));
}

// A device that gives no attributes: every operation answers its failure.
TEST_F(HostCommandTest, MissingAttributesAnswerTheirFailure)
{
    testsupport::LogCapture log;
    // The pair from SetUp is replaced by hand because make() has no parameter for a headset
    // without attributes. The log capture is already running, since the message is written while
    // the command is constructed.
    command.reset();
    headset.reset();
    headset = std::make_unique<Headset>(fixtureHeadsetDescriptor(), 0x0110, false);
    command.reset(new BaseHostCommand(headset->device));
    EXPECT_TRUE(log.contains("DeviceAttributes are not initialized"));
    HeadsetType type;
    bool flag = false;
    // The key starts at 9 so that the check after the table can tell that the failed call has set
    // it to 0.
    uint32_t key = 9;
    LineType line;
    const uint8_t bytes[] = {1, 2, 3};
    std::vector<uint8_t> buffer = {1, 2};
    struct Case {
        const char* name;
        DMResult result;
        DMResult expected;
    };
    // The calls run while the table is being filled, from top to bottom, and the loop below just
    // compares. Most fail, but getMute succeeds, and the bad line type is reported as an illegal
    // argument before the missing attributes matter.
    const Case cases[] = {
        {"writeOutput", command->writeOutput({1, 2}), DM_RESULT_FAIL},
        {"setPellorVersion", command->setPellorVersion(), DM_RESULT_FAIL},
        {"getHeadsetType", command->getHeadsetType(type), DM_RESULT_FAIL},
        {"readInputCT", command->readInputCT(buffer), DM_RESULT_FAIL},
        {"readRawData", command->readRawData(bytes, 3), DM_RESULT_FAIL},
        {"writeRawData", command->writeRawData(bytes, 3), DM_RESULT_FAIL},
        {"getPassword", command->getPassword(), DM_RESULT_FAIL},
        {"registerCommand", command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_NOT_SUPPORTED},
        {"setRing", command->setRing(true), DM_RESULT_NOT_SUPPORTED},
        {"getMute", command->getMute(flag), DM_RESULT_SUCCESS},
        {"SetHeadsetMute", command->SetHeadsetMute(true), DM_RESULT_NOT_SUPPORTED},
        {"Reject", command->Reject(), DM_RESULT_FAIL},
        {"CallRedial", command->CallRedial(), DM_RESULT_FAIL},
        {"Hook", command->Hook(true), DM_RESULT_FAIL},
        {"retrieveDialedKey", command->retrieveDialedKey(key), DM_RESULT_FAIL},
        {"SendDTMFKey", command->SendDTMFKey(4), DM_RESULT_FAIL},
        {"getPhoneLine", command->getPhoneLine(line), DM_RESULT_FAIL},
        {"setPhoneLine", command->setPhoneLine(static_cast<LineType>(3)), DM_RESULT_ILLEGAL_ARGUMENT},
        {"setHIDPipeModeBase", command->setHIDPipeModeBase(HID_PIPE_MODE_DISPLAY), DM_RESULT_FAIL},
        {"sendSerialNumberReq", command->sendSerialNumberReq(DEVICE_TYPE_BASE), DM_RESULT_FAIL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(key, 0u);
    // Not known to be wireless, so taken as corded.
    EXPECT_TRUE(command->isSupported(FEATURE_TYPE_CORDED));
    EXPECT_FALSE(command->isMOCDeviceHookEnabled());
    EXPECT_EQ(command->getOutputReportSize(), 0);
    wchar_t text[8];
    // The USB version does not depend on the attributes, so it is still available.
    EXPECT_EQ(command->getVersion(VERSION_TYPE_USB, text, 8), DM_RESULT_SUCCESS);
    EXPECT_STREQ(text, L"215");
}

} // namespace

namespace {

TEST_F(HostCommandTest, LineFieldsOfTheBandwidthAndToneValues)
{
    sim::DescriptorBuilder b;
    b.usagePage(kVendorPage).usage(0x01).collection(sim::kApplication);
    b.reportId(2).logical(0, 1).reportSize(1).reportCount(1).usage(0x9E).output(kVar).outputPadding(7);
    b.reportId(6).logical(0, 255).reportSize(8).reportCount(1);
    // These three values have a byte each in report 6: one shared by the lines for the bandwidth
    // and two for the tone controls.
    for (uint32_t u : {0xA2, 0xA7, 0xA8})
        b.usage(u).feature(kVar);
    b.endCollection();
    make(b.bytes());
    struct Case {
        LineType line;
        AudioBandwidth bandwidth;
        uint32_t before;
        uint32_t after;
    };
    // Each line has two bits of the bandwidth byte: PSTN bits 0 and 1, VoIP bits 2 and 3, mobile
    // bits 4 and 5. Wide band for VoIP turns 0x30 into 0x34 and keeps the mobile bits. Narrow band
    // for PSTN turns 0xFF into 0x3C, since the top two bits are cleared as well.
    const Case cases[] = {
        {LINE_TYPE_VOIP, AUDIO_BANDWIDTH_WIDE_BAND, 0x30, 0x34},
        {LINE_TYPE_PSTN, AUDIO_BANDWIDTH_NARROW_BAND, 0xFF, 0x3C},
        {LINE_TYPE_MOBILE, AUDIO_BANDWIDTH_UNKNOWN, 0xFF, 0x0F},
    };
    for (const Case& c : cases) {
        setFeatureBits(6, {{0xA2, c.before}});
        ASSERT_EQ(command->setAudioBandwidth(c.line, c.bandwidth), DM_RESULT_SUCCESS);
        EXPECT_EQ(featureValue(6, 0xA2), c.after) << c.line;
        AudioBandwidth read = AUDIO_BANDWIDTH_UNKNOWN;
        EXPECT_EQ(command->getAudioBandwidth(c.line, read), DM_RESULT_SUCCESS);
        // An unknown bandwidth is stored as 0 and reads back as narrow band, so it does not
        // survive the round trip.
        EXPECT_EQ(read, c.bandwidth == AUDIO_BANDWIDTH_WIDE_BAND ? AUDIO_BANDWIDTH_WIDE_BAND
                                                                 : AUDIO_BANDWIDTH_NARROW_BAND);
    }
    // Mobile shares the PSTN tone control.
    setFeatureBits(6, {{0xA7, 4}, {0xA8, 9}});
    ToneLevel level = TONE_LEVEL_MAX_BASS;
    EXPECT_EQ(command->getToneControl(LINE_TYPE_MOBILE, level), DM_RESULT_SUCCESS);
    EXPECT_EQ(level, TONE_LEVEL_MIN_TREBLE);
    // The VoIP control holds 9, which is not a tone level, so the read fails. The 4 in the PSTN
    // control is valid and gives the lowest treble.
    EXPECT_EQ(command->getToneControl(LINE_TYPE_VOIP, level), DM_RESULT_FAIL);
    ASSERT_EQ(command->setToneControl(LINE_TYPE_MOBILE, TONE_LEVEL_MID_BASS), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureValue(6, 0xA7), 1u);
    // A line type outside the known ones is refused by all four calls, and none of them falls back
    // to another line's field.
    const LineType bad = static_cast<LineType>(3);
    AudioBandwidth bandwidth = AUDIO_BANDWIDTH_UNKNOWN;
    EXPECT_EQ(command->setAudioBandwidth(bad, AUDIO_BANDWIDTH_WIDE_BAND), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->getAudioBandwidth(bad, bandwidth), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->getToneControl(bad, level), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(command->setToneControl(bad, level), DM_RESULT_ILLEGAL_ARGUMENT);
}

// The Pellor request's own failure (not a missing usage) becomes the sign-on's result.
TEST_F(HostCommandTest, FailedPellorRequestFailsTheSignOn)
{
    ts::ScopedSpeed fast(100);
    bool armed = true;
    // The failure is ordered during the first transfer, which is the sign-on report. It therefore
    // hits the second output, the Pellor request, and no later one.
    headset->sim.setResponder([&](const SimTransfer&) {
        if (armed)
            headset->sim.failNext(1, io::kError, SimTransferFilter::Output);
        armed = false;
    });
    EXPECT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_FAIL);
    headset->sim.setResponder(nullptr);
    // The version request went out all the same.
    EXPECT_EQ(outputs().size(), 4u);
}

} // namespace

namespace {

// After a sign-on every call-control command's reports carry the sign-on bits.
TEST_F(HostCommandTest, CallCommandsKeepTheRegistrationBits)
{
    ts::ScopedSpeed fast(100);
    ASSERT_EQ(command->registerCommand(REGISTRATION_EXSIGNCM), DM_RESULT_SUCCESS);
    struct Case {
        const char* name;
        std::function<DMResult(BaseHostCommand&)> run;
        uint16_t usage;
        // A setting writes one report and a pulse writes two, so the number of entries is also the
        // number of reports expected.
        std::vector<bool> states; // the usage in each output report written
    };
    const Case cases[] = {
        {"setRing", [](BaseHostCommand& c) { return c.setRing(true); }, 0x9E, {true}},
        {"SetHeadsetMute", [](BaseHostCommand& c) { return c.SetHeadsetMute(true); }, 0xB5, {true}},
        {"setVOIPCallActive", [](BaseHostCommand& c) { return c.setVOIPCallActive(true); }, 0xDC, {true}},
        {"Flash", [](BaseHostCommand& c) { return c.Flash(); }, 0xD9, {true, false}},
        {"ForceHook", [](BaseHostCommand& c) { return c.ForceHook(true); }, 0xD2, {true, false}},
        {"Reject", [](BaseHostCommand& c) { return c.Reject(); }, 0xDD, {true, false}},
        {"CallRedial", [](BaseHostCommand& c) { return c.CallRedial(); }, 0xDB, {true, false}},
        {"setRing off", [](BaseHostCommand& c) { return c.setRing(false); }, 0x9E, {false}},
    };
    // All cases run on the same command without a new sign-on, so the usages they switch on add up
    // in the buffer. The order matters, because the ring has to be on before the last case turns
    // it off.
    for (const Case& c : cases) {
        clear();
        ASSERT_EQ(c.run(*command), DM_RESULT_SUCCESS) << c.name;
        auto out = outputs();
        // The count is asserted before the loop because the reports are used as indexes into the
        // list of expected states.
        ASSERT_EQ(out.size(), c.states.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i][0], kCallOutput) << c.name;
            EXPECT_TRUE(bit(out[i], 0x8D) && bit(out[i], 0x8F)) << c.name;
            EXPECT_EQ(bit(out[i], c.usage), c.states[i]) << c.name << " " << i;
        }
    }
    // Earlier commands' usages stay set too.
    EXPECT_TRUE(bit(outputs().back(), 0xB5) && bit(outputs().back(), 0xDC));
}

} // namespace
