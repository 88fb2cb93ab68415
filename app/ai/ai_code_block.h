// One code block of a Markdown answer: the code in the terminal's colours, selectable, never
// wrapped (scrolling sideways), with a copy button; with an action also a row above the code
// with the block's language, the action's button ("markdown.fill") and the copy button.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;

namespace tarnwick {

class AppButton;
class CopyButton;
class ElidedLabel;

class AiCodeBlock final : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void(const QString&)>;

    // `code` is shown and handed on without its trailing white space. No `action`: no language
    // row and no action button.
    AiCodeBlock(const QString& code, const QString& language, Action action,
        const QString& actionLabel, QWidget* parent = nullptr);

    // The code as shown and handed on.
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] const QString& language() const { return m_language; }
    // The language as the row shows it in its room: cut with an ellipsis when it is too long.
    [[nodiscard]] QString shownLanguage() const;
    [[nodiscard]] bool hasAction() const { return bool(m_action); }
    // Replaces the code; text that only grew at its end is appended, not laid out anew.
    void setCode(const QString& code);
    // How many list items or quotes the block stands in: it is indented that many steps.
    void setIndent(int levels);

    [[nodiscard]] AppButton* actionButton() const { return m_actionButton; }
    [[nodiscard]] CopyButton* copyButton() const { return m_copy; }
    [[nodiscard]] QPlainTextEdit* codeView() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    void fitHeight();

    QString m_code;
    QString m_shown; // What the view holds (the code as given, trailing space included).
    QString m_language;
    Action m_action;
    QPlainTextEdit* m_view; // Child.
    CopyButton* m_copy; // Child.
    AppButton* m_actionButton = nullptr; // Child; only with an action.
    ElidedLabel* m_languageLabel = nullptr; // Child; only with an action; cut with an ellipsis.
};

} // namespace tarnwick
