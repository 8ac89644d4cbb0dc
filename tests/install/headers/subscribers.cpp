// A host or plug-in may delete the subscribers it made through the interface
// they implement.
#include "CallManager/ICallManager.h"
#include "CallManager/NotificationManager.h"
#include "Configuration/IConfigurationManager.h"
#include "DeviceManager/DeviceManager/IConnectedDevice.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IDeviceManager.h"
#include "DeviceManager/MerrinDevice/MerrinEvents.h"
#include "SessionManager/IPlugin.h"
#include "SessionManager/ISessionManager.h"
#include "Settings/BatteryWatcher.h"
#include "Settings/DeviceSettingsCoordinator.h"

#include <type_traits>

template <class Interface>
constexpr bool deletable = std::has_virtual_destructor_v<Interface>;

static_assert(deletable<ICallEvents>);
static_assert(deletable<IPlugin>);
static_assert(deletable<ISessionManagerEvents>);
static_assert(deletable<ISessionManagerEventsExt>);
static_assert(deletable<ISessionManagerIntDevEvents>);
static_assert(deletable<ISessionManagerPluginActionEvents>);
static_assert(deletable<INotificationManagerIntEvents>);
static_assert(deletable<IConfigurationChangedListener>);
static_assert(deletable<IDeviceCallback>);
static_assert(deletable<IDeviceManagerCallback>);
static_assert(deletable<IGenericDeviceCallback>);
static_assert(deletable<IConnectedDeviceCallback>);
static_assert(deletable<IDeviceEventsCallback>);
static_assert(deletable<IDeviceEventsExtCallback>);
static_assert(deletable<IBaseEventsCallback>);
static_assert(deletable<IMobilePresenceEventsCallback>);
static_assert(deletable<IMOCEventsCallback>);
static_assert(deletable<IMOCEventsExtCallback>);
static_assert(deletable<IHIDPipeEventsCallback>);
static_assert(deletable<IAudioSenseEventsCallback>);
static_assert(deletable<IDFUEventsCallback>);
static_assert(deletable<ITolvaEventsCallback>);
static_assert(deletable<IDeviceListenerCallback>);
static_assert(deletable<IDialedKeyReceiver>);
static_assert(deletable<IBatteryWatcherListener>);
static_assert(deletable<IDeviceSettingsStatusListener>);

// What the runtime hands out and takes back itself keeps its destructor out
// of the caller's reach.
static_assert(!std::is_destructible_v<IDeviceSettingsHandler>);

// A subscriber as a host writes one, deleted through its interface: a
// warning under -Wall when the interface's destructor is not virtual.
namespace {
class Arrivals : public ISessionManagerIntDevEvents {
public:
    void onDeviceAdded(const wchar_t* const&) override {}
    void onDeviceRemoved(const wchar_t* const&) override {}
};
} // namespace

void deleteThroughInterface()
{
    ISessionManagerIntDevEvents* subscriber = new Arrivals();
    delete subscriber;
}
