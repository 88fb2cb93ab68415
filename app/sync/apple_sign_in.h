// Sign in in the browser: the host runs the sign-in pages from a start address and answers the
// address the flow ended on; `parseAppleCallback` splits that address into a ticket or an error
// code, and the texts below word each error code for the user.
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

// Exactly one of the two is set.
struct AppleCallback {
    std::optional<QString> error;
    std::optional<QString> ticket;
};

// A `tarnwick:` address with a non-empty "ticket" gives the ticket; otherwise its "error", or
// "internal" when there is none. Any other scheme, or an address that does not parse, gives
// "internal". Never fails.
[[nodiscard]] AppleCallback parseAppleCallback(const QString& url);

// The user text of an error code ("cancelled" is not an error and has none).
[[nodiscard]] QString appleErrorText(const QString& code);
// "Sign in with Apple didn't finish. Please try again."
[[nodiscard]] QString appleDidNotFinishText();

} // namespace tarnwick
