// The program itself: started offscreen with an empty home folder it reaches the shell and
// writes its profile's database; a start that fails says so in both languages and exits with 1.
#include "launch.h"
#include "main_window.h"

#include "platform/host_channels.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::spinUntil;

// Runs the program in `home` until its shell is shown (the window paints its first frame before
// that), then ends it with SIGTERM (the way Ctrl+C in a terminal does); the output it wrote.
QByteArray runUntilShown(const QString& home, const QString& bus, int* exitCode)
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "tarnwick.startup.debug=true");
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    // Its own runtime folder, so a Tarnwick already running for this user does not take over.
    QDir(home).mkpath("run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
    program.start(QStringLiteral(TARNWICK_PROGRAM), {});
    if (!program.waitForStarted())
        return "did not start";
    spinUntil(
        [&] {
            return output.contains("shell shown") || output.contains("start-up failed")
                || program.state() == QProcess::NotRunning;
        },
        60000);
    program.terminate();
    spinUntil([&] { return program.state() == QProcess::NotRunning; }, 20000);
    *exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    output += program.readAll();
    return output;
}

TEST(ProgramStart, AnEmptyHomeReachesTheShellWritesItsDatabaseAndReopensTheSame)
{
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startKeyring()) << "gnome-keyring-daemon did not start";
    QTemporaryDir home;
    const QString data = home.path() + "/.local/share/Tarnwick/profiles";

    int exitCode = -2;
    QByteArray output = runUntilShown(home.path(), bus.address(), &exitCode);
    EXPECT_TRUE(output.contains("shell shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("first frame painted")) << output.toStdString();
    EXPECT_FALSE(output.contains("start-up failed")) << output.toStdString();
    EXPECT_EQ(exitCode, 0) << "SIGTERM closes the window and quits";
    EXPECT_TRUE(QFile::exists(data + "/local/tarnwick.db"));
    EXPECT_TRUE(QFile::exists(home.path() + "/.config/io.tarnwick.Tarnwick/window.ini"));
    QFile active(data + "/active");
    ASSERT_TRUE(active.open(QIODevice::ReadOnly));
    EXPECT_EQ(active.readAll(), "");

    output = runUntilShown(home.path(), bus.address(), &exitCode);
    EXPECT_TRUE(output.contains("shell shown for \"local profile\"")) << output.toStdString();
    EXPECT_EQ(exitCode, 0);
}

TEST(ProgramStart, AFailedStartShowsItsErrorInBothLanguagesAndExitsWithOne)
{
    QTemporaryDir tmp;
    QFile blocker(tmp.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    HostChannels channels;
    MainWindow window(channels, tmp.path() + "/window.ini");
    std::unique_ptr<AppRuntime> runtime;
    StartOptions options;
    options.supportFolder = tmp.path() + "/file/Tarnwick"; // Under a file: cannot be made.
    launch(window, channels, runtime, std::move(options));

    QMessageBox* box = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "startup.error" && w->isVisible())
                    box = qobject_cast<QMessageBox*>(w);
            return box != nullptr;
        },
        30000));
    EXPECT_FALSE(runtime);
    EXPECT_FALSE(window.isVisible()) << "never an empty window";
    EXPECT_TRUE(box->text().contains("Tarnwick could not start."));
    EXPECT_TRUE(box->text().contains("Tarnwick 无法启动。"));
    EXPECT_TRUE(box->informativeText().contains("could not be created"))
        << box->informativeText().toStdString();
    QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(QApplication::exec(), 1);
}

} // namespace
} // namespace tarnwick
