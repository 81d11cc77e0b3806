// Small helpers shared by the service-link tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Open descriptors of this process.
size_t CountOpenFds();
// Threads of this process.
size_t CountThreads();
// Connections waiting in the accept queue of the listener on 127.0.0.1:port; -1 when there is
// no such listener.
long AcceptQueueLength(int port);

std::vector<uint8_t> Bytes(std::initializer_list<int> values);
// Appends text NUL-padded to width bytes.
void AppendField(std::vector<uint8_t>& out, const std::string& text, size_t width);
