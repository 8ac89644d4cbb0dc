/*
 * Checks how an object is asked for a further interface through its query object. A fake that
 * implements several interfaces hands out its query, and the test passes it a typed pointer: an
 * interface the fake has yields true and the matching base pointer, one it lacks yields false and
 * null. Query objects without an owner must refuse everything in the same way. The last test
 * covers the deleter that lets a shared_ptr end an object's life through Release.
 */
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"
#include "DeviceManager/DeviceManager/IDeviceUsage.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"

#include <gtest/gtest.h>

namespace {

// A host command that also offers the VOIP-call face.
class FakeHostCommand : public IHostCommandDisposable, public IVOIPCall {
public:
    // The query gets the address of the object that holds it, so a copied fake would carry a query
    // that still points at the original.
    FakeHostCommand() : query_(this) {}
    // Fits heap objects only; the tests below keep their fakes on the stack and therefore never
    // call it.
    void Release() override { delete this; }
    IHostCommandQuery* getQuery() override { return &query_; }
    DMResult setRing(bool) override { return DM_RESULT_SUCCESS; }
    DMResult getAudioState(AudioState&) const override { return DM_RESULT_SUCCESS; }
    DMResult setAudioState(AudioState) override { return DM_RESULT_SUCCESS; }
    DMResult getMute(bool&) const override { return DM_RESULT_SUCCESS; }
    DMResult registerCommand(RegistrationType) override { return DM_RESULT_SUCCESS; }
    DMResult getVersion(VersionType, wchar_t*, uint32_t) const override { return DM_RESULT_SUCCESS; }
    bool isSupported(FeatureType) const override { return false; }
    DMResult setVOIPCallActive(bool) override { return DM_RESULT_SUCCESS; }

private:
    HostCommandQuery query_;
};

// Offers the extended events but not IAudioIntelligenceEvents, so one object gives both a hit and
// a miss.
class FakeEvents final : public IDeviceEventsDisposable, public IDeviceEventsExt {
public:
    FakeEvents() : query_(this) {}
    void Release() override { delete this; }
    IDeviceEventsQuery* getQuery() override { return &query_; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult setInputReport(const uint8_t*, int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult regCbDeviceEventsExt(IDeviceEventsExtCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult unregCbDeviceEventsExt(IDeviceEventsExtCallback*) override { return DM_RESULT_SUCCESS; }

private:
    DeviceEventsQuery query_;
};

// Makes a non-null pointer that is never followed. A query that returned false without writing its
// output would leave 0x1 behind, and the null checks would catch it. The argument is not used.
template <class I, class Q>
I* marker(Q&)
{
    return reinterpret_cast<I*>(0x1);
}

} // namespace

TEST(InterfaceQuery, HostCommandAnswersItselfAndTheFacesItImplements)
{
    FakeHostCommand command;
    IHostCommand* basic = &command;
    IHostCommandQuery* query = basic->getQuery();

    IHostCommand* self = nullptr;
    EXPECT_TRUE(query->query(&self));
    // Comparing addresses shows that the same object answered, not merely some object of that
    // type.
    EXPECT_EQ(self, basic);

    IVOIPCall* voip = nullptr;
    EXPECT_TRUE(query->query(&voip));
    // With several bases the IVOIPCall part usually lies at another address than the object's
    // start, so the expected value comes from a static_cast, which applies that offset.
    EXPECT_EQ(voip, static_cast<IVOIPCall*>(&command));

    // Faces the object lacks: false, and the out pointer is cleared.
    IHostCommandOption* option = marker<IHostCommandOption>(command);
    EXPECT_FALSE(query->query(&option));
    EXPECT_EQ(option, nullptr);
    IDeviceExtendedInfo* info = marker<IDeviceExtendedInfo>(command);
    EXPECT_FALSE(query->query(&info));
    EXPECT_EQ(info, nullptr);
}

TEST(InterfaceQuery, EventsQueryFindsExtensionButNotAudioIntelligence)
{
    FakeEvents events;
    // Goes through the IDeviceEvents base, as a caller that knows just the basic interface would.
    IDeviceEventsQuery* query = static_cast<IDeviceEvents&>(events).getQuery();
    IDeviceEventsExt* ext = nullptr;
    EXPECT_TRUE(query->query(&ext));
    EXPECT_EQ(ext, static_cast<IDeviceEventsExt*>(&events));
    IAudioIntelligenceEvents* intelligence = marker<IAudioIntelligenceEvents>(events);
    EXPECT_FALSE(query->query(&intelligence));
    EXPECT_EQ(intelligence, nullptr);
}

// Default-built queries have no owner. Asking for the basic interface must fail as well, since
// there is no object to return even for that.
TEST(InterfaceQuery, NullOwnerAnswersNothing)
{
    HostCommandQuery hostQuery;
    DeviceEventsQuery eventsQuery;
    DeviceListenerQuery listenerQuery;
    IHostCommand* command = marker<IHostCommand>(hostQuery);
    IDeviceSettings* settings = marker<IDeviceSettings>(hostQuery);
    IDeviceEvents* events = marker<IDeviceEvents>(eventsQuery);
    IDeviceListener* listener = marker<IDeviceListener>(listenerQuery);
    IDisplayDeviceListener* display = marker<IDisplayDeviceListener>(listenerQuery);
    EXPECT_FALSE(hostQuery.query(&command));
    EXPECT_FALSE(hostQuery.query(&settings));
    EXPECT_FALSE(eventsQuery.query(&events));
    EXPECT_FALSE(listenerQuery.query(&listener));
    EXPECT_FALSE(listenerQuery.query(&display));
    EXPECT_EQ(command, nullptr);
    EXPECT_EQ(settings, nullptr);
    EXPECT_EQ(events, nullptr);
    EXPECT_EQ(listener, nullptr);
    EXPECT_EQ(display, nullptr);
}

TEST(InterfaceQuery, DisposableDeleterReleasesOnce)
{
    // Counts instead of deleting, because the object is on the stack.
    struct Counted : IDisposable {
        int* releases;
        explicit Counted(int* r) : releases(r) {}
        void Release() override { ++*releases; }
    };
    int releases = 0;
    Counted object(&releases);
    {
        // Both pointers share one control block, so the deleter runs when the last of them goes at
        // the end of the scope. Building the second from the raw address instead would release
        // twice.
        std::shared_ptr<IDisposable> first(&object, IDisposableDeleter{});
        std::shared_ptr<IDisposable> second = first;
    }
    EXPECT_EQ(releases, 1);
}
