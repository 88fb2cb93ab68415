// Which commands run at once in the allowlist mode, and the built-in allowlist itself.
#pragma once

#include "protocol_types.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class CommandPolicy {
public:
    // The built-in entries: `always` runs in any form, `readOnly` only in the read-only forms
    // of each program (one example each).
    static protocol::AiBuiltinAllowlist builtin();

    // The words of `command` when it is one simple command: no ";", "|", "&", "$", backquote,
    // redirection, subshell, backslash or line break; quotes are taken off. Nothing otherwise.
    static std::optional<std::vector<std::string>> simpleWords(const std::string& command);

    // True when `command` may run without asking under the allowlist mode: one simple command
    // whose leading words match a user entry (normalised) or a built-in entry word by word,
    // touching no key or password path.
    static bool allowlisted(
        const std::string& command, const std::vector<std::string>& userEntries);

    // True when a word names a key or password file (~/.ssh, *.pem, /etc/shadow, .env, …).
    static bool touchesSecrets(const std::string& word);
};

} // namespace tarnwick::core
