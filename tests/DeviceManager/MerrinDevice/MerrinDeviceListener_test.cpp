// The Tolva device listener over the simulated base: event conversion and the
// pass-through to the host command.
#include "TolvaHandlersFixture.h"


namespace {

using tolvatest::Bytes;
using tolvatest::Lines;
using tolvatest::TolvaHandlers;

// Feeds the listener by calling its handlers directly, without device reports, and compares what
// the recorder heard as pairs of numbers. A call that converts to nothing leaves no line, so the
// list comparison checks silence as well as order.
TEST_F(TolvaHandlers, BaseEventsToListenerEvents)
{
    Lines expected;
    // Runs over every number from 0 to 23, so types that must stay silent are fed too.
    for (int type = 0; type <= 23; ++type) {
        listener->onBaseButtonPressed(TolvaBaseEventArgs(static_cast<TolvaBaseEventType>(type)));
        if (type >= 1 && type <= 8)
            expected.push_back("3 " + std::to_string(type));
    }
    Lines states = {"6 4", "6 5", "4 1", "4 3", "4 2", "4 4", "4 6", "4 7"};
    // Types 1 to 8 gave exactly eight lines, so begin() + 8 is the end here and the states follow
    // the buttons. The sixteen lines in all mean that types such as 0 add none.
    expected.insert(expected.begin() + 8, states.begin(), states.end());
    EXPECT_EQ(heard.take(), expected);

    listener->onBaseButtonPressed(TolvaBaseEventArgs(TOLVA_BASE_EVENT_PSTN_RING_ON));
    const DeviceListenerEventArgs& a = heard.last;
    EXPECT_EQ(a.atdStateChange, 4);
    EXPECT_EQ(a.headsetButton, 0);
    EXPECT_EQ(a.baseButton, 0);
    EXPECT_EQ(a.baseStateChange, 0);
    listener->onBaseButtonPressed(TolvaBaseEventArgs(TOLVA_BASE_EVENT_PSTN_LINK_UP));
    // Shows that a value from the event before does not linger: atdStateChange was 4 after the
    // ring event and must now be -1.
    EXPECT_EQ(heard.last.atdStateChange, -1);
    wchar_t path[256] = {};
    device->getDevicePath(path, 256);
    EXPECT_STREQ(heard.last.devicePath, path);
    // Drops the lines of the two single events above, so that the next comparison starts from an
    // empty list.
    heard.take();

    HeadsetStateEventArgs state{};
    for (int s : {1, 2, 3, 4, 5, 6, 11}) {
        state.headsetState = static_cast<HeadsetState>(s);
        listener->onHeadsetStateChanged(state);
    }
    listener->onBatteryLevelChanged({BATTERY_LEVEL_LOW});
    listener->onCallMuteChanged(CallMuteEventArgs(0x3F));
    listener->onMuteStateChanged({HEADSET_BUTTON_MUTE, AUDIO_STATE_UNKNOWN, true});
    listener->onAudioStateChanged({HEADSET_BUTTON_AUDIO, AUDIO_STATE_MONOOFF, false});
    listener->onAudioStateChanged({HEADSET_BUTTON_AUDIO, AUDIO_STATE_STEREOON, false});
    listener->onButtonPressed({HEADSET_BUTTON_FLASH, AUDIO_STATE_UNKNOWN, false});
    listener->onTalkButtonPressed({HEADSET_BUTTON_TALK, AUDIO_STATE_UNKNOWN, false});
    listener->onFlashButtonPressed({HEADSET_BUTTON_FLASH, AUDIO_STATE_UNKNOWN, false});
    listener->onDeviceConfigReceived(DeviceConfigEventArgs());
    listener->onDeviceVersionReceived(DeviceVersionEventArgs());
    // Seventeen calls give thirteen lines. The flash press goes in through both onButtonPressed
    // and onFlashButtonPressed but is heard once, as "1 16", and the talk, config and version
    // calls add nothing.
    EXPECT_EQ(heard.take(), (Lines{"2 8", "2 9", "2 10", "2 11", "2 12", "2 0", "2 0", "2 7", "4 5", "2 5", "2 2",
                                   "2 0", "1 16"}));
}

TEST_F(TolvaHandlers, ListenerPassesOnToTheCommand)
{
    clear();
    // The illegal line type must be refused before any transfer, which is why the transfer log is
    // cleared first.
    EXPECT_EQ(listener->setDefaultLine(static_cast<LineType>(3)), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(base->device().transfers().empty());
    EXPECT_EQ(listener->setDefaultLine(LINE_TYPE_VOIP), DM_RESULT_SUCCESS);
    EXPECT_EQ(base->feature(0xC3), 1u);
    // Out parameters in this test start from a value other than the expected one, so the checks
    // also prove that a refused call resets them to 0.
    AudioLinkState link = AUDIO_LINK_STATE_ESTABLISHED;
    EXPECT_EQ(listener->getAudioLinkState(link), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(link, 0);
    AudioLocation location = AUDIO_LOCATION_HANDSET;
    EXPECT_EQ(listener->getAudioLocation(location), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(location, 0);
    bool muted = true;
    // With the next transfer set to fail, getMute still reports success and turns the seeded true
    // into false.
    base->device().failNext(1, Korvane::Platform::io::kError);
    EXPECT_EQ(listener->getMute(muted), DM_RESULT_SUCCESS);
    EXPECT_FALSE(muted);
    EXPECT_EQ(listener->inCall(true), DM_RESULT_SUCCESS);
    EXPECT_TRUE(tolva->CheckCallActive());
    base->setFeature(0x90, 6);
    int32_t mixer = 0;
    EXPECT_EQ(listener->getAudioMixerState(mixer), DM_RESULT_SUCCESS);
    EXPECT_EQ(mixer, 6);
    EXPECT_EQ(listener->setActiveLink(LINE_TYPE_PSTN, true), DM_RESULT_NOT_SUPPORTED);
    int32_t key = 9;
    EXPECT_EQ(listener->getDialedKey(key), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(key, 0);

    // A device without a host command: the listener answers by itself.
    HIDAL_Device* again = hidal_open(pathOf(base->device()).c_str());
    ASSERT_NE(again, nullptr);
    ::Device* bare = newDeviceOnHandle(again);
    {
        // The inner scope disposes of the listener before bare, the device it was built on, is
        // released.
        std::unique_ptr<TolvaDeviceListener, IDisposableDeleter> lone(new TolvaDeviceListener(bare));
        bool on = false;
        LineType line = LINE_TYPE_PSTN;
        AudioState state = AUDIO_STATE_STEREOON;
        struct Case {
            const char* name;
            DMResult got, want;
        } cases[] = {
            {"ring", lone->ring(true), DM_RESULT_FAIL},
            {"setMute", lone->setMute(true), DM_RESULT_NOT_SUPPORTED},
            {"getTiltora", lone->getTiltora(on), DM_RESULT_NOT_SUPPORTED},
            {"getAudioMixerState", lone->getAudioMixerState(mixer), DM_RESULT_NOT_SUPPORTED},
            {"setAudioMixerState", lone->setAudioMixerState(1), DM_RESULT_FAIL},
            {"getDefaultLine", lone->getDefaultLine(line), DM_RESULT_FAIL},
            {"setDefaultLine", lone->setDefaultLine(LINE_TYPE_PSTN), DM_RESULT_NOT_SUPPORTED},
            {"inCall", lone->inCall(true), DM_RESULT_NOT_SUPPORTED},
            {"hold", lone->hold(LINE_TYPE_PSTN, true), DM_RESULT_FAIL},
            {"getMute", lone->getMute(on), DM_RESULT_FAIL},
            {"getAudioState", lone->getAudioState(state), DM_RESULT_FAIL},
        };
        // All the calls were already made, in table order, while the array was being initialised;
        // this loop only compares the stored results.
        for (const Case& c : cases)
            EXPECT_EQ(c.got, c.want) << c.name;
        EXPECT_EQ(state, 0) << "set before the host command is looked for";
    }
    bare->Release();
}

} // namespace
