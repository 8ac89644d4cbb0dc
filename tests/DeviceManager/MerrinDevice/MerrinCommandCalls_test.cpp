// Tolva call and line control over a simulated base: headset and call mute,
// the MOC hook and mute, audio link, battery, lines and docking.
#include "TolvaFixture.h"

#include "Foundation/TimeSeam.h"

#include <functional>

namespace {

namespace ts = Korvane::TimeSeam;
using tolvatest::Bits;
using tolvatest::SimTransfer;
using tolvatest::TolvaOnDevice;

// The sign-on, exclusive, mute switch and hook switch usages are looked for in output reports. The
// call-mute word and the MOC mute are feature values, which are checked through featureWrites.
constexpr uint16_t kSignOn = 0x8D, kExclusive = 0x8F, kMuteSwitch = 0xDA, kHookSwitch = 0xD2;
constexpr uint16_t kCallMuteWord = 0x90, kMOCMute = 0x09;
// 1,001,000 µs is the 1.001 s debounce window. Sleeping this long on the seam clock carries the
// next call past it.
constexpr auto kDebounce = std::chrono::microseconds(1001000);

// A switch pulse is one report with the bit set followed by one without it, so this count equals
// the number of pulses.
size_t reportsWith(const std::vector<Bits>& reports, uint16_t usage)
{
    size_t n = 0;
    for (const Bits& b : reports)
        n += b.count(usage);
    return n;
}

// Bits 0 and 2 carry the mute, and each changed bit costs one write and one switch pulse. From
// 0x00, muting writes 0x01 and then 0x05, so two pulses. With bit 3 set, bit 2 is left alone: 0x08
// goes to 0x09 only, and 0x0D to 0x0C only.
TEST_F(TolvaOnDevice, HeadsetMuteFollowsTheCallMuteWord)
{
    ts::ScopedSpeed fast(100);
    struct Case {
        uint32_t word;
        bool mute;
        std::vector<uint32_t> written; // call-mute words written, in order
        size_t switches;               // MOC mute switch pulses
    } cases[] = {
        {0x00, true, {0x01, 0x05}, 2}, {0x08, true, {0x09}, 1},  {0x04, true, {0x05}, 1},
        {0x05, false, {0x04, 0x00}, 2}, {0x0D, false, {0x0C}, 1}, {0x3F, false, {}, 0},
        {0x02, false, {}, 0},
    };
    // One command serves all rows, and no debounce wait stands between them. Only the path through
    // the MOC mute below needs one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        base->setFeature(kCallMuteWord, c.word);
        command->setRing(false); // the sign-on reports of the first output write go first
        // Drops what the setup sent, so that the counts below hold the mute call alone.
        clear();
        EXPECT_EQ(command->setHeadsetMute(c.mute), DM_RESULT_SUCCESS);
        EXPECT_EQ(featureWrites(kCallMuteWord), c.written);
        EXPECT_EQ(reportsWith(outputBits(), kMuteSwitch), c.switches);
    }
    // All ones: muting goes to the MOC mute, which writes the base's MOC mute back and switches once.
    ts::sleepFor(kDebounce);
    // 0x3F is outside the bit rules: the false row above writes nothing although bit 0 is set, and
    // muting leaves the word alone too. The wait just before is needed because constructing the
    // command also starts the debounce window.
    base->setFeature(kCallMuteWord, 0x3F);
    base->setFeature(kMOCMute, 1);
    clear();
    EXPECT_EQ(command->SetHeadsetMute(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(featureWrites(kCallMuteWord).empty());
    EXPECT_EQ(featureWrites(kMOCMute), std::vector<uint32_t>{1});
    EXPECT_EQ(reportsWith(outputBits(), kMuteSwitch), 1u);
}

// Setting a state ORs its mask into the word: 1 with mask 4 gives 5. Reading one needs every bit
// of the mask, not just some: 5 & 5 is 5, so true, but 5 & 6 is 4, so false.
TEST_F(TolvaOnDevice, MuteStateMasksOfTheCallMuteWord)
{
    base->setFeature(kCallMuteWord, 1);
    EXPECT_TRUE(command->setMuteState(static_cast<MuteState>(4), true));
    EXPECT_EQ(base->feature(kCallMuteWord), 5u);
    EXPECT_TRUE(command->getMuteState(static_cast<MuteState>(5)));
    EXPECT_FALSE(command->getMuteState(static_cast<MuteState>(6)));
    EXPECT_EQ(command->getCallMuteState(), 5);
    // A failed read is reported as 0, so a caller can't tell it from a word with no mute bits set.
    base->device().failNext(1, Korvane::Platform::io::kError);
    EXPECT_EQ(command->getCallMuteState(), 0);
}

// The debounce counts steady (seam) time: a second call within 1.001 s is
// ignored, one after it goes through, whatever the wall clock does.
TEST_F(TolvaOnDevice, MOCMuteDebounceOnTheSteadyClock)
{
    // A lower speed than the 100 used by other tests here, because the calls must land inside a
    // window and not merely after it.
    ts::ScopedSpeed fast(4);
    // Whether setMOCMute(false) sent nothing 0.5 s after `stamp` set the time
    // stamp. A loaded machine may make that call past the window, so the pair
    // is tried again until the call surely came inside it.
    auto ignoredInTheWindow = [&](const std::function<void()>& stamp) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Taken before the stamp, so the time measured below is never shorter than the true
            // age of the stamp. If it is under 1.001 s, the call was inside the window.
            const auto before = ts::now();
            stamp();
            ts::sleepFor(std::chrono::milliseconds(500));
            // Removes the traffic of stamp() itself, so that any write left comes from the call
            // under test.
            clear();
            // An ignored call still answers success, so only the missing writes show that it was
            // dropped.
            EXPECT_EQ(command->setMOCMute(false), DM_RESULT_SUCCESS);
            if (ts::now() - before < kDebounce)
                return base->device().writes().empty();
            // The late call may have gone through and set a new stamp. Waiting a full window lets
            // the next attempt's stamp() be accepted again.
            ts::sleepFor(kDebounce);
        }
        ADD_FAILURE() << "never ran inside the window";
        return false;
    };
    // The base must hold 1 here. With 0, setMOCMute(false) would ask for the state the base
    // already has and send nothing anyway, which would prove nothing about the debounce.
    base->setFeature(kMOCMute, 1);
    // The old command is replaced on the same device, since construction alone must start the
    // window.
    EXPECT_TRUE(ignoredInTheWindow([&] { command.reset(new TolvaCommand(device)); })) << "within 1.001 s of construction";

    ts::sleepFor(kDebounce);
    // The write puts back the 1 that was there, so the base's state is unchanged and a repeated
    // attempt starts from the same point.
    auto accepted = [&] {
        clear();
        EXPECT_EQ(command->setMOCMute(false), DM_RESULT_SUCCESS);
        EXPECT_EQ(featureWrites(kMOCMute), std::vector<uint32_t>{1});
        EXPECT_EQ(reportsWith(outputBits(), kMuteSwitch), 1u);
    };
    EXPECT_TRUE(ignoredInTheWindow(accepted)) << "0.5 s after the last accepted call";

    // Asking for the state the base has renews the time stamp and sends nothing.
    ts::sleepFor(kDebounce);
    // The last accepted call is more than 1.001 s old by now. If this call did not renew the
    // stamp, the setMOCMute(false) that follows 0.5 s later would go through.
    auto renewed = [&] {
        clear();
        EXPECT_EQ(command->setMOCMute(true), DM_RESULT_SUCCESS);
        EXPECT_TRUE(base->device().writes().empty());
    };
    EXPECT_TRUE(ignoredInTheWindow(renewed));
}

// Feature 0xDE tells whether the base handles the hook itself. At 1, Hook sets the MOC hook flag
// 0x17, waits at least 100 ms and answers not supported without touching the switch. At 0 it
// pulses the switch.
TEST_F(TolvaOnDevice, HookLeavesTheHookToABaseThatHandlesItItself)
{
    ts::ScopedSpeed fast(100);
    base->setFeature(0xDE, 1);
    // Uses up the first-write sign-on, so that the exact report lists below hold only hook
    // traffic.
    command->setRing(false);
    clear();
    auto start = ts::now();
    EXPECT_EQ(command->Hook(true), DM_RESULT_NOT_SUPPORTED);
    // Only a lower bound is checked, since a busy machine can stretch the wait.
    EXPECT_GE(ts::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(featureWrites(0x17), std::vector<uint32_t>{1});
    EXPECT_TRUE(outputBits().empty());

    // ForceHook pulses the switch although 0xDE is still 1. The sign-on and exclusive bits stay
    // set in both reports because the output report is persistent.
    EXPECT_EQ(command->ForceHook(true), DM_RESULT_SUCCESS);
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSignOn, kExclusive, kHookSwitch}, {kSignOn, kExclusive}}));

    base->setFeature(0xDE, 0);
    clear();
    EXPECT_EQ(command->Hook(false), DM_RESULT_SUCCESS);
    EXPECT_EQ(reportsWith(outputBits(), kHookSwitch), 1u);
}

TEST_F(TolvaOnDevice, AudioLinkBatteryAndConference)
{
    command->setRing(false);
    clear();
    // Stereo is refused before anything is written. Mono sets feature 0xA1 and pulses 0xAF.
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_STEREOON), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(base->device().writes().empty());
    EXPECT_EQ(command->setAudioState(AUDIO_STATE_MONOON), DM_RESULT_SUCCESS);
    EXPECT_EQ(featureWrites(0xA1), std::vector<uint32_t>{1});
    EXPECT_EQ(outputBits(), (std::vector<Bits>{{kSignOn, kExclusive, 0xAF}, {kSignOn, kExclusive}}));

    AudioState state = AUDIO_STATE_UNKNOWN;
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOON);
    // A failed read counts as 0 here too: the call succeeds and reports mono off.
    base->device().failNext(1, Korvane::Platform::io::kError);
    EXPECT_EQ(command->getAudioState(state), DM_RESULT_SUCCESS);
    EXPECT_EQ(state, AUDIO_STATE_MONOOFF);

    struct Case {
        uint32_t value;
        DMResult result;
        BatteryLevel level;
    } levels[] = {{0, DM_RESULT_SUCCESS, BATTERY_LEVEL_EMPTY}, {4, DM_RESULT_SUCCESS, BATTERY_LEVEL_FULL},
                  {7, DM_RESULT_FAIL, BATTERY_LEVEL_EMPTY}};
    for (const Case& c : levels) {
        base->setFeature(0x80, c.value);
        // Preset to a level that no row expects, so that each row shows the result being written.
        // Value 7 is out of range and fails, yet the level still becomes empty.
        BatteryLevel level = BATTERY_LEVEL_HIGH;
        EXPECT_EQ(command->getBatteryLevel(level), c.result) << c.value;
        EXPECT_EQ(level, c.level) << c.value;
    }
    base->setFeature(0x81, 3);
    uint32_t count = 0;
    EXPECT_EQ(command->getHeadsetsInConference(count), DM_RESULT_SUCCESS);
    EXPECT_EQ(count, 3u);
}

// Line and docking state come from the last input report. Docking is read from the absence of
// 0xD0, so a report holding only 0xD3 means an active PSTN line and a docked headset.
TEST_F(TolvaOnDevice, LinesAndDockingFromTheInputReport)
{
    ts::ScopedSpeed fast(100);
    press({0xD3});
    bool active = false;
    EXPECT_EQ(command->isLineActive(LINE_TYPE_PSTN, active), DM_RESULT_SUCCESS);
    EXPECT_TRUE(active);
    EXPECT_EQ(command->isLineActive(LINE_TYPE_VOIP, active), DM_RESULT_SUCCESS);
    EXPECT_FALSE(active);
    // A known line type that the base lacks is not supported, while a value outside the
    // enumeration is an illegal argument.
    EXPECT_EQ(command->isLineActive(LINE_TYPE_MOBILE, active), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->isLineActive(static_cast<LineType>(7), active), DM_RESULT_ILLEGAL_ARGUMENT);

    bool docked = false;
    EXPECT_EQ(command->isHeadsetDocked(docked), DM_RESULT_SUCCESS);
    EXPECT_TRUE(docked);
    press({0xD0});
    EXPECT_EQ(command->isHeadsetDocked(docked), DM_RESULT_SUCCESS);
    EXPECT_FALSE(docked);

    // Without attributes every device access fails with 1 and sends nothing.
    HIDAL_Device* again = hidal_open(pathOf(base->device()).c_str());
    ASSERT_NE(again, nullptr);
    ::Device* bare = newDeviceOnHandle(again);
    {
        // The inner block destroys the command before the device it works on is released.
        std::unique_ptr<TolvaCommand, IDisposableDeleter> lone(new TolvaCommand(bare));
        // Clears what opening the second handle put on the record, so that the empty transfer list
        // covers reads as well as writes.
        clear();
        EXPECT_EQ(lone->isHeadsetDocked(docked), DM_RESULT_FAIL);
        EXPECT_EQ(lone->setRing(true), DM_RESULT_FAIL);
        EXPECT_EQ(lone->Reject(), DM_RESULT_FAIL);
        EXPECT_EQ(lone->GetPassword(), DM_RESULT_FAIL);
        EXPECT_FALSE(lone->isConstant(0x9E));
        EXPECT_TRUE(base->device().transfers().empty());
    }
    bare->Release();
}

TEST_F(TolvaOnDevice, MOCStatesSetEachFlagsOwnBit)
{
    const std::pair<uint16_t, uint32_t> flags[] = {
        {0x2A, 0x10}, // on line
        {0x18, 0x04}, // ring
        {0x1E, 0x08}, // speaker
        {0x09, 0x01}, // mute
        {0x17, 0x02}, // hook
    };
    for (const auto& [usage, bit] : flags) {
        // Exactly one flag is 1 at a time, so a flag mapped to another flag's bit would show up.
        for (const auto& [other, unused] : flags)
            base->setFeature(other, other == usage ? 1 : 0);
        EXPECT_EQ(command->getMOCStates(), bit) << std::hex << usage;
    }
    for (const auto& [usage, bit] : flags)
        base->setFeature(usage, 1);
    // 0x10 + 0x04 + 0x08 + 0x01 + 0x02 = 0x1F, so no two flags share a bit.
    EXPECT_EQ(command->getMOCStates(), 0x1Fu);
}

TEST_F(TolvaOnDevice, DockingAnswersForAMissingUsageAndAFailedRead)
{
    bool docked = true;
    // No input report holds the undocked usage: 5.
    Korvane::Platform::SimDevice plain = plug(hidaltest::vendorDescriptor(), {.productId = 0x0411});
    HIDAL_Device* other = hidal_open(pathOf(plain).c_str());
    ASSERT_NE(other, nullptr);
    ::Device* bare = newDeviceOnHandle(other);
    // With attributes in place, the refusal below comes from the missing usage. Without them the
    // answer would be DM_RESULT_FAIL.
    ASSERT_EQ(bare->setDeviceAttributes(new ::DeviceAttributes(other)), DM_RESULT_SUCCESS);
    {
        std::unique_ptr<TolvaCommand, IDisposableDeleter> lone(new TolvaCommand(bare));
        EXPECT_EQ(lone->isHeadsetDocked(docked), DM_RESULT_NOT_SUPPORTED);
    }
    bare->Release();
    // The input report cannot be read once the HID layer has closed the handle: 6.
    stop();
    EXPECT_EQ(command->isHeadsetDocked(docked), static_cast<DMResult>(6));
    // Neither failing call has changed the caller's value.
    EXPECT_TRUE(docked);
}

// The request bit 0x89 stays in the persistent report, so the later ring report carries it
// together with 0x9E until the reset sends a report without it.
TEST_F(TolvaOnDevice, DeviceStateRequestStaysUntilReset)
{
    command->getDeviceState();
    command->setRing(true);
    command->ResetDeviceStateRequest();
    auto reports = outputBits();
    // The sign-on reports are still in the list, so the checks count from the end. This guard
    // keeps size() - 2 in range.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_TRUE(reports[reports.size() - 2].count(0x89) && reports[reports.size() - 2].count(0x9E));
    EXPECT_FALSE(reports.back().count(0x89));

    wchar_t name[12];
    std::fill(std::begin(name), std::end(name), L'x');
    // The length counts characters: all 10 are zeroed although the call is refused, and the last
    // two of the 12 must stay untouched.
    EXPECT_EQ(command->getHeadsetProductName(name, 10), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(std::wstring(name, 12), std::wstring(10, L'\0') + L"xx");
    // Preset to true to show that the refused call still writes false.
    bool held = true;
    EXPECT_EQ(command->getHoldState(LINE_TYPE_PSTN, held), DM_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(held);
}

} // namespace
