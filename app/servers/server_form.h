// The rules of the server editor that need no widget: the port that follows a change of type,
// the walk along saved jump hosts, which secrets a save sends, which tab shows a problem, and
// the comment of a generated key.
#pragma once

#include "protocol_types.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tarnwick {

// Port 22 becomes 3389 when a new server turns into a remote desktop, and back; others stay.
[[nodiscard]] QString portAfterTypeSwitch(const QString& port, bool desktop);

// Server id -> its saved jump server id.
using JumpMap = std::map<int64_t, int64_t>;
inline constexpr int kMaxJumpHosts = 3;

// The chain from `start` along the jump map (start first), or none when it reaches the edited
// server or loops. A new server has no id (`edited` none): only loops count.
[[nodiscard]] std::optional<std::vector<int64_t>> jumpHops(
    int64_t start, std::optional<int64_t> edited, const JumpMap& jumps);

// The jump field's message on save, or none.
[[nodiscard]] std::optional<QString> jumpError(
    std::optional<int64_t> chosen, std::optional<int64_t> edited, const JumpMap& jumps);

// What a save sends for the server's own secrets: absent keeps what is stored.
struct ServerSecretInput {
    protocol::AuthMethod auth = protocol::AuthMethod::password;
    bool editing = false;
    QString password;
    bool hasNewKey = false;
    QString newKey {};
    QString passphrase {};
    // The passphrase field is shown (always for a new key unless it has none; for the stored
    // key only when it has one).
    bool passphraseShown = false;
};
[[nodiscard]] protocol::Credentials serverSecrets(const ServerSecretInput& input);

// Which tab takes the focus after a failed save: 0 Basic when it holds a problem, else 1.
struct ServerFormProblems {
    bool keyMissing = false;
    bool passphraseMissing = false;
    bool credentialMissing = false;
    bool hostBlank = false;
    bool usernameBlank = false;
    bool portInvalid = false;
    bool advanced = false; // jump or proxy fields
};
[[nodiscard]] bool anyProblem(const ServerFormProblems& p);
[[nodiscard]] int tabForProblems(const ServerFormProblems& p);

// The device name a generated key is named after: without one trailing ".local", "Tarnwick"
// when empty.
[[nodiscard]] QString keyDeviceName(const QString& deviceName);
// "YYYY-MM-DD".
[[nodiscard]] QString dayText(const QDate& date);
// The comment of a generated key pair: device name, " · ", today's date.
[[nodiscard]] QString keyComment(const QString& deviceName, const QDate& today);

} // namespace tarnwick
