// Query objects: how a caller holding a handler's basic interface
// (IHostCommand, IDeviceEvents, IDeviceListener) reaches the further
// interfaces the same object implements.
//
// A query object belongs to its handler and lives as long as it; nobody
// deletes it through these interfaces. Every query writes `out` (null on
// failure; `out` must not be null) and answers whether it is not null. The
// pointer handed out is lent, valid as long as the handler lives.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"

// The overloads differ just in the type of `out`, so the caller's pointer variable picks the
// interface: the address of an `IDeviceSettings*` asks for IDeviceSettings. An overload added here
// is pure virtual and needs its override in HostCommandQuery, or that class turns abstract and can
// no longer be created.
class IHostCommandQuery {
public:
    virtual bool query(IHostCommand** out) = 0;
    virtual bool query(IExtendedVersion** out) = 0;
    virtual bool query(IDisplayDeviceCommand** out) = 0;
    virtual bool query(IHostCommandExt** out) = 0;
    virtual bool query(IDeviceSettings** out) = 0;
    virtual bool query(IAdvanceSettings** out) = 0;
    virtual bool query(IMOCCommand** out) = 0;
    virtual bool query(IMOCCommandExt** out) = 0;
    virtual bool query(ITamsorCommand** out) = 0;
    virtual bool query(IATDCommand** out) = 0;
    virtual bool query(IVOIPCall** out) = 0;
    virtual bool query(IAudioSense** out) = 0;
    virtual bool query(IDeviceSettingsExt** out) = 0;
    virtual bool query(IDeviceExtendedInfo** out) = 0;
    virtual bool query(IHostCommandOption** out) = 0;
    virtual bool query(IAdvanceSettingsExt** out) = 0;
};

// The callback interfaces are asked for in the same way as the subscription ones: what counts is
// which classes the handler object derives from.
class IDeviceEventsQuery {
public:
    virtual bool query(IDeviceEvents** out) = 0;
    virtual bool query(IDeviceEventsExt** out) = 0;
    virtual bool query(IBaseEvents** out) = 0;
    virtual bool query(IHIDPipeEvents** out) = 0;
    virtual bool query(IMobilePresenceEvents** out) = 0;
    virtual bool query(IMOCEventsCallback** out) = 0;
    virtual bool query(IMOCEvents** out) = 0;
    virtual bool query(IMOCEventsExtCallback** out) = 0;
    virtual bool query(IMOCEventsExt** out) = 0;
    virtual bool query(IAudioSenseEventsCallback** out) = 0;
    virtual bool query(IAudioSenseEvents** out) = 0;
    virtual bool query(IAudioIntelligenceEventsCallback** out) = 0;
    virtual bool query(IAudioIntelligenceEvents** out) = 0;
};

// Callers see this abstract class; the answers come from DeviceListenerQuery below, which has to
// override an overload added here.
class IDeviceListenerQuery {
public:
    virtual bool query(IDeviceListener** out) = 0;
    virtual bool query(IDisplayDeviceListener** out) = 0;
    virtual bool query(IGrissetListener** out) = 0;
};

// The owner as its basic interface; not owned.
template <class Basic>
class InterfaceQueryBase {
public:
    // Without an owner the object is valid but detached: a query then stores null and returns
    // false. setOwner in the derived classes attaches it later.
    explicit InterfaceQueryBase(Basic* owner = nullptr) : m_owner(owner) {}

protected:
    // The stored pointer already has the type Basic, so it is handed out without a cast.
    bool answerOwner(Basic** out) const
    {
        *out = m_owner;
        return *out != nullptr;
    }

    // A cross cast over the owner object's other bases.
    template <class I>
    bool answer(I** out) const
    {
        *out = m_owner ? dynamic_cast<I*>(m_owner) : nullptr;
        // Null means no owner, or an owner whose class has no public, unambiguous base I. A
        // handler that inherits IHostCommand and IDeviceSettings side by side yields the address
        // of its IDeviceSettings part, which can differ from m_owner, hence the run-time cast.
        // While the owner's constructor is still running, interfaces added by classes derived from
        // it are not found yet.
        return *out != nullptr;
    }

    // Read again at each query, so setOwner takes effect on the next one; pointers handed out
    // earlier still point into the previous owner.
    Basic* m_owner;
};

// One base gives callers the virtual overloads, the other holds the owner pointer and the casts,
// which are protected so that callers cannot use them directly.
class HostCommandQuery : public IHostCommandQuery, public InterfaceQueryBase<IHostCommand> {
public:
    explicit HostCommandQuery(IHostCommand* owner = nullptr) : InterfaceQueryBase(owner) {}
    // A plain write without a lock: set the owner before other threads can query.
    void setOwner(IHostCommand* owner) { m_owner = owner; }

    // The basic interface goes through answerOwner; the overloads after it go through answer,
    // where the type of `out` supplies the template argument I.
    bool query(IHostCommand** out) override { return answerOwner(out); }
    bool query(IExtendedVersion** out) override { return answer(out); }
    bool query(IDisplayDeviceCommand** out) override { return answer(out); }
    bool query(IHostCommandExt** out) override { return answer(out); }
    bool query(IDeviceSettings** out) override { return answer(out); }
    bool query(IAdvanceSettings** out) override { return answer(out); }
    bool query(IMOCCommand** out) override { return answer(out); }
    bool query(IMOCCommandExt** out) override { return answer(out); }
    bool query(ITamsorCommand** out) override { return answer(out); }
    bool query(IATDCommand** out) override { return answer(out); }
    bool query(IVOIPCall** out) override { return answer(out); }
    bool query(IAudioSense** out) override { return answer(out); }
    bool query(IDeviceSettingsExt** out) override { return answer(out); }
    bool query(IDeviceExtendedInfo** out) override { return answer(out); }
    bool query(IHostCommandOption** out) override { return answer(out); }
    bool query(IAdvanceSettingsExt** out) override { return answer(out); }
};

// Works like HostCommandQuery, with IDeviceEvents as the type the casts start from. dynamic_cast
// needs a polymorphic source, so the basic interface must keep at least one virtual function.
class DeviceEventsQuery : public IDeviceEventsQuery, public InterfaceQueryBase<IDeviceEvents> {
public:
    explicit DeviceEventsQuery(IDeviceEvents* owner = nullptr) : InterfaceQueryBase(owner) {}
    void setOwner(IDeviceEvents* owner) { m_owner = owner; }

    bool query(IDeviceEvents** out) override { return answerOwner(out); }
    bool query(IDeviceEventsExt** out) override { return answer(out); }
    bool query(IBaseEvents** out) override { return answer(out); }
    bool query(IHIDPipeEvents** out) override { return answer(out); }
    bool query(IMobilePresenceEvents** out) override { return answer(out); }
    bool query(IMOCEventsCallback** out) override { return answer(out); }
    bool query(IMOCEvents** out) override { return answer(out); }
    bool query(IMOCEventsExtCallback** out) override { return answer(out); }
    bool query(IMOCEventsExt** out) override { return answer(out); }
    bool query(IAudioSenseEventsCallback** out) override { return answer(out); }
    bool query(IAudioSenseEvents** out) override { return answer(out); }
    bool query(IAudioIntelligenceEventsCallback** out) override { return answer(out); }
    bool query(IAudioIntelligenceEvents** out) override { return answer(out); }
};

// A listener without the IGrissetListener base is a normal case, not an error: that query stores
// null and returns false.
class DeviceListenerQuery : public IDeviceListenerQuery, public InterfaceQueryBase<IDeviceListener> {
public:
    explicit DeviceListenerQuery(IDeviceListener* owner = nullptr) : InterfaceQueryBase(owner) {}
    void setOwner(IDeviceListener* owner) { m_owner = owner; }

    bool query(IDeviceListener** out) override { return answerOwner(out); }
    bool query(IDisplayDeviceListener** out) override { return answer(out); }
    bool query(IGrissetListener** out) override { return answer(out); }
};
