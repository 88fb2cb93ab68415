// What the kit's own painted controls tell assistive technology. A control that draws itself
// (a switch, a segmented bar, a menu entry) implements `AccessibleControl`; the kit's
// accessibility factory, installed when the library loads, turns it into a QAccessible
// interface with that role, name, state and press action. Parts a control draws inside itself
// (segments, tabs) are children of that interface.
//
// Names: an owner's `setAccessibleName` wins; a form row's label, then a field's hint, stand in
// when the owner gave none (`giveAccessibleName`).
#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

class QWidget;

namespace tarnwick {

class AccessibleControl {
public:
    struct Part {
        QAccessible::Role role = QAccessible::Button;
        QString name;
        QAccessible::State state;
        QRect rect; // In the control's coordinates.
    };

    virtual ~AccessibleControl() = default;

    [[nodiscard]] virtual QAccessible::Role accessibleRole() const = 0;
    // The name when the owner gave none: the visible label, or the tooltip of an icon.
    [[nodiscard]] virtual QString accessibleLabel() const { return {}; }
    // Checked, selected and the like; focus and disabled come from the widget, and a part the
    // control's focus stands on (a row of a list) says so here.
    [[nodiscard]] virtual QAccessible::State accessibleState() const { return {}; }
    // What pressing the control does (the same as a click); nothing by default.
    [[nodiscard]] virtual bool canPress() const { return false; }
    virtual void accessiblePress() { }

    // True when the widgets inside only draw this control (a check line's box and texts):
    // assistive technology then meets the control alone, without them.
    [[nodiscard]] virtual bool accessibleLeaf() const { return false; }

    [[nodiscard]] virtual int accessiblePartCount() const { return 0; }
    [[nodiscard]] virtual Part accessiblePart(int) const { return {}; }
    virtual void pressAccessiblePart(int) { }
};

// Where an accessible name came from; a stronger source is never replaced by a weaker one, and
// a name the owner set (without going through here) is never replaced.
enum class NameSource { hint = 1, label = 2 };
void giveAccessibleName(QWidget* widget, const QString& name, NameSource source);

// Names `field` (the view beside a label) and the first control in it that Tab reaches, unless
// that control has a name of its own (a radio option's text, a button's label): a button with a
// label of its own keeps it even when it is the field itself.
void nameFieldByLabel(QWidget* field, const QString& label);

// The name assistive technology reads for `widget` now (for tests and for rows that name
// their fields).
[[nodiscard]] QString accessibleNameOf(QWidget* widget);

// Makes the kit's interfaces the first asked, before Qt's own for its widgets (which the
// application installs when it starts): a label then offers its text through the text interface.
// Call once the QApplication exists.
void askKitAccessibilityFirst();

// Tells assistive technology that the state of a kit control changed.
void notifyAccessibleState(QWidget* widget, QAccessible::State changed);

} // namespace tarnwick
