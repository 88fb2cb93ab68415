// The dialog of a keyboard-interactive sign-in: the server's questions, one answer field each
// (masked where the server says the answer is not to be shown). The server's texts are shown as
// plain text.
#pragma once

#include "backend/core_backend.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

// More questions than this in one challenge are refused (the sign-in is cancelled): no real
// sign-in asks that many, and the dialog would no longer fit any window.
inline constexpr std::size_t kMaxAuthPrompts = 10;

// The answers in prompt order as typed, or none when cancelled or closed.
QCoro::Task<PromptAnswers> showAuthPromptDialog(
    QWidget* context, protocol::AuthChallenge challenge, protocol::Server server);

} // namespace tarnwick
