// A connection of its own to the current device server, for the relayed transfers (download
// pushes, upload fetches): many requests and answers on one socket.
#pragma once

// Connects a TCP socket to the current server by host name and port, with the session's send
// and receive time-outs. 0 with sock set, or -1 with sock -1 (nothing left open).
int ConnectCurrentServer(int& sock);
