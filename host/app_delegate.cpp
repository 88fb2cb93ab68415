#include "app_delegate.h"

#include "desktop_notifier.h"
#include "program_icon.h"
#include "wayland_activation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace tarnwick::host {

namespace {

constexpr int kNoticeIconMs = 15000;

} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : AppDelegate(Options {}, parent)
{
}

AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.trayAvailable)
        m_options.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (!m_options.terminate)
        m_options.terminate = [] { QCoreApplication::quit(); };
    m_notifier
        = m_options.bus ? new DesktopNotifier(*m_options.bus, this) : new DesktopNotifier(this);
    connect(m_notifier, &DesktopNotifier::activated, this,
        [this](const QString& token) { showMainWindow(token); });
}

AppDelegate::~AppDelegate()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void AppDelegate::setMainWindow(QWidget* window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::Close || !m_keepRunning)
        return QObject::eventFilter(watched, event);
    // Keep-running: the window goes out of sight but stays, and so does the program. Without a
    // tray to bring it back from, it goes to the task bar instead.
    event->ignore();
    if (m_options.trayAvailable())
        m_window->hide();
    else
        m_window->showMinimized();
    return true;
}

void AppDelegate::setKeepRunning(bool on)
{
    m_resumeKeepRunning = false;
    if (on == m_keepRunning)
        return;
    m_keepRunning = on;
    updateStatusItem();
    emit keepRunningChanged(on);
}

void AppDelegate::updateStatusItem()
{
    if (!m_keepRunning) {
        m_statusItem.reset();
        m_statusMenu.reset();
        return;
    }
    if (!m_statusItem) {
        m_statusItem = std::make_unique<QSystemTrayIcon>(programIcon());
        m_statusItem->setToolTip(QStringLiteral("Tarnwick"));
        connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showMainWindow();
            });
        connect(m_statusItem.get(), &QSystemTrayIcon::messageClicked, this,
            [this] { showMainWindow(); });
    }
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("tray.menu"));
    auto* running = menu->addAction(label(QStringLiteral("running")));
    running->setObjectName(QStringLiteral("tray.running"));
    running->setEnabled(false);
    menu->addSeparator();
    auto* show = menu->addAction(label(QStringLiteral("show")));
    show->setObjectName(QStringLiteral("tray.show"));
    connect(show, &QAction::triggered, this, [this] { showMainWindow(); });
    auto* pause = menu->addAction(label(QStringLiteral("pauseAll")));
    pause->setObjectName(QStringLiteral("tray.pauseAll"));
    connect(pause, &QAction::triggered, this, &AppDelegate::pauseAll);
    menu->addSeparator();
    auto* quitAction = menu->addAction(label(QStringLiteral("quit")));
    quitAction->setObjectName(QStringLiteral("tray.quit"));
    connect(quitAction, &QAction::triggered, this, &AppDelegate::quit);
    m_statusItem->setContextMenu(menu.get());
    // The earlier menu may be the one whose entry is running this very call.
    if (m_statusMenu)
        m_statusMenu.release()->deleteLater();
    m_statusMenu = std::move(menu);
    if (m_options.trayAvailable())
        m_statusItem->show();
}

void AppDelegate::showMainWindow(const QString& activationToken)
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Wayland lets a window take the focus only with a token from what the user acted on. It
    // goes to the compositor directly: the process environment is never changed while other
    // threads (the backend's, name lookups) may read it.
    if (!activationToken.isEmpty())
        activateWithToken(m_window, activationToken);
}

void AppDelegate::pauseAll()
{
    if (onPauseAll)
        onPauseAll();
}

void AppDelegate::quit()
{
    const bool wasOn = m_keepRunning;
    setKeepRunning(false);
    m_resumeKeepRunning = wasOn;
    m_options.terminate();
}

void AppDelegate::quitCancelled()
{
    if (m_resumeKeepRunning)
        setKeepRunning(true);
}

void AppDelegate::notify(const QString& title, const QString& body)
{
    QPointer<AppDelegate> self(this);
    [](QPointer<AppDelegate> self, DesktopNotifier* notifier, QString title,
        QString body) -> QCoro::Task<void> {
        const bool posted = co_await notifier->notify(title, body);
        if (self && !posted)
            self->showTrayMessage(title, body);
    }(self, m_notifier, title, body);
}

void AppDelegate::showTrayMessage(const QString& title, const QString& body)
{
    if (!m_options.trayAvailable())
        return;
    QSystemTrayIcon* icon = m_statusItem.get();
    if (!icon) {
        // A tray message needs an icon to come from; show one just for the message.
        if (!m_noticeIcon) {
            m_noticeIcon = std::make_unique<QSystemTrayIcon>(programIcon());
            m_noticeIcon->setToolTip(QStringLiteral("Tarnwick"));
            connect(m_noticeIcon.get(), &QSystemTrayIcon::messageClicked, this, [this] {
                showMainWindow();
                m_noticeIcon->hide();
            });
        }
        m_noticeIcon->show();
        QTimer::singleShot(kNoticeIconMs, m_noticeIcon.get(), &QSystemTrayIcon::hide);
        icon = m_noticeIcon.get();
    }
    icon->showMessage(title, body, programIcon());
    emit trayMessageShown(title, body);
}

void AppDelegate::moveSandboxedDefaults(QSettings& settings)
{
    const QString marker = QStringLiteral("TarnwickSandboxDefaultsMoved");
    if (settings.value(marker).toBool())
        return;
    settings.setValue(marker, true);
}

} // namespace tarnwick::host
