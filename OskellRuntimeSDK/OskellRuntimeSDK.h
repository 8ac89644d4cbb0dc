// The runtime's entry points: a host starts the whole runtime, takes the
// session manager's two faces and the configuration manager, and stops it.
//
// Start-up builds, in order: the device manager (with the built-in device
// drivers registered before any device can arrive), the firmware-update
// relay, the session manager with its call manager, and the configuration
// manager, which then loads and applies the configuration. Shut-down
// destroys them in the reverse order and joins every thread they started;
// the runtime can then be started again. Start-up and shut-down take one
// lock (not recursive): code running inside them must not start or stop the
// runtime. The getters take a lock of their own, held only to read: until a
// start-up has built everything, and once a shut-down has begun, they answer
// that there is no session manager. Any thread; nothing here throws.
#pragma once

class IConfigurationManager;
class INotificationManagerInt;
class ISessionManager;
class ISessionManagerInt;

extern "C" {

// Starts the runtime unless it is started; 0 always, also after a failed step.
// Outside a callback it first waits for a shut-down deferred as below.
int InitOskellRuntime();
// Stops the runtime and destroys what a start-up, complete or not, built.
// Called inside a callback of the runtime (a notice, a call request), it
// returns at once and the shut-down runs on a thread of the runtime once the
// outermost callback on the calling thread has returned: it frees nothing
// the callback returns into and waits for no request it was asked in.
void ShutDownOskellRuntime();

// 2 for a null `out`; 0 with the face, or 6 (and null stored) without a session manager.
int getSessionManager(ISessionManager** out);
// 2 for a null `out`; 0 with the face, or 6 (`out` untouched) without a session manager.
int getSessionManagerInt(ISessionManagerInt** out);
// -1 for a null `out` or without a configuration manager (`out` untouched); 0 with it.
int getConfigManager(IConfigurationManager** out);
// The runtime hands out neither: null stored, -1.
int getNotificationManager(INotificationManagerInt** out);
int getUpdateCoordinator(void** out);

} // extern "C"
