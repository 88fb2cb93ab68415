// What connecting needs of the open profile: a saved server resolved with its secrets, proxy
// and jump, and the host keys the user trusts. The profile's database provides the real one;
// tests can install their own.
#pragma once

#include "bridge/core_error.h"
#include "protocol_types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::core {

// Why a saved server cannot be resolved for connecting.
class DirectoryFailure : public std::runtime_error, public FailureWordsHolder {
public:
    enum class Kind { NotFound, VaultLocked, CredentialMissing };
    DirectoryFailure(Kind kind, const std::string& message)
        : std::runtime_error(message), m_kind(kind)
    {
    }
    DirectoryFailure(Kind kind, const CoreText& message)
        : std::runtime_error(message.str())
        , FailureWordsHolder(message)
        , m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Secrets in the clear, only for the moment of connecting. Never logged.
struct ConnectSecrets {
    std::optional<std::string> password;
    std::optional<std::string> privateKey;
    std::optional<std::string> passphrase;
};

struct ConnectProxy {
    protocol::ProxyEndpoint endpoint;
    std::optional<std::string> password;
};

struct ConnectTarget {
    protocol::Server server;  // As saved.
    std::string username;     // The login name to use (the credential's, for credential logins).
    protocol::AuthMethod auth = protocol::AuthMethod::password;  // Effective method (key or password).
    ConnectSecrets secrets;   // From the server, or from its linked credential.
    std::optional<ConnectProxy> proxy;
    std::optional<int64_t> jumpServerId;
};

// A host key (or remote-desktop certificate, algorithm "x509-cert") the user trusts.
struct KnownHostKey {
    std::string algorithm;
    std::string keyText;
    std::string fingerprint;
};

class ServerDirectory {
public:
    virtual ~ServerDirectory() = default;

    // The open profile's directory; throws CoreError when no profile is open.
    static std::shared_ptr<ServerDirectory> current();
    static void setCurrent(std::shared_ptr<ServerDirectory> directory);

    // Throws DirectoryFailure.
    virtual ConnectTarget resolve(int64_t serverId) = 0;
    virtual std::optional<KnownHostKey> knownHost(const std::string& host, uint16_t port) = 0;
    // Records (or replaces) the trusted key of host:port.
    virtual void trustHost(const std::string& host, uint16_t port, const KnownHostKey& key) = 0;
};

}  // namespace tarnwick::core
