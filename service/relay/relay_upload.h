// Uploads from a phone behind the relay: the announcement comes on the relay link, while the
// data and end frames wait at the device server until a task of their own fetches them.
#pragma once

#include <span>

#include "service/transport/link.h"

// The fetch task (a pool task of the start-up): while uploads are open, asks the current server
// for the frames it holds for this PC and serves them; returns when the stop flag is set.
void InterLineUpLoadFile();

// Serves one fetched frame. Only upload data (2) and upload ends (3) whose own length is the
// fetched size are served; anything else is dropped and logged. 0 when served, -1 when dropped.
// Replies go nowhere.
int DispatchFetchedFrame(std::span<const uint8_t> frame, const Link& link);
