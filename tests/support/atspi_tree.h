// A program's accessibility tree read over AT-SPI, as a screen reader or an acceptance check
// reads it: objects found by their roles and names, their states, texts and places on the
// screen, buttons pressed and fields filled through their own interfaces.
#pragma once

#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRect>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

struct AtspiNode {
    QString service;
    QString path;
};

class AtspiTree {
public:
    static constexpr int kEnabled = 8; // ATSPI_STATE_ENABLED
    static constexpr int kShowing = 25; // ATSPI_STATE_SHOWING

    AtspiTree() = default;
    explicit AtspiTree(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    // The accessibility bus of the session `session` (its launcher started on demand), under the
    // connection name `name`; an unconnected tree when none answers within `ms`.
    static AtspiTree ofSession(const PrivateSessionBus& session, const QString& name, int ms)
    {
        QDBusConnection bus = session.connect(name + QStringLiteral("-session"));
        QString address;
        spinUntil(
            [&] {
                const QDBusReply<QString> reply
                    = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                   QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                   QStringLiteral("GetAddress")),
                        QDBus::Block, 5000);
                address = reply.isValid() ? reply.value() : QString();
                return !address.isEmpty();
            },
            ms);
        if (address.isEmpty())
            return {};
        return AtspiTree(QDBusConnection::connectToBus(address, name + QStringLiteral("-a11y")));
    }

    [[nodiscard]] bool connected() const { return m_bus.isConnected(); }

    // Whether the registry answers: a program that comes up while the registry is still being
    // started on a loaded machine may never be listed by it.
    bool registryAnswers()
    {
        return m_bus
                   .call(QDBusMessage::createMethodCall(
                             kRegistry, kRoot, kAccessible, QStringLiteral("GetChildren")),
                       QDBus::Block, 5000)
                   .type()
            == QDBusMessage::ReplyMessage;
    }

    // The first showing object, depth first, whose role is one of `roles` and whose name passes
    // `named`.
    std::optional<AtspiNode> find(
        const QStringList& roles, const std::function<bool(const QString&)>& named)
    {
        std::optional<AtspiNode> found;
        walk({kRegistry, kRoot}, 0, [&](const AtspiNode& node, const QString& role) {
            if (!roles.contains(role) || !named(name(node)))
                return false;
            found = node;
            return true;
        });
        return found;
    }
    std::optional<AtspiNode> find(const QStringList& roles, const QString& name)
    {
        return find(roles, [&](const QString& n) { return n == name; });
    }
    bool shows(const QString& role, const QString& name) { return find({role}, name).has_value(); }

    // The roles of everything that presses: buttons, boxes, menu entries and tabs.
    static QStringList pressable()
    {
        return {QStringLiteral("push button"), QStringLiteral("check box"),
            QStringLiteral("radio button"), QStringLiteral("menu item"),
            QStringLiteral("page tab")};
    }

    // Waits up to `ms` for the object of one of `roles` to show and be enabled, then presses it.
    bool press(const QString& name, int ms, const QStringList& roles = pressable())
    {
        std::optional<AtspiNode> button;
        const bool ready = spinUntil(
            [&] {
                button = find(roles, name);
                return button && (states(*button) & (1ull << kEnabled));
            },
            ms);
        if (!ready)
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(button->service, button->path,
            QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
        call << 0;
        return m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    // Waits up to `ms` for the text field and puts `text` in it.
    bool type(const QString& name, const QString& text, int ms)
    {
        std::optional<AtspiNode> field;
        if (!spinUntil(
                [&] {
                    return (field = find({QStringLiteral("text"), QStringLiteral("password text"),
                                             QStringLiteral("entry")},
                                name))
                        .has_value();
                },
                ms))
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(field->service, field->path,
            QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"));
        call << text;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().front().toBool();
    }

    // The object's property `key` of its interface `interface`; invalid when it has none.
    QVariant property(const AtspiNode& node, const QString& interface, const QString& key)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << interface << key;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().front().value<QDBusVariant>().variant();
    }

    QString name(const AtspiNode& node)
    {
        return property(node, kAccessible, QStringLiteral("Name")).toString();
    }

    // The whole text of an object with a text interface.
    QString text(const AtspiNode& node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
            QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
        call << 0 << -1;
        const QDBusReply<QString> reply = m_bus.call(call, QDBus::Block, 5000);
        return reply.isValid() ? reply.value() : QString();
    }

    // Where the caret is in an object with a text interface, as an offset into its text.
    int caretOffset(const AtspiNode& node)
    {
        return property(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CaretOffset"))
            .toInt();
    }

    // Where the object is on the screen, in the screen's pixels; empty when it cannot tell.
    QRect extents(const AtspiNode& node)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path,
            QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"));
        call << quint32(0); // ATSPI_COORD_TYPE_SCREEN
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const auto box = reply.arguments().front().value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        box.beginStructure();
        box >> x >> y >> w >> h;
        box.endStructure();
        return {x, y, w, h};
    }

    quint64 states(const AtspiNode& node)
    {
        const QDBusMessage reply
            = m_bus.call(QDBusMessage::createMethodCall(
                             node.service, node.path, kAccessible, QStringLiteral("GetState")),
                QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        const auto words = qdbus_cast<QList<quint32>>(reply.arguments().front());
        quint64 bits = 0;
        for (int i = 0; i < words.size() && i < 2; ++i)
            bits |= quint64(words[i]) << (32 * i);
        return bits;
    }

    // Every showing object as "role: name", indented by depth, for a failure's message.
    std::string dump()
    {
        std::string out;
        walk({kRegistry, kRoot}, 0, [&](const AtspiNode& node, const QString& role) {
            out += (role + QStringLiteral(": ") + name(node) + QLatin1Char('\n')).toStdString();
            return false;
        });
        return out;
    }

private:
    static inline const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
    static inline const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
    static inline const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

    template <class Visit> bool walk(const AtspiNode& node, int depth, const Visit& visit)
    {
        if (depth > 40)
            return false;
        for (const AtspiNode& child : children(node)) {
            const QString role = roleOf(child);
            // Hidden parts hide everything below them.
            if (role != QStringLiteral("application") && !(states(child) & (1ull << kShowing)))
                continue;
            if (visit(child, role) || walk(child, depth + 1, visit))
                return true;
        }
        return false;
    }

    std::vector<AtspiNode> children(const AtspiNode& node)
    {
        const QDBusMessage reply
            = m_bus.call(QDBusMessage::createMethodCall(
                             node.service, node.path, kAccessible, QStringLiteral("GetChildren")),
                QDBus::Block, 5000);
        std::vector<AtspiNode> out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const auto list = reply.arguments().front().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            out.push_back({service, path.path()});
        }
        list.endArray();
        return out;
    }

    QString roleOf(const AtspiNode& node)
    {
        const QDBusReply<QString> reply
            = m_bus.call(QDBusMessage::createMethodCall(
                             node.service, node.path, kAccessible, QStringLiteral("GetRoleName")),
                QDBus::Block, 5000);
        return reply.isValid() ? reply.value() : QString();
    }

    QDBusConnection m_bus {QString()};
};

} // namespace tarnwick::test
