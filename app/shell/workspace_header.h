// The row above a server's workspace: the server's name, its session's status tag, its address
// (click to copy) and the choice of view. Lays itself out for its own width.
#pragma once

#include "shell/shell_pages.h"

#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tarnwick {

class AppSegmented;
class AppState;
class CopyableText;
class TerminalSession;

class WorkspaceHeader final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 44;
    // The room the server's name keeps before the status tag or the address take any (less
    // when the name is shorter): a narrow workspace, as beside a docked note, drops those
    // first rather than cutting the name to an ellipsis.
    static constexpr int kNameRoom = 160;
    // The least room the address is shown in.
    static constexpr int kAddressRoom = 120;

    WorkspaceHeader(AppState& state, QWidget* parent = nullptr);
    void setInputs(protocol::Server server, TerminalSession* session, WorkspaceView view,
        std::function<void(WorkspaceView)> onView);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The least width the name keeps at header width `w`, while the views' labels leave it.
    [[nodiscard]] int nameRoom(int w) const;
    // The width the choice of view takes at header width `w`.
    [[nodiscard]] int viewsWidth(int w) const;
    // What the header shows at width `w`: bit 0 the status tag, bit 1 the address.
    [[nodiscard]] int partsFor(int w) const;
    void build();
    // Gives the views and the name their widths for the header's width.
    void fitWidths();

    AppState& m_state; // Not owned; outlives the shell.
    protocol::Server m_server;
    QPointer<TerminalSession> m_session;
    WorkspaceView m_view = WorkspaceView::terminal;
    std::function<void(WorkspaceView)> m_onView;
    QWidget* m_row = nullptr; // Child; rebuilt with what it holds.
    QWidget* m_name = nullptr; // In m_row.
    AppSegmented* m_views = nullptr; // In m_row.
    int m_builtFor = -1;
};

} // namespace tarnwick
