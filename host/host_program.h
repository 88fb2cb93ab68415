// The host's own parts around the main window: keep-running mode and notifications, the menu
// bar with its language, and the update driver. The window channel's handler hands this object
// the calls it serves (`handleWindowCall`); what it sends to the application goes through
// `sendToApp`. GUI thread only.
#pragma once

#include "app_delegate.h"
#include "app_updater.h"
#include "main_menu.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class QMainWindow;

namespace tarnwick::host {

class HostProgram final : public QObject {
    Q_OBJECT

public:
    // Puts the menu bar on `window` (not owned) and makes it the delegate's main window.
    explicit HostProgram(
        QMainWindow* window, AppDelegate::Options options = {}, QObject* parent = nullptr);

    [[nodiscard]] AppDelegate& delegate() { return *m_delegate; }
    [[nodiscard]] MainMenu& menu() { return *m_menu; }
    [[nodiscard]] AppUpdater& updater() { return *m_updater; }

    // Serves setKeepRunning, notify, setLanguage and requestAttention of the window channel:
    // their reply (null), or nothing when `method` is none of them. An argument of the wrong
    // kind throws MethodChannelError "unimplemented", as an unknown method would.
    std::optional<QVariant> handleWindowCall(const QString& method, const QVariant& argument);

    // Sends on the window channel to the application without waiting ("openSettings",
    // "mcpPauseAll").
    std::function<void(const QString& method, const QVariant& argument)> sendToApp;

private:
    QPointer<QMainWindow> m_window; // Not owned.
    AppDelegate* m_delegate; // Owned (child).
    MainMenu* m_menu; // Owned (child).
    AppUpdater* m_updater; // Owned (child).
};

} // namespace tarnwick::host
