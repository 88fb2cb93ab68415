/*
 * Signs in through the system browser: a channel call opens the address, then waits until the
 * callback address is delivered, the user cancels, a newer sign-in replaces it or the host is
 * destroyed. Each call has its own Wait object, and m_waiting points to the current one. All these
 * endings go through endWait, which settles the result and wakes the suspended authenticate. It
 * answers the callback address, or null when there is none.
 */
#include "apple_sign_in_host.h"

#include "l10n/localization.h"
#include "platform/host_channels.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "platform/next_signal.h"
#include "widgets/route_result.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace tarnwick {

namespace {

Q_LOGGING_CATEGORY(lcAppleSignIn, "tarnwick.signin")

// A callback address as the log may show it: scheme and path, never the query.
QString withoutQuery(const QString& url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return QStringLiteral("(not an address)");
    return parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace

// Static and given a QPointer, so a call that arrives after the host is gone is answered with an
// error instead of reaching a dead object.
QCoro::Task<QVariant> AppleSignInHost::handle(
    QPointer<AppleSignInHost> self, QString method, QVariant argument)
{
    if (method != u"authenticate")
        throw MethodChannelError::notImplemented(QStringLiteral("tarnwick/apple_sign_in"), method);
    if (!self)
        throw MethodChannelError(QStringLiteral("failed"), QStringLiteral("could not start"));
    co_return co_await self->authenticate(std::move(argument));
}

// State of one sign-in, kept apart from the host so that a replaced sign-in can still finish with
// its own result while the newer one waits.
class AppleSignInHost::Wait final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Empty means that the sign-in ended without a callback.
    std::optional<QString> url;
    // Stays true once set and makes the first ending the one that counts.
    bool ended = false;
    QPointer<AppAlert> dialog;

signals:
    void finished();
};

AppleSignInHost::AppleSignInHost(HostChannels& channels, QWidget* window, QObject* parent)
    : QObject(parent)
    , m_openBrowser([](const QUrl& url) { return QDesktopServices::openUrl(url); })
    , m_window(window)
{
    // The channel keeps this handler, possibly longer than the host lives, so it holds a QPointer
    // and not this.
    QPointer<AppleSignInHost> self(this);
    channels.appleSignIn.setHandler(
        [self](QString method, QVariant argument) { return handle(self, method, argument); });
}

// Ends a waiting sign-in, so that its caller gets null and its dialog closes.
AppleSignInHost::~AppleSignInHost()
{
    if (m_waiting)
        endWait(m_waiting, std::nullopt);
}

void AppleSignInHost::endWait(Wait* wait, std::optional<QString> url)
{
    if (!wait || wait->ended)
        return;
    // Set before anything is signalled, because reject() below makes the dialog's finished handler
    // call this method again with no address. That second call returns at the test above;
    // otherwise it would overwrite a delivered address with null.
    wait->ended = true;
    wait->url = std::move(url);
    // Only its own waiting state: a newer sign-in's stays.
    if (m_waiting == wait) {
        m_waiting = nullptr;
        emit waitingChanged(false);
    }
    if (wait->dialog)
        wait->dialog->reject();
    emit wait->finished();
}

QCoro::Task<QVariant> AppleSignInHost::authenticate(QVariant argument)
{
    // Anything but a map leaves an invalid value, which fails the type test below. All of these
    // tests precede the ending of an older sign-in, so a bad request does not disturb it.
    const QVariant value = argument.typeId() == QMetaType::QVariantMap
        ? argument.toMap().value(QStringLiteral("url"))
        : QVariant();
    const QString text = value.toString();
    const QUrl parsed(text, QUrl::StrictMode);
    // The scheme exactly as written: "HTTPS:" is refused as well as "http:".
    if (value.typeId() != QMetaType::QString || !parsed.isValid() || parsed.host().isEmpty()
        || !text.startsWith(QStringLiteral("https:")))
        throw MethodChannelError(QStringLiteral("bad_args"), QStringLiteral("url is required"));

    // A newer sign-in ends the one that waits: it answers null.
    if (m_waiting)
        endWait(m_waiting, std::nullopt);
    QPointer<AppleSignInHost> self(this);
    QPointer<Wait> wait = new Wait(this);
    // Set before the browser opens, as deliverCallback turns away callbacks while nothing waits.
    m_waiting = wait;
    emit waitingChanged(true);
    if (!m_openBrowser || !m_openBrowser(parsed)) {
        // Resets the waiting state and signals it before the error is thrown. No coroutine waits
        // on this object yet, so it is released here.
        endWait(wait, std::nullopt);
        wait->deleteLater();
        throw MethodChannelError(QStringLiteral("failed"), QStringLiteral("could not start"));
    }
    // Without a window there is no dialog and so no Cancel; the other endings still work.
    if (m_window) {
        auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
        cancel->setObjectName(QStringLiteral("signIn.browser.cancel"));
        auto* alert = new AppAlert(m_window, AppIcon {0xE19F}, AppTone::accent,
            tx(u"Waiting for the browser…", u"正在等待浏览器…"),
            AppAlert::bodyText(
                tx(u"Finish signing in in your browser. Tarnwick continues by itself "
                   u"once the browser sends you back.",
                    u"请在浏览器里完成登录。浏览器跳转回来后,Tarnwick 会自动继续。")),
            {cancel});
        alert->setObjectName(QStringLiteral("signIn.browserWait"));
        alert->setBarrierDismissible(false);
        QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
        // Cancel, Escape or the close button: the sign-in answers null.
        QObject::connect(alert, &QDialog::finished, wait, [self, wait] {
            if (self && wait)
                self->endWait(wait, std::nullopt);
        });
        QObject::connect(alert, &QDialog::finished, alert, &QObject::deleteLater);
        // Lets endWait close the dialog when the callback arrives.
        wait->dialog = alert;
        alert->open();
    }
    // If the wait has already ended, its signal has been sent and awaiting it now would never
    // return.
    if (!wait->ended)
        co_await NextSignal(wait.data(), &Wait::finished);
    std::optional<QString> url;
    // The wait is a child of the host and may have been deleted with it, which also answers null.
    // No member of the host is used after the suspension for the same reason.
    if (wait) {
        url = wait->url;
        wait->deleteLater();
    }
    if (!url)
        co_return QVariant();
    co_return QVariant(*url);
}

// Returns true only when a waiting sign-in took the address. Taking it clears m_waiting, so a
// second delivery of the same callback returns false.
bool AppleSignInHost::deliverCallback(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("tarnwick")) {
        qCWarning(lcAppleSignIn) << "ignored a callback that is not a tarnwick address:"
                                 << withoutQuery(url);
        return false;
    }
    if (!m_waiting) {
        qCWarning(lcAppleSignIn) << "ignored a callback while no sign-in waits:"
                                 << withoutQuery(url);
        return false;
    }
    // Passes on the address whole, with its query; only the log lines above leave that out.
    endWait(m_waiting, url);
    return true;
}

} // namespace tarnwick

#include "apple_sign_in_host.moc"
