#include "DeviceManager/DeviceManager/DialKeyHandler.h"

#include "Foundation/LogWriter.h"

namespace {

constexpr uint32_t kNoKey = 255;

// Registrations and arrivals for different paths come from different
// threads, so the map has a lock of its own; it is never held while
// receivers are called. Entries are never removed, so a found entry stays
// valid without the map's lock.
struct Registry {
    std::mutex mutex;
    std::map<std::wstring, std::unique_ptr<DialKeyHandler>> entries;
};

Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

DialKeyHandler* entryOf(const std::wstring& devicePath)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.entries.find(devicePath);
    return it == r.entries.end() ? nullptr : it->second.get();
}

} // namespace

DMResult DialKeyHandler::Register(std::wstring devicePath, IDialedKeyReceiver* receiver)
{
    FUNCLOG;
    Registry& r = registry();
    DialKeyHandler* entry;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        std::unique_ptr<DialKeyHandler>& slot = r.entries[devicePath];
        if (!slot)
            slot = std::make_unique<DialKeyHandler>();
        entry = slot.get();
    }
    return entry->m_receivers.subscribe(receiver);
}

DMResult DialKeyHandler::UnRegister(std::wstring devicePath, IDialedKeyReceiver* receiver)
{
    FUNCLOG;
    DialKeyHandler* entry = entryOf(devicePath);
    if (!entry)
        return DM_RESULT_FAIL;
    return entry->m_receivers.cancel_subscription(receiver);
}

void DialKeyHandler::DialedKeyArrival(std::wstring devicePath, IHostCommandInternal* hostCommand)
{
    FUNCLOG;
    DialKeyHandler* entry = entryOf(devicePath);
    if (!entry || !hostCommand)
        return;
    std::lock_guard<std::mutex> guard(entry->m_mutex);
    uint32_t key = kNoKey;
    if (hostCommand->retrieveDialedKey(key) != DM_RESULT_SUCCESS || key == kNoKey)
        return;
    const unsigned int arrived = key;
    entry->m_receivers.fire(&IDialedKeyReceiver::DialedKeyArrival, arrived);
}
