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
    // The list items (false) and quotes (true) the block stands in, outermost first: it is
    // indented a step for each, and each quote's bar runs beside it as beside the quote's text.
    void setNesting(const QList<bool>& levels);
    [[nodiscard]] const QList<bool>& nesting() const { return m_nesting; }
    // Where the bars of those quotes stand, outermost first: the left edge of each quote's
    // indent, in the block's coordinates.
    [[nodiscard]] QList<int> quoteLefts() const;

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
    QList<bool> m_nesting;
    Action m_action;
    QPlainTextEdit* m_view; // Child.
    CopyButton* m_copy; // Child.
    AppButton* m_actionButton = nullptr; // Child; only with an action.
    ElidedLabel* m_languageLabel = nullptr; // Child; only with an action; cut with an ellipsis.
};

} // namespace tarnwick
