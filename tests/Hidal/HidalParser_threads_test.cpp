// A re-parse published while other threads read the parser.
#include "Hidal/HidalParser.h"
#include "Platform/SimDescriptorBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Republishes the parser 200 times under two readers, each of which must see one complete parser
// per call.
TEST(ParserHandleThreads, RepublishWhileReading)
{
    const std::vector<uint8_t> headset = sim::headsetDescriptor();
    const std::vector<uint8_t> vendor = sim::vendorDescriptor();
    auto parse = [](const std::vector<uint8_t>& d) {
        return hidal_make_parser(d.data(), static_cast<uint32_t>(d.size()), 0);
    };
    HIDAL_Parser handle(parse(headset));
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};

    auto reader = [&] {
        std::vector<uint8_t> report(64, 0);
        report[0] = 1;
        report[1] = 0x01;
        while (!done.load()) {
            DeviceCaps caps{};
            if (hidal_get_device_capabilities(&handle, &caps) != HIDAL_OK ||
                (caps.UsagePage != 0x0B && caps.UsagePage != 0xFFA0))
                ++inconsistent;
            // A new parser may be published between the two calls, so the page can belong to the
            // previous one. The call must still succeed, because a page without a match gives an
            // empty list and not an error.
            uint16_t usages[8];
            uint32_t count = 8;
            if (hidal_get_usages(&handle, Input, caps.UsagePage, usages, count, report.data(), 64) != HIDAL_OK)
                ++inconsistent;
        }
    };
    std::thread a(reader), b(reader);
    // Even rounds publish the vendor parser and odd ones the headset again, so every round changes
    // the page that the readers see.
    for (int i = 0; i < 200; ++i)
        handle.setParser(parse(i % 2 ? headset : vendor));
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(inconsistent.load(), 0);
}
