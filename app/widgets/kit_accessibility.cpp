/*
 * Connects the kit's own widgets to Qt's accessibility. A factory registered at load gives an
 * AccessibleControl a `ControlInterface`, which forwards role, name, state and presses to the
 * control and exposes the parts it draws as children; a label gets a `LabelInterface` that makes
 * its text readable. The second half hands out names: `nameFieldByLabel` passes a form label to
 * the field and to its first Tab stop, and `giveAccessibleName` settles who may overwrite whom
 * through a property kept on the widget.
 */
#include "widgets/kit_accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace tarnwick {

namespace {

// Holds where the widget's name came from, as an int. Zero, or no property at all, means nothing
// here has touched it; a `NameSource` value means `giveAccessibleName` set the name; -1 means
// `nameFieldByLabel` wrote the description of a label that shows a value.
constexpr char kNameSource[] = "tarnwick.nameSource";

// A button reads its own label (an icon button its tooltip, a menu button the choice it shows),
// and a label showing a value reads that value: a caption beside it describes what it is for,
// never renames it.
bool readsItsOwnLabel(QWidget* widget)
{
    // A name given earlier by this code may be given again, so a field whose caption changes takes
    // the new one.
    if (widget->property(kNameSource).toInt() > 0)
        return false;
    if (auto* label = qobject_cast<QLabel*>(widget))
        return !label->text().isEmpty();
    if (auto* control = dynamic_cast<AccessibleControl*>(widget)) {
        const QAccessible::Role role = control->accessibleRole();
        return (role == QAccessible::Button || role == QAccessible::PushButton
                   || role == QAccessible::ButtonMenu)
            && !control->accessibleLabel().isEmpty();
    }
    auto* button = qobject_cast<QAbstractButton*>(widget);
    return button && !button->text().isEmpty();
}

class ControlInterface;

// One part drawn inside a control (a segment, a tab).
class PartInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The control's interface owns its parts and deletes them in its destructor, so the plain
    // pointer back to it holds for a part's whole life. The widget may go first, though, which is
    // why the methods that read the part ask `isValid` before they do.
    PartInterface(ControlInterface* control, int index)
        : m_control(control)
        , m_index(index)
    {
    }

    [[nodiscard]] bool isValid() const override;
    // A part is only drawn, so there is no QObject behind it; it is known by its control and its
    // index.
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
    // Qt reaches the action interface only through this call, and the cast has to adjust the
    // pointer to the second base.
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
    // Each part was registered with Qt under an id, and deleting by that id also frees the
    // interface.
    ~ControlInterface() override
    {
        for (QAccessible::Id id : std::as_const(m_parts))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The control is the widget itself seen through another base, so once the widget is destroyed
    // `m_control` points at nothing; the guarded `m_widget` tells.
    [[nodiscard]] AccessibleControl* control() const { return m_widget ? m_control : nullptr; }
    [[nodiscard]] QWidget* controlWidget() const { return m_widget; }

    // Asked afresh each time, not taken from the role given to the constructor: a HoverTap turns
    // from button to check box when it gets a check state.
    [[nodiscard]] QAccessible::Role role() const override { return m_control->accessibleRole(); }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // A name set on the widget wins over the label the control makes up for itself.
            const QString owner = widget()->accessibleName();
            return owner.isEmpty() ? m_control->accessibleLabel() : owner;
        }
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        // The control can add flags to the widget's own but never clear one: a HoverTap whose tap
        // is off reads as disabled although its widget is enabled.
        QAccessible::State s = QAccessibleWidget::state();
        const QAccessible::State own = m_control->accessibleState();
        s.checkable |= own.checkable;
        s.checked |= own.checked;
        s.selectable |= own.selectable;
        s.selected |= own.selected;
        s.multiSelectable |= own.multiSelectable;
        s.focusable |= own.focusable;
        s.focused |= own.focused;
        s.readOnly |= own.readOnly;
        s.disabled |= own.disabled;
        s.hotTracked |= own.hotTracked;
        s.busy |= own.busy;
        return s;
    }

    [[nodiscard]] int childCount() const override
    {
        // The same order holds in each child method: a leaf has no children, drawn parts come next
        // and stand in place of child widgets, and only a control without parts shows its widgets.
        if (m_control->accessibleLeaf())
            return 0;
        const int parts = m_control->accessiblePartCount();
        return parts > 0 ? parts : QAccessibleWidget::childCount();
    }
    [[nodiscard]] QAccessibleInterface* child(int index) const override
    {
        if (m_control->accessibleLeaf())
            return nullptr;
        if (m_control->accessiblePartCount() == 0)
            return QAccessibleWidget::child(index);
        if (index < 0 || index >= m_control->accessiblePartCount())
            return nullptr;
        // Parts are made when first asked for and kept by index, so a reader that asks twice gets
        // the same interface. One whose index falls past a shrunken count stays here, invalid, and
        // serves again if the count grows back.
        auto it = m_parts.constFind(index);
        if (it != m_parts.constEnd())
            return QAccessible::accessibleInterface(*it);
        // The cast is needed because Qt declares `child` const, while a part keeps a pointer
        // through which it can press.
        auto* part = new PartInterface(const_cast<ControlInterface*>(this), index);
        m_parts.insert(index, QAccessible::registerAccessibleInterface(part));
        return part;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (m_control->accessibleLeaf())
            return -1;
        if (m_control->accessiblePartCount() == 0)
            return QAccessibleWidget::indexOfChild(child);
        // Looking through the parts already made is enough, since a part is only ever handed out
        // by `child`, which records it.
        for (auto it = m_parts.constBegin(); it != m_parts.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override
    {
        if (m_control->accessibleLeaf())
            return nullptr;
        const int parts = m_control->accessiblePartCount();
        if (parts == 0)
            return QAccessibleWidget::childAt(x, y);
        // Qt asks in screen coordinates, while the parts' rectangles are in the widget's. Where
        // two overlap, the lower index wins.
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
        // Both actions lead to the same press in `doAction`; a check box offers the toggle as well
        // because that is the action readers look for on one.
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
        // Qt does not stop an action on a disabled widget, so it is checked here; the control may
        // refuse for reasons of its own in `accessiblePress`.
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
    // Compared with the count as it is now: when a control goes from three parts to two, the part
    // with index 2 turns invalid.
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
    // Only the corner is mapped to the screen; the size carries over unchanged.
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
        // A reader may still hold a part that is gone, and this flag tells it so.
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

// A label's words as a reader hears them: rich text as its plain text.
QString plainTextOf(const QLabel* label)
{
    const QString text = label->text();
    const Qt::TextFormat format = label->textFormat();
    // With automatic format the text itself decides, by the same test QLabel uses, so that a
    // reader never hears the markup.
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    return text;
}

// A label with text. Its name is the name its owner gave, else its text; either way its text is
// readable through the text interface, so a label named for what it holds ("Recovery code")
// still lets a reader read what it holds.
class LabelInterface final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelInterface(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString owner = widget()->accessibleName();
            return owner.isEmpty() ? plainTextOf(label()) : owner;
        }
        // Given as the value only when the name says something else; otherwise the name is already
        // the text and would be heard twice.
        if (t == QAccessible::Value && !widget()->accessibleName().isEmpty())
            return plainTextOf(label());
        return QAccessibleWidget::text(t);
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.selectableText = (label()->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
        return s;
    }
    [[nodiscard]] QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        // Qt reports a label's buddy in its own label interface, which this one replaces, so the
        // link is added here.
        if ((match & QAccessible::Labelled) && label()->buddy()) {
            if (auto* buddy = QAccessible::queryAccessibleInterface(label()->buddy()))
                found.append({buddy, QAccessible::Labelled});
        }
        return found;
    }

    // QAccessibleTextInterface: the label's plain text, read-only.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // A label has at most one selection, so another index leaves the empty range set above.
        if (index == 0 && label()->hasSelectedText()) {
            *start = label()->selectionStart();
            *end = *start + int(label()->selectedText().size());
        }
    }
    [[nodiscard]] int selectionCount() const override { return label()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { label()->setSelection(0, 0); }
    void setSelection(int, int start, int end) override
    {
        // QLabel takes a start and a length: 3 to 8 becomes a length of 5, and an end before the
        // start becomes 0. Labels the user cannot select from are left alone.
        if (label()->textInteractionFlags() & Qt::TextSelectableByMouse)
            label()->setSelection(start, std::max(0, end - start));
    }
    [[nodiscard]] int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    [[nodiscard]] QString text(int start, int end) const override
    {
        const QString all = plainTextOf(label());
        // The start is clamped first because it is the lower bound for the end. In a text of 10
        // characters, 2 to -1 reads the last 8, and 4 to 2 has its end raised to 4 and reads
        // nothing.
        start = std::clamp(start, 0, int(all.size()));
        end = std::clamp(end < 0 ? int(all.size()) : end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    [[nodiscard]] int characterCount() const override { return int(plainTextOf(label()).size()); }
    [[nodiscard]] QRect characterRect(int) const override { return {}; }
    [[nodiscard]] int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    [[nodiscard]] QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    // Holds because the constructor accepts nothing but a QLabel.
    [[nodiscard]] QLabel* label() const { return static_cast<QLabel*>(widget()); }
};

// Null passes the object on to the next factory and in the end to Qt's own. An empty label without
// a picture is still taken, so text set on it later is read through this interface.
QAccessibleInterface* kitFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // Tested before QLabel, so that a label which is also a control is presented as the control.
    if (auto* control = dynamic_cast<AccessibleControl*>(widget))
        return new ControlInterface(widget, control);
    // Labels that show a picture keep Qt's own interface.
    if (auto* label = qobject_cast<QLabel*>(widget);
        label && (!label->text().isEmpty() || label->pixmap().isNull()))
        return new LabelInterface(label);
    return nullptr;
}

void installKitFactory()
{
    QAccessible::installFactory(kitFactory);
}

} // namespace

// Runs while static objects are set up, before `main`, so no caller has to register the factory.
Q_CONSTRUCTOR_FUNCTION(installKitFactory)

void askKitAccessibilityFirst()
{
    // The factory installed last is asked first.
    QAccessible::removeFactory(kitFactory);
    // Qt ignores a factory that is already installed, so without the removal this call would leave
    // the order as it was.
    QAccessible::installFactory(kitFactory);
}

// A name that was on the widget before this code touched it stays. Among names given here, a
// source of equal or higher value replaces the earlier one, so the same source can update its own
// name, as `FormRow::setLabel` does when the language changes.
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
    // The label must not hide what the field says, so a button is left as it is and only a value
    // label takes the caption, as its description. A description from elsewhere is kept; -1 marks
    // one written here, which a new caption may replace.
    if (readsItsOwnLabel(field)) {
        // A value keeps its caption as its description ("1.4.2", described as "Version").
        if (qobject_cast<QLabel*>(field)
            && (field->accessibleDescription().isEmpty()
                || field->property(kNameSource).toInt() < 0)) {
            field->setAccessibleDescription(label);
            field->setProperty(kNameSource, -1);
        }
        return;
    }
    giveAccessibleName(field, label, NameSource::label);
    // Focus often lands on a control inside the field, and that is what a reader announces, so the
    // label has to reach it too. The field itself comes first in the list.
    QList<QWidget*> candidates {field};
    candidates += field->findChildren<QWidget*>();
    for (QWidget* w : std::as_const(candidates)) {
        // Controls reached only by click are passed over, as are those with a focus proxy, since
        // focus goes to the proxy instead.
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        const int source = w->property(kNameSource).toInt();
        // An inner control that already has a name of its own keeps it; one without a name, or
        // named here before, takes the label.
        if (w == field || source > 0 || accessibleNameOf(w).isEmpty())
            giveAccessibleName(w, label, NameSource::label);
        // Stops at the first Tab stop even if it kept its name: in a field with a text box and
        // then a button, the button is never named after the row.
        return;
    }
}

QString accessibleNameOf(QWidget* widget)
{
    // Asks the interface, not the widget's property, so a name that a control or label makes from
    // its own text counts as well.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

void notifyAccessibleState(QWidget* widget, QAccessible::State changed)
{
    if (!QAccessible::isActive())
        return;
    // The flags say which states changed, not their new values; a listener reads those from the
    // interface, so the widget must hold its new state before this is called.
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace tarnwick
