/*
 * Wires the tray delegate, the menu bar and the updater to the window and the channels. Menu and
 * tray requests leave as messages on the window channel, while updater calls pass both ways on a
 * channel of their own. Everything is connected in the constructor through callbacks, and the
 * three parts are children of this object, so callbacks they hold that capture `this` don't
 * outlive it.
 */
#include "host_program.h"

#include "main_window.h"
#include "platform/host_channels.h"
#include "program_icon.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>

namespace tarnwick::host {

namespace {

void showAbout(QWidget* parent)
{
    // open() returns at once, so the box is on the heap and deletes itself when closed.
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("about"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Tarnwick"));
    box->setIconPixmap(programIcon().pixmap(64, 64));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Tarnwick %1").arg(QCoreApplication::applicationVersion()));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

// Quitting goes through the window's close, which lets it save what it must first and then
// ends the program; a window that simply closes leaves the ending to us.
AppDelegate::Options withWindowQuit(AppDelegate::Options options, QMainWindow* window)
{
    // A terminate function supplied by the caller is kept as it is.
    if (!options.terminate) {
        QPointer<QMainWindow> guard(window);
        options.terminate = [guard] {
            // close() returns false when the window declines to close, and then nothing quits
            // here. If the window is already destroyed, the program quits directly.
            if (!guard || guard->close())
                QCoreApplication::quit();
        };
    }
    return options;
}

} // namespace

HostProgram::HostProgram(
    QMainWindow* window, HostChannels& channels, Options options, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_channels(channels)
    , m_delegate(new AppDelegate(withWindowQuit(std::move(options.delegate), window), this))
    , m_menu(new MainMenu(window, this))
    , m_updater(new AppUpdater(std::move(options.updater), this))
{
    // An icon set earlier by the application is left alone.
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(programIcon());
    QSettings settings(QStringLiteral("io.tarnwick.Tarnwick"), QStringLiteral("Tarnwick"));
    AppDelegate::moveSandboxedDefaults(settings);
    m_delegate->setMainWindow(window);
    // The cast gives null for a plain QMainWindow or no window at all; such a host works without
    // the quitCancelled link.
    if (auto* main = qobject_cast<MainWindow*>(window))
        connect(main, &MainWindow::quitCancelled, m_delegate, &AppDelegate::quitCancelled);
    if (window)
        window->setMenuBar(m_menu->menuBar());
    m_updater->setDialogParent(window);

    m_menu->onOpenSettings
        = [this] { m_channels.window.sendToApp(QStringLiteral("openSettings")); };
    m_menu->onAbout = [this] { showAbout(m_window); };
    // The menu's Quit ends the program whatever the keep-running mode.
    m_menu->onQuit = [this] { m_delegate->quit(); };
    m_delegate->onPauseAll = [this] { m_channels.window.sendToApp(QStringLiteral("mcpPauseAll")); };

    // The channels outlive this object and keep the handler, so it holds a guarded pointer instead
    // of `this`. A call that arrives after the updater is gone fails as not implemented.
    QPointer<AppUpdater> updater(m_updater);
    channels.updater.setHandler([updater](
                                    QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!updater)
            throw MethodChannelError::notImplemented(QStringLiteral("tarnwick/updater"), method);
        co_return co_await updater->handle(std::move(method), std::move(argument));
    });
    m_updater->sendToApp = [this](const QString& method, const QVariant& argument) {
        m_channels.updater.sendToApp(method, argument);
    };
    // The menu has no update item until the updater reports that it has started.
    m_updater->onStarted
        = [this] { m_menu->addCheckForUpdatesItem([this] { m_updater->checkForUpdates(); }); };
}

void HostProgram::setKeepRunning(bool on, const QVariantMap& labels)
{
    QHash<QString, QString> titles;
    for (auto it = labels.begin(); it != labels.end(); ++it) {
        // Values that aren't strings are skipped, so {"show": "Open", "quit": 3} passes on only
        // "show".
        if (it.value().typeId() == QMetaType::QString)
            titles.insert(it.key(), it.value().toString());
    }
    m_delegate->setStatusLabels(std::move(titles));
    m_delegate->updateStatusItem();
    m_delegate->setKeepRunning(on);
}

} // namespace tarnwick::host
