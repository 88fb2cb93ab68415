// What assistive technology gets of a Markdown text view (an answer, a note): its text with the
// document's structure marks (the starts and ends of tables and cells, and paragraph ends) read
// as line breaks, offset for offset, so that a screen reader reads the cells' text and nothing
// else; and the text attributes of each run (font family, size, weight and style, underline,
// line-through, colours, alignment), written as Qt's own text views write them, so that a
// heading, emphasis and code are heard as what they are.
#pragma once

#include <QAccessibleWidget>

class QTextEdit;

namespace tarnwick {

class AnswerTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AnswerTextAccessible(QTextEdit* view);

    void* interface_cast(QAccessible::InterfaceType type) override;
    [[nodiscard]] QString text(QAccessible::Text kind) const override;
    [[nodiscard]] QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override;
    [[nodiscard]] int selectionCount() const override;
    void addSelection(int start, int end) override;
    void removeSelection(int index) override;
    void setSelection(int index, int start, int end) override;
    [[nodiscard]] int cursorPosition() const override;
    void setCursorPosition(int position) override;
    [[nodiscard]] QString text(int start, int end) const override;
    [[nodiscard]] int characterCount() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int, int) override { }
    // The attributes of the run holding `offset` ("name:value;" pairs, IAccessible2 names),
    // and where that run starts and ends. -2 is the caret, -1 the end.
    [[nodiscard]] QString attributes(int offset, int* start, int* end) const override;

private:
    [[nodiscard]] QTextEdit* view() const;
    [[nodiscard]] int clamped(int position) const;
    [[nodiscard]] QString readable() const;
};

} // namespace tarnwick
