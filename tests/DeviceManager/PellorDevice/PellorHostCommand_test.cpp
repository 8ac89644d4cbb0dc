/*
 * Checks the small command set of the simulated Pellor device: the corruption report, registration
 * and the refused settings. Registration only sends a version request; the answer comes back as an
 * input report, which the installed base events handler decodes for the command to return. The
 * tests therefore need the handler from SetUp and, for that answer, an attached device.
 */
#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/PellorDevice/PellorHostCommand.h"
#include "simdevices/PellorSim.h"

#include <gtest/gtest.h>

using namespace familytest;
using simdevices::PellorSim;

namespace {

class PellorOnDevice : public FamilyLayer {
protected:
    void SetUp() override
    {
        FamilyLayer::SetUp();
        open(PellorSim::descriptor(), PellorSim::properties());
        pellor.start(sim);
        command = installCommand(new PellorHostCommand(device));
        // The base events handler decodes the version report.
        installEvents(new BaseDeviceEvents(device));
    }

    PellorSim pellor;
    PellorHostCommand* command = nullptr;
};

TEST_F(PellorOnDevice, CorruptionReportByteForByte)
{
    ASSERT_EQ(command->corruptDevice(), DM_RESULT_SUCCESS);
    auto outputs = sim.outputs();
    ASSERT_EQ(outputs.size(), 1u);
    // Sixteen bytes, all zero but the first two, so stray data in the rest would fail the
    // comparison.
    Bytes expected(16, 0);
    expected[0] = 0x61;
    expected[1] = 0x30;
    EXPECT_EQ(outputs[0].bytes, expected);
}

TEST_F(PellorOnDevice, SignOnOnlyAsksForTheVersion)
{
    // Attached first so that the answer to the version request can be received.
    ASSERT_TRUE(device->attach());
    for (RegistrationType type : {REGISTRATION_SIGNON, REGISTRATION_EXSIGNCM, REGISTRATION_ATTACH}) {
        sim.clearTransfers();
        EXPECT_EQ(command->registerCommand(type), DM_RESULT_SUCCESS) << type;
        EXPECT_EQ(pellor.versionRequests(), 1u);
        // Counts all writes, so the version request must be the only one.
        EXPECT_EQ(sim.writes().size(), 1u);
    }
    // The answer arrives on its own time, so the product id is polled. The version number is
    // checked only afterwards.
    EXPECT_TRUE(testsupport::waitUntil([&] { return command->getProductId() == 0x0E51; }));
    EXPECT_EQ(command->getVersionNumber(), 0x0207);
    EXPECT_FALSE(command->isExclusive());

    // Signing off and detaching succeed without touching the device. Exclusive mode on its own is
    // refused, also without a transfer.
    sim.clearTransfers();
    EXPECT_EQ(command->registerCommand(REGISTRATION_SIGNOFF), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->registerCommand(REGISTRATION_DETACH), DM_RESULT_SUCCESS);
    EXPECT_EQ(command->registerCommand(REGISTRATION_EXCLUSIVE), DM_RESULT_FAIL);
    EXPECT_TRUE(sim.transfers().empty());
}

TEST_F(PellorOnDevice, FeaturesAndRefusedSettings)
{
    // Runs through the numbers themselves, so values without a name are covered too.
    for (int f = 0; f <= 19; ++f)
        EXPECT_EQ(command->isSupported(static_cast<FeatureType>(f)),
                  f == FEATURE_TYPE_DFU || f == FEATURE_TYPE_CORDED)
            << f;
    // Set beforehand so that the checks at the end show the refused getters left them alone.
    bool flag = true;
    VolumeControlOrientation orientation = VOLUME_CONTROL_ORIENTATION_LEFT;
    EXPECT_EQ(command->setA2DPEnabled(true), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getA2DPEnabled(flag), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->getVolumeControlOrientation(orientation), DM_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(command->setVolumeControlOrientation(VOLUME_CONTROL_ORIENTATION_RIGHT), DM_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(flag);
    EXPECT_EQ(orientation, VOLUME_CONTROL_ORIENTATION_LEFT);
}

} // namespace
