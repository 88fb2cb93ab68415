// The host's own parts around the main window: keep-running mode and notifications, the menu
// bar with its language, and the update driver, which serves "tarnwick/updater". What the
// window channel asks of them arrives through `setKeepRunning`, `notify` and `setLanguage`;
// what they send to the application goes out on the channels. GUI thread only.
#pragma once

#include "app_delegate.h"
#include "app_updater.h"
#include "main_menu.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <memory>

class QMainWindow;

namespace tarnwick {
struct HostChannels;
}

namespace tarnwick::host {

class HostProgram final : public QObject {
    Q_OBJECT

public:
    struct Options {
        AppDelegate::Options delegate;
        AppUpdater::Options updater;
    };

    // Puts the menu bar on `window` (not owned), makes it the delegate's main window and
    // installs the updater's handler on `channels` (not owned; must outlive this object).
    HostProgram(QMainWindow* window, HostChannels& channels, Options options = {},
        QObject* parent = nullptr);

    [[nodiscard]] AppDelegate& delegate() { return *m_delegate; }
    [[nodiscard]] MainMenu& menu() { return *m_menu; }
    [[nodiscard]] AppUpdater& updater() { return *m_updater; }

    // The window channel's setKeepRunning: stores the tray menu's titles ("show", "running",
    // "pauseAll", "quit"), rebuilds its menu, then turns the mode on or off.
    void setKeepRunning(bool on, const QVariantMap& labels);
    void notify(const QString& title, const QString& body) { m_delegate->notify(title, body); }
    void setLanguage(const QString& code) { m_menu->setLanguage(code); }

private:
    QPointer<QMainWindow> m_window; // Not owned.
    HostChannels& m_channels; // Not owned.
    AppDelegate* m_delegate; // Owned (child).
    MainMenu* m_menu; // Owned (child).
    AppUpdater* m_updater; // Owned (child).
};

} // namespace tarnwick::host
