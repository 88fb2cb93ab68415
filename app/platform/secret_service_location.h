// Keychain items in the desktop's Secret Service (through qtkeychain), under the service name
// io.tarnwick.Tarnwick. Never falls back to storing secrets in a plain file.
#pragma once

#include "platform/secret_location.h"

namespace tarnwick {

class SecretServiceLocation final : public SecretLocation {
public:
    static constexpr const char* kService = "io.tarnwick.Tarnwick";

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString value) override;
    QCoro::Task<void> remove(QString name) override;
};

} // namespace tarnwick
