#ifndef SERVEREND_H
#define SERVEREND_H

// How the server ends while Tango may be remaking its devices.
//
// Tango 9.3 ends the server (SIGINT, SIGTERM, SIGQUIT, the admin device's
// Kill) from a thread of its own, deleting the device classes and devices,
// without regard to the admin commands that delete and remake them:
// RestartServer's thread, Init and DevRestart. Both at once delete and use
// the same classes and devices, as do two of these commands at once. Here
// they are wrapped: one runs at a time, the others are refused (ZR_Busy);
// the end waits for the one under way, and none starts after it began.
namespace ServerEnd {

// After Tango's server_init, before server_run: wraps the admin device's
// commands and takes the signals Tango ends the server on.
void install();
// After server_run has returned.
void uninstall();

} // namespace ServerEnd

#endif // SERVEREND_H
