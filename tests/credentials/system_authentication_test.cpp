// System authentication against a stand-in polkit authority on a private bus: the real D-Bus
// call, marshalling and outcome rules, without asking anyone for a password.
#include "credentials/system_authentication.h"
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
        QDBusMessage reply;
        switch (answer) {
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
            QMap<QString, QString> details;
            if (answer == Answer::dismissed)
                details.insert("polkit.dismissed", "true");
            QDBusArgument result;
            result.beginStructure();
            result << (answer == Answer::authorized) << (answer == Answer::challenge) << details;
            result.endStructure();
            reply = message.createReply(QVariantList{QVariant::fromValue(result)});
        }
        }
        connection.send(reply);
        return true;
    }

    Answer answer = Answer::authorized;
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

    // No authority on the bus at all.
    EXPECT_EQ(run(SystemAuthentication(client).authenticate("view the saved password for web")),
              AuthOutcome::unavailable);

    auto service = bus.connect("auth-service");
    FakeAuthority authority;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", &authority));
    ASSERT_TRUE(service.registerService("org.freedesktop.PolicyKit1"));

    using A = FakeAuthority::Answer;
    const std::pair<A, AuthOutcome> cases[] = {
        {A::authorized, AuthOutcome::passed},
        {A::dismissed, AuthOutcome::failed},
        {A::challenge, AuthOutcome::unavailable},
        {A::errorFailed, AuthOutcome::failed},
        {A::errorCancelled, AuthOutcome::failed},
        {A::errorNotSupported, AuthOutcome::unavailable},
    };
    for (const auto& [answer, expected] : cases) {
        authority.answer = answer;
        EXPECT_EQ(run(SystemAuthentication(client).authenticate("export the saved passwords and keys")),
                  expected)
            << static_cast<int>(answer);
    }
    EXPECT_EQ(authority.lastSignature, "(sa{sv})sa{ss}us");
    EXPECT_EQ(authority.lastAction, SystemAuthentication::kAction);
    EXPECT_EQ(authority.lastFlags, 1u);
    EXPECT_TRUE(authority.lastDetails.isEmpty());  // polkit refuses details from ordinary users.

    // A connection that is not there cannot ask.
    EXPECT_EQ(run(SystemAuthentication(QDBusConnection("not-connected")).authenticate("x")),
              AuthOutcome::unavailable);
}

TEST(SystemAuthentication, AvailabilityIsAskedWithoutAskingTheUser)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    auto client = bus.connect("probe-client");
    EXPECT_FALSE(run(SystemAuthentication(client).isAvailable())) << "no authority on the bus";

    auto service = bus.connect("probe-service");
    FakeAuthority authority;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", &authority));
    ASSERT_TRUE(service.registerService("org.freedesktop.PolicyKit1"));
    using A = FakeAuthority::Answer;
    const std::pair<A, bool> cases[] = {
        {A::authorized, true},
        {A::challenge, true}, // The user would be asked: that can pass.
        {A::refused, false}, // Never for this user.
        {A::errorFailed, false}, // An action polkit does not know.
        {A::errorNotSupported, false},
    };
    for (const auto& [answer, expected] : cases) {
        authority.answer = answer;
        authority.lastFlags = 99;
        EXPECT_EQ(run(SystemAuthentication(client).isAvailable()), expected)
            << static_cast<int>(answer);
        EXPECT_EQ(authority.lastFlags, 0u) << "nobody is asked";
        EXPECT_EQ(authority.lastAction, SystemAuthentication::kAction);
    }
    EXPECT_FALSE(run(SystemAuthentication(QDBusConnection("not-connected")).isAvailable()));
}

}  // namespace
