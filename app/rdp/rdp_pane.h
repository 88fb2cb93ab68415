// The view of one remote-desktop session: the remote screen letterboxed in the pane, pointer,
// wheel and keyboard input turned into desktop input, the size kept in step with the pane, the
// clipboard offered on focus and hover, and the connecting, reconnecting, ended and failed
// states with their actions. While it has focus its mapped keys win over window shortcuts.
#pragma once

#include "rdp/rdp_session.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace tarnwick {

class RdpPane final : public QWidget {
    Q_OBJECT

public:
    // The outside AI tool using this desktop right now, and how to stop it; empty until the
    // MCP service lends desktops.
    struct McpHooks {
        std::function<std::optional<QString>()> desktopUser;
        std::function<void()> revokeDesktop;
    };

    RdpPane(RdpSession* session, std::function<void()> onEdit, McpHooks mcp = {},
        QWidget* parent = nullptr);
    ~RdpPane() override;

    // Where the remote screen is drawn; empty without a desktop.
    [[nodiscard]] QRectF shownRect() const;
    // The remote pixel under a point of the pane (clamped to the screen).
    [[nodiscard]] QPoint remotePoint(QPointF at) const;
    // The size, scale percent the session is started or resized with.
    [[nodiscard]] RdpSession::StartSize fittedSize() const;
    // Rebuilds the in-use bar (the MCP service notifies).
    void refreshInUse();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void sessionChanged();
    void rebuildState();
    void startIfNeeded();
    void connectSession();
    void moveTo(QPointF at);
    void syncButtons(Qt::MouseButtons buttons);
    void scroll(double dx, double dy);
    bool onKey(QKeyEvent* event, bool down);
    void releaseAll();
    [[nodiscard]] bool fixedSize() const;

    QPointer<RdpSession> m_session; // Not owned.
    std::function<void()> m_onEdit;
    McpHooks m_mcp;
    std::vector<uint32_t> m_pressedKeys; // Native scan codes, in pressing order.
    int m_buttons = 0;
    int m_pointerX = 0;
    int m_pointerY = 0;
    QSize m_area;
    QTimer m_resizeTimer;
    bool m_hovering = false;
    QWidget* m_stateView = nullptr; // Child; none while connected.
    QWidget* m_inUse = nullptr; // Child.
    std::optional<SessionStatus> m_shownStatus;
    bool m_stateBuilt = false;
};

} // namespace tarnwick
