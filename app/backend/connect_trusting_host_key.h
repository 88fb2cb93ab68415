// The one way features open an SSH connection to a saved server. Two connect failures become
// questions to the user followed by another attempt: a saved credential missing on this device
// (asked through the process-wide `missingCredentialResolver`) and a host key seen for the first
// time or changed (asked through `confirm`). Every other failure reaches the caller unchanged.
#pragma once

#include "connection_pool.h"
#include "core_backend.h"
#include "remote_connection.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tarnwick {

// (server or jump host, presented key, changed) -> true to trust the key.
using HostKeyQuestion =
    std::function<QCoro::Task<bool>(protocol::Server, protocol::HostKeyInfo, bool)>;
// Told of a key trusted without asking.
using AutoTrustNotice = std::function<void(protocol::Server, protocol::HostKeyInfo)>;
// (server or jump server id) -> true when the connect should be tried again.
using MissingCredentialResolver = std::function<QCoro::Task<bool>(int64_t)>;

// Empty while no main window is installed, so a missing credential then fails at once.
MissingCredentialResolver& missingCredentialResolver();

struct ConnectOptions {
    // With a pool each attempt is the pool's connect (the pool answers keyboard-interactive
    // prompts itself); without, a direct connection with `onPrompt`.
    std::shared_ptr<ConnectionPool> pool;
    AuthPromptHandler onPrompt;
    // Trust a first-seen key without asking. Only ever the user's own choice; a changed key is
    // always asked about.
    bool trustNewHosts = false;
    AutoTrustNotice onAutoTrusted;
    // The backend for direct connects and trust calls; the shared one when none.
    const CoreBackend* backend = nullptr;
};

inline constexpr int kMaxCredentialResolutions = 4;
inline constexpr int kMaxHostKeyTrusts = 4;

// The open connection, or nullptr when the user declined a host key. Fails with the last
// attempt's TypedError<ConnectFailure>, or with an error of the questions or the trust call.
QCoro::Task<std::shared_ptr<RemoteConnection>> connectTrustingHostKey(protocol::Server server,
                                                                      HostKeyQuestion confirm,
                                                                      ConnectOptions options = {});

}  // namespace tarnwick
