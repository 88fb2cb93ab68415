// Whether the multi-line command box under the workspace is shown, and what it holds.
#pragma once

#include <QObject>
#include <QString>

namespace tarnwick {

class QuickCommandState : public QObject {
    Q_OBJECT

public:
    // Which terminals a command goes to.
    enum class Target { current, all };

    explicit QuickCommandState(QObject* parent = nullptr);

    [[nodiscard]] bool shown() const { return m_shown; }
    [[nodiscard]] Target target() const { return m_target; }
    [[nodiscard]] const QString& text() const { return m_text; }
    void setTarget(Target target);
    void setText(const QString& text);
    // Shows or hides the panel.
    void toggle();
    // Puts a command into the box and shows it, without running it.
    void fill(const QString& command);
    // Grows with each fill, so that the box can tell a new fill from a rebuild.
    [[nodiscard]] int fillCount() const { return m_fillCount; }

signals:
    void changed();

private:
    bool m_shown = false;
    Target m_target = Target::current;
    QString m_text;
    int m_fillCount = 0;
};

} // namespace tarnwick
