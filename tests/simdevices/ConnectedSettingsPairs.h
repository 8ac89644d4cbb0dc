// The getter and setter pairs of the connected-device settings interface,
// as an X-macro list (name, value type, const or nothing), and its unused
// slots answering "not supported", for the simulated implementations.
#pragma once

// Two macros stamp out the repetitive members of a settings class: a list that hands name, value
// type and qualifier to the caller's macro X, and ten ready-made overrides. Nothing separates the
// entries when they expand, so X must bring its own semicolons or bodies. An empty third argument
// is valid, so X takes three parameters and puts the last where const would stand.
#define KVN_CONNECTED_SETTING_PAIRS(X) \
    X(WearingSensorEnabled, bool, ) \
    X(AnswerOnDon, bool, const) \
    X(AutoPause, SensorControl, const) \
    X(LockHookswitch, SensorControl, const) \
    X(MuteOffVoicePrompt, bool, ) \
    X(MutePromptInterval, unsigned short, ) \
    X(CallerNameAnnouncement, bool, ) \
    X(A2DPEnabled, bool, const) \
    X(PSTNBandwidth, AudioBandwidth, const) \
    X(MobileBandwidth, AudioBandwidth, const) \
    X(VOIPBandwidth, AudioBandwidth, const) \
    X(VOIPRing, eDeviceRingTone, const) \
    X(VOIPRingVolume, VolumeLevel, const) \
    X(MobileRing, eDeviceRingTone, const) \
    X(MobileRingVolume, VolumeLevel, const) \
    X(ActiveCallRing, ActiveCallRing, const) \
    X(DialTone, bool, const) \
    X(MuteToneVolume, VolumeLevel, const) \
    X(AutoMuteCall, bool, const) \
    X(MuteAlert, MuteAlertValues, const) \
    X(OLIFeature, bool, const) \
    X(AudioLimit, AudioLimit, const) \
    X(TWAPeriod, TWAPeriod, const) \
    X(G616Enabled, bool, const) \
    X(ExtendedRangeModeEnabled, bool, const)

// The bodies are complete, so no semicolon is needed after the macro. Because of override, the
// class must inherit virtual functions of these names and this signature or it won't compile.
#define KVN_CONNECTED_SETTING_RESERVED \
    DMResult reserved0() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved1() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved2() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved3() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved4() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved5() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved6() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved7() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved8() override { return DM_RESULT_NOT_SUPPORTED; } \
    DMResult reserved9() override { return DM_RESULT_NOT_SUPPORTED; }
