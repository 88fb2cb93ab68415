// Keeps the keyboard in an agent dialog's form while the form rebuilds itself. Hiding the focused
// control leaves the keyboard with the dialog frame, which would hand it to a control of its own
// choice once the rebuilt view is on screen; the keeper first takes it to the control of the same
// key, or to the control the new view names.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace tarnwick {

class BeaconFocusKeeper {
public:
    // `form` is the dialog's body; it outlives the keeper.
    explicit BeaconFocusKeeper(QWidget* form);

    // Before a rebuild: remembers the focused control of the form, if any.
    void note();
    // After it: `preferred` is where the new view puts the keyboard. `fresh` when the form shows
    // another view (a new phase): the focus goes to `preferred` even from a control that kept its
    // key. A focus the user had put outside the form (on the Close button) stays there, unless
    // the view is fresh. While another dialog is open over this one, it waits for it to close.
    void settle(QWidget* preferred, bool fresh);

private:
    void apply();

    QWidget* m_form; // Not owned.
    QString m_key;
    bool m_inside = false;
    bool m_fresh = false;
    bool m_pending = false;
    int m_turn = 0;
    QPointer<QWidget> m_preferred;
};

} // namespace tarnwick
