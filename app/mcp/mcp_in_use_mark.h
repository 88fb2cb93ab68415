// The mark on a server's sidebar row while an AI tool works on the server through the MCP
// service, and its popup: which tool, for how long, what it ran and refused since it connected,
// its latest command, and pausing its token or opening the server's activity log. The popup
// reads the server's latest 200 activity entries once, when it opens.
#pragma once

#include "mcp/mcp_in_use_figures.h"
#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnwick {

class AppIconButton;
class McpController;

class McpInUseBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    // A popup over `anchor`'s window, deleted when it closes.
    static McpInUseBubble* open(protocol::Server server, McpController& controller,
        std::function<void()> openActivity, QWidget* anchor);

    // Milliseconds since the epoch; tests put in their own before the figures are shown.
    std::function<int64_t()> nowMs;
    [[nodiscard]] const McpInUseFigures& figures() const { return m_figures; }
    [[nodiscard]] bool loaded() const { return m_loaded; }

signals:
    // The popup closed; with the action chosen, or an empty function.
    void finished(std::function<void()> action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    McpInUseBubble(protocol::Server server, McpController& controller,
        std::function<void()> openActivity, QWidget* parent);
    void load();
    void rebuild();
    void choose(std::function<void()> action);

    protocol::Server m_server;
    QPointer<McpController> m_controller;
    std::function<void()> m_openActivity;
    std::vector<protocol::ActivityItem> m_kept;
    McpInUseFigures m_figures;
    bool m_loaded = false;
    bool m_finished = false;
    std::function<void()> m_chosen;
    QWidget* m_content = nullptr;
};

class McpInUseMark final : public QWidget {
    Q_OBJECT
public:
    McpInUseMark(protocol::Server server, McpController& controller,
        std::function<void()> openActivity, QWidget* parent = nullptr);

    [[nodiscard]] AppIconButton* button() const { return m_button; }
    // The popup while it is open.
    [[nodiscard]] McpInUseBubble* bubble() const { return m_bubble; }

private:
    protocol::Server m_server;
    QPointer<McpController> m_controller;
    std::function<void()> m_openActivity;
    AppIconButton* m_button;
    QPointer<McpInUseBubble> m_bubble;
};

} // namespace tarnwick
