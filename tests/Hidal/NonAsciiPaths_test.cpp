// A resource folder and a user data folder whose names leave ASCII, used by
// every reader of product paths: the installed-devices file during opening,
// the support archive and the wave player.
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "Foundation/Converter.h"
#include "Foundation/FileTransferUtils.h"
#include "Foundation/OskellLogUtils.h"
#include "Foundation/PathUtils.h"
#include "Foundation/WaveOutPlayer.h"
#include "HidalLayerFixture.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/WaveBytes.h"

#include <boost/archive/xml_oarchive.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace hidaltest;

namespace {

// Moves the resource folder and the user data folder below the temporary directory to names with
// an umlaut, given as UTF-8 bytes in narrow strings.
class NonAsciiPaths : public HidalLayer {
protected:
    void SetUp() override
    {
        // The base SetUp sets the resource directory to the temporary root, so the override must
        // come after it. The base TearDown clears it again.
        HidalLayer::SetUp();
        fs::create_directories(resourceFolder);
        Korvane::PathUtils::setResourceDirectory(resourceFolder);
    }

    void installTelephonyPage(const std::wstring& productId)
    {
        InstalledDevices devices;
        auto config = boost::make_shared<DeviceConfig>();
        config->ProductId = productId;
        config->UsagePage = L"0B";
        devices.devices.push_back(config);
        std::ofstream out(resourceFolder + "/KorvaneDevices.xml");
        // The archive writes its closing tags in its destructor. It is declared after the stream
        // and so destroyed first, which leaves a complete file only once this method has returned.
        boost::archive::xml_oarchive archive(out);
        archive << boost::serialization::make_nvp("xmlRoot", devices);
    }

    const std::string resourceFolder = resources.path() + "/Ger\xC3\xA4t/Resources";
    const std::string dataFolder = resources.path() + "/D\xC3\xA4ten";
    // Set while the fixture is constructed, so the variable is in place before SetUp starts the
    // layer. It must stay below dataFolder, since members are initialised in the order of their
    // declaration.
    testsupport::ScopedEnv data{"XDG_DATA_HOME", dataFolder};
};

} // namespace

TEST_F(NonAsciiPaths, EveryReaderFindsItsFiles)
{
    // The path is wide here, with the umlaut as one character; PathToString must give back the
    // same UTF-8 bytes that went in.
    const std::wstring installed = Korvane::PathUtils::getInstalledDevicesFileName();
    EXPECT_NE(installed.find(L"/Ger\u00e4t/Resources/"), std::wstring::npos);
    EXPECT_EQ(Converter::PathToString(installed), resourceFolder + "/KorvaneDevices.xml");

    // Opening parses with the page of the device's installed-devices entry.
    installTelephonyPage(L"AC01");
    testsupport::LogCapture log;
    SimDevice device = plug(telephonyDescriptor(), {.productId = 0xAC01});
    HIDAL_Device* d = hidal_open(pathOf(device).c_str());
    ASSERT_NE(d, nullptr);
    // One parse means that page 0B from the entry fitted at once. Without the entry, page 0xFFA0
    // would be tried first and a second parse would follow.
    EXPECT_EQ(log.matching("parse report descriptor with primary usage page: ").size(), 1u);
    EXPECT_TRUE(log.contains("Loading device configuration from: " + resourceFolder + "/KorvaneDevices.xml"));
    EXPECT_EQ(d->caps.UsagePage, 0x0B);
    hidal_close(d);

    // A support archive at a path built from a product path.
    const std::wstring userFolder = Korvane::PathUtils::getDeviceConfigPath();
    fs::create_directories(Converter::PathToString(userFolder));
    const std::wstring archive = userFolder + L"/support.zip";
    Korvane::OskellLogUtils::createLogArchive(archive, L"Gr\u00f6\u00dfe", false);
    std::vector<std::string> members;
    EXPECT_TRUE(Korvane::FileTransferUtils::getFilesInArchive(members, Converter::PathToString(archive)));
    EXPECT_EQ(members, std::vector<std::string>{"FullSystemInfo.txt"});

    // The wave player plays a resource found by name.
    testsupport::writeFile(resourceFolder + "/ring.wav",
                           testsupport::makeWave({.channels = 1, .rate = 8000, .bits = 8,
                                                  .data = testsupport::patternBytes(800)}));
    auto audio = std::make_shared<SimulatedAudioSystem>();
    audio->addDevice(SimulatedAudioDevice::make("Headset", true, true));
    auto output = std::make_shared<SimulatedAudioOutput>(audio);
    WaveOutPlayer player(Korvane::PathUtils::getPathForResourceWithName("ring.wav"), audio, output);
    ASSERT_EQ(player.getNumDevices(), 1);
    EXPECT_EQ(player.Play(0), 0);
    // The file holds 800 one-byte mono samples, so the output must get exactly 800 bytes, and they
    // must have arrived by the time Play returns.
    EXPECT_EQ(output->played("Headset-uid").size(), 800u);
}
