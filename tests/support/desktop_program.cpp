#include "support/desktop_program.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>

#include <utility>

namespace tarnwick::test {

DesktopProgram::DesktopProgram(QString name)
    : m_name(std::move(name))
{
}

DesktopProgram::~DesktopProgram()
{
    if (m_program.state() != QProcess::NotRunning) {
        m_program.terminate();
        if (!m_program.waitForFinished(10000))
            m_program.kill();
        m_program.waitForFinished(5000);
    }
}

std::string DesktopProgram::start(const QString& program, const QProcessEnvironment& extra, int ms)
{
    if (m_display.name().isEmpty())
        return "Xvfb did not start";
    if (!m_bus.isUp() || !m_bus.startKeyring())
        return "no session bus with a keyring";
    const QString home = m_home.path();
    // The single-instance socket and the accessibility bus live in the runtime folder.
    QDir(home).mkpath("run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
             "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARNWICK_SERVICE_URL"})
        env.remove(name);
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("DISPLAY", m_display.name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("LANGUAGE", "en");
    env.insert("TARNWICK_NO_ANIMATIONS", "1");
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    // The accessibility bus, through the session bus (which starts its launcher on demand).
    ui = AtspiTree::ofSession(m_bus, m_name, 30000);
    if (!ui.connected())
        return "no accessibility bus";
    // The registry answers before the program starts: a program that comes up while the
    // registry is still being started on a loaded machine may never be listed by it.
    if (!spinUntil([&] { return ui.registryAnswers(); }, ms))
        return "the accessibility registry does not answer";
    m_program.setProcessEnvironment(env);
    m_program.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_program, &QProcess::readyRead, [this] { m_output += m_program.readAll(); });
    m_program.start(program, {});
    if (!m_program.waitForStarted(10000))
        return "the program did not start";
    // The shell is up once the rail's account button shows.
    if (!spinUntil([&] { return ui.shows(QStringLiteral("push button"), "Account"); }, ms))
        return "the shell did not show; the accessibility tree holds:\n" + ui.dump();
    return {};
}

} // namespace tarnwick::test
