// The process watcher: tells subscribers when a process of a given name
// appears or goes. One watcher thread compares a fresh process list with the
// previous one every scan period; it runs while there are subscriptions.
//
// Callbacks run on the watcher thread (or, for a new subscriber of a name
// already known to run, on the thread calling `ProcWatch_Add`) while the
// watcher's lock is held. From inside a callback, `ProcWatch_Add`,
// `ProcWatch_Remove` and `ProcWatch_LastPid` answer -1 and
// `ProcWatch_IsWatchedRunning` false without doing anything;
// `ProcWatch_IsRunning` works.
//
// Names are compared exactly (case matters); a process's name is the bytes of
// its name widened one byte to one wide character.
#pragma once

#include <map>
#include <string>

extern "C" {

typedef enum ProcWatch_Ntf {
    ProcWatch_Appeared = 0, // appeared, or already running for a new subscriber
    ProcWatch_Gone = 1,
} ProcWatch_Ntf;

typedef void (*ProcWatchCallback)(ProcWatch_Ntf event, const wchar_t* processName, unsigned int pid);

// 0, or -1 for a null argument or a pair already registered.
int ProcWatch_Add(const wchar_t* name, ProcWatchCallback callback);
// 0, or -1 for a null argument or an unknown pair.
int ProcWatch_Remove(const wchar_t* name, ProcWatchCallback callback);
// Takes a fresh list: whether any process has exactly that name.
bool ProcWatch_IsRunning(const wchar_t* name);
// Whether a watched process of that name is known to run.
bool ProcWatch_IsWatchedRunning(const wchar_t* name);
// The lowest pid of a watched process of that name: 0, or -1 when none.
int ProcWatch_LastPid(const wchar_t* name, unsigned int* pid);
}

// The platform layer underneath: a snapshot of the running processes and the
// scan period in milliseconds.
std::map<unsigned int, std::wstring> ProcWatchLL_GetRunningProcesses();
unsigned int ProcWatchLL_GetScanPeriod();
