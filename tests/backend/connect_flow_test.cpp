// The connect flow: missing credentials and host keys turned into questions and retries, with
// their limits, and jump hosts asked about as themselves.
#include "backend/connect_trusting_host_key.h"
#include "backend/pooled_connection.h"
#include "bindings/call_support.h"
#include "fake_remote.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using protocol::ConnectFailure;
using protocol::ConnectFailureKind;
using protocol::HostKeyInfo;
using protocol::JumpHop;
using protocol::Server;

namespace {

// Runs connectTrustingHostKey against a backend with a queue of scripted failures, then checks
// what was asked, what was trusted and how many attempts were made. Each attempt uses up one
// queued failure in order, and an attempt that finds the queue empty succeeds. The fixture
// supplies the two ways to recover: confirm() answers host key questions and installResolver()
// answers missing credentials, both logging what they were asked. The resolver is shared state
// outside the fixture, so it is cleared around each test.
const HostKeyInfo kKey{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5", "SHA256:q0b1"};
// Id and port differ from those of target() (7 and 22), so a mix-up of jump host and target shows
// in the assertions.
const JumpHop kHop{42, "bastion", "bastion.example", 2222};

Server target()
{
    Server s;
    s.id = 7;
    s.name = "web";
    s.host = "web.example";
    s.port = 22;
    s.username = "deploy";
    s.auth = protocol::AuthMethod::key;
    return s;
}

// Builds the exception without throwing it, so it can wait in the backend's queue. The key
// defaults to kKey, so a failure without a key needs an explicit nullopt; an empty hop means the
// failure concerns the target itself.
std::exception_ptr failure(ConnectFailureKind kind, std::optional<HostKeyInfo> key = kKey,
                           std::optional<JumpHop> hop = std::nullopt)
{
    return std::make_exception_ptr(bindings::TypedError<ConnectFailure>(
        ConnectFailure{kind, "connect failed", std::move(key), std::move(hop)}));
}

struct Question {
    Server server;
    HostKeyInfo key;
    bool changed;
};

class ConnectFlowTest : public testing::Test {
protected:
    FakeBackend backend;
    std::vector<Question> questions;
    // Read when a question is asked, not when confirm() is called, so a test can change it up to
    // that moment.
    bool answer = true;
    std::vector<int64_t> resolverAsked;
    bool resolverAnswer = true;

    // Cleared before and after, because the installed resolver captures the fixture: left in
    // place, it would point at a destroyed object once the test ends.
    void SetUp() override { missingCredentialResolver() = nullptr; }
    void TearDown() override { missingCredentialResolver() = nullptr; }

    // The question is logged before the answer is given, so refused questions count in questions
    // too.
    HostKeyQuestion confirm()
    {
        return [this](Server s, HostKeyInfo k, bool changed) -> QCoro::Task<bool> {
            questions.push_back({s, k, changed});
            co_return answer;
        };
    }
    void installResolver()
    {
        missingCredentialResolver() = [this](int64_t id) -> QCoro::Task<bool> {
            resolverAsked.push_back(id);
            co_return resolverAnswer;
        };
    }
    // Leaves the pool unset, so attempts go straight to the backend.
    ConnectOptions direct()
    {
        ConnectOptions o;
        o.backend = &backend;
        return o;
    }
    // Blocks until the whole flow has finished, retries included. A null result means the key was
    // refused; other failures arrive as exceptions.
    std::shared_ptr<RemoteConnection> connect(ConnectOptions options)
    {
        return test::run(connectTrustingHostKey(target(), confirm(), std::move(options)));
    }
    // The kind of the ConnectFailure that reached the caller.
    std::optional<ConnectFailureKind> failedKind(ConnectOptions options)
    {
        try {
            connect(std::move(options));
        } catch (const bindings::TypedError<ConnectFailure>& e) {
            // Only the typed failure is turned into a kind. Another exception type passes through
            // and fails the calling test.
            return e.value().kind;
        }
        // Covers a null connection as well as a successful one, so this result shows only that no
        // ConnectFailure was thrown.
        return std::nullopt;
    }
};

TEST_F(ConnectFlowTest, NewKeyWithTrustNewHostsIsRecordedWithoutAQuestion)
{
    backend.failures.push_back(failure(ConnectFailureKind::hostKeyUnknown));
    std::vector<std::pair<Server, HostKeyInfo>> notices;
    auto options = direct();
    options.trustNewHosts = true;
    options.onAutoTrusted = [&](Server s, HostKeyInfo k) { notices.emplace_back(s, k); };

    EXPECT_NE(connect(options), nullptr);
    EXPECT_TRUE(questions.empty());
    ASSERT_EQ(backend.trusted.size(), 1u);
    // Trust is recorded by host and port, not by the server's id.
    EXPECT_EQ(backend.trusted[0], std::make_tuple(std::string("web.example"), uint16_t{22}, kKey));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, target());
    EXPECT_EQ(notices[0].second, kKey);
    // The refused attempt plus the retry after the key was recorded.
    EXPECT_EQ(backend.connects, 2);
}

// trustNewHosts covers unknown keys only. A changed key goes to the question even with the option
// on, and is trusted here because answer is true.
TEST_F(ConnectFlowTest, ChangedKeyIsAlwaysAskedAbout)
{
    backend.failures.push_back(failure(ConnectFailureKind::hostKeyChanged));
    auto options = direct();
    options.trustNewHosts = true;
    options.onAutoTrusted = [](Server, HostKeyInfo) { ADD_FAILURE() << "changed key auto-trusted"; };

    EXPECT_NE(connect(options), nullptr);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].changed);
    EXPECT_EQ(questions[0].server, target());
    EXPECT_EQ(backend.trusted.size(), 1u);
}

// The server shown in the question is built from the hop. kHop gives an id, name, host and port,
// so user name and group are empty instead of being borrowed from the target, and the key is
// stored under bastion.example:2222.
TEST_F(ConnectFlowTest, JumpHostKeyIsAskedAboutAndTrustedAsTheJumpHost)
{
    backend.failures.push_back(failure(ConnectFailureKind::hostKeyUnknown, kKey, kHop));
    EXPECT_NE(connect(direct()), nullptr);

    ASSERT_EQ(questions.size(), 1u);
    const Server& asked = questions[0].server;
    EXPECT_EQ(asked.id, 42);
    EXPECT_EQ(asked.name, "bastion");
    EXPECT_EQ(asked.host, "bastion.example");
    EXPECT_EQ(asked.port, 2222);
    EXPECT_EQ(asked.username, "");
    EXPECT_EQ(asked.group, "");
    EXPECT_EQ(asked.auth, protocol::AuthMethod::password);
    EXPECT_FALSE(questions[0].changed);
    ASSERT_EQ(backend.trusted.size(), 1u);
    EXPECT_EQ(backend.trusted[0],
              std::make_tuple(std::string("bastion.example"), uint16_t{2222}, kKey));
}

TEST_F(ConnectFlowTest, DecliningTheKeyReturnsNothingAndTrustsNothing)
{
    backend.failures.push_back(failure(ConnectFailureKind::hostKeyUnknown));
    answer = false;
    EXPECT_EQ(connect(direct()), nullptr);
    EXPECT_TRUE(backend.trusted.empty());
    // A refusal ends the flow without another attempt.
    EXPECT_EQ(backend.connects, 1);

    // No question installed at all counts as a refusal.
    backend.failures.push_back(failure(ConnectFailureKind::hostKeyChanged));
    EXPECT_EQ(test::run(connectTrustingHostKey(target(), nullptr, direct())), nullptr);
    EXPECT_TRUE(backend.trusted.empty());
}

// Each kind of failure has its own allowance of four recoveries. Four missing credentials
// therefore take four failed attempts and a successful fifth, while a fifth one is thrown from
// attempt 5. Alternating kinds use up both allowances: 4 + 4 failures and success on attempt 9,
// or, with a fifth host key in that place, failure on attempt 9.
TEST_F(ConnectFlowTest, RetryLimits)
{
    using K = ConnectFailureKind;
    struct Case {
        const char* name;
        std::vector<K> failures;
        bool succeeds;
        int attempts;
    };
    const K m = K::credentialMissing, u = K::hostKeyUnknown;
    const Case cases[] = {
        {"four missing credentials", {m, m, m, m}, true, 5},
        {"a fifth missing credential", {m, m, m, m, m}, false, 5},
        {"four host keys", {u, u, u, u}, true, 5},
        {"a fifth host key", {u, u, u, u, u}, false, 5},
        {"alternating, eight questions", {m, u, m, u, m, u, m, u}, true, 9},
        {"alternating, one too many", {m, u, m, u, m, u, m, u, u}, false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A backend per case keeps attempt counts and unused failures from carrying over. The
        // options are built by hand because direct() would point at the fixture's backend.
        FakeBackend fresh;
        for (K kind : c.failures)
            fresh.failures.push_back(failure(kind));
        installResolver();
        ConnectOptions options;
        options.backend = &fresh;
        if (c.succeeds) {
            EXPECT_NE(connect(options), nullptr);
        } else {
            // The failure that exceeds the allowance is the one thrown, which is the last in the
            // list.
            EXPECT_EQ(failedKind(options), c.failures.back());
        }
        EXPECT_EQ(fresh.connects, c.attempts);
    }
}

// Both failures are solved in turn within one connect: the first names the hop, so the resolver
// gets 42, and the second has no hop, so it gets the target's 7.
TEST_F(ConnectFlowTest, MissingCredentialOfTheJumpHostAsksWithTheJumpId)
{
    installResolver();
    backend.failures.push_back(failure(ConnectFailureKind::credentialMissing, std::nullopt, kHop));
    backend.failures.push_back(failure(ConnectFailureKind::credentialMissing, std::nullopt));
    EXPECT_NE(connect(direct()), nullptr);
    EXPECT_EQ(resolverAsked, (std::vector<int64_t>{42, 7}));
}

TEST_F(ConnectFlowTest, MissingCredentialWithoutAResolverOrARetryFailsAtOnce)
{
    backend.failures.push_back(failure(ConnectFailureKind::credentialMissing));
    EXPECT_EQ(failedKind(direct()), ConnectFailureKind::credentialMissing);
    EXPECT_EQ(backend.connects, 1);

    installResolver();
    resolverAnswer = false;
    backend.failures.push_back(failure(ConnectFailureKind::credentialMissing));
    EXPECT_EQ(failedKind(direct()), ConnectFailureKind::credentialMissing);
    // The count runs on from the first half, so 2 means a single attempt here: a resolver that
    // answers false brings no retry.
    EXPECT_EQ(backend.connects, 2);
}

// A key in the failure is not enough to raise a question, as authFailed and timeout show, and
// hostKeyUnknown without a key leaves nothing to ask about or trust. Errors that are not a
// ConnectFailure keep their type as well.
TEST_F(ConnectFlowTest, OtherFailuresPassUnchanged)
{
    using K = ConnectFailureKind;
    for (auto [kind, key] : {std::pair{K::authFailed, std::optional(kKey)},
                             std::pair{K::hostKeyUnknown, std::optional<HostKeyInfo>()},
                             std::pair{K::timeout, std::optional(kKey)}}) {
        backend.failures.push_back(failure(kind, key));
        EXPECT_EQ(failedKind(direct()), kind);
    }
    backend.failures.push_back(std::make_exception_ptr(bindings::BackendError("Vault locked")));
    EXPECT_THROW(connect(direct()), bindings::BackendError);
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(backend.trusted.empty());
}

TEST_F(ConnectFlowTest, ErrorsOfTheQuestionReachTheCaller)
{
    backend.failures.push_back(failure(ConnectFailureKind::hostKeyUnknown));
    auto failing = [](Server, HostKeyInfo, bool) -> QCoro::Task<bool> {
        throw bindings::StateError("The window went away.");
        // Never reached, but it makes the lambda a coroutine, so the exception is kept in the task
        // and surfaces when that is awaited. Without it the throw would happen during the call
        // itself.
        co_return true;
    };
    EXPECT_THROW(test::run(connectTrustingHostKey(target(), failing, direct())),
                 bindings::StateError);
    EXPECT_EQ(backend.connects, 1);
}

// The cast shows that the result came from the pool rather than directly from the backend. One
// connection is alive for id 7, so the attempt that failed on the host key left nothing behind in
// the pool.
TEST_F(ConnectFlowTest, WithAPoolEachAttemptGoesThroughThePool)
{
    auto pool = ConnectionPool::create(backend);
    backend.failures.push_back(failure(ConnectFailureKind::hostKeyUnknown));
    ConnectOptions options;
    options.pool = pool;
    options.backend = &backend;
    auto connection = connect(options);
    ASSERT_NE(std::dynamic_pointer_cast<PooledConnection>(connection), nullptr);
    EXPECT_EQ(pool->alive(7).size(), 1u);
    EXPECT_EQ(questions.size(), 1u);
}

}  // namespace
