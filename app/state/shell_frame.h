// What a feature's controller asks of the window's frame: where its dialogs open, a notice at
// the bottom, the workspace's view, the assistant, the pages it keeps, and the note tab and dock.
// The shell implements it and hands it to the controllers it holds. GUI thread only.
#pragma once

#include "protocol_types.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

class RdpSession;
class TerminalSession;

// The views of a server's workspace.
enum class WorkspaceView { terminal, files, monitor, containers, forwards };

class ShellFrame {
public:
    virtual ~ShellFrame() = default;

    // The frame as a widget: the parent of a feature's dialogs and menus, and what a coroutine
    // guards (a profile switch deletes it).
    [[nodiscard]] virtual QWidget* frameWidget() = 0;
    [[nodiscard]] virtual bool disposed() const = 0;
    // A short message at the bottom of the window.
    virtual void showNotice(const QString& text) = 0;

    // The workspace of the selected server.
    virtual void setView(WorkspaceView view) = 0;
    // The active tab of a server while the workspace is in front; its focused terminal while
    // it shows the terminal view.
    [[nodiscard]] virtual TerminalSession* currentSession(
        const std::optional<protocol::Server>& server) const = 0;
    [[nodiscard]] virtual TerminalSession* viewedTerminal(
        const std::optional<protocol::Server>& server) const = 0;
    virtual void showDesktop(RdpSession* session) = 0;
    // Opens the assistant and sends a question with its context, unless it is still answering.
    virtual void askAi(const QString& prompt, const QString& context) = 0;
    // The side list's view while one is shown.
    [[nodiscard]] virtual QWidget* sideListView() const = 0;

    // Pages a feature keeps in the page area.
    virtual void scheduleRebuild() = 0;
    // The page kept under `key`, made by `make` when there is none yet.
    [[nodiscard]] virtual QWidget* keyedPage(
        const QString& key, const std::function<QWidget*()>& make)
        = 0;
    // The page kept under `key`, or null.
    [[nodiscard]] virtual QWidget* keptPage(const QString& key) const = 0;

    // The note tab and the note dock beside the terminal.
    [[nodiscard]] virtual std::optional<QString> tabNote() const = 0;
    [[nodiscard]] virtual bool noteTabShown() const = 0;
    [[nodiscard]] virtual std::optional<QString> dockedNote() const = 0;
    [[nodiscard]] virtual bool noteDockOpen() const = 0;
    // Brings the note tab to the front, showing `noteId` when one is given.
    virtual void showNoteTab(std::optional<QString> noteId) = 0;
    virtual void closeNoteTab() = 0;
    // The tab's note was deleted: the tab goes.
    virtual void dropTabNote() = 0;
    // Opens the dock with the note; the dock's view.
    virtual QWidget* dockNote(const QString& noteId) = 0;
    virtual void closeNoteDock() = 0;
};

// A frame that a profile switch may delete: empty once its widget is gone.
class FramePointer {
public:
    explicit FramePointer(ShellFrame& frame)
        : m_widget(frame.frameWidget())
        , m_frame(&frame)
    {
    }

    [[nodiscard]] ShellFrame* get() const { return m_widget ? m_frame : nullptr; }
    ShellFrame* operator->() const { return get(); }
    explicit operator bool() const { return !m_widget.isNull(); }

private:
    QPointer<QWidget> m_widget;
    ShellFrame* m_frame; // Not owned; lives as long as `m_widget`.
};

} // namespace tarnwick
