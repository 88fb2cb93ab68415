// Building the typed failures of connecting.
#pragma once

#include "bridge/core_error.h"
#include "protocol_types.h"

#include <optional>
#include <string>

namespace tarnwick::core {

using ConnectFailureError = TypedFailure<protocol::ConnectFailure>;

inline ConnectFailureError connectFailure(protocol::ConnectFailureKind kind, std::string message,
                                          std::optional<protocol::HostKeyInfo> hostKey = {},
                                          std::optional<protocol::JumpHop> hop = {})
{
    return ConnectFailureError(
        protocol::ConnectFailure{kind, std::move(message), std::move(hostKey), std::move(hop)});
}

// The same with the message in both languages, which the app is sent beside it.
inline ConnectFailureError connectFailure(protocol::ConnectFailureKind kind,
    const CoreText& message, std::optional<protocol::HostKeyInfo> hostKey = {},
    std::optional<protocol::JumpHop> hop = {})
{
    return ConnectFailureError(
        protocol::ConnectFailure {kind, message.str(), std::move(hostKey), std::move(hop)},
        message);
}

// A failure's message in both languages for a connect failure made of it.
[[nodiscard]] inline CoreText connectText(const std::exception& error)
{
    if (const auto* f = dynamic_cast<const ConnectFailureError*>(&error)) {
        if (f->words())
            return *f->words();
        return CoreText::same(f->value().message);
    }
    return textOf(error);
}

}  // namespace tarnwick::core
