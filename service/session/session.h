// The device session with the product's servers, as the start-up, the stop sequence and the
// request handlers use it.
#pragma once

#include "service/session/device_id.h"
#include "service/session/heartbeat.h"
#include "service/session/server_choice.h"
#include "service/session/server_protocol.h"
#include "service/session/session_requests.h"
#include "service/session/session_state.h"
