// The host's side of "tarnwick/apple_sign_in". The argument rules are served here; this build
// has no web sign-in session to run, so a well-formed "authenticate" fails with "could not
// start".
#pragma once

#include <QObject>
#include <QVariant>

#include <QCoro/QCoroTask>

namespace tarnwick {

struct HostChannels;

class AppleSignInHost final : public QObject {
    Q_OBJECT

public:
    explicit AppleSignInHost(HostChannels& channels, QObject* parent = nullptr);

    [[nodiscard]] static QCoro::Task<QVariant> handle(QString method, QVariant argument);
};

} // namespace tarnwick
