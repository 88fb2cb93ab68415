// The question before quitting while the window holds work that quitting would throw away (a
// remote file editor with unsaved changes).
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

// What the modal layers over `window` would lose, in the order they were opened.
[[nodiscard]] QStringList unsavedWorkIn(QWidget* window);

// Asks "Quit without saving?" over `window`, listing `unsaved`; true only for Discard.
QCoro::Task<bool> confirmQuitWithUnsavedWork(QWidget* window, QStringList unsaved);

} // namespace tarnwick
