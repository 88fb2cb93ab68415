// A notification service on a test's private bus: records every notification and can play a
// click on one.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tarnwick::test {

class FakeNotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Posted {
        QString appName;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    FakeNotificationService(QDBusConnection bus, QStringList capabilities)
        : m_bus(std::move(bus))
        , m_capabilities(std::move(capabilities))
    {
    }

    bool registerOnBus()
    {
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    [[nodiscard]] const QList<Posted>& posted() const { return m_posted; }

    // What a server sends when the user clicks notification `id`.
    void click(
        uint id, const QString& action = QStringLiteral("default"), const QString& token = {})
    {
        if (!token.isEmpty())
            emitSignal(QStringLiteral("ActivationToken"), {id, token});
        emitSignal(QStringLiteral("ActionInvoked"), {id, action});
    }

public slots:
    QStringList GetCapabilities() { return m_capabilities; }

    uint Notify(const QString& appName, uint, const QString& icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int)
    {
        m_posted.append({appName, icon, summary, body, actions, hints});
        return static_cast<uint>(m_posted.size()) + 100;
    }

private:
    void emitSignal(const QString& name, const QVariantList& arguments)
    {
        QDBusMessage signal
            = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    QStringList m_capabilities;
    QList<Posted> m_posted;
};

// Counts the clicks a program's connection has read from the notification service. QtDBus
// hands a signal to each of its receivers as an event posted in one go: once this one has
// counted a click and the posted events have run, every receiver has had that click.
class ClicksRead final : public QObject {
    Q_OBJECT

public:
    explicit ClicksRead(QDBusConnection bus)
    {
        bus.connect(QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"), this,
            SLOT(read(uint, QString)));
    }

    int count = 0;

public slots:
    void read(uint, const QString&) { ++count; }
};

} // namespace tarnwick::test
