// The native Sign in with Apple: the host runs the sign-in pages from a start address and
// answers the address the flow ended on.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

class MethodChannel;

// Calls "authenticate" on "tarnwick/apple_sign_in" with {"url": startUrl}: the address the flow
// ended on, or nothing when the user cancelled. Host errors reach the caller as
// MethodChannelError.
QCoro::Task<std::optional<QString>> nativeAppleAuthenticate(
    MethodChannel& channel, QString startUrl);

} // namespace tarnwick
