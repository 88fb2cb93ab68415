// What the window shows while quitting waits for the backend's end, once that takes longer than
// a moment: the theme's background over the window's content and a line saying that the
// commands still running are being ended (on their servers, which may take a few seconds).
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>

class QLabel;
class QMainWindow;

namespace tarnwick::host {

class EndingView final : public QWidget {
    Q_OBJECT

public:
    // Covers `window`'s content and follows its size; owned by the window.
    explicit EndingView(QMainWindow* window);

    [[nodiscard]] QLabel* note() const { return m_note; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void cover();

    QMainWindow* m_window; // Not owned: the parent.
    QLabel* m_note; // Child.
};

// How long the backend's end goes on before the window says why the program has not gone.
inline constexpr std::chrono::milliseconds kEndingViewDelay {500};

// Runs `end` (the backend's end) on a thread of its own and returns once it has returned: the
// commands the backend runs end on their servers first, which takes at most a few seconds
// (BackendThreads::kWindDownLimit). From kEndingViewDelay on, `window` (when it is still there)
// shows an EndingView over its content, which takes no input, until then; a hidden or minimised
// window comes back for it.
QCoro::Task<void> endBackendInWindow(QMainWindow* window, std::function<void()> end);

} // namespace tarnwick::host
