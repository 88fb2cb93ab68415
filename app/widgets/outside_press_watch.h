// Takes the focus from a field when the pointer is pressed anywhere outside it, as a field on a
// page lets go of the keyboard when the user clicks elsewhere: on a control that takes no focus,
// on a label, a banner or the empty space of a bar as much as on a button. Nothing else happens
// to the field (no text is submitted or reverted). The press itself goes on to where it was
// aimed.
//
// While the field has the focus the watch sees every press of the application (an application
// event filter); without the focus it sees none.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tarnwick {

class OutsidePressWatch final : public QObject {
    Q_OBJECT
public:
    // Watches `field`, which owns the watch.
    explicit OutsidePressWatch(QWidget* field);
    ~OutsidePressWatch() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(bool focused);
    // Whether a press delivered to `target` at `global` (screen pixels) lands outside the field.
    [[nodiscard]] bool outside(QObject* target, QPoint global) const;

    QPointer<QWidget> m_field;
    bool m_watching = false;
};

} // namespace tarnwick
