/*
 * Sends raw reports over the simulated bus and checks what a subscriber receives, on which thread,
 * and what reaches the log. Attaching hands the events object to the device and starts the path;
 * from then on deliveries fill the recorder from the reader's thread, so the tests wait for a line
 * and read the shared lists under the recorder's lock.
 */
#include "EventsFixture.h"

#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace eventstest;

namespace {

class PluggedHeadset : public EventsLayer {
protected:
    // The events base becomes the device's own handler and the device attaches.
    void attach()
    {
        open();
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{}));
        owned = events;
        events = nullptr; // the device gives it back now
        ASSERT_TRUE(device->attach());
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so device can still be
        // null here.
        if (device)
            device->detach();
        EventsLayer::TearDown();
    }

    TestEvents* owned = nullptr;
};

// The bytes 0x6b and 0x33 give "6b 33". The caller must keep from + count within bytes.
std::string spacedHex(const Bytes& bytes, size_t from, size_t count)
{
    std::string out;
    char two[4];
    for (size_t i = from; i < from + count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += (out.empty() ? "" : " ") + std::string(two);
    }
    return out;
}

} // namespace

// From the simulated bus through the HID layer, the report reader, the
// device object and the events base to a subscriber, on the reader's thread.
TEST_F(PluggedHeadset, ReportOnTheBusArrivesAsTypedEventOnTheReaderThread)
{
    attach();
    struct Case {
        const char* name;
        Bytes report;
        Lines expected;
    };
    const Case cases[] = {
        {"talk", buttons({0xB7}), {"talk 7", "button 7"}},
        {"release", buttons({}), {}},
        {"don", {kPresence, 4}, {"headset 6"}},
        {"MOC", {kMOC, 0x18, 1}, {"mocReport 1 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.take();
        // The release case expects no lines, so without this marker there would be nothing to wait
        // for.
        send(sim, {c.report, {kPresence, 5}}); // a doff marks the end of each case
        ASSERT_TRUE(testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> guard(recorder.lock);
            return !recorder.lines.empty() && recorder.lines.back() == "headset 7";
        }));
        Lines got = recorder.take();
        got.pop_back();
        EXPECT_EQ(got, c.expected);
    }
    std::lock_guard<std::mutex> guard(recorder.lock);
    for (std::thread::id id : recorder.threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(PluggedHeadset, PasswordReportNeverInTheLogInClear)
{
    testsupport::LogCapture log;
    attach();
    Bytes password(40, 0);
    password[0] = kPipe;
    password[1] = 0x11;
    // Bytes 3 to 32 run "nopqrst", then "klm", and so on; byte 2 stays zero.
    for (size_t i = 3; i < 33; ++i)
        password[i] = static_cast<uint8_t>('k' + i % 10);
    send(sim, {password});
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.count() > 0; }));
    EXPECT_EQ(recorder.take(), Lines{"base 2"});
    const std::string clear(password.begin() + 3, password.begin() + 33);
    const std::string hex = spacedHex(password, 3, 6);
    for (const std::string& line : log.lines()) {
        // Six characters are enough to catch a shortened dump too.
        EXPECT_EQ(line.find(clear.substr(0, 6)), std::string::npos) << line;
        EXPECT_EQ(line.find(hex), std::string::npos) << line;
    }
}
