// The user's call preferences: pushed by the configuration manager from its
// thread, read by the call manager's threads.
//
// Every read and write takes the object's lock. A text handed out stays valid
// for the object's life: each distinct text is kept once and never freed
// while the object lives, so a setter on another thread cannot pull a text
// from under a reader.
#pragma once

#include "CallManager/ICallManager.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>

class UserPreference : public IUserPreference {
public:
    // Called with (new id, previous id) before a new default softphone is
    // stored, without the preference's lock held.
    using DefaultSoftphoneChanged = std::function<void(int newId, int previousId)>;

    explicit UserPreference(DefaultSoftphoneChanged onDefaultSoftphone = {});
    UserPreference(const UserPreference&) = delete;
    UserPreference& operator=(const UserPreference&) = delete;
    virtual ~UserPreference() = default;

    const wchar_t* getMediaPlayerActionIncomingCall() const override;
    const wchar_t* mediaPlayerActionCallEnded() const override;
    bool getRingPCAndHS() const override;
    int32_t getDefaultSoftphone() const override;
    int32_t getEscalateToVoiceSoftPhone() override;
    bool getKeepLinkUp() const override;
    bool getAutoPresence() const override;
    const wchar_t* getDonAction() const override;
    const wchar_t* getDoffAction() const override;
    bool getSmartLock() const override;
    void setMediaPlayerActionIncomingCall(const wchar_t* action) override;
    void setMediaPlayerActionCallEnded(const wchar_t* action) override;
    void setRingPCAndHS(bool on) override;
    // 0 is ignored; an id other than the stored one is announced, then stored.
    void setDefaultSoftphone(int pluginId) override;
    void setEscalateToVoiceSoftPhone(int value) override;
    void setKeepLinkUp(bool on) override;
    void setAutoPresence(bool on) override;
    void setDonAction(const wchar_t* action) override;
    void setDoffAction(const wchar_t* action) override;
    void setSmartLock(bool on) override;

private:
    const wchar_t* get(const std::wstring* UserPreference::*field) const;
    void set(const std::wstring* UserPreference::*field, const wchar_t* text);
    template <class T>
    T read(T UserPreference::*field) const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return this->*field;
    }
    template <class T>
    void write(T UserPreference::*field, T value)
    {
        std::lock_guard<std::mutex> guard(lock_);
        this->*field = value;
    }

    mutable std::mutex lock_;
    std::set<std::wstring> texts_;  // every text stored so far; nodes never move
    const std::wstring* mediaPlayerActionIncomingCall_;
    const std::wstring* mediaPlayerActionCallEnded_;
    bool ringPCAndHS_ = false;
    int32_t defaultSoftphone_ = 0;
    int32_t escalateToVoiceSoftPhone_ = 0;
    bool keepLinkUp_ = false;
    bool autoPresence_ = false;
    const std::wstring* donAction_;
    const std::wstring* doffAction_;
    bool smartLock_ = true;
    DefaultSoftphoneChanged onDefaultSoftphone_;
};
