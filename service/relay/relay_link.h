// The relay link ("interline"): one lasting connection to the current device server, through
// which phones that cannot reach the PC directly send their requests. The PC registers on it and
// repeats the registration every period; each relayed frame carries a phone's local frame, which
// goes to the one dispatcher, and its reply goes back wrapped for that phone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The relay task (a pool task of the start-up): while logged on to a known server it runs one
// relay connection after another, a retry period apart; returns when the stop flag is set.
void StartRecvInterLine();

// Runs one relay connection to host:port on an event loop of its own; returns when the
// connection fails or ends, "exit" arrives on the control socket, or the stop flag is set.
void OS_RunEventClient(const std::string& host, uint16_t port);

// Tells a running relay connection to end, so the relay task connects to the new current server
// (the heartbeat moved). Nothing when no connection runs.
void SendInterLineExit();

// Puts the relay's parts into place: the sender of relayed replies and packets, the starter of
// relayed downloads and the heartbeat's server-change call. StartRecvInterLine does it first.
void InstallRelayHooks();

// True while a relay connection's control socket is open (for tests).
bool InterLineControlOpen();
// Bytes waiting to go out on the live relay connection, its output and the replies held behind a
// long reply; 0 when none runs (for tests).
size_t InterLineBufferedBytes();
