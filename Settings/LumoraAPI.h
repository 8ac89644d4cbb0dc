// The interface of the maker's hub application, as far as the battery
// watcher uses it: the hub hands out a battery notifier, which is told after
// every battery change a device reports. The slots the runtime does not call
// keep their places for the hub's own implementation.
#pragma once

class ILumoraBatteryNotifier {
public:
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual void batteryChanged() = 0;
};

class ILumoraAPI {
public:
    virtual void reserved0() = 0;
    // Lent; null when the hub has none.
    virtual ILumoraBatteryNotifier* getBatteryNotifier() = 0;
};

extern "C" {
// The hub application's interface; this runtime has none and returns null.
ILumoraAPI* getLumoraAPI();
}
