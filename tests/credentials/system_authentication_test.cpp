// System authentication against a stand-in polkit authority on a private bus: the real D-Bus
// call, marshalling and outcome rules, without asking anyone for a password. polkit itself is a
// system service on the system bus, answering only for real sessions of real users; a test
// cannot run its own, so a small stand-in answers on a private session bus.
#include "platform/system_authentication.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::run;

namespace {

// Answers CheckAuthorization as configured and remembers the last request.
class FakeAuthority final : public QDBusVirtualObject {
public:
    enum class Answer {
        authorized,
        dismissed,
        challenge,
        refused,
        errorFailed,
        errorCancelled,
        errorNotSupported
    };

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("CheckAuthorization"))
            return false;
        lastSignature = message.signature();
        const auto args = message.arguments();
        lastAction = args.value(1).toString();
        lastFlags = args.value(3).toUInt();
        lastDetails = qdbus_cast<QMap<QString, QString>>(args.value(2));
        // A check that may ask the user answers `answer`; one that may not, `probe`.
        const bool interactive = lastFlags == 1;
        if (interactive) {
            ++asked;
            reasonShownWhileAsking = reasonShown ? *reasonShown : QString();
        }
        QDBusMessage reply;
        switch (interactive ? answer : probe) {
        case Answer::errorFailed:
            reply = message.createErrorReply("org.freedesktop.PolicyKit1.Error.Failed", "no");
            break;
        case Answer::errorCancelled:
            reply = message.createErrorReply("org.freedesktop.PolicyKit1.Error.Cancelled", "x");
            break;
        case Answer::errorNotSupported:
            reply = message.createErrorReply("org.freedesktop.PolicyKit1.Error.NotSupported", "x");
            break;
        default: {
            const Answer given = interactive ? answer : probe;
            QMap<QString, QString> details;
            if (given == Answer::dismissed)
                details.insert("polkit.dismissed", "true");
            QDBusArgument result;
            result.beginStructure();
            result << (given == Answer::authorized) << (given == Answer::challenge) << details;
            result.endStructure();
            reply = message.createReply(QVariantList {QVariant::fromValue(result)});
        }
        }
        connection.send(reply);
        return true;
    }

    Answer answer = Answer::authorized;
    // An auth_self action polkit knows: the user may pass by authenticating.
    Answer probe = Answer::challenge;
    int asked = 0;
    const QString* reasonShown = nullptr; // What the window shows meanwhile, when it does.
    QString reasonShownWhileAsking;
    QString lastSignature;
    QString lastAction;
    uint lastFlags = 0;
    QMap<QString, QString> lastDetails;
};

TEST(SystemAuthentication, OutcomesOfTheAuthority)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    auto client = bus.connect("auth-client");

    // No authority on the bus at all: polkit is not running.
    EXPECT_EQ(run(SystemAuthentication(client).authenticate("view the saved password for web")),
        AuthOutcome::noPolkit);

    auto service = bus.connect("auth-service");
    FakeAuthority authority;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", &authority));
    ASSERT_TRUE(service.registerService("org.freedesktop.PolicyKit1"));

    // While the agent asks, the window shows the caller's reason; it is gone afterwards.
    QString shown;
    int hidden = 0;
    authority.reasonShown = &shown;
    authReasonNotice() = [&](const QString& reason) -> std::function<void()> {
        shown = reason;
        return [&] {
            shown.clear();
            ++hidden;
        };
    };

    using A = FakeAuthority::Answer;
    struct Case {
        const char* name;
        A probe; // the check that asks nobody
        A answer; // the check that asks the user
        AuthOutcome expected;
        bool asks;
    };
    const Case cases[] = {
        {"passed", A::challenge, A::authorized, AuthOutcome::passed, true},
        {"dismissed", A::challenge, A::dismissed, AuthOutcome::failed, true},
        {"no agent to ask", A::challenge, A::challenge, AuthOutcome::noAgent, true},
        {"refused by the authority", A::challenge, A::errorFailed, AuthOutcome::failed, true},
        {"cancelled", A::challenge, A::errorCancelled, AuthOutcome::failed, true},
        {"not supported", A::challenge, A::errorNotSupported, AuthOutcome::unavailable, true},
        // The action is not installed (as under make run): polkit fails every check of it.
        {"unknown action", A::errorFailed, A::errorFailed, AuthOutcome::notInstalled, false},
        {"never for this user", A::refused, A::authorized, AuthOutcome::unavailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        authority.probe = c.probe;
        authority.answer = c.answer;
        authority.asked = 0;
        authority.reasonShownWhileAsking.clear();
        hidden = 0;
        EXPECT_EQ(
            run(SystemAuthentication(client).authenticate("export the saved passwords and keys")),
            c.expected);
        EXPECT_EQ(authority.asked, c.asks ? 1 : 0);
        EXPECT_EQ(authority.reasonShownWhileAsking,
            c.asks ? QString("export the saved passwords and keys") : QString());
        EXPECT_EQ(hidden, c.asks ? 1 : 0);
        EXPECT_TRUE(shown.isEmpty());
    }
    authReasonNotice() = nullptr;
    EXPECT_EQ(authority.lastSignature, "(sa{sv})sa{ss}us");
    EXPECT_EQ(authority.lastAction, SystemAuthentication::kAction);
    EXPECT_TRUE(authority.lastDetails.isEmpty()); // polkit refuses details from ordinary users.

    // Without a window nothing shows the reason, and asking goes on all the same.
    authority.probe = A::challenge;
    authority.answer = A::authorized;
    EXPECT_EQ(run(SystemAuthentication(client).authenticate("x")), AuthOutcome::passed);
    EXPECT_EQ(authority.lastFlags, 1u);

    // A connection that is not there cannot ask.
    EXPECT_EQ(run(SystemAuthentication(QDBusConnection("not-connected")).authenticate("x")),
        AuthOutcome::noPolkit);
}

TEST(SystemAuthentication, AvailabilityIsAskedWithoutAskingTheUser)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    auto client = bus.connect("probe-client");
    EXPECT_FALSE(run(SystemAuthentication(client).isAvailable())) << "no authority on the bus";
    EXPECT_EQ(run(SystemAuthentication(client).probe()), AuthOutcome::noPolkit);

    auto service = bus.connect("probe-service");
    FakeAuthority authority;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", &authority));
    ASSERT_TRUE(service.registerService("org.freedesktop.PolicyKit1"));
    using A = FakeAuthority::Answer;
    const std::pair<A, AuthOutcome> cases[] = {
        {A::authorized, AuthOutcome::passed},
        {A::challenge, AuthOutcome::passed}, // The user would be asked: that can pass.
        {A::refused, AuthOutcome::unavailable}, // Never for this user.
        {A::errorFailed, AuthOutcome::notInstalled}, // An action polkit does not know.
        {A::errorNotSupported, AuthOutcome::unavailable},
    };
    for (const auto& [answer, expected] : cases) {
        authority.probe = answer;
        authority.lastFlags = 99;
        EXPECT_EQ(run(SystemAuthentication(client).probe()), expected) << static_cast<int>(answer);
        EXPECT_EQ(run(SystemAuthentication(client).isAvailable()), expected == AuthOutcome::passed)
            << static_cast<int>(answer);
        EXPECT_EQ(authority.lastFlags, 0u) << "nobody is asked";
        EXPECT_EQ(authority.lastAction, SystemAuthentication::kAction);
    }
    EXPECT_FALSE(run(SystemAuthentication(QDBusConnection("not-connected")).isAvailable()));
}

} // namespace
