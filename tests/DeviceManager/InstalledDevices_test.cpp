/*
 * Round-trips an InstalledDevices record through a real file and checks what GetInstalledDevices
 * and GetDeviceHandler make of it. The fixture points the resource folder at a temporary
 * directory, tests write the device file there with Boost's XML archive or as raw text, and the
 * loader then finds it by itself. Loaded contents are kept between calls and tied to the file's
 * write time, so the tests set that time by hand to decide whether a call parses again. Failures
 * are judged by return code, emptied output and log lines.
 */
#include "DeviceManager/DeviceManager/InstalledDevices.h"

#include "Foundation/PathUtils.h"
#include "support/LogCapture.h"

#include <boost/archive/xml_oarchive.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = boost::filesystem;

namespace {

// The product id and usage page stay text, as in the file, so a test can choose the spelling:
// 0xAC01 and ac01 are different strings for one number.
boost::shared_ptr<DeviceConfig> entry(const std::wstring& pid, const std::wstring& page, const std::wstring& name)
{
    auto config = boost::make_shared<DeviceConfig>();
    config->ProductId = pid;
    config->UsagePage = page;
    config->Name = name;
    config->HostCommandHandler = L"BaseHostCommand";
    return config;
}

// Points the resource folder at a fresh temporary folder for each test.
class InstalledDevicesFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // unique_path replaces the percent signs with random hex digits, so runs side by side get
        // different folders.
        dir_ = fs::temp_directory_path() / fs::unique_path("installed-%%%%-%%%%");
        fs::create_directories(dir_);
        Korvane::PathUtils::setResourceDirectory(dir_.string());
        file_ = dir_ / "KorvaneDevices.xml";
    }
    void TearDown() override
    {
        // The process-wide setting is changed before the folder goes, so it does not outlive the
        // directory it named.
        Korvane::PathUtils::setResourceDirectory("");
        fs::remove_all(dir_);
    }

    // Writes the record with Boost's own archive and gives the file the
    // write time `written`, so that tests need not wait for the clock.
    void write(const InstalledDevices& devices, std::time_t written)
    {
        {
            // The inner scope matters: the archive writes its closing tags when it is destroyed,
            // and the stream, destroyed after it, then flushes and closes. Setting the write time
            // before that would let the late flush replace it with the current time.
            std::ofstream out(file_.string());
            boost::archive::xml_oarchive archive(out);
            archive << boost::serialization::make_nvp("xmlRoot", devices);
        }
        fs::last_write_time(file_, written);
    }
    void writeText(const std::string& text)
    {
        // The stream is a temporary, closed at the end of this statement, so a caller may set the
        // write time straight afterwards.
        std::ofstream(file_.string()) << text;
    }

    fs::path dir_;
    fs::path file_;
};

} // namespace

TEST_F(InstalledDevicesFile, ReadsBackWhatTheArchiveWroteAndLogsThePath)
{
    InstalledDevices devices;
    auto shared = entry(L"AC05", L"FFA0", L"Shared <&> \"q\"");
    // Entries 0 and 1 share one product number in two spellings, and entries 2 and 3 are one
    // object held twice. The name with markup characters and quotes checks that escaping survives
    // the round trip.
    devices.devices = {entry(L"0xAC01", L"FFA0", L"Alpha"), entry(L"ac01", L"0B", L"Second"), shared, shared};
    auto dfu = boost::make_shared<DFUConfig>();
    dfu->ProductID = L"AC01";
    dfu->TuningDFUHandler = L"Tuning";
    devices.dfu = {dfu};
    devices.devices[0]->HostCommandDelay = L"25";
    write(devices, 1700000000);

    testsupport::LogCapture log;
    InstalledDevices read;
    ASSERT_EQ(0, GetInstalledDevices(read));
    EXPECT_TRUE(log.contains("Loading device configuration from: " + file_.string()));
    ASSERT_EQ(4u, read.devices.size());
    EXPECT_EQ(L"Alpha", read.devices[0]->Name);
    EXPECT_EQ(L"Shared <&> \"q\"", read.devices[3]->Name) << "a second pointer to one entry";
    EXPECT_EQ(L"25", read.devices[0]->HostCommandDelay);
    EXPECT_EQ(L"BaseHostCommand", read.devices[1]->HostCommandHandler);
    ASSERT_EQ(1u, read.dfu.size());
    EXPECT_EQ(L"Tuning", read.dfu[0]->TuningDFUHandler);

    // Both spellings of 0xAC01 match; the first in file order wins.
    boost::shared_ptr<DeviceConfig> found;
    // The number 0xAC01 is compared with the text ids by value, so both "0xAC01" and "ac01"
    // qualify.
    ASSERT_EQ(0, GetDeviceHandler(0xAC01, found));
    EXPECT_EQ(L"Alpha", found->Name);
    EXPECT_EQ(4, GetDeviceHandler(0xAC02, found));
    EXPECT_EQ(L"Alpha", found->Name) << "a miss leaves the output alone";
}

TEST_F(InstalledDevicesFile, EmptyCollectionsAreValid)
{
    write(InstalledDevices(), 1700000000);
    InstalledDevices read;
    // A leftover entry shows that loading replaces the output instead of appending to it.
    read.devices.push_back(entry(L"1", L"1", L"stale"));
    EXPECT_EQ(0, GetInstalledDevices(read));
    EXPECT_TRUE(read.devices.empty());
    EXPECT_TRUE(read.dfu.empty());
}

// Walks one file through three states: new contents under an old time, the same contents under a
// new time, and no file. The order matters, as each step relies on what the step before left in
// the cache.
TEST_F(InstalledDevicesFile, IsParsedAgainOnlyWhenItsWriteTimeChanges)
{
    InstalledDevices first;
    first.devices = {entry(L"0410", L"C", L"First")};
    write(first, 1700000000);
    InstalledDevices read;
    ASSERT_EQ(0, GetInstalledDevices(read));

    // New contents under the same write time: the cached copy is served.
    InstalledDevices second;
    second.devices = {entry(L"0x0410", L"C", L"Second")};
    write(second, 1700000000);
    ASSERT_EQ(0, GetInstalledDevices(read));
    EXPECT_EQ(L"First", read.devices.at(0)->Name);

    // An earlier time counts as a change as much as a later one.
    fs::last_write_time(file_, 1699999998);
    // The time moved back by two seconds, from 1700000000 to 1699999998, so a test for "newer than
    // the cached one" would miss it; the comparison has to be for inequality.
    ASSERT_EQ(0, GetInstalledDevices(read));
    EXPECT_EQ(L"Second", read.devices.at(0)->Name);

    // A removed file fails although its contents are cached.
    fs::remove(file_);
    EXPECT_EQ(1, GetInstalledDevices(read));
    EXPECT_TRUE(read.devices.empty());
}

// Damages a valid archive in one way per case and expects the same outcome for each: code 1, both
// collections empty, an error line, and no handler found, even where the intact part of the text
// still holds an AC01 entry.
TEST_F(InstalledDevicesFile, MissingOrMalformedFileFailsWithNoEntries)
{
    InstalledDevices good;
    good.devices = {entry(L"AC01", L"FFA0", L"Good"), entry(L"AC02", L"FFA0", L"Other")};
    std::string goodText;
    {
        std::ostringstream out;
        {
            boost::archive::xml_oarchive archive(out);
            archive << boost::serialization::make_nvp("xmlRoot", good);
        }
        goodText = out.str();
    }
    struct Case {
        const char* what;
        std::string text; // empty: no file at all
        bool errorLine;
    } cases[] = {
        {"missing", "", true},
        {"not xml", "this is not an archive", true},
        {"cut short after the first entry", goodText.substr(0, goodText.find("</item>") + 7), true},
        {"wrong root", "<?xml version=\"1.0\"?><!DOCTYPE boost_serialization><boost_serialization "
                       "signature=\"serialization::archive\" version=\"17\"><other/></boost_serialization>",
         true},
        {"absurd element count",
         "<?xml version=\"1.0\"?><!DOCTYPE boost_serialization><boost_serialization "
         "signature=\"serialization::archive\" version=\"17\"><xmlRoot class_id=\"0\" tracking_level=\"0\" "
         "version=\"0\"><devices><count>100000000</count><item_version>0</item_version></devices>"
         "</xmlRoot></boost_serialization>",
         true},
    };
    // Replaces the first occurrence only, so editing "Good" leaves the second entry intact. If the
    // searched text is absent, the expectation fails and names it, because an unedited copy would
    // be valid and the case would test nothing.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = goodText;
        auto at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string header = "<?xml version=\"1.0\"?><!DOCTYPE boost_serialization><boost_serialization "
                               "signature=\"serialization::archive\" version=\"17\">";
    // Opens 100000 nested elements and closes none, so a parser that recurses per level would be
    // driven very deep before it reached the end of the text.
    std::string deep = header + "<xmlRoot>";
    for (int i = 0; i < 100000; ++i)
        deep += "<devices>";
    std::vector<Case> more = {
        {"count larger than the items", edited("<count>2</count>", "<count>3</count>"), true},
        {"reference to an unknown object", edited("object_id=\"_1\"", "object_id_reference=\"_9\""), true},
        {"field missing", edited("<Assembly></Assembly>", ""), true},
        {"field renamed", edited("<Name>Good</Name>", "<Nome>Good</Nome>"), true},
        {"text not UTF-8", edited("Good", "G\xff\xfe"), true},
        {"unknown entity", edited("Good", "G&bogus;"), true},
        {"nested without end", deep, true},
    };
    // Raised before each file is written, so the first gets 1600000001 and no two share a time.
    // With equal times the loader could answer from its cache and a case would not be parsed.
    std::time_t written = 1600000000;
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), more.begin(), more.end());
    for (const auto& c : all) {
        SCOPED_TRACE(c.what);
        fs::remove(file_);
        if (!c.text.empty()) {
            writeText(c.text);
            fs::last_write_time(file_, ++written);
        }
        testsupport::LogCapture log;
        InstalledDevices read;
        read.devices.push_back(entry(L"1", L"1", L"stale"));
        EXPECT_EQ(1, GetInstalledDevices(read));
        EXPECT_TRUE(read.devices.empty());
        EXPECT_TRUE(read.dfu.empty());
        EXPECT_EQ(c.errorLine, !log.matching("ERROR").empty());
        // The lookup must fail with 4 and leave the pointer null, so a failed load offers no
        // entries from an earlier one.
        boost::shared_ptr<DeviceConfig> found;
        EXPECT_EQ(4, GetDeviceHandler(0xAC01, found));
        EXPECT_FALSE(found);
    }
}

// Nine of these in a run say nothing unless they name the file.
TEST_F(InstalledDevicesFile, AMissingFileIsNamedInItsErrorLine)
{
    testsupport::LogCapture log;
    InstalledDevices read;
    EXPECT_EQ(1, GetInstalledDevices(read));
    // Exactly one line is allowed, and it has to carry the level, the path and the system's reason
    // together.
    const std::vector<std::string> lines = log.matching("Deserialize");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("ERROR")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(file_.string())) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("No such file or directory")) << lines[0];
}

// The text is hexadecimal with or without a prefix, so "0410" is 0x0410, which is 1040, not 410.
// Reading stops at the first character that is no hex digit: "12zz" gives 0x12, and "zz" gives 0.
TEST(InstalledDeviceHexValue, ReadsTheWaysTheFileWritesNumbers)
{
    struct Case {
        const wchar_t* text;
        uint32_t value;
    } cases[] = {
        {L"0410", 0x0410}, {L"0x0410", 0x0410}, {L"0XAC01", 0xAC01}, {L"ac01", 0xAC01},
        {L"  FFA0", 0xFFA0}, {L"+b", 0xB}, {L"12zz", 0x12}, {L"zz", 0}, {L"", 0},
    };
    // A failure prints the length of the text, as a wide string does not go to a narrow stream as
    // readable text.
    for (const auto& c : cases)
        EXPECT_EQ(c.value, InstalledDeviceHexValue(c.text)) << std::wstring(c.text).size();
}
