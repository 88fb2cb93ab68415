// A running upload or fetch of a station file's content between this device and the cloud:
// its events (progress, then one final event) and the action that cancels it.
#pragma once

#include "bindings/stream.h"
#include "protocol_types.h"

#include <functional>

namespace tarnwick {

struct CloudTransfer {
    bindings::Stream<protocol::StationTransferEvent> events;
    std::function<void()> cancel;
};

} // namespace tarnwick
