// A modal layer over a window: a veil over the whole window and one box on it. It is a QDialog
// placed as a child that covers its window, so it is opened with `open()` and reports through
// `finished` like any dialog, without a nested event loop. Escape, the veil (when dismissible)
// and the frames' Close buttons ask it to close with no result (`reject`), which a close guard
// may refuse.
//
// Qt does not treat a child dialog as modal, so the route holds the keyboard itself while it is
// the top route of its window: Tab and Backtab cycle through its own controls, the covered page
// cannot take the focus, key presses meant for the page are dropped (Escape and Enter go to the
// route instead), and no shortcut of the window runs, so every key reaches the route's focused
// control as a plain key press. When it closes, the focus goes back to where it was.
#pragma once

#include "theme/box_style.h"
#include "widgets/route_result.h"

#include <QDialog>
#include <QKeySequence>
#include <QPixmap>
#include <QPointer>

#include <functional>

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

    // What closing the route now would throw away, named for a list (a file's path); empty when
    // nothing would be lost. Quitting asks first while a route of the window names something.
    [[nodiscard]] virtual QString unsavedWork() const { return {}; }

    // A window shortcut that no route holds back (quitting the program, which asks about what a
    // route would lose): it runs as it would with no route open. GUI thread only.
    static void letThrough(const QKeySequence& keys);

protected:
    // Lays out the route's box inside `area` (the window's rectangle).
    virtual void placeContent(const QRect& area) = 0;
    // The box: a press outside it is a press on the veil.
    [[nodiscard]] virtual QRect boxRect() const = 0;
    // Whether the box casts the dialog shadow on the veil (a floating box does, a sheet not).
    [[nodiscard]] virtual bool castsShadow() const { return true; }
    // The shadow around the box: a dialog's, unless the route is a popup card that floats.
    [[nodiscard]] virtual QList<BoxShadow> boxShadow() const;
    // Where the focus goes when the route opens without an initial focus, or loses it; none
    // means the first control that Tab reaches.
    [[nodiscard]] virtual QWidget* defaultFocus() const { return nullptr; }
    // Where the keyboard goes when the route shows new content in place of the focused control
    // and no control of the same name came back with it; none means `defaultFocus`.
    [[nodiscard]] virtual QWidget* contentFocus() const { return nullptr; }
    // The route's own controls that Tab reaches, in focus-chain order.
    [[nodiscard]] QList<QWidget*> tabChain() const;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    [[nodiscard]] bool isTopRoute() const;
    [[nodiscard]] bool holds(const QWidget* widget) const;
    // Moves the focus into the route unless it is there already.
    void takeFocus();
    // The focused control was hidden or disabled: the route holds the keyboard itself until the
    // content shown in its place is on screen, then gives it to a control of that content.
    void keyboardFell(const QWidget* lost);
    void placeFallenKeyboard();
    // Whether `event`, sent to `watched`, is kept from the covered page.
    bool keepFromPage(QObject* watched, QEvent* event);

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_initialFocus;
    QPointer<QWidget> m_returnFocus; // Focused in the window when the route opened.
    // The shadow of the last box size and theme, so repaints of the controls above it do not
    // blur it again.
    QPixmap m_shadow;
    QSize m_shadowBox;
    const void* m_shadowTheme = nullptr;
    bool m_barrierDismissible = true;
    bool m_forwarding = false;
    // The last key press that reached a control of the route, to tell it from a key sent to
    // the page when it travels on to the route's parent. Compared, never dereferenced.
    const QEvent* m_keyInside = nullptr;
    std::function<bool()> m_canClose;
    QString m_fallenKey; // Object name of the control that last lost the keyboard that way.
    bool m_fallenPending = false;
};

} // namespace tarnwick
