// Our own server export file: JSON with names and addresses in the clear and, when the user
// gives a file password, the secrets sealed with XChaCha20-Poly1305 under a key derived from
// that password with Argon2id.
#pragma once

#include "exchange/import_candidate.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

class ExportFile {
public:
    struct Parsed {
        bool hasSecrets = false;
        std::vector<ImportCandidate> candidates;  // Secrets still sealed.
        std::string encryption;                   // The file's key parameters, as JSON text.
    };

    // `candidates` carry secrets in the clear; they are written only with a non-empty password.
    static std::string write(const std::vector<ImportCandidate>& candidates,
                             const std::optional<std::string>& password);
    static bool recognises(const std::string& text);
    // Throws CoreError when the text is not a well-formed export file.
    static Parsed read(const std::string& text);
    // Opens the sealed secrets; throws CoreError for a wrong password.
    static void unseal(Parsed& parsed, const std::string& password);
};

}  // namespace tarnwick::core
