// A small icon button that copies a text and confirms it on itself: the check mark and "Copied"
// for 2 s after a press.
#pragma once

#include <QWidget>

#include <optional>

namespace tarnwick {

class AppIconButton;

class CopyButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kConfirmTime = 2000;

    explicit CopyButton(
        QString text, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

    [[nodiscard]] bool isCopied() const { return m_copied; }
    // The text a press copies from now on (a block whose text is still arriving).
    void setText(QString text) { m_text = std::move(text); }
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] AppIconButton* button() const { return m_button; }

private:
    void setCopied(bool copied);

    QString m_text;
    bool m_copied = false; // Before the button, whose tooltip reads it from the start.
    AppIconButton* m_button; // Child.
};

} // namespace tarnwick
