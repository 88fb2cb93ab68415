// The host's side of "tarnwick/apple_sign_in" on Linux. There is no system web-authentication
// session here: "authenticate" opens the https start address in the default browser, shows a
// small "Waiting for the browser…" dialog with Cancel, and completes when the browser hands the
// `tarnwick:` callback address to the program (the desktop starts a second launch with it, which
// passes it on through the single-instance socket). A newer request ends an older one (null);
// a callback is taken only while a sign-in waits, only once, and only with the tarnwick scheme.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QWidget;

namespace tarnwick {

struct HostChannels;

class AppleSignInHost final : public QObject {
    Q_OBJECT

public:
    // Opens `url` in the browser; false when no browser could be started.
    using OpenBrowser = std::function<bool(const QUrl& url)>;

    // `window`: where the waiting dialog shows; none shows no dialog.
    explicit AppleSignInHost(
        HostChannels& channels, QWidget* window = nullptr, QObject* parent = nullptr);
    ~AppleSignInHost() override;

    void setOpenBrowser(OpenBrowser open) { m_openBrowser = std::move(open); }
    [[nodiscard]] bool waiting() const { return m_waiting != nullptr; }

    // "authenticate" ({"url": https address}): the callback address, or null when cancelled.
    QCoro::Task<QVariant> authenticate(QVariant argument);
    // A callback address from outside; true when the waiting sign-in took it. Anything else is
    // ignored and logged without its query.
    bool deliverCallback(const QString& url);

signals:
    void waitingChanged(bool waiting);

public:
    // One sign-in's wait (public for the coroutine that awaits it).
    class Wait;

private:
    static QCoro::Task<QVariant> handle(
        QPointer<AppleSignInHost> self, QString method, QVariant argument);
    void endWait(Wait* wait, std::optional<QString> url);

    OpenBrowser m_openBrowser;
    QPointer<QWidget> m_window;
    Wait* m_waiting = nullptr; // Child; the newest sign-in's wait.
};

} // namespace tarnwick
