/*
 * Turns a saved server id into a running SSH connection, working through its jump servers one at a
 * time. SshConnector::run() gets the route and dials the outermost server. From then on a socket
 * descriptor is handed along: openHop() gives it to SignIn, which returns a session, and an
 * SshIoLoop takes over that session. While another server follows, the loop just started opens a
 * tunnel to it, and the local end of that tunnel is the next descriptor. The host key is checked
 * before credentials are sent, and sign-in ends before the loop's thread starts. Sign-in failures
 * at a jump server carry that hop, which tells them apart from failures at the final server.
 */
#include "ssh/ssh_connector.h"

#include "app/core_language.h"
#include "bridge/backend_threads.h"
#include "core_operations.h"
#include "ssh/ssh_channel.h"
#include "ssh/connect_failures.h"
#include "ssh/socket_dialer.h"
#include "ssh/ssh_io_loop.h"

#include <libssh/libssh.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace tarnwick::core {

namespace {

using protocol::ConnectFailureKind;
using protocol::HostKeyInfo;
using protocol::JumpHop;

// Limits the one network dial of a route, to its outermost server. Later hops get their socket
// from a tunnel and do not use this limit.
constexpr std::chrono::seconds kDialTimeout {15};
// Held as long because libssh reads SSH_OPTIONS_TIMEOUT through a pointer to long. The I/O loop
// restores the same 20 seconds after a blocking scope with its own limit.
constexpr long kSessionTimeoutSeconds = 20;
// An upper bound. nextMethod() tries each method at most once, so its flags end the exchange well
// before 16 rounds.
constexpr int kMaxAuthRounds = 16;
// The fallback order behind an already trusted key's algorithm, used by preferKnownHostKey(). RSA
// appears under its SHA-2 signature names, while a stored RSA key has the type name ssh-rsa.
constexpr const char* kHostKeyAlgorithms[] = {
    "ssh-ed25519",
    "ecdsa-sha2-nistp521",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp256",
    "rsa-sha2-512",
    "rsa-sha2-256",
};

// Failures carry this short form of a server, without its credentials.
JumpHop hopOf(const protocol::Server& server)
{
    return JumpHop {server.id, server.name, server.host, server.port};
}

// Lets KeyPtr release a libssh key on every way out, including the throws between importing a key
// and using it.
struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// Copies what is needed out of the key into plain strings, so the result outlives the ssh_key. The
// algorithm and base64 text identify the key in checkHostKey(); if libssh cannot produce the text
// or the fingerprint, that field stays empty.
HostKeyInfo hostKeyOf(ssh_key key)
{
    HostKeyInfo info;
    info.algorithm = ssh_key_type_to_char(ssh_key_type(key));
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) {
        info.keyText = base64;
        ssh_string_free_char(base64);
    }
    unsigned char* hash = nullptr;
    size_t hashLength = 0;
    // The fingerprint is for showing to a person and takes no part in the comparison. The hash and
    // the text are separate libssh allocations, each with its own release function.
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == SSH_OK) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength);
        if (text) {
            info.fingerprint = text;
            ssh_string_free_char(text);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    return info;
}

// One hop's handshake and sign-in, on a socket that is already connected.
class SignIn {
public:
    // Keeps references to target and directory, so both must outlive this object. The hop is empty
    // for the final server, and that is how failures there are told apart.
    SignIn(const ConnectTarget& target, std::optional<JumpHop> hop,
        std::shared_ptr<AuthPromptCallback> onAuth, ServerDirectory& directory)
        : m_target(target)
        , m_hop(std::move(hop))
        , m_onAuth(std::move(onAuth))
        , m_directory(directory)
    {
    }

    // Returns the signed-in session; takes ownership of fd.
    ssh_session run(int fd)
    {
        m_session = ssh_new();
        if (!m_session) {
            ::close(fd);
            throw fail(ConnectFailureKind::other, CoreLanguage::pick("内存不足", "Out of memory"));
        }
        // libssh never closes a socket it was handed, except when the connection breaks during
        // its handshake: then it has closed it already, and closing it again here would close
        // whatever another thread opened under the same number meanwhile.
        bool connecting = false;
        // The stop hook lives inside this try block, so it is destroyed before the handler closes
        // fd. With a longer life it could shut down an unrelated socket that had reused the
        // number.
        try {
            configure(fd);
            // Set only once configure() has returned. If that throws early, the session has not
            // been given fd yet, and ssh_get_fd() would wrongly suggest that the socket is gone.
            connecting = true;
            // The backend's end cuts a handshake or sign-in under way short.
            ScopedStopHook cut([fd] { ::shutdown(fd, SHUT_RDWR); });
            handshake();
            checkHostKey();
            authenticate();
        } catch (...) {
            // Must be read before the session is freed. After a broken handshake libssh no longer
            // reports fd, so the comparison fails and the close below is skipped.
            const bool stillOpen = !connecting || ssh_get_fd(m_session) == fd;
            ssh_disconnect(m_session);
            ssh_free(m_session);
            if (stillOpen)
                ::close(fd);
            throw;
        }
        // Ownership of both the session and its socket passes to the caller. There is no
        // destructor that frees them, and the tried flags are never reset, so one SignIn serves
        // one attempt.
        return m_session;
    }

private:
    // Adds the hop to each failure of this sign-in. The key is passed only for host key failures,
    // so that the app can show what the server presented.
    ConnectFailureError fail(
        ConnectFailureKind kind, const CoreText& message, std::optional<HostKeyInfo> key = {}) const
    {
        return connectFailure(kind, message, std::move(key), m_hop);
    }

    std::string where() const
    {
        return m_target.username + "@" + m_target.server.host + ":"
            + std::to_string(m_target.server.port);
    }

    // Order matters: the descriptor is set last, after the known host lookup, which may throw. The
    // port and timeout go in by pointer, so their variables need the exact types libssh reads.
    void configure(int fd)
    {
        const auto& server = m_target.server;
        const int off = 0;
        const long timeout = kSessionTimeoutSeconds;
        const unsigned int port = server.port;
        // Keeps the user's and the system's ssh config files from changing the host, user or
        // algorithms of a saved server.
        ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &off);
        ssh_options_set(m_session, SSH_OPTIONS_HOST, server.host.c_str());
        ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
        ssh_options_set(m_session, SSH_OPTIONS_USER, m_target.username.c_str());
        ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
        // Host keys are checked against the profile's trusted keys only.
        ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        preferKnownHostKey();
        // The session owns the socket from here on.
        ssh_options_set(m_session, SSH_OPTIONS_FD, &fd);
    }

    // A server with several host keys shows the one already trusted, so that adding a key on
    // the server does not read as a changed key here.
    void preferKnownHostKey()
    {
        const auto known = m_directory.knownHost(m_target.server.host, m_target.server.port);
        // With no trusted key there is nothing to prefer, and libssh's default order stays in
        // force.
        if (!known)
            return;
        // A key's type name and its signature algorithms differ for RSA: a stored ssh-rsa key is
        // requested through the two SHA-2 signatures. For the other types the stored name is used
        // as it is.
        const std::string preferred
            = known->algorithm == "ssh-rsa" ? "rsa-sha2-512,rsa-sha2-256" : known->algorithm;
        std::string list = preferred;
        // Appends the algorithms not yet listed. With a trusted ecdsa-sha2-nistp256 key the list
        // becomes that name, then ssh-ed25519, nistp521, nistp384 and the two RSA entries. The
        // commas around both strings make the search match whole names, so no entry is found
        // inside a longer one.
        for (const char* algorithm : kHostKeyAlgorithms) {
            const std::string entry = std::string(",") + algorithm + ",";
            if (("," + preferred + ",").find(entry) == std::string::npos)
                list += std::string(",") + algorithm;
        }
        if (ssh_options_set(m_session, SSH_OPTIONS_HOSTKEYS, list.c_str()) != SSH_OK)
            return; // An algorithm this libssh lacks: its own order then.
    }

    // The socket is already connected, so ssh_connect() covers just the SSH version exchange and
    // key exchange here.
    void handshake()
    {
        if (ssh_connect(m_session) == SSH_OK)
            return;
        const std::string error = ssh_get_error(m_session);
        // libssh returns the same error code for a timeout as for other failures, so the message
        // text decides. Leaving off the first letter matches both "Timeout" and "timeout".
        const bool timedOut = error.find("imeout") != std::string::npos
            || error.find("timed out") != std::string::npos;
        throw fail(timedOut ? ConnectFailureKind::timeout : ConnectFailureKind::unreachable,
            CoreLanguage::pick("与 ", "The SSH handshake with ") + m_target.server.host
                + CoreLanguage::pick(" 的 SSH 握手失败: ", " failed: ") + error);
    }

    // Must run between handshake() and authenticate(): a password sent earlier could reach a
    // server whose identity has not been confirmed.
    void checkHostKey()
    {
        ssh_key raw = nullptr;
        if (ssh_get_server_publickey(m_session, &raw) != SSH_OK)
            throw fail(ConnectFailureKind::other,
                CoreLanguage::pick("服务器未发送主机密钥", "The server sent no host key"));
        KeyPtr key(raw);
        // Both failures below carry this key. An unknown key and a changed one are kept as
        // separate kinds because the second contradicts an earlier decision to trust.
        const HostKeyInfo presented = hostKeyOf(key.get());
        const auto known = m_directory.knownHost(m_target.server.host, m_target.server.port);
        if (!known)
            throw fail(ConnectFailureKind::hostKeyUnknown,
                CoreLanguage::pick("尚未信任 ", "The host key of ") + m_target.server.host
                    + CoreLanguage::pick(" 的主机密钥", " is not trusted yet"),
                presented);
        // The type and the full key text must both match the stored entry; the fingerprint is not
        // consulted.
        if (known->algorithm != presented.algorithm || known->keyText != presented.keyText)
            throw fail(ConnectFailureKind::hostKeyChanged,
                CoreLanguage::pick("", "The host key of ") + m_target.server.host
                    + CoreLanguage::pick(
                        " 的主机密钥与已信任的不同", " has changed since it was trusted"),
                presented);
    }

    void authenticate()
    {
        // The "none" request normally gets refused, but the refusal brings the server's list of
        // methods, which ssh_userauth_list() needs. A server that asks for no credentials succeeds
        // right here.
        int rc = ssh_userauth_none(m_session, nullptr);
        // Each round first judges the previous result, then tries one more method. For a server
        // wanting a password and then a code: round 0 sees the refused "none" and sends the
        // password, round 1 sees SSH_AUTH_PARTIAL and runs the interactive exchange, and round 2
        // sees success and returns.
        for (int round = 0; round < kMaxAuthRounds; ++round) {
            if (rc == SSH_AUTH_SUCCESS)
                return;
            // The session's time limit ran out before the server answered: its list of
            // methods is not known yet, so nothing may be said about what it accepts.
            if (rc == SSH_AUTH_AGAIN)
                throw fail(ConnectFailureKind::timeout,
                    CoreLanguage::pick("登录时服务器没有及时应答: ",
                        "The server did not answer in time while signing in: ")
                        + where());
            if (rc == SSH_AUTH_ERROR)
                throw fail(ConnectFailureKind::unreachable,
                    CoreLanguage::pick(
                        "登录时连接中断: ", "The connection was lost while signing in: ")
                        + ssh_get_error(m_session));
            // Asked again each round, because after a partial success the server may offer a
            // different set.
            const int methods = ssh_userauth_list(m_session, nullptr);
            rc = nextMethod(methods);
        }
        throw fail(ConnectFailureKind::authFailed,
            CoreLanguage::pick("身份验证失败: ", "Authentication failed for ") + where());
    }

    // Tries the next sign-in method the server offers; SSH_AUTH_PARTIAL moves on to another.
    int nextMethod(int methods)
    {
        const auto& secrets = m_target.secrets;
        // The key goes first and once. After a partial success the flag lets the next call fall
        // through to the interactive method as a second factor.
        if (m_target.auth == protocol::AuthMethod::key && !m_keyTried) {
            m_keyTried = true;
            if (!secrets.privateKey)
                throw fail(ConnectFailureKind::invalidKey,
                    CoreLanguage::pick("未保存私钥: ", "No private key is saved for ") + where());
            ssh_key raw = nullptr;
            // The key is opened before the server's methods are checked, so a damaged key or wrong
            // passphrase is reported as such even where key sign-in is not offered. No passphrase
            // callback is given, so libssh has no function here to ask for one.
            if (ssh_pki_import_privkey_base64(secrets.privateKey->c_str(),
                    secrets.passphrase ? secrets.passphrase->c_str() : nullptr, nullptr, nullptr,
                    &raw)
                != SSH_OK)
                throw fail(ConnectFailureKind::invalidKey,
                    secrets.passphrase ? CoreLanguage::pick("无法打开私钥: 请检查密钥及其密码",
                        "The private key could not be opened: check "
                        "the key and its passphrase")
                                       : CoreLanguage::pick("无法打开私钥(可能需要密码)",
                                           "The private key could not be opened (it may "
                                           "need a passphrase)"));
            KeyPtr key(raw);
            if ((methods & SSH_AUTH_METHOD_PUBLICKEY) == 0)
                throw fail(ConnectFailureKind::authFailed,
                    CoreLanguage::pick(
                        "服务器不接受密钥登录: ", "The server does not accept key sign-in for ")
                        + where());
            // A refusal ends the sign-in here. Partial success, timeout and a lost connection are
            // returned for authenticate() to judge.
            const int rc = ssh_userauth_publickey(m_session, nullptr, key.get());
            if (rc == SSH_AUTH_DENIED)
                throw fail(ConnectFailureKind::authFailed,
                    CoreLanguage::pick("服务器拒绝了该密钥: ", "The server refused the key for ")
                        + where());
            return rc;
        }
        // The server's own password sign-in with no password saved (a server imported without
        // its passwords): a missing credential the app asks for, once the host key is
        // trusted, rather than a sign-in to try and fail.
        if (m_target.auth == protocol::AuthMethod::password
            && m_target.server.auth == protocol::AuthMethod::password && !secrets.password)
            throw fail(ConnectFailureKind::credentialMissing,
                CoreLanguage::pick("没有保存密码: ", "No password is saved for ") + where());
        // If the server does not offer this method, m_passwordTried stays false, and interactive()
        // may then still use the saved password for its first hidden question.
        if (m_target.auth == protocol::AuthMethod::password && !m_passwordTried && secrets.password
            && (methods & SSH_AUTH_METHOD_PASSWORD)) {
            m_passwordTried = true;
            const int rc = ssh_userauth_password(m_session, nullptr, secrets.password->c_str());
            if (rc == SSH_AUTH_DENIED)
                throw fail(ConnectFailureKind::authFailed,
                    CoreLanguage::pick("用户名或密码错误: ", "Wrong user name or password for ")
                        + where());
            return rc;
        }
        // Open to both key and password logins, as the main method or as the second step. The flag
        // is set before the exchange, so a partial success cannot start it over.
        if ((methods & SSH_AUTH_METHOD_INTERACTIVE) && !m_interactiveDone) {
            m_interactiveDone = true;
            const int rc = interactive();
            if (rc == SSH_AUTH_DENIED)
                throw fail(ConnectFailureKind::authFailed,
                    CoreLanguage::pick("身份验证失败: ", "Authentication failed for ") + where());
            return rc;
        }
        throw fail(ConnectFailureKind::authFailed,
            CoreLanguage::pick("服务器没有可用的登录方式: ",
                "The server offers no sign-in method that can be used for ")
                + where());
    }

    // Keyboard-interactive: the saved password answers a single hidden question once (servers
    // that ask for the password this way); everything else goes to the app's callback.
    int interactive()
    {
        const bool passwordLogin = m_target.auth == protocol::AuthMethod::password;
        // A password already sent by the password method is not offered again. A lone hidden
        // question after that is more likely a one-time code, so it goes to the user.
        bool passwordUsed = m_passwordTried;
        int rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        // SSH_AUTH_INFO means the server has sent a set of questions. Each pass answers one set,
        // and the call at the end sends the answers and fetches the next set or the final result.
        while (rc == SSH_AUTH_INFO) {
            protocol::AuthChallenge challenge;
            challenge.serverId = m_target.server.id;
            challenge.name = ssh_userauth_kbdint_getname(m_session);
            challenge.instruction = ssh_userauth_kbdint_getinstruction(m_session);
            const int count = ssh_userauth_kbdint_getnprompts(m_session);
            for (int i = 0; i < count; ++i) {
                char echo = 0;
                const char* text = ssh_userauth_kbdint_getprompt(m_session, i, &echo);
                challenge.prompts.push_back({text ? text : "", echo != 0});
            }
            std::vector<std::string> answers;
            if (count == 1 && !challenge.prompts[0].echo && passwordLogin && !passwordUsed
                && m_target.secrets.password) {
                passwordUsed = true;
                // Requires exactly one prompt with echo off. With a password and a code asked
                // together, count is 2 and the whole set goes to the app.
                answers.push_back(*m_target.secrets.password);
            } else if (count > 0 || !challenge.name.empty() || !challenge.instruction.empty()) {
                // A set with no prompts still reaches the app when it carries a name or
                // instruction to show. An entirely empty one is answered without disturbing the
                // user.
                answers = ask(challenge);
            }
            // Every prompt gets an answer, as the protocol requires one reply per question. With 2
            // prompts and 1 answer, the second is sent as an empty string; surplus answers are
            // ignored.
            for (int i = 0; i < count; ++i)
                ssh_userauth_kbdint_setanswer(m_session, static_cast<unsigned>(i),
                    static_cast<size_t>(i) < answers.size()
                        ? answers[static_cast<size_t>(i)].c_str()
                        : "");
            rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
        }
        return rc;
    }

    // Keeps two outcomes apart: a callback that throws is reported as a general failure, one that
    // returns nothing as a cancelled sign-in.
    std::vector<std::string> ask(const protocol::AuthChallenge& challenge)
    {
        std::optional<std::vector<std::string>> answers;
        if (m_onAuth) {
            try {
                answers = m_onAuth->call(challenge);
            } catch (const std::exception& e) {
                // The app's function failed (it never should): not the user's cancel.
                throw fail(ConnectFailureKind::other, CoreText::same(e.what()));
            }
        }
        // Also reached when no callback was given: with nobody to ask, the sign-in ends as
        // cancelled.
        if (!answers)
            throw fail(ConnectFailureKind::cancelled,
                CoreLanguage::pick("登录已取消", "Sign-in cancelled"));
        return std::move(*answers);
    }

    const ConnectTarget& m_target;
    std::optional<JumpHop> m_hop;
    std::shared_ptr<AuthPromptCallback> m_onAuth;
    ServerDirectory& m_directory;
    ssh_session m_session = nullptr;
    bool m_keyTried = false;
    bool m_passwordTried = false;
    bool m_interactiveDone = false;
};

// Translates a lookup failure into the kinds the app acts on, such as a locked vault. An empty hop
// means the requested server itself could not be resolved.
ConnectFailureError directoryFailure(const DirectoryFailure& f, std::optional<JumpHop> hop)
{
    ConnectFailureKind kind = ConnectFailureKind::other;
    if (f.kind() == DirectoryFailure::Kind::VaultLocked)
        kind = ConnectFailureKind::credentialsLocked;
    else if (f.kind() == DirectoryFailure::Kind::CredentialMissing)
        kind = ConnectFailureKind::credentialMissing;
    return connectFailure(kind, textOf(f), {}, std::move(hop));
}

} // namespace

SshConnector::SshConnector(int64_t serverId, std::shared_ptr<AuthPromptCallback> onAuth)
    : m_serverId(serverId)
    , m_onAuth(std::move(onAuth))
{
}

// Walks from the server outwards and reverses at the end. If server 7 is reached through 4, and 4
// through 2, the chain grows as 7, 4, 2 and is returned as 2, 4, 7.
std::vector<ConnectTarget> SshConnector::route(ServerDirectory& directory, int64_t serverId)
{
    std::vector<ConnectTarget> chain;
    // Starts with the requested server, so a jump server that points back to it is caught as a
    // loop as well.
    std::set<int64_t> seen {serverId};
    try {
        chain.push_back(directory.resolve(serverId));
    } catch (const DirectoryFailure& f) {
        throw directoryFailure(f, std::nullopt);
    }
    while (auto next = chain.back().jumpServerId) {
        if (!seen.insert(*next).second)
            throw connectFailure(ConnectFailureKind::other,
                CoreLanguage::pick("", "The jump servers of ") + chain.front().server.name
                    + CoreLanguage::pick(" 的跳板机回到了路线上已有的服务器",
                        " lead back to a server already on the route"));
        // The chain includes the requested server, so size 4 means three hops are already in place
        // and the pending one would be the fourth. The loop test comes first and gives circular
        // routes their own message.
        if (chain.size() > kMaxJumpHops)
            throw connectFailure(ConnectFailureKind::other,
                CoreLanguage::pick("到 ", "The route to ") + chain.front().server.name
                    + CoreLanguage::pick(" 的路线超过 ", " has more than ")
                    + std::to_string(kMaxJumpHops)
                    + CoreLanguage::pick(" 台跳板机", " jump servers"));
        try {
            chain.push_back(directory.resolve(*next));
        } catch (const DirectoryFailure& f) {
            // The hop's record is unreadable: its id is all there is to name it by.
            throw directoryFailure(f, JumpHop {*next, {}, {}, 0});
        }
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::shared_ptr<SshConnection> SshConnector::run()
{
    try {
        m_directory = ServerDirectory::current();
    } catch (const std::exception& e) {
        throw connectFailure(ConnectFailureKind::other, e.what());
    }
    m_route = route(*m_directory, m_serverId);
    const auto& first = m_route.front();
    // Just one connection leaves this machine directly, so one proxy applies: the outermost
    // server's, or else the final server's. Proxies set on servers in between are not used.
    // label() makes the same choice and must stay in step.
    const auto& proxy = first.proxy ? first.proxy : m_route.back().proxy;
    std::optional<JumpHop> firstHop;
    // Stays empty for a route of one, where the dialed server is the requested one and not a hop.
    if (m_route.size() > 1)
        firstHop = hopOf(first.server);
    int fd = -1;
    // The dialer knows nothing of routes, so the hop is added to its failure here, while the
    // original kind and any wording are carried over.
    try {
        fd = SocketDialer::dial(first.server.host, first.server.port, proxy, kDialTimeout);
    } catch (ConnectFailureError& f) {
        auto value = f.value();
        value.jumpHop = firstHop;
        if (f.words())
            throw ConnectFailureError(value, *f.words());
        throw ConnectFailureError(value);
    }
    std::vector<std::shared_ptr<SshConnection>> hops;
    // Leaves by return or exception. For A, B, C: A signs in on the dialed socket, B on a tunnel
    // through A, C on a tunnel through B, and C is returned holding A and B.
    for (size_t i = 0;; ++i) {
        auto connection = openHop(i, fd);
        if (i + 1 == m_route.size()) {
            // The final connection's traffic passes through the hops, so it takes their references
            // along; otherwise they would be released when this function returns.
            connection->m_route = std::move(hops);
            return connection;
        }
        // The next hop runs through a direct-tcpip channel of this one, over a socket pair.
        const auto& next = m_route[i + 1].server;
        try {
            // Runs through the connection because its session now belongs to the loop's thread.
            // Overwriting fd loses nothing: the previous socket is owned by that loop.
            fd = connection->call([&] {
                auto channel = connection->openDirectTcpip(next.host, next.port);
                int pair[2];
                // A stream pair behaves like a TCP connection, so the next SignIn needs no special
                // case. One end feeds the channel, the other is returned as the next hop's socket.
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
                    channel->close();
                    throw CoreError(CoreLanguage::pick(
                        "无法为跳板路线创建套接字对", "No socket pair for the jump route"));
                }
                connection->relay(channel, pair[0]);
                return pair[1];
            });
        } catch (const std::exception& e) {
            // The failing server is next, at index i + 1, and it counts as a hop only if another
            // follows. In a route of three, i = 0 names the middle server; i = 1 concerns the
            // final one and leaves the hop empty.
            throw connectFailure(ConnectFailureKind::unreachable,
                next.host + ":" + std::to_string(next.port)
                    + CoreLanguage::pick(" 无法通过 ", " could not be reached through ")
                    + m_route[i].server.name + CoreLanguage::pick(" 访问: ", ": ") + connectText(e),
                {}, i + 2 < m_route.size() ? std::optional(hopOf(next)) : std::nullopt);
        }
        hops.push_back(std::move(connection));
    }
}

// Takes over fd. Sign-in blocks the calling thread, and the session passes to the loop's thread
// only afterwards, so the two never use it at once.
std::shared_ptr<SshConnection> SshConnector::openHop(size_t index, int fd)
{
    const auto& target = m_route[index];
    std::optional<JumpHop> hop;
    if (index + 1 < m_route.size())
        hop = hopOf(target.server);
    SignIn signIn(target, hop, m_onAuth, *m_directory);
    ssh_session session = signIn.run(fd);
    auto connection = std::shared_ptr<SshConnection>(
        new SshConnection(target.server.id, index + 1 == m_route.size() ? label() : std::nullopt));
    // If the loop cannot create its wake descriptor, its constructor frees the session and closes
    // the socket before throwing, so no cleanup is needed here. The loop must be held by a
    // shared_ptr before start(), which calls shared_from_this().
    connection->m_loop = std::make_shared<SshIoLoop>(session);
    connection->m_loop->start({});
    return connection;
}

// Describes how the final server is reached, for example "Jump: A → B, " followed by the proxy's
// description. A direct connection has no label. Needs a filled m_route.
std::optional<std::string> SshConnector::label() const
{
    std::string text;
    if (m_route.size() > 1) {
        text = CoreLanguage::pick("跳板: ", "Jump: ");
        // Stops before the last entry, which is the destination and not a jump server.
        for (size_t i = 0; i + 1 < m_route.size(); ++i) {
            if (i)
                text += " → ";
            const auto& hop = m_route[i].server;
            text += hop.name.empty() ? hop.host : hop.name;
        }
    }
    const auto& proxy = m_route.front().proxy ? m_route.front().proxy : m_route.back().proxy;
    if (proxy) {
        if (!text.empty())
            text += ", ";
        text += SocketDialer::describe(proxy->endpoint);
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

// Blocks until the whole route is signed in or a step fails. The connector lives just for this
// call.
std::shared_ptr<SshConnection> SshConnection::connect(
    int64_t serverId, std::shared_ptr<AuthPromptCallback> onAuth)
{
    SshConnector connector(serverId, std::move(onAuth));
    return connector.run();
}

} // namespace tarnwick::core
