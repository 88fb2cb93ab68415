// The Tarnwick program: the main window, the host's channel handlers, then start-up.
#include "apple_sign_in_host.h"
#include "launch.h"
#include "main_window.h"
#include "window_channel_host.h"

#include "platform/host_channels.h"
#include "state/start_up.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("tarnwick.io"));
    QApplication::setDesktopFileName(QStringLiteral("io.tarnwick.Tarnwick"));
    QApplication::setQuitOnLastWindowClosed(false);

    tarnwick::HostChannels channels;
    std::unique_ptr<tarnwick::AppRuntime> runtime; // Outlives the window's views.
    tarnwick::MainWindow window(channels);
    tarnwick::WindowChannelHost windowHost(channels, window);
    tarnwick::AppleSignInHost appleSignIn(channels);
    tarnwick::launch(window, channels, runtime);
    return QApplication::exec();
}
