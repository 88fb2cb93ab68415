// Short messages at the bottom of a window, each `kWidth` wide (text messages are
// `ShortMessage`s). One is shown at a time; the others wait behind it. Each closes by itself after
// `kDisplayTime`.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tarnwick {

class ToastHost final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDisplayTime = 4000;
    // Width of a message, and its distance from the window's bottom and side edges.
    static constexpr int kWidth = 420;
    static constexpr int kMargin = 24;

    // The host of `context`'s window, made on first use.
    static ToastHost* of(QWidget* context);

    // Queues `content` (owned from now on) behind the message shown.
    void show(QWidget* content);
    // Removes the message shown, if any, and shows `content` (owned from now on) in its place,
    // ahead of those waiting.
    void showNow(QWidget* content);
    // Removes the message shown, if any, and shows the next one.
    void hideCurrent();
    [[nodiscard]] QWidget* current() const { return m_current; }
    [[nodiscard]] qsizetype waiting() const { return m_queue.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ToastHost(QWidget* window);
    void showNext();
    void place();

    QWidget* m_window; // Not owned; the host is its child.
    QPointer<QWidget> m_current;
    QList<QPointer<QWidget>> m_queue;
    QTimer m_timer;
};

} // namespace tarnwick
