/*
 * Keeps user settings, with texts held apart from flags and numbers. A text setter inserts into
 * texts_ and points its field at the stored entry; the getter returns that entry's characters, so
 * a pointer handed out earlier survives later changes. Flags and numbers go through read and
 * write.
 */
#include "CallManager/UserPreference.h"

#include "Foundation/LogWriter.h"

// Members are built in declaration order, so texts_ must be declared before the pointers into it,
// and donAction_ before doffAction_, which starts on the same entry.
UserPreference::UserPreference(DefaultSoftphoneChanged onDefaultSoftphone)
    : mediaPlayerActionIncomingCall_(&*texts_.insert(L"Pause").first),
      mediaPlayerActionCallEnded_(&*texts_.insert(L"Play").first), donAction_(&*texts_.insert(L"").first),
      doffAction_(donAction_), onDefaultSoftphone_(std::move(onDefaultSoftphone))
{
}

const wchar_t* UserPreference::get(const std::wstring* UserPreference::*field) const
{
    // Guards only the field. The characters are read after the lock is dropped, which relies on
    // entries of texts_ never being erased or altered.
    std::lock_guard<std::mutex> guard(lock_);
    return (this->*field)->c_str();
}

void UserPreference::set(const std::wstring* UserPreference::*field, const wchar_t* text)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Null is stored as an empty text. A text already present reuses its entry, while each new one
    // stays for the object's life.
    this->*field = &*texts_.insert(text ? std::wstring(text) : std::wstring()).first;
}

const wchar_t* UserPreference::getMediaPlayerActionIncomingCall() const
{
    return get(&UserPreference::mediaPlayerActionIncomingCall_);
}
const wchar_t* UserPreference::mediaPlayerActionCallEnded() const
{
    return get(&UserPreference::mediaPlayerActionCallEnded_);
}
bool UserPreference::getRingPCAndHS() const { return read(&UserPreference::ringPCAndHS_); }
int32_t UserPreference::getDefaultSoftphone() const { return read(&UserPreference::defaultSoftphone_); }
int32_t UserPreference::getEscalateToVoiceSoftPhone() { return read(&UserPreference::escalateToVoiceSoftPhone_); }
bool UserPreference::getKeepLinkUp() const { return read(&UserPreference::keepLinkUp_); }
bool UserPreference::getAutoPresence() const { return read(&UserPreference::autoPresence_); }
const wchar_t* UserPreference::getDonAction() const { return get(&UserPreference::donAction_); }
const wchar_t* UserPreference::getDoffAction() const { return get(&UserPreference::doffAction_); }
bool UserPreference::getSmartLock() const { return read(&UserPreference::smartLock_); }

void UserPreference::setMediaPlayerActionIncomingCall(const wchar_t* action)
{
    FUNCLOG;
    set(&UserPreference::mediaPlayerActionIncomingCall_, action);
}
void UserPreference::setMediaPlayerActionCallEnded(const wchar_t* action)
{
    FUNCLOG;
    set(&UserPreference::mediaPlayerActionCallEnded_, action);
}
void UserPreference::setRingPCAndHS(bool on)
{
    FUNCLOG;
    write(&UserPreference::ringPCAndHS_, on);
}

void UserPreference::setDefaultSoftphone(int pluginId)
{
    FUNCLOG;
    // Id 0 is ignored, so this setter cannot clear the default.
    if (pluginId == 0)
        return;
    int previous = getDefaultSoftphone();
    if (pluginId == previous)
        return;
    // Runs before the write: on a change from 3 to 5 the handler receives (5, 3) while
    // getDefaultSoftphone still gives 3. If it throws, 5 is not stored.
    if (onDefaultSoftphone_)
        onDefaultSoftphone_(pluginId, previous);
    write(&UserPreference::defaultSoftphone_, static_cast<int32_t>(pluginId));
}

void UserPreference::setEscalateToVoiceSoftPhone(int value)
{
    FUNCLOG;
    write(&UserPreference::escalateToVoiceSoftPhone_, static_cast<int32_t>(value));
}
void UserPreference::setKeepLinkUp(bool on)
{
    FUNCLOG;
    write(&UserPreference::keepLinkUp_, on);
}
void UserPreference::setAutoPresence(bool on)
{
    FUNCLOG;
    write(&UserPreference::autoPresence_, on);
}
void UserPreference::setDonAction(const wchar_t* action)
{
    FUNCLOG;
    set(&UserPreference::donAction_, action);
}
void UserPreference::setDoffAction(const wchar_t* action)
{
    FUNCLOG;
    set(&UserPreference::doffAction_, action);
}
void UserPreference::setSmartLock(bool on)
{
    FUNCLOG;
    write(&UserPreference::smartLock_, on);
}
