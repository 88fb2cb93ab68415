// The panel a dialog becomes in a narrow window: it covers the window but 8 px at the top, with
// rounded top corners, slides in from below, and can be dragged down to close (not when full
// screen). A fling asks the owner to close (`dismissRequested`); either way the panel springs
// back to its place in 200 ms.
#pragma once

#include <QElapsedTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace tarnwick {

class AppSheet final : public QWidget {
    Q_OBJECT
public:
    AppSheet(QWidget* child, bool fullScreen, QWidget* parent = nullptr);

    // Whether a drag released at `offset` px below the resting place with `velocity` px/s
    // (downward positive) throws the sheet away.
    [[nodiscard]] static bool flungAway(qreal offset, qreal velocity);

    [[nodiscard]] bool isFullScreen() const { return m_fullScreen; }
    [[nodiscard]] qreal dragOffset() const { return m_dragOffset; }
    // The panel's place in its parent for a window rectangle `area`.
    [[nodiscard]] QRect restingRect(const QRect& area) const;
    // Places the panel for `area` (kept while dragging and sliding).
    void setArea(const QRect& area);
    // Starts the slide-in from below.
    void slideIn();
    // Slides the panel down out of the window, then runs `done`.
    void slideOut(std::function<void()> done);

    // The drag itself, in parent pixels (called by the mouse handlers; public for tests).
    void beginDrag();
    void dragBy(qreal dy);
    void endDrag(qreal velocity);

signals:
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyOffset();

    bool m_fullScreen;
    QRect m_rest;
    qreal m_dragOffset = 0;
    qreal m_slide = 0;  // Extra offset of the slide-in animation.
    bool m_keyboardWasOpen = false;
    bool m_dragging = false;
    qreal m_lastY = 0;
    qint64 m_lastTime = 0;
    qreal m_velocity = 0;
    QElapsedTimer m_clock;
    QVariantAnimation m_springBack;
    QVariantAnimation m_slideAnimation;
};

}  // namespace tarnwick
