// The fuzz seed corpus of the descriptor parser, made with the descriptor
// builder. The test checks the committed seeds against the builder; run it
// with OSKELL_WRITE_SEEDS=1 to write them anew.
#include "HidTestSupport.h"
#include "Platform/SimDescriptorBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// One corpus file: its name, its exact content and whether the parser accepts it.
struct Seed {
    const char* file;
    std::vector<uint8_t> bytes;
    bool parses;
};

std::vector<Seed> seeds()
{
    // ranges_and_nesting opens a usage range inside the inner collection and closes it outside,
    // and its pop drops the size 12 set after push. wide_fields writes the global items report
    // size (7) and report count (9) directly, so that their product exceeds 32 bits. truncated
    // ends in 0x27, an item that announces four data bytes, with only one following.
    constexpr uint32_t kVar = sim::kData | sim::kVariable;
    return {
        {"headset.bin", sim::headsetDescriptor(), true},
        {"vendor.bin", sim::vendorDescriptor(), true},
        {"no_report_ids.bin", sim::noReportIdDescriptor(), true},
        {"hook_switch.bin", hidtest::kHookSwitchDescriptor, true},
        {"ranges_and_nesting.bin",
         sim::DescriptorBuilder()
             .usagePage(0x09).usage(0x01).collection()
             .collection(sim::kLogical).usageMin(3).usageMin(5).reportSize(1).reportCount(6).input(kVar)
             .usageMin(0x00090001).endCollection().usageMax(0x00090004).reportCount(4).output(kVar)
             .push().reportSize(12).pop().usage(0x0124).reportCount(2).feature(kVar)
             .endCollection()
             .bytes(),
         true},
        {"wide_fields.bin",
         sim::DescriptorBuilder()
             .usagePage(0xFFA0).usage(0x01).collection()
             .reportId(2).usage(0x40).reportSize(33).reportCount(1).input(kVar)
             .usage(0x41).item(kHidItemGlobal, 7, 0xFFFFFFFF, 4).item(kHidItemGlobal, 9, 0xFFFF, 2).input(kVar)
             .endCollection()
             .bytes(),
         true},
        {"truncated.bin", sim::DescriptorBuilder().usagePage(0x0B).usage(0x05).collection().raw({0x27, 0x01}).bytes(),
         false},
    };
}

fs::path corpusDir()
{
    return fs::path(OSKELL_FUZZ_CORPUS) / "fuzz_descriptor";
}

} // namespace

TEST(SeedDescriptors, CommittedSeedsMatchTheBuilder)
{
    // Being set is enough, even to an empty value.
    const bool write = std::getenv("OSKELL_WRITE_SEEDS") != nullptr;
    for (const Seed& seed : seeds()) {
        EXPECT_EQ(hidtest::parsed(seed.bytes) != nullptr, seed.parses) << seed.file;
        fs::path path = corpusDir() / seed.file;
        if (write) {
            fs::create_directories(path.parent_path());
            // The temporary stream is closed at the end of this statement, so the read below sees
            // the whole file. A writing run is therefore checked like any other.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        }
        std::ifstream in(path, std::ios::binary);
        // A seed that cannot be opened ends the test, while a differing one is reported and the
        // loop goes on.
        ASSERT_TRUE(in) << path;
        std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(onDisk, seed.bytes) << seed.file;
    }
}
