/*
 * Opens a connection in a loop that settles one cause of failure per pass and then tries again. A
 * ConnectFailure is kept together with its exception, so giving up rethrows the original; other
 * exceptions leave the loop directly. A missing credential goes to the process-wide resolver, and
 * a host key is stored through the backend, with or without a question. Each cause has its own
 * limit of 4, so there are at most nine attempts.
 */
#include "connect_trusting_host_key.h"

#include "bindings/call_support.h"
#include "pooled_connection.h"

#include <exception>
#include <optional>

namespace tarnwick {

using namespace protocol;

namespace {

// The jump host on the route, as a record to ask about and trust under; never stored.
Server jumpHostRecord(const JumpHop& hop)
{
    Server record;
    record.id = hop.id;
    record.name = hop.name;
    record.host = hop.host;
    record.port = hop.port;
    record.auth = AuthMethod::password;
    return record;
}

// Takes references across a suspension, which works because the caller awaits it at once and keeps
// the server and options in its own coroutine frame.
QCoro::Task<std::shared_ptr<RemoteConnection>> attempt(const Server& server,
                                                       const ConnectOptions& options,
                                                       const CoreBackend& backend)
{
    if (options.pool)
        co_return co_await options.pool->connect(server.id);
    co_return co_await backend.connect(server.id, options.onPrompt);
}

}  // namespace

MissingCredentialResolver& missingCredentialResolver()
{
    static MissingCredentialResolver resolver;
    return resolver;
}

QCoro::Task<std::shared_ptr<RemoteConnection>> connectTrustingHostKey(Server server,
                                                                      HostKeyQuestion confirm,
                                                                      ConnectOptions options)
{
    const CoreBackend& backend = options.backend ? *options.backend : CoreBackend::instance();
    int resolutions = 0;
    int trusts = 0;
    for (;;) {
        // Carried out of the handler because co_await is not allowed inside a catch block.
        std::optional<ConnectFailure> failure;
        std::exception_ptr error;
        try {
            co_return co_await attempt(server, options, backend);
        } catch (const bindings::TypedError<ConnectFailure>& e) {
            failure = e.value();
            error = std::current_exception();
        }

        if (failure->kind == ConnectFailureKind::credentialMissing) {
            // Copied: the hook may be replaced while the question is open.
            MissingCredentialResolver resolve = missingCredentialResolver();
            if (!resolve || resolutions >= kMaxCredentialResolutions)
                std::rethrow_exception(error);
            // On a route through a jump host, the credential that is missing may be the hop's and
            // not the server's.
            const int64_t id = failure->jumpHop ? failure->jumpHop->id : server.id;
            if (!co_await resolve(id))
                std::rethrow_exception(error);
            ++resolutions;
            continue;
        }

        const bool unknown = failure->kind == ConnectFailureKind::hostKeyUnknown;
        const bool changed = failure->kind == ConnectFailureKind::hostKeyChanged;
        // Without a presented key there is nothing to trust. After four trusted keys, a fifth key
        // failure goes to the caller.
        if (!failure->hostKey || !(unknown || changed) || trusts >= kMaxHostKeyTrusts)
            std::rethrow_exception(error);
        // The key must be stored under the machine that presented it, so a hop's key goes to the
        // hop's host and port.
        const Server target = failure->jumpHop ? jumpHostRecord(*failure->jumpHop) : server;
        const HostKeyInfo key = *failure->hostKey;
        if (unknown && options.trustNewHosts) {
            co_await backend.trustHostKey(target.host, target.port, key);
            // Told only after the key was stored; if the trust call throws, no notice goes out.
            if (options.onAutoTrusted)
                options.onAutoTrusted(target, key);
        } else {
            // No question to ask means the key is not trusted.
            if (!confirm || !co_await confirm(target, key, changed))
                co_return std::shared_ptr<RemoteConnection>();
            co_await backend.trustHostKey(target.host, target.port, key);
        }
        ++trusts;
    }
}

}  // namespace tarnwick
