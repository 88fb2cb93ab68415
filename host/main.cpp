// The Tarnwick program: one per user; the main window, the host's channel handlers, tray, menus
// and update driver, then start-up.
#include "apple_sign_in_host.h"
#include "backend_check.h"
#include "host_program.h"
#include "launch.h"
#include "main_window.h"
#include "quit_on_signal.h"
#include "session_bus.h"
#include "start_style.h"
#include "single_instance.h"
#include "window_channel_host.h"

#include "bindings/core_lib.h"
#include "platform/host_channels.h"
#include "compose/start_up.h"
#include "widgets/kit_accessibility.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Before anything can connect to the session bus: a bus that runs is reached directly,
    // without a helper program started to look for it.
    tarnwick::host::exportSessionBus();
    QApplication app(argc, argv);
    // Last of main's locals to go, after the window and the runtime: the backend's threads
    // end before the application object and the globals do. A quit through the window has ended
    // the backend already, while the window still showed (launch.cpp); then this does nothing.
    struct EndBackend {
        ~EndBackend() { tarnwick::bindings::CoreLib::shutdown(); }
    } endBackend;
    tarnwick::askKitAccessibilityFirst();
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tarnwick.io"));
    QApplication::setDesktopFileName(QStringLiteral("io.tarnwick.Tarnwick"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (QApplication::arguments().contains(QStringLiteral("--check-backend")))
        return tarnwick::host::runBackendCheck();
    // The check above makes no window; the program's first window is drawn in the start style.
    tarnwick::host::useStartStyle();

    // A second launch brings the running program's window forward and ends; one that the
    // desktop started with a `tarnwick:` address (a browser sign-in's callback) passes it on.
    tarnwick::host::SingleInstance instance;
    QString startUrl;
    for (const QString& argument : QApplication::arguments().mid(1))
        if (argument.startsWith(QStringLiteral("tarnwick:"), Qt::CaseInsensitive))
            startUrl = argument;
    instance.setUrl(startUrl);
    switch (instance.start()) {
    case tarnwick::host::SingleInstance::Role::secondary:
        return 0;
    case tarnwick::host::SingleInstance::Role::noAnswer:
        // Two programs on one profile would write over each other's data.
        std::fprintf(stderr, "Tarnwick is already running but does not answer.\n");
        return 1;
    case tarnwick::host::SingleInstance::Role::primary:
    case tarnwick::host::SingleInstance::Role::failed:
        break;
    }

    tarnwick::HostChannels channels;
    std::unique_ptr<tarnwick::AppRuntime> runtime; // Outlives the window's views.
    tarnwick::MainWindow window(channels);
    tarnwick::WindowChannelHost windowHost(channels, window);
    tarnwick::AppleSignInHost appleSignIn(channels, &window);
    tarnwick::QuitOnSignal quitOnSignal([&window] { window.requestQuit(false); });

    tarnwick::host::HostProgram host(&window, channels);
    QObject::connect(&windowHost, &tarnwick::WindowChannelHost::keepRunningChanged, &host,
        &tarnwick::host::HostProgram::setKeepRunning);
    QObject::connect(&windowHost, &tarnwick::WindowChannelHost::notificationRequested, &host,
        &tarnwick::host::HostProgram::notify);
    QObject::connect(&windowHost, &tarnwick::WindowChannelHost::languageChanged, &host,
        &tarnwick::host::HostProgram::setLanguage);
    QObject::connect(&instance, &tarnwick::host::SingleInstance::activated, &host,
        [&host](const QString& token) { host.delegate().showMainWindow(token); });
    QObject::connect(&instance, &tarnwick::host::SingleInstance::urlReceived, &appleSignIn,
        &tarnwick::AppleSignInHost::deliverCallback);
    // Started with an address while no sign-in waits: nothing takes it (it is logged).
    if (!startUrl.isEmpty())
        appleSignIn.deliverCallback(startUrl);

    tarnwick::launch(window, channels, runtime);
    return QApplication::exec();
}
