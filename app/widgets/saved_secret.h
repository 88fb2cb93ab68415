// What a saved-secret loader gives: the secret, or a one-line reason why it cannot be shown.
// Exactly one of the two is set.
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

struct SavedSecret {
    std::optional<QString> value;
    std::optional<QString> error;

    [[nodiscard]] static SavedSecret ofValue(QString v) { return {std::move(v), std::nullopt}; }
    [[nodiscard]] static SavedSecret ofError(QString e) { return {std::nullopt, std::move(e)}; }
};

// Fetches a saved secret after the system's user authentication.
using SavedSecretLoader = std::function<QCoro::Task<SavedSecret>()>;

}  // namespace tarnwick
