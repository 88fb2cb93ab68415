#include "widgets/kit_accessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace tarnwick {

namespace {

constexpr char kNameSource[] = "tarnwick.nameSource";

class ControlInterface;

// One part drawn inside a control (a segment, a tab).
class PartInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PartInterface(ControlInterface* control, int index)
        : m_control(control)
        , m_index(index)
    {
    }

    [[nodiscard]] bool isValid() const override;
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override;
    [[nodiscard]] QAccessibleInterface* parent() const override;
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* focusChild() const override { return nullptr; }
    [[nodiscard]] QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override { }
    [[nodiscard]] QRect rect() const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    [[nodiscard]] QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    ControlInterface* m_control;
    int m_index;
};

// QAccessibleWidget is already an action interface; the control's press is added to it.
class ControlInterface final : public QAccessibleWidget {
public:
    ControlInterface(QWidget* widget, AccessibleControl* control)
        : QAccessibleWidget(widget, control->accessibleRole())
        , m_control(control)
    {
    }
    ~ControlInterface() override
    {
        for (QAccessible::Id id : std::as_const(m_parts))
            QAccessible::deleteAccessibleInterface(id);
    }

    [[nodiscard]] AccessibleControl* control() const { return m_widget ? m_control : nullptr; }
    [[nodiscard]] QWidget* controlWidget() const { return m_widget; }

    [[nodiscard]] QAccessible::Role role() const override { return m_control->accessibleRole(); }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString owner = widget()->accessibleName();
            return owner.isEmpty() ? m_control->accessibleLabel() : owner;
        }
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QAccessible::State own = m_control->accessibleState();
        s.checkable |= own.checkable;
        s.checked |= own.checked;
        s.selectable |= own.selectable;
        s.selected |= own.selected;
        s.readOnly |= own.readOnly;
        s.disabled |= own.disabled;
        s.hotTracked |= own.hotTracked;
        return s;
    }

    [[nodiscard]] int childCount() const override
    {
        const int parts = m_control->accessiblePartCount();
        return parts > 0 ? parts : QAccessibleWidget::childCount();
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override
    {
        if (m_control->accessiblePartCount() == 0)
            return QAccessibleWidget::child(index);
        if (index < 0 || index >= m_control->accessiblePartCount())
            return nullptr;
        auto it = m_parts.constFind(index);
        if (it != m_parts.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto* part = new PartInterface(const_cast<ControlInterface*>(this), index);
        m_parts.insert(index, QAccessible::registerAccessibleInterface(part));
        return part;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (m_control->accessiblePartCount() == 0)
            return QAccessibleWidget::indexOfChild(child);
        for (auto it = m_parts.constBegin(); it != m_parts.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override
    {
        const int parts = m_control->accessiblePartCount();
        if (parts == 0)
            return QAccessibleWidget::childAt(x, y);
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < parts; ++i) {
            if (m_control->accessiblePart(i).rect.contains(local))
                return child(i);
        }
        return nullptr;
    }

    [[nodiscard]] QStringList actionNames() const override
    {
        if (!m_control->canPress())
            return QAccessibleWidget::actionNames();
        if (role() == QAccessible::CheckBox)
            return {toggleAction(), pressAction()};
        return {pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (!m_control->canPress()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (widget()->isEnabled() && (name == pressAction() || name == toggleAction()))
            m_control->accessiblePress();
    }

private:
    QPointer<QWidget> m_widget {widget()};
    AccessibleControl* m_control;
    mutable QHash<int, QAccessible::Id> m_parts;
};

bool PartInterface::isValid() const
{
    AccessibleControl* control = m_control->control();
    return control && m_index < control->accessiblePartCount();
}

QWindow* PartInterface::window() const
{
    return m_control->window();
}

QAccessibleInterface* PartInterface::parent() const
{
    return m_control;
}

QString PartInterface::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return {};
    return m_control->control()->accessiblePart(m_index).name;
}

QRect PartInterface::rect() const
{
    if (!isValid())
        return {};
    const QRect local = m_control->control()->accessiblePart(m_index).rect;
    return QRect(m_control->controlWidget()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role PartInterface::role() const
{
    return isValid() ? m_control->control()->accessiblePart(m_index).role : QAccessible::NoRole;
}

QAccessible::State PartInterface::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s = m_control->control()->accessiblePart(m_index).state;
    s.disabled = !m_control->controlWidget()->isEnabled();
    s.invisible = !m_control->controlWidget()->isVisible();
    return s;
}

void PartInterface::doAction(const QString& name)
{
    if (name == pressAction() && isValid() && m_control->controlWidget()->isEnabled())
        m_control->control()->pressAccessiblePart(m_index);
}

QAccessibleInterface* kitFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (auto* control = dynamic_cast<AccessibleControl*>(widget))
        return new ControlInterface(widget, control);
    return nullptr;
}

void installKitFactory()
{
    QAccessible::installFactory(kitFactory);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(installKitFactory)

void giveAccessibleName(QWidget* widget, const QString& name, NameSource source)
{
    if (!widget)
        return;
    const int had = widget->property(kNameSource).toInt();
    const bool ownerNamed = had == 0 && !widget->accessibleName().isEmpty();
    if (ownerNamed || had > int(source))
        return;
    widget->setAccessibleName(name);
    widget->setProperty(kNameSource, int(source));
}

void nameFieldByLabel(QWidget* field, const QString& label)
{
    if (!field)
        return;
    giveAccessibleName(field, label, NameSource::label);
    QList<QWidget*> candidates {field};
    candidates += field->findChildren<QWidget*>();
    for (QWidget* w : std::as_const(candidates)) {
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        const int source = w->property(kNameSource).toInt();
        if (w == field || source > 0 || accessibleNameOf(w).isEmpty())
            giveAccessibleName(w, label, NameSource::label);
        return;
    }
}

QString accessibleNameOf(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

void notifyAccessibleState(QWidget* widget, QAccessible::State changed)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace tarnwick
