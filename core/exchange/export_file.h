// Our own server export file: JSON with names and addresses in the clear and, when the user
// gives a file password, the secrets sealed with XChaCha20-Poly1305 under a key derived from
// that password with Argon2id, and the entries authenticated under the same password.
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
        std::vector<ImportCandidate> candidates; // Secrets still sealed.
        std::string encryption; // The file's key parameters, as JSON text.
        int version = 0;
        std::string servers; // The entries as the canonical text they are authenticated as.
    };

    // `candidates` carry secrets in the clear; they are written only with a non-empty password.
    static std::string write(
        const std::vector<ImportCandidate>& candidates, const std::optional<std::string>& password);
    static bool recognises(const std::string& text);
    // Throws CoreError when the text is not a well-formed export file.
    static Parsed read(const std::string& text);
    // Checks the entries and opens the sealed secrets; throws CoreError for a wrong password or
    // entries changed since the export.
    static void unseal(Parsed& parsed, const std::string& password);
};

} // namespace tarnwick::core
