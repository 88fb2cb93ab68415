// Connecting to real sshd servers: host keys, sign-in methods, failures, proxies, jump routes.
#include "ssh_test_servers.h"

#include "app/core_language.h"
#include "ssh/server_probe.h"
#include "support/proxy_servers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick::test {

namespace {

using protocol::ConnectFailureKind;

class SshConnectTest : public SshTest {
protected:
    // GTEST_SKIP in the base SetUp returns from that function alone, so the language is set even
    // for a test that is about to be skipped.
    void SetUp() override
    {
        SshTest::SetUp();
        core::CoreLanguage::setEnglish(true); // The connection texts are compared in English.
    }
};

// Two attempts against one directory: the first finds no trusted key and must hand back the one it
// saw, the second runs after that key has been stored.
TEST_F(SshConnectTest, UnknownHostKeyIsReportedThenTrustedKeyConnects)
{
    save(keyTarget(1, sshd()));
    const auto unknown = failure(1);
    EXPECT_EQ(unknown.kind, ConnectFailureKind::hostKeyUnknown) << unknown.message;
    ASSERT_TRUE(unknown.hostKey.has_value());
    EXPECT_EQ(unknown.hostKey->algorithm, sshd().hostKeyAlgorithm());
    EXPECT_EQ(unknown.hostKey->keyText, sshd().hostKeyText());
    EXPECT_TRUE(unknown.hostKey->fingerprint.starts_with("SHA256:"));
    // An empty jumpHop means the key belongs to the target itself, not to a server on the way to
    // it.
    EXPECT_FALSE(unknown.jumpHop.has_value());

    // What is stored comes entirely from the failure, which shows that the report carries enough
    // to settle the question without asking the server again.
    m_directory->trustHost("127.0.0.1", sshd().port(),
        {unknown.hostKey->algorithm, unknown.hostKey->keyText, unknown.hostKey->fingerprint});
    auto connection = connected(1);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->isClosed());
    // A direct connection has no label; the proxy and jump tests below expect one.
    EXPECT_EQ(connection->proxyLabel(), std::nullopt);
    connection->disconnect();
    EXPECT_TRUE(connection->isClosed());
}

TEST_F(SshConnectTest, ChangedHostKeyIsRefusedWithThePresentedKey)
{
    save(keyTarget(1, sshd()));
    // The algorithm stays the one the server uses and only the key text differs, so this is a
    // changed key and not an unknown one.
    const std::string otherKey = "AAAAC3NzaC1lZDI1NTE5AAAAIOtherKeyOtherKeyOtherKeyOtherKey";
    m_directory->trustHost("127.0.0.1", sshd().port(), {"ssh-ed25519", otherKey, ""});
    const auto changed = failure(1);
    EXPECT_EQ(changed.kind, ConnectFailureKind::hostKeyChanged) << changed.message;
    ASSERT_TRUE(changed.hostKey.has_value());
    // The key reported is the one the server presented now, not the stored one, so that a user can
    // compare or accept it.
    EXPECT_EQ(changed.hostKey->keyText, sshd().hostKeyText());
}

TEST_F(SshConnectTest, TheTrustedKeyIsPreferredAmongSeveral)
{
    // The server has an ed25519 and an ECDSA key; the ECDSA one is trusted.
    SshdServer server;
    std::string ecdsaPath;
    const auto ecdsa = server.makeKeyPair({}, "ecdsa", &ecdsaPath);
    // The extra line gives the server a second host key to offer, so the outcome depends on which
    // one the client asks for.
    server.start("HostKey " + ecdsaPath + "\n");
    // keyTarget signs in with the first shared server's user key, whose public half this new
    // server has to accept as well.
    server.authorizeKey(sshd().userKey().publicKey);
    std::istringstream line(ecdsa.publicKey);
    std::string algorithm, keyText;
    // A public key line reads "algorithm base64-text comment"; the two extractions take the first
    // two words and leave the rest.
    line >> algorithm >> keyText;
    m_directory->trustHost("127.0.0.1", server.port(), {algorithm, keyText, ""});
    save(keyTarget(1, server));
    // Had the client taken the ed25519 key, it would not match the trusted ECDSA one and the
    // connection would be refused.
    EXPECT_TRUE(connected(1));

    // With nothing trusted, the key shown is the server's first choice, and stays so.
    save(keyTarget(2, sshd()));
    // This goes to the shared sshd, for which no key is stored in this test, so no preference
    // applies.
    EXPECT_EQ(failure(2).hostKey->algorithm, "ssh-ed25519");
}

TEST_F(SshConnectTest, KeySignInWithAndWithoutPassphrase)
{
    // The host key is settled first; otherwise each case would end with hostKeyUnknown before the
    // private key mattered.
    trust(sshd());
    const auto withPassphrase = sshd().makeKeyPair("open sesame");
    sshd().authorizeKey(withPassphrase.publicKey);

    struct Case {
        const char* name;
        std::optional<std::string> passphrase;
        // Empty when the case is expected to connect.
        std::optional<ConnectFailureKind> failure;
    };
    const Case cases[] = {
        {"right passphrase", "open sesame", std::nullopt},
        {"wrong passphrase", "wrong", ConnectFailureKind::invalidKey},
        {"no passphrase", std::nullopt, ConnectFailureKind::invalidKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = keyTarget(2, sshd());
        target.secrets.privateKey = withPassphrase.privateKey;
        target.secrets.passphrase = c.passphrase;
        save(target);
        auto outcome = connect(2);
        if (c.failure) {
            // Index 1 of the outcome is the failure and index 0 the connection. The ASSERT ends
            // the whole test, since std::get on the wrong alternative would throw.
            ASSERT_TRUE(std::holds_alternative<protocol::ConnectFailure>(outcome));
            EXPECT_EQ(std::get<1>(outcome).kind, *c.failure) << std::get<1>(outcome).message;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::shared_ptr<core::SshConnection>>(outcome));
        }
    }

    // A key the server does not know.
    auto stranger = keyTarget(3, sshd());
    // This pair is well formed but was never authorized, so the server turns it down: authFailed.
    // The kind invalidKey above is for a key that cannot be opened with the given passphrase.
    stranger.secrets.privateKey = sshd().makeKeyPair().privateKey;
    save(stranger);
    EXPECT_EQ(failure(3).kind, ConnectFailureKind::authFailed);
}

TEST_F(SshConnectTest, PasswordSignIn)
{
    // Needs an account with a known password on the machine, which the key tests do without.
    TARNWICK_REQUIRE_PASSWORD_ACCOUNT();
    trust(sshd());
    save(passwordTarget(1, sshd(), SshdServer::kTestPassword));
    save(passwordTarget(2, sshd(), "not the password"));
    EXPECT_TRUE(connected(1));
    const auto wrong = failure(2);
    EXPECT_EQ(wrong.kind, ConnectFailureKind::authFailed) << wrong.message;
    // The failure text must not quote the password that was tried.
    EXPECT_EQ(wrong.message.find("not the password"), std::string::npos);
}

TEST_F(SshConnectTest, APasswordSignInWithoutASavedPasswordIsAMissingCredential)
{
    // Asked about once the host key is settled, before anything is tried or asked of the
    // server's keyboard-interactive questions (which the fixture's sshd offers too).
    auto target = passwordTarget(1, sshd(), "");
    // passwordTarget fills in a password whatever it is given, so the secrets are reset to leave
    // none saved.
    target.secrets = {};
    save(target);
    // Both the host key and the password are unsettled here. The host key is reported first, so
    // nobody is asked for a password for a server not yet trusted.
    EXPECT_EQ(failure(1).kind, ConnectFailureKind::hostKeyUnknown);
    trust(sshd());
    auto& box = CorePostBox::instance();
    // Shared because the handler is kept by the post box, which outlives this test's locals; the
    // next SetUp clears it.
    auto asked = std::make_shared<bool>(false);
    box.setAuthHandler([asked](const protocol::AuthChallenge&) {
        *asked = true;
        // Answering nothing would make the kind cancelled, so a handler that was reached would
        // show up in the kind as well as in the flag.
        return std::optional<std::vector<std::string>>();
    });
    const auto missing = failure(1);
    EXPECT_EQ(missing.kind, ConnectFailureKind::credentialMissing) << missing.message;
    EXPECT_FALSE(missing.jumpHop.has_value());
    EXPECT_FALSE(*asked);
}

TEST_F(SshConnectTest, KeyboardInteractiveQuestionsReachTheCallback)
{
    TARNWICK_REQUIRE_PASSWORD_ACCOUNT();
    trust(sshd());
    auto target = passwordTarget(1, sshd(), "");
    target.auth = protocol::AuthMethod::interactive;
    // With no saved password the questions have to go to the callback for the sign-in to succeed.
    target.secrets = {};
    save(target);

    auto& box = CorePostBox::instance();
    box.setAuthHandler([](const protocol::AuthChallenge& challenge) {
        // One answer for each prompt: a challenge with two prompts gets the password twice, one
        // with none gets an empty list.
        return std::optional(
            std::vector<std::string>(challenge.prompts.size(), SshdServer::kTestPassword));
    });
    EXPECT_TRUE(connected(1));
    const auto asked = box.challenges();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().serverId, 1);
    ASSERT_EQ(asked.front().prompts.size(), 1u);
    // No echo: the app has to hide what is typed for this prompt.
    EXPECT_FALSE(asked.front().prompts[0].echo);
    // Leaving out the first letter matches both "Password" and "password".
    EXPECT_NE(asked.front().prompts[0].text.find("assword"), std::string::npos);

    // No answer cancels; so does having no callback at all.
    box.setAuthHandler(
        [](const protocol::AuthChallenge&) { return std::optional<std::vector<std::string>>(); });
    EXPECT_EQ(failure(1).kind, ConnectFailureKind::cancelled);
    // The second argument makes the fixture pass a null callback.
    EXPECT_EQ(failure(1, false).kind, ConnectFailureKind::cancelled);

    // A failing app function is not the user's cancel.
    box.setAuthHandler(
        [](const protocol::AuthChallenge&) -> std::optional<std::vector<std::string>> {
            // The exception's own text has to come through in the message, so that a broken prompt
            // can be told from a user who declined.
            throw std::runtime_error("no prompt available");
        });
    const auto failed = failure(1);
    EXPECT_EQ(failed.kind, ConnectFailureKind::other);
    EXPECT_NE(failed.message.find("no prompt available"), std::string::npos) << failed.message;
}

// A directory whose saved secrets cannot be read.
class FailingDirectory final : public core::ServerDirectory {
public:
    explicit FailingDirectory(core::DirectoryFailure::Kind kind)
        : m_kind(kind)
    {
    }
    core::ConnectTarget resolve(int64_t) override
    {
        // Each lookup fails with the kind given to the constructor, which lets one class stand for
        // all the directory failures below.
        throw core::DirectoryFailure(m_kind, "cannot read the server");
    }
    // No host is known and trusting one does nothing; the cases here are about what resolve
    // throws.
    std::optional<core::KnownHostKey> knownHost(const std::string&, uint16_t) override
    {
        return std::nullopt;
    }
    void trustHost(const std::string&, uint16_t, const core::KnownHostKey&) override { }

private:
    core::DirectoryFailure::Kind m_kind;
};

TEST_F(SshConnectTest, DirectoryAndNetworkFailuresHaveTheirKinds)
{
    using Kind = core::DirectoryFailure::Kind;
    // Pairs of what the directory throws and what the caller of connect must see. A missing server
    // has no kind of its own and comes out as other.
    const std::pair<Kind, ConnectFailureKind> directoryCases[] = {
        {Kind::VaultLocked, ConnectFailureKind::credentialsLocked},
        {Kind::CredentialMissing, ConnectFailureKind::credentialMissing},
        {Kind::NotFound, ConnectFailureKind::other},
    };
    for (const auto& [kind, expected] : directoryCases) {
        // The current directory is global to the process, so each round replaces the one before
        // it.
        core::ServerDirectory::setCurrent(std::make_shared<FailingDirectory>(kind));
        EXPECT_EQ(failure(1).kind, expected);
    }
    // The network cases below save into the fixture's directory, which connect must find as the
    // current one again.
    core::ServerDirectory::setCurrent(m_directory);

    const ClosedPort closed;
    auto closedPort = keyTarget(1, sshd());
    closedPort.server.port = closed.port();
    save(closedPort);
    const auto unreachable = failure(1);
    // No host key is trusted, yet the kind is unreachable: without a TCP connection there is no
    // key to ask about.
    EXPECT_EQ(unreachable.kind, ConnectFailureKind::unreachable) << unreachable.message;

    // An address that would add a line to a proxy's request never reaches the proxy.
    auto injected = viaProxy(keyTarget(2, sshd()), protocol::ProxyKind::http, closed.port());
    // The line break would end the proxy's request line and begin a header. The proxy port is
    // closed too, so an attempt to contact the proxy would give proxyFailed; unreachable shows
    // that the address was turned down before that.
    injected.server.host = "127.0.0.1\r\nX-Injected: 1";
    save(injected);
    EXPECT_EQ(failure(2).kind, ConnectFailureKind::unreachable);
}

TEST_F(SshConnectTest, ProbeMeasuresAnAnsweringServer)
{
    save(keyTarget(1, sshd()));
    const ClosedPort closed;
    auto closedPort = keyTarget(2, sshd());
    closedPort.server.port = closed.port();
    save(closedPort);

    // The server's host key was never trusted in this test, so a probe has to answer without it.
    const auto up = core::ServerProbe::probe(1);
    EXPECT_TRUE(up.reachable);
    EXPECT_TRUE(up.latencyMs.has_value());
    const auto down = core::ServerProbe::probe(2);
    EXPECT_FALSE(down.reachable);
    // A failed probe returns its reason in the result instead of throwing.
    EXPECT_FALSE(down.message.empty());
}

TEST_F(SshConnectTest, JumpRouteOfTwoHopsAsksAboutEachHop)
{
    // target (first sshd, as another saved server) ← hop 2 (second sshd) ← hop 1 (first sshd)
    save(keyTarget(11, sshd()));
    // The last argument names the server to go through: 13 is reached through 12, and 12 through
    // 11.
    save(keyTarget(12, sshd2(), 11));
    save(keyTarget(13, sshd(), 12));

    const auto first = failure(13);
    EXPECT_EQ(first.kind, ConnectFailureKind::hostKeyUnknown) << first.message;
    ASSERT_TRUE(first.jumpHop.has_value());
    // Hops are opened from the client outwards, so the first unknown key belongs to 11 although 13
    // was asked for.
    EXPECT_EQ(first.jumpHop->id, 11);
    EXPECT_EQ(first.jumpHop->port, sshd().port());
    ASSERT_TRUE(first.hostKey.has_value());
    // The key is stored under the hop's own host and port. Stored under the target's saved id it
    // would not be found when the hop is opened again.
    m_directory->trustHost(first.jumpHop->host, first.jumpHop->port,
        {first.hostKey->algorithm, first.hostKey->keyText, ""});

    const auto second = failure(13);
    EXPECT_EQ(second.kind, ConnectFailureKind::hostKeyUnknown) << second.message;
    ASSERT_TRUE(second.jumpHop.has_value());
    // With 11 trusted the route gets one step further and stops at the second sshd.
    EXPECT_EQ(second.jumpHop->id, 12);
    m_directory->trustHost(second.jumpHop->host, second.jumpHop->port,
        {second.hostKey->algorithm, second.hostKey->keyText, ""});

    // Two rounds of trust are enough for three servers: target 13 is the same sshd as hop 11, with
    // the same host and port, so its key is already known.
    auto connection = connected(13);
    ASSERT_TRUE(connection);
    // The label lists the hops in the order they are passed and leaves out the target.
    EXPECT_EQ(connection->proxyLabel(), "Jump: server-11 → server-12");
    // Asked on the connection's own thread, which shows that its loop is running work at the end
    // of a two-hop route.
    const auto out = connection->call([&] { return connection->isClosed(); });
    EXPECT_FALSE(out);
    connection->disconnect();
    EXPECT_TRUE(connection->isClosed());
}

TEST_F(SshConnectTest, JumpRouteFailuresSayWhereTheyHappened)
{
    trust(sshd());
    // A loop of jump servers.
    save(keyTarget(21, sshd(), 22));
    save(keyTarget(22, sshd(), 21));
    // From 21 the route leads to 22 and back to 21. It has to end with a failure instead of being
    // followed for ever.
    EXPECT_EQ(failure(21).kind, ConnectFailureKind::other);

    // The hop refuses the sign-in: the failure names the hop.
    auto refusingHop = keyTarget(31, sshd());
    // The hop's host key is trusted but its private key is not authorized, so the hop fails at the
    // sign-in and not earlier.
    refusingHop.secrets.privateKey = sshd().makeKeyPair().privateKey;
    save(refusingHop);
    // The second sshd is not trusted here. That must not matter, because the route ends at the hop
    // before the target is contacted.
    save(keyTarget(32, sshd2(), 31));
    const auto refused = failure(32);
    EXPECT_EQ(refused.kind, ConnectFailureKind::authFailed) << refused.message;
    ASSERT_TRUE(refused.jumpHop.has_value());
    EXPECT_EQ(refused.jumpHop->id, 31);

    // The hop cannot reach the target: the target is unreachable, the hop did its part.
    save(keyTarget(41, sshd()));
    const ClosedPort closed;
    auto nowhere = keyTarget(42, sshd(), 41);
    nowhere.server.port = closed.port();
    save(nowhere);
    const auto unreachable = failure(42);
    EXPECT_EQ(unreachable.kind, ConnectFailureKind::unreachable) << unreachable.message;
    // An empty jumpHop points to the target: hop 41 let the client in and only the onward
    // connection failed.
    EXPECT_FALSE(unreachable.jumpHop.has_value());
}

TEST_F(SshConnectTest, ThroughSocks5Proxy)
{
    trust(sshd());
    SocksProxy socks;
    // The proxy is started from the second sshd while the target is the first, so the two ends are
    // different servers.
    socks.start(sshd2());
    auto target = viaProxy(keyTarget(1, sshd()), protocol::ProxyKind::socks5, socks.port());
    save(target);
    auto connection = connected(1);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->proxyLabel(), "SOCKS5 127.0.0.1:" + std::to_string(socks.port()));

    // A proxy that is not there.
    const ClosedPort closed;
    target.proxy->endpoint.port = closed.port();
    save(target);
    // Nothing listens at the proxy's port. The kind is proxyFailed and not unreachable, since the
    // target was never tried.
    EXPECT_EQ(failure(1).kind, ConnectFailureKind::proxyFailed);
}

class SshProxyPasswordTest : public SshTest {
protected:
    // The right, a wrong and no proxy password, through a proxy that requires one.
    void checkPasswords(protocol::ProxyKind kind, uint16_t port, const std::string& label)
    {
        // With the host key settled, what remains to decide the outcome is the proxy's answer.
        trust(sshd());
        struct Case {
            std::optional<std::string> user;
            std::optional<std::string> password;
            bool connects;
        };
        // The first case has to match the credentials the callers start their proxy with, or none
        // of the three would connect.
        for (const auto& c : {Case {"proxyuser", "proxypass", true},
                 Case {"proxyuser", "wrong", false}, Case {std::nullopt, std::nullopt, false}}) {
            SCOPED_TRACE(c.password.value_or("no sign-in"));
            save(viaProxy(keyTarget(1, sshd()), kind, port, c.user, c.password));
            auto outcome = connect(1);
            if (c.connects) {
                ASSERT_TRUE(std::holds_alternative<std::shared_ptr<core::SshConnection>>(outcome));
                EXPECT_EQ(std::get<0>(outcome)->proxyLabel(),
                    label + " 127.0.0.1:" + std::to_string(port));
            } else {
                ASSERT_TRUE(std::holds_alternative<protocol::ConnectFailure>(outcome));
                EXPECT_EQ(std::get<1>(outcome).kind, ConnectFailureKind::proxyFailed)
                    << std::get<1>(outcome).message;
                // "wrong" is the password of the second case, which the failure must not quote.
                EXPECT_EQ(std::get<1>(outcome).message.find("wrong"), std::string::npos);
            }
        }
    }
};

TEST_F(SshProxyPasswordTest, Socks5)
{
    std::string why;
    // Not each machine can run a proxy that asks for a password; the reason found ends up in the
    // skip message.
    if (!SocksProxy::passwordProxyAvailable(&why))
        GTEST_SKIP() << why;
    SocksProxy socks;
    socks.start("proxyuser", "proxypass");
    checkPasswords(protocol::ProxyKind::socks5, socks.port(), "SOCKS5");
}

TEST_F(SshProxyPasswordTest, Http)
{
    std::string why;
    // Checked separately from SOCKS5, so a machine that has just one of the two proxies still runs
    // that test.
    if (!HttpProxy::available(&why))
        GTEST_SKIP() << why;
    HttpProxy http;
    http.start("proxyuser", "proxypass");
    checkPasswords(protocol::ProxyKind::http, http.port(), "HTTP");
}

} // namespace

} // namespace tarnwick::test
