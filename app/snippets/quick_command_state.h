// The application-wide state of the quick-command box docked under the workspace: whether it is
// shown, where the next command goes, the text it holds (kept while the box is hidden) and a
// counter of fills, so an open box can tell a new fill from a rebuild. Not stored. GUI thread
// only.
#pragma once

#include <QObject>
#include <QString>

namespace tarnwick {

// Where a quick command goes, in the order of the target menu.
enum class QuickTarget { current, server, all };

// The target's label in the language in force.
[[nodiscard]] QString quickTargetLabel(QuickTarget target);

class QuickCommandState : public QObject {
    Q_OBJECT

public:
    explicit QuickCommandState(QObject* parent = nullptr);

    [[nodiscard]] bool visible() const { return m_visible; }
    [[nodiscard]] QuickTarget target() const { return m_target; }
    [[nodiscard]] const QString& command() const { return m_command; }
    [[nodiscard]] int fillCount() const { return m_fillCount; }

    // Shows the box; notifies only when it was hidden.
    void show();
    // Shows or hides the box.
    void toggle();
    // Notifies only on a change.
    void setTarget(QuickTarget target);
    // Puts a command into the box and shows it, without running it.
    void fill(const QString& text);
    // The box's own edits; no notification.
    void setCommand(const QString& text) { m_command = text; }

signals:
    void changed();

private:
    bool m_visible = false;
    QuickTarget m_target = QuickTarget::current;
    QString m_command;
    int m_fillCount = 0;
};

} // namespace tarnwick
