// The program's own side of keep-running mode, notifications and bringing the window back.
//
// While keep-running mode is on (the MCP service runs), closing the main window only hides it
// (or minimises it where there is no system tray), so the program stays, and a tray icon offers the
// running label, Show, Pause All and Quit. Notifications go to the desktop's notification service,
// or become a tray message where there is none; a click on either brings the main window back. GUI
// thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <functional>
#include <memory>

class QDBusConnection;
class QMenu;
class QSettings;
class QSystemTrayIcon;
class QWidget;

namespace tarnwick::host {

class DesktopNotifier;

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Whether the desktop shows tray icons; asked on every close and notification.
        std::function<bool()> trayAvailable;
        // The notification service's bus; unset means the session bus.
        std::shared_ptr<QDBusConnection> bus;
        // Ends the program; unset means ending the application's event loop.
        std::function<void()> terminate;
    };

    explicit AppDelegate(QObject* parent = nullptr);
    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The window that closing hides and that every "show" brings back (not owned). Its close
    // events pass through this object from now on.
    void setMainWindow(QWidget* window);
    [[nodiscard]] QWidget* mainWindow() const { return m_window; }

    [[nodiscard]] bool keepRunning() const { return m_keepRunning; }
    // Turns keep-running mode on or off; the same value again changes nothing.
    void setKeepRunning(bool on);

    // Titles of the tray menu's entries under "running", "show", "pauseAll" and "quit"; a
    // missing one reads as empty. Takes effect with the next `updateStatusItem`.
    void setStatusLabels(QHash<QString, QString> labels) { m_statusLabels = std::move(labels); }
    [[nodiscard]] const QHash<QString, QString>& statusLabels() const { return m_statusLabels; }
    // What the tray menu's Pause All runs.
    std::function<void()> onPauseAll;

    // The tray icon, present exactly while keep-running mode is on.
    [[nodiscard]] QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    // Builds, rebuilds or removes the tray icon and its menu to match keep-running mode.
    void updateStatusItem();

    // Shows, un-minimises, raises and activates the main window. `activationToken` is the
    // Wayland activation token of the request that asked for it, when there is one.
    void showMainWindow(const QString& activationToken = {});
    void pauseAll();
    // Leaves keep-running mode, then ends the program.
    void quit();
    // The program did not end after `quit` (the user cancelled at the quit question): keep-running
    // mode comes back when `quit` left it and nothing has set it since.
    void quitCancelled();
    // Posts a notification; where no notification service answers, a tray message instead.
    // Nothing is reported back.
    void notify(const QString& title, const QString& body);

    // The one-time import of preferences from the former sandboxed program. Linux programs
    // have no such container, so after its marker is set there is nothing to read.
    static void moveSandboxedDefaults(QSettings& settings);

signals:
    void keepRunningChanged(bool on);
    // A notification became a tray message (no notification service).
    void trayMessageShown(const QString& title, const QString& body);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] QString label(const QString& key) const { return m_statusLabels.value(key); }
    void showTrayMessage(const QString& title, const QString& body);

    Options m_options;
    QPointer<QWidget> m_window; // Not owned.
    bool m_keepRunning = false;
    bool m_resumeKeepRunning = false; // `quit` left keep-running mode.
    QHash<QString, QString> m_statusLabels;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<QSystemTrayIcon> m_noticeIcon; // Only for tray messages while the mode is off.
    DesktopNotifier* m_notifier = nullptr; // Owned (child).
};

} // namespace tarnwick::host
