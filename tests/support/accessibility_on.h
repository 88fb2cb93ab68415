// Assistive technology switched on for a test, as when a screen reader runs (the platform's
// accessibility made active), and what controls report to it: their checked-state changes, and
// every event in the order told, with the text a change of text carried.
// Tests that use it link Qt6::GuiPrivate. One at a time.
#pragma once

#include <QAccessible>
#include <QGuiApplication>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <map>
#include <utility>
#include <vector>

namespace tarnwick::test {

class AccessibilityOn {
public:
    AccessibilityOn()
    {
        s_self = this;
        QAccessible::installUpdateHandler(&hear);
        if (QPlatformAccessibility* platform = accessibility())
            platform->setActive(true);
    }
    ~AccessibilityOn()
    {
        QAccessible::installUpdateHandler(nullptr);
        if (QPlatformAccessibility* platform = accessibility())
            platform->setActive(false);
        s_self = nullptr;
    }
    AccessibilityOn(const AccessibilityOn&) = delete;
    AccessibilityOn& operator=(const AccessibilityOn&) = delete;

    // Whether assistive technology is told of changes now.
    [[nodiscard]] static bool active() { return QAccessible::isActive(); }
    // How many times `object` reported that its checked state changed.
    [[nodiscard]] int checkedChanges(const QObject* object) const
    {
        const auto it = m_checked.find(object);
        return it == m_checked.end() ? 0 : it->second;
    }

    struct Heard {
        QAccessible::Event type;
        const QObject* object;
        int child = -1; // The part of `object` it concerns (a row of a list), or -1.
        // The text a change of text told: what it removed, then what it inserted.
        QString text;
    };
    // Every event told since the start or the last `forget`, in order.
    [[nodiscard]] const std::vector<Heard>& heard() const { return m_heard; }
    // Whether `object` told `type` since the start or the last `forget`.
    [[nodiscard]] bool told(const QObject* object, QAccessible::Event type) const
    {
        for (const Heard& h : m_heard)
            if (h.object == object && h.type == type)
                return true;
        return false;
    }
    // Whether `object` told `type` of its part `child` (a list's row, as a list view tells).
    [[nodiscard]] bool told(const QObject* object, int child, QAccessible::Event type) const
    {
        for (const Heard& h : m_heard)
            if (h.object == object && h.child == child && h.type == type)
                return true;
        return false;
    }
    void forget() { m_heard.clear(); }

private:
    static QPlatformAccessibility* accessibility()
    {
        QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration();
        return integration ? integration->accessibility() : nullptr;
    }
    static void hear(QAccessibleEvent* event)
    {
        if (!s_self)
            return;
        QString text;
        switch (event->type()) {
        case QAccessible::TextInserted:
            text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
            break;
        case QAccessible::TextRemoved:
            text = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
            break;
        case QAccessible::TextUpdated: {
            auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            text = update->textRemoved() + update->textInserted();
            break;
        }
        default:
            break;
        }
        s_self->m_heard.push_back({event->type(), event->object(), event->child(), text});
        if (event->type() != QAccessible::StateChanged)
            return;
        if (static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().checked)
            ++s_self->m_checked[event->object()];
    }

    inline static AccessibilityOn* s_self = nullptr;
    std::map<const QObject*, int> m_checked;
    std::vector<Heard> m_heard;
};

} // namespace tarnwick::test
