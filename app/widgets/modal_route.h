// A modal layer over a window: a veil over the whole window and one box on it. It is a QDialog
// placed as a child that covers its window, so it is opened with `open()` and reports through
// `finished` like any dialog, without a nested event loop. Escape, the veil (when dismissible)
// and the frames' Close buttons ask it to close with no result (`reject`), which a close guard
// may refuse.
#pragma once

#include <QDialog>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>

namespace tarnwick {

class ModalRoute : public QDialog {
    Q_OBJECT
public:
    // `context` is any widget of the window the route covers.
    explicit ModalRoute(QWidget* context);

    // Whether a click on the veil closes the route (the default).
    void setBarrierDismissible(bool dismissible) { m_barrierDismissible = dismissible; }
    // Called before every close without a result; returning false keeps the route open.
    void setCloseGuard(std::function<bool()> canClose) { m_canClose = std::move(canClose); }
    // The widget that takes the keyboard focus when the route opens.
    void setInitialFocus(QWidget* widget) { m_initialFocus = widget; }

    // Asks the route to close the way a back action does.
    void reject() override;

protected:
    // Lays out the route's box inside `area` (the window's rectangle).
    virtual void placeContent(const QRect& area) = 0;
    // The box: a press outside it is a press on the veil.
    [[nodiscard]] virtual QRect boxRect() const = 0;

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_initialFocus;
    bool m_barrierDismissible = true;
    std::function<bool()> m_canClose;
};

// `co_await RouteResult(dialog)` gives the dialog's `finished` code, or Rejected when the
// dialog is destroyed first (its window went away). The dialog stays alive until the awaiting
// code resumes, so it may delete the dialog then.
class RouteResult {
public:
    explicit RouteResult(QDialog* dialog) : m_dialog(dialog) {}

    [[nodiscard]] bool await_ready() const noexcept { return m_dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> handle);
    [[nodiscard]] int await_resume() const noexcept { return m_result; }

private:
    QPointer<QDialog> m_dialog;
    std::unique_ptr<QObject> m_context;  // Owns the connections while waiting.
    int m_result = QDialog::Rejected;
    bool m_done = false;
};

}  // namespace tarnwick
