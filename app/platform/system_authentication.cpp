#include "platform/system_authentication.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QLoggingCategory>

#include <QCoro/QCoroDBusPendingCall>

namespace {

// polkit's Subject: (sa{sv}).
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

// polkit's AuthorizationResult: (bba{ss}).
struct PolkitResult {
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
};

QDBusArgument& operator<<(QDBusArgument& a, const PolkitSubject& s)
{
    a.beginStructure();
    a << s.kind << s.details;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, PolkitSubject& s)
{
    a.beginStructure();
    a >> s.kind >> s.details;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const PolkitResult& r)
{
    a.beginStructure();
    a << r.authorized << r.challenge << r.details;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, PolkitResult& r)
{
    a.beginStructure();
    a >> r.authorized >> r.challenge >> r.details;
    a.endStructure();
    return a;
}

} // namespace

Q_DECLARE_METATYPE(PolkitSubject)
Q_DECLARE_METATYPE(PolkitResult)

namespace tarnwick {

namespace {

Q_LOGGING_CATEGORY(lcAuth, "tarnwick.auth")

constexpr const char* kService = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr uint kAllowUserInteraction = 1;
constexpr uint kNoUserInteraction = 0;
// The authority answers a check without interaction at once.
constexpr int kProbeTimeoutMs = 10 * 1000;
// The user may take a while to type a password.
constexpr int kTimeoutMs = 10 * 60 * 1000;

void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<PolkitResult>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(done);
}

// A bus error that says nobody owns polkit's name: polkit is not running.
bool noAuthority(const QString& name)
{
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || name == QLatin1String("org.freedesktop.DBus.Error.Spawn.ServiceNotFound")
        || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

AuthOutcome outcomeOfError(const QString& name)
{
    // Errors of the authority itself: it was asked and said no (or the user cancelled). A
    // system without polkit, or a broken bus, cannot ask at all.
    if (name == QLatin1String("org.freedesktop.PolicyKit1.Error.NotSupported"))
        return AuthOutcome::unavailable;
    if (name.startsWith(QLatin1String("org.freedesktop.PolicyKit1.Error.")))
        return AuthOutcome::failed;
    return noAuthority(name) ? AuthOutcome::noPolkit : AuthOutcome::unavailable;
}

} // namespace

SystemAuthentication::SystemAuthentication(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

AuthReasonNotice& authReasonNotice()
{
    static AuthReasonNotice notice;
    return notice;
}

QCoro::Task<AuthOutcome> SystemAuthentication::authenticate(QString reason)
{
    registerTypes();
    QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        co_return AuthOutcome::noPolkit;
    // Without the action installed polkit answers a check with a plain failure: that is a
    // system that cannot ask, not a user who said no.
    const AuthOutcome canAsk = co_await probe();
    if (canAsk != AuthOutcome::passed)
        co_return canAsk;

    auto call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("CheckAuthorization"));
    // The caller is this process's own bus connection: polkit checks who owns it.
    const PolkitSubject subject {
        QStringLiteral("system-bus-name"), {{QStringLiteral("name"), bus.baseService()}}};
    // polkit refuses details from callers that are not root, so the agent shows the action's
    // own message and the window shows the reason beside it.
    const QMap<QString, QString> details;
    call << QVariant::fromValue(subject) << QString::fromLatin1(kAction)
         << QVariant::fromValue(details) << kAllowUserInteraction << QString();

    std::function<void()> hideReason;
    if (const AuthReasonNotice notice = authReasonNotice())
        hideReason = notice(reason);
    const QDBusMessage reply = co_await bus.asyncCall(call, kTimeoutMs);
    if (hideReason)
        hideReason();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCInfo(lcAuth) << "system authentication:" << reply.errorName();
        co_return outcomeOfError(reply.errorName());
    }
    if (reply.arguments().isEmpty())
        co_return AuthOutcome::unavailable;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    PolkitResult result;
    argument >> result;
    if (result.authorized)
        co_return AuthOutcome::passed;
    // A challenge that was not shown: no authentication agent runs for this session.
    if (result.challenge)
        co_return AuthOutcome::noAgent;
    co_return AuthOutcome::failed;
}

QCoro::Task<bool> SystemAuthentication::isAvailable()
{
    const AuthOutcome outcome = co_await probe();
    co_return outcome == AuthOutcome::passed;
}

QCoro::Task<AuthOutcome> SystemAuthentication::probe()
{
    registerTypes();
    QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        co_return AuthOutcome::noPolkit;
    auto call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("CheckAuthorization"));
    const PolkitSubject subject {
        QStringLiteral("system-bus-name"), {{QStringLiteral("name"), bus.baseService()}}};
    const QMap<QString, QString> details;
    call << QVariant::fromValue(subject) << QString::fromLatin1(kAction)
         << QVariant::fromValue(details) << kNoUserInteraction << QString();
    const QDBusMessage reply = co_await bus.asyncCall(call, kProbeTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCInfo(lcAuth) << "system authentication unavailable:" << reply.errorName();
        const QString name = reply.errorName();
        if (noAuthority(name))
            co_return AuthOutcome::noPolkit;
        // polkit fails every check of an action it does not know.
        if (name == QLatin1String("org.freedesktop.PolicyKit1.Error.Failed"))
            co_return AuthOutcome::notInstalled;
        co_return AuthOutcome::unavailable;
    }
    if (reply.arguments().isEmpty())
        co_return AuthOutcome::unavailable;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    PolkitResult result;
    argument >> result;
    // Authorised already, or authorised once the user authenticates; neither is a refusal.
    co_return result.authorized || result.challenge ? AuthOutcome::passed
                                                    : AuthOutcome::unavailable;
}

QCoro::Task<bool> systemAuthenticationAvailable()
{
    SystemAuthentication auth(QDBusConnection::systemBus());
    co_return co_await auth.isAvailable();
}

QCoro::Task<AuthOutcome> authenticateWithSystem(QString reason)
{
    SystemAuthentication auth(QDBusConnection::systemBus());
    co_return co_await auth.authenticate(std::move(reason));
}

} // namespace tarnwick
