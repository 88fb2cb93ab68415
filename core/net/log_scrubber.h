// The one log scrubber of the backend and the reference service: whatever either writes to a log
// about a service call goes through scrubLog first. No Qt and no other part of core, so the
// service links it on its own (target tarnwick_log_scrubber).
//
// It removes:
//   - session, agent and MCP tokens: "tws_", "twa_" or "twm_" and 43 or more base64url
//     characters (the prefix stays, to tell what kind of secret was there);
//   - the value of an Authorization or X-Vault-Proof header or field, in "Name: value",
//     "Name=value" and JSON ("name": "value") form, any case;
//   - a six-digit code in a "code" field (code=123456, code: 123456, "code":"123456").
// Each removed value reads "[redacted]".
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::net {

[[nodiscard]] std::string scrubLog(std::string_view text);

} // namespace tarnwick::net
