// Whether a saved server answers, and how fast, without signing in.
#pragma once

#include "app/core_language.h"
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
    // The same as the app is sent it: the message of an unreachable server with its words in
    // both languages in front (protocol/failure_words.h), as the app keeps the result to show.
    static protocol::ProbeResult probeForApp(int64_t serverId);

private:
    static protocol::ProbeResult probe(int64_t serverId, CoreText& words);
};

} // namespace tarnwick::core
