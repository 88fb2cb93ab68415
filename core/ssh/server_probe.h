// Whether a saved server answers, and how fast, without signing in.
#pragma once

#include "protocol_types.h"

#include <cstdint>

namespace tarnwick::core {

class ServerProbe {
public:
    // Connects to the server's SSH port (through its proxy, or to the first jump server of its
    // route, which is the address this computer talks to) and waits for the SSH greeting.
    // The latency is the TCP connect's round trip. Throws CoreError when the server is not
    // saved or its record cannot be read.
    static protocol::ProbeResult probe(int64_t serverId);
};

}  // namespace tarnwick::core
