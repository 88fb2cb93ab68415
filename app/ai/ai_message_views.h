// The small items of an assistant chat: the user's message bubble and the line that marks a
// switch of model.
#pragma once

#include <QWidget>

class QLabel;

namespace tarnwick {

class WrappingText;

// The user's text, selectable, in a raised box at most 280 wide at the right edge.
class AiUserBubble final : public QWidget {
    Q_OBJECT

public:
    explicit AiUserBubble(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] WrappingText* textView() const { return m_text; }

private:
    WrappingText* m_text; // Child.
};

// A rule, "Switched to <model>" (muted) and a second rule; key "ai.modelSwitched". A name too
// long for the line is cut with an ellipsis.
class AiModelSwitchLine final : public QWidget {
    Q_OBJECT

public:
    explicit AiModelSwitchLine(const QString& label, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const;
    void setLabel(const QString& label);

private:
    QLabel* m_text; // Child.
};

} // namespace tarnwick
