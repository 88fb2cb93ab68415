// The automatic review of the `review` execution mode, and the built-in service's allowance
// that decides whether the built-in reviewer can be used. The reviewer is the custom endpoint
// when it is set up, else the built-in service when this profile is signed in and has an
// allowance left, else nobody (the user approves each command).
#pragma once

#include "net/http_client.h"
#include "protocol_types.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::core {

class CommandReviewer {
public:
    struct Verdict {
        bool approved = false;
        std::string reason;
    };

    // Asks the reviewer about `command` on `machine` for `task`. Anything but a clear approval
    // (no reviewer, an error, another answer) asks the user.
    static Verdict review(const std::string& task, const std::string& command,
        const std::string& machine, const net::CancelFlag* cancel);

    // Who reviews now; `retry` checks the built-in service's availability afresh instead of
    // taking the answer kept from the last check.
    static protocol::AiReviewStatus status(bool retry);

    // The built-in service's allowance for the signed-in account (GET /v1/ai/usage). Throws
    // CoreError when not signed in, not configured or the service fails.
    static protocol::AiUsage usage();

private:
    static protocol::AiUsage readUsage(const nlohmann::json& answer);
};

} // namespace tarnwick::core
