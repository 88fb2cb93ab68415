// A D-Bus session bus of the test's own (dbus-daemon on a private socket), stopped with the
// object. Optionally a gnome-keyring-daemon on it, with its keyrings in a temporary folder and
// unlocked with a fixed password, so Secret Service code runs against the real service.
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace tarnwick::test {

class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            return;
        m_daemon.setProgram("dbus-daemon");
        m_daemon.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
        // Services the bus starts on demand (the accessibility bus's launcher among them) get a
        // home and runtime folder of this bus's own: left to the test's environment, every bus of
        // tests running side by side would start its launcher on one shared socket path, and a
        // program would register on another test's accessibility bus.
        if (m_home.isValid()) {
            const QString home = m_home.path();
            QDir(home).mkpath("run");
            QFile::setPermissions(
                home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", home);
            env.insert("XDG_RUNTIME_DIR", home + "/run");
            m_daemon.setProcessEnvironment(env);
        }
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000))
            return;
        QDeadlineTimer deadline(10000);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        for (QProcess* p : {&m_keyring, &m_daemon}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }

    [[nodiscard]] bool isUp() const { return !m_address.isEmpty(); }
    [[nodiscard]] const QString& address() const { return m_address; }

    // A new connection to the bus under `name`.
    [[nodiscard]] QDBusConnection connect(const QString& name) const
    {
        return QDBusConnection::connectToBus(m_address, name);
    }

    // Starts gnome-keyring-daemon's Secret Service on the bus; true once it answers.
    bool startKeyring()
    {
        if (!isUp() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()
            || !m_home.isValid())
            return false;
        const QString home = m_home.path();
        QDir(home).mkpath("data");
        QDir(home).mkpath("config");
        QDir(home).mkpath("run");
        QFile::setPermissions(
            home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.remove("GNOME_KEYRING_CONTROL");
        m_keyring.setProcessEnvironment(env);
        m_keyring.setProgram("gnome-keyring-daemon");
        m_keyring.setArguments({"--foreground", "--unlock", "--components=secrets"});
        m_keyring.start();
        if (!m_keyring.waitForStarted(5000))
            return false;
        m_keyring.write("test-keyring-password");
        m_keyring.waitForBytesWritten(5000);
        m_keyring.closeWriteChannel();
        // A connection name of this bus's own: Qt hands back the connection already made under
        // a name, which for a bus started earlier in the process is that other bus.
        const QString probeName = QStringLiteral("keyring-probe ") + m_address;
        bool answered = false;
        {
            auto probe = connect(probeName);
            QDeadlineTimer deadline(15000);
            while (!deadline.hasExpired() && m_keyring.state() != QProcess::NotRunning) {
                if ((answered = probe.interface()->isServiceRegistered("org.freedesktop.secrets")))
                    break;
                QThread::msleep(20);
            }
        }
        QDBusConnection::disconnectFromBus(probeName);
        return answered;
    }

private:
    QProcess m_daemon;
    QProcess m_keyring;
    QTemporaryDir m_home;
    QString m_address;
};

} // namespace tarnwick::test
